// The devices that may still report a simulated place (a clear that did not reach them, or one still out), written
// down as they arise so that a run ended by a signal or a logout still leaves them for the next start to tell.
#pragma once

#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/WriteFailure.h"

#include <QList>
#include <QString>

namespace orvex {

struct PlaceMark {
    QString id;
    QString name; // as the device was named when its mark arose: the next start may not list it

    bool operator==(const PlaceMark&) const = default;
};

// The file could not be written or removed: it keeps what it held.
class PlaceMarksWriteError : public OrvexError {
public:
    PlaceMarksWriteError(QString message, WriteFailure failure)
        : OrvexError(std::move(message)), m_failure(std::move(failure))
    {
    }
    const WriteFailure& failure() const { return m_failure; }

private:
    WriteFailure m_failure;
};

namespace PlaceMarksFile {

inline const QString fileName = QStringLiteral("places-left.json");

// The marks in the file; none when it is missing. A file that cannot be used is set aside (said in the log panel)
// and reads as none.
QList<PlaceMark> read(const QString& path);
// Replaces the file by `marks` atomically, or removes it when there are none. Throws PlaceMarksWriteError.
void write(const QString& path, const QList<PlaceMark>& marks);

} // namespace PlaceMarksFile

} // namespace orvex
