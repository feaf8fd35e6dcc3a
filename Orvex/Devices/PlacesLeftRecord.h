// The record of the devices that may still report a simulated place: the marks, the clears still out, the marks the
// last run left, and their file with its writer. It holds the rules of when a mark is set, kept, put down, written
// and told; the hub tells it what happened to each device and asks it what to show and ask.
#pragma once

#include "Orvex/Devices/PlaceMarksFile.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/WriteFailure.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvex {

class PlacesLeftRecord : public QObject {
    Q_OBJECT
public:
    // Where a device stands in the hub's list, as the questions about marks need it.
    enum class Listing { absent, connected, notConnected };

    explicit PlacesLeftRecord(QObject* parent = nullptr);

    // Where the marks are written down as they arise (the clears still out among them), so that the next start can
    // tell them; the marks the file holds are read at once. The file is written on its own writer thread: nothing
    // waits for the disk. Unset, the marks live in this run only.
    void setFile(QString path);
    const QString& file() const { return m_file; }

    const QList<PlaceMark>& marks() const { return m_marks; }
    const PlaceMark* markOf(const QString& id) const;
    bool isFromLastRun(const QString& id) const { return m_fromLastRun.contains(id); }
    // The marks the previous run left, once: the window tells them at the start.
    QList<PlaceMark> takeLeftByLastRun() { return std::exchange(m_leftByLastRun, {}); }

    // Puts the mark of `id` on or off and writes the marks down when they changed (true then). Either way the mark is
    // no longer the last run's. A mark put on is this run's.
    bool setMark(const QString& id, const QString& name, bool marked);
    // A clear went out to the device: written down before it goes, as the run may end before it lands.
    void clearSent(const PlaceMark& device);
    // That clear ended; the mark follows whether it landed. Written down either way, so the clear leaves the file.
    void clearEnded(const QString& id, const QString& name, bool landed);
    bool hasClearOut(const QString& id) const;

    // The names of the devices that may still report the place, by `listing` of each mark's device: every mark, or
    // with `askedAtQuit` the marks the user can still act on: a mark the last run left only while its device is
    // listed, and no device that is connected.
    QStringList names(bool askedAtQuit, const std::function<Listing(const QString& id)>& listing) const;

    // The user's put-down: the marks of `ids` go, and the file is written without them; the marks that went, each
    // with whether it was the last run's.
    QList<std::pair<PlaceMark, bool>> forget(const QStringList& ids);
    // A forgotten mark the file still holds comes back as it was.
    void restore(const PlaceMark& mark, bool fromLastRun);
    // Hands the marks and the clears still out, as the file keeps them, to the writer thread; the future tells
    // whether the file holds them (or the newer snapshot that replaced them before they were written).
    QFuture<bool> write();
    // Why the marks' last write that ran failed; none after one that succeeded.
    std::optional<WriteFailure> lastFailure() const;
    // At the end of the run: waits for the marks' write until `deadline` when the newest snapshot holds a mark the
    // file may lack, so a slow disk does not lose what the next start must tell. True when nothing of the kind is
    // left unwritten.
    bool flushUntil(std::chrono::steady_clock::time_point deadline);

Q_SIGNALS:
    // Marks that stay but that the file lacks, once per mark until a write succeeds; the run still asks about them at
    // its end, only the next start would not know them.
    void marksLeftUnwritten(QStringList names, orvex::WriteFailure why);

private:
    // The outcome of the marks' write with this serial, back on the window's thread.
    void written(quint64 serial, bool ok);

    QList<PlaceMark> m_marks;
    // The clears that are out, by device id: written down with the marks.
    QList<PlaceMark> m_clearsOut;
    QString m_file;
    std::shared_ptr<SerialFileWriter> m_writer;
    // Why the marks' last write that ran failed (none after one that succeeded), and the ids the file holds as far
    // as the writes know. Set on the writer's thread.
    struct WriteOutcome {
        std::mutex mutex;
        std::optional<WriteFailure> failure;
        QSet<QString> onDisk;
    };
    std::shared_ptr<WriteOutcome> m_outcome = std::make_shared<WriteOutcome>();
    quint64 m_writes = 0;
    // The newest snapshot handed to the writer holds a mark the file did not hold then.
    bool m_snapshotAddsMark = false;
    // The marks already told as not written down, until a write succeeds: one failing disk is told once per mark.
    QSet<QString> m_toldUnwritten;
    QList<PlaceMark> m_leftByLastRun;
    // The ids of the marks read from the file that nothing of this run has set again.
    QSet<QString> m_fromLastRun;
};

} // namespace orvex
