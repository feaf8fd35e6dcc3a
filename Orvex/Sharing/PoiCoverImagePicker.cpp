#include "Orvex/Sharing/PoiCoverImagePicker.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/FileDialogFolders.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>

#include <cmath>
#include <iterator>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QByteArray write(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// JPEG has no alpha: transparent parts would come out black.
QImage flattenedOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.setDevicePixelRatio(image.devicePixelRatio());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

bool isRasterImageType(const QMimeType& type)
{
    if (type.inherits(u"image/svg+xml"_s))
        return false;
    if (type.name().startsWith(u"image/"_s))
        return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(u"image/"_s) && parent != u"image/svg+xml"_s)
            return true;
    return false;
}

} // namespace

QString PoiCoverImagePicker::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::userCancelled:
        return u"已取消選擇封面"_s;
    case Kind::unsupportedFormat:
        return u"不支援的圖檔格式"_s;
    case Kind::decodeFailed:
        return u"無法讀取此圖檔"_s;
    case Kind::encodeFailed:
        return u"封面壓縮失敗"_s;
    }
    return {};
}

QSize PoiCoverImagePicker::shrunkSize(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    const int longest = w > h ? w : h;
    if (w <= 0 || h <= 0 || longest <= kMaxSide)
        return size;
    const double scale = double(kMaxSide) / double(longest);
    return QSize(std::max(1, int(std::floor(w * scale))), std::max(1, int(std::floor(h * scale))));
}

QByteArray PoiCoverImagePicker::encode(const QImage& image, const double* qualities, int qualityCount,
                                       double lastQuality, const char* oversizeLogLine)
{
    if (image.isNull())
        throw Error(Error::Kind::encodeFailed);
    const QByteArray png = write(image, "PNG", -1);
    if (!png.isEmpty() && png.size() <= kMaxBytes)
        return png;
    const QImage flat = flattenedOnWhite(image);
    for (int i = 0; i < qualityCount; ++i) {
        const QByteArray jpeg = write(flat, "JPEG", int(std::lround(qualities[i] * 100)));
        if (!jpeg.isEmpty() && jpeg.size() <= kMaxBytes)
            return jpeg;
    }
    const QByteArray last = write(flat, "JPEG", int(std::lround(lastQuality * 100)));
    if (last.isEmpty())
        throw Error(Error::Kind::encodeFailed);
    qCCritical(lcSharing, "%s", oversizeLogLine);
    return last;
}

PoiCoverImagePicker::Result PoiCoverImagePicker::compress(const QImage& image)
{
    const QSize target = shrunkSize(image.size());
    QImage preview = image;
    if (target != image.size())
        preview = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray bytes =
        encode(preview, kJpegQualities, int(std::size(kJpegQualities)), kLastJpegQuality,
               "POI 封面壓到 q=0.3 仍超過 2 MB；強制回傳");
    Result result{QString::fromLatin1(bytes.toBase64()), preview};
    qCInfo(lcSharing, "POI 封面壓縮完成 %lld bytes，base64 長度 %lld", qint64(bytes.size()),
           qint64(result.base64.size()));
    return result;
}

PoiCoverImagePicker::Result PoiCoverImagePicker::loadFile(const QString& path)
{
    const QFileInfo info(path);
    // A type only counts when it can be told: a missing file, or bytes nothing recognises, go on to the decoder.
    if (info.exists()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
        if (type.isValid() && !type.isDefault() && !isRasterImageType(type))
            throw Error(Error::Kind::unsupportedFormat);
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Decoding at the final size keeps a large photo from ever being a full-size bitmap (JPEG decodes scaled).
    if (size.isValid()) {
        const QSize target = shrunkSize(size);
        if (target != size)
            reader.setScaledSize(target);
    }
    const QImage image = reader.read();
    if (image.isNull())
        throw Error(Error::Kind::decodeFailed);
    return compress(image);
}

QCoro::Task<PoiCoverImagePicker::Result> PoiCoverImagePicker::loadFromURL(QUrl url)
{
    if (!url.isLocalFile())
        throw Error(Error::Kind::decodeFailed);
    const QString path = url.toLocalFile();
    auto load = [path] { return loadFile(path); };
    co_return co_await runInBackground(std::move(load));
}

QCoro::Task<PoiCoverImagePicker::Result> PoiCoverImagePicker::loadFromImage(QImage image)
{
    auto shrink = [image] { return compress(image); };
    co_return co_await runInBackground(std::move(shrink));
}

QCoro::Task<PoiCoverImagePicker::Result> PoiCoverImagePicker::pick(QWidget* parent)
{
    // Free-standing and opened, never exec(): the flow awaits the answer without a nested event loop.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(u"影像 (*.jpg *.jpeg *.png *.webp)"_s);
    dialog->setLabelText(QFileDialog::Accept, u"選擇"_s);
    dialog->setWindowTitle(u"選擇 POI 封面圖（jpg / png / webp，建議 16:10）"_s);
    dialog->setObjectName(u"poiCoverOpenPanel"_s);
    FileDialogFolders(UserDefaults::standard()).prepare(*dialog, u"coverImage"_s);
    AsyncPromise<std::optional<QString>> answer;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) mutable {
        const QStringList files = dialog ? dialog->selectedFiles() : QStringList();
        if (result == QDialog::Accepted && !files.isEmpty())
            answer.resolve(files.first());
        else
            answer.resolve(std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.resolve(std::nullopt); });
    dialog->open();
    auto waiting = answer.future();
    const std::optional<QString> file = co_await waiting;
    if (!file || file->isEmpty())
        throw Error(Error::Kind::userCancelled);
    co_return co_await loadFromURL(QUrl::fromLocalFile(*file));
}

} // namespace orvex
