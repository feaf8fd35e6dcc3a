// Turns a picture the user chooses for a shared place into the cover the service takes: a local file from the open
// panel or a drop, or an already decoded image, shrunk to at most 1600 on its longest side (large photos are
// decoded at the reduced size, so a 48-megapixel JPEG never needs its full bitmap), encoded as PNG or JPEG within
// 2 MiB where it can, and returned as Base64 with the shrunken image as its preview. Image work runs off the GUI
// thread.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QWidget;

namespace orvex {

class PoiCoverImagePicker {
public:
    struct Result {
        QString base64;
        QImage preview;
    };

    // No user texts: the share sheet words its own.
    class Error : public OrvexError {
    public:
        enum class Kind { userCancelled, unsupportedFormat, decodeFailed, encodeFailed };
        explicit Error(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        bool operator==(const Error& other) const { return m_kind == other.m_kind; }
        QString userMessage() const override;

    private:
        Kind m_kind;
    };

    static constexpr int kMaxSide = 1600;
    static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;
    static constexpr double kJpegQualities[] = {0.85, 0.7, 0.55, 0.4};
    static constexpr double kLastJpegQuality = 0.3;

    PoiCoverImagePicker() = delete;

    // Shows the open panel (JPEG, PNG, WebP) and loads the chosen file; `userCancelled` when none is chosen.
    static QCoro::Task<Result> pick(QWidget* parent = nullptr);
    // A local file only (a drop may bring any address). Throws unsupportedFormat for a known type that is not a
    // raster image (SVG included), decodeFailed when it does not decode, encodeFailed.
    static QCoro::Task<Result> loadFromURL(QUrl url);
    static QCoro::Task<Result> loadFromImage(QImage image);

    // The blocking stages, for a worker thread.
    static Result loadFile(const QString& path);
    static Result compress(const QImage& image);
    // The size an image of `size` is shrunk to (unchanged when it already fits or is empty).
    static QSize shrunkSize(QSize size);
    // PNG within the limit, else the first JPEG quality within it, else the last JPEG whatever its size. The image
    // is flattened onto white before JPEG, which has no transparency. Throws encodeFailed.
    static QByteArray encode(const QImage& image, const double* qualities, int qualityCount, double lastQuality,
                             const char* oversizeLogLine);
};

} // namespace orvex
