// Place covers from real files: the type check (SVG and text refused, TIFF taken, unknown bytes tried), the shrink,
// the PNG-then-JPEG ladder within 2 MiB with transparency flattened onto white, and the open panel awaited
// without a nested event loop.
#include "Orvex/Sharing/PoiCoverImagePicker.h"

#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Kind = PoiCoverImagePicker::Error::Kind;

// Photographic enough that PNG cannot squeeze it: every pixel its own random colour.
QImage noiseImage(QSize size, bool withAlpha = false)
{
    QImage image(size, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const quint32 v = random.generate();
            line[x] = withAlpha && x < size.width() / 2 ? qRgba(0, 0, 0, 0) : (v | 0xff000000u);
        }
    }
    return image;
}

QImage flatImage(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray decoded(const PoiCoverImagePicker::Result& result)
{
    return QByteArray::fromBase64(result.base64.toLatin1());
}

class PoiCoverImagePickerTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QString save(const QString& name, const QImage& image, const char* format)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }
    Kind failureOf(QCoro::Task<PoiCoverImagePicker::Result> task)
    {
        try {
            test::runTask(std::move(task), 30000);
        } catch (const PoiCoverImagePicker::Error& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the cover was accepted";
        return Kind::encodeFailed;
    }
    PoiCoverImagePicker::Result load(const QString& path)
    {
        return test::runTask(PoiCoverImagePicker::loadFromURL(QUrl::fromLocalFile(path)), 30000);
    }

    QTemporaryDir dir;
};

TEST_F(PoiCoverImagePickerTest, ShrinksTheLongestSideTo1600)
{
    struct Case {
        QSize in;
        QSize out;
    };
    const Case cases[] = {
        {{1200, 800}, {1200, 800}},   {{3200, 2000}, {1600, 1000}}, {{1000, 4000}, {400, 1600}},
        {{1601, 1601}, {1600, 1600}}, {{1600, 1200}, {1600, 1200}}, {{0, 5000}, {0, 5000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PoiCoverImagePicker::shrunkSize(c.in), c.out) << c.in.width() << "x" << c.in.height();
}

TEST_F(PoiCoverImagePickerTest, FilesByTypeAndContent)
{
    const QString png = save(u"flat.png"_s, flatImage({300, 200}, Qt::darkCyan), "PNG");
    const QString jpeg = save(u"photo.jpg"_s, noiseImage({2400, 1500}), "JPEG");
    const QString tiff = save(u"scan.tiff"_s, flatImage({2000, 1000}, Qt::darkRed), "TIFF");
    const QString svg = write(u"logo.svg"_s, R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
    const QString text = write(u"notes.txt"_s, "just some words\n");
    QByteArray noise(4096, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const QString bytes = write(u"noise.bin"_s, noise);

    const auto flat = load(png);
    EXPECT_TRUE(decoded(flat).startsWith("\x89PNG"));
    EXPECT_EQ(flat.preview.size(), QSize(300, 200));

    // A large photograph decodes at the final size and goes out as JPEG within the limit.
    const auto photo = load(jpeg);
    EXPECT_EQ(photo.preview.size(), QSize(1600, 1000));
    EXPECT_TRUE(decoded(photo).startsWith("\xff\xd8"));
    EXPECT_LE(decoded(photo).size(), PoiCoverImagePicker::kMaxBytes);

    EXPECT_EQ(load(tiff).preview.size(), QSize(1600, 800));
    EXPECT_EQ(failureOf(PoiCoverImagePicker::loadFromURL(QUrl::fromLocalFile(svg))), Kind::unsupportedFormat);
    EXPECT_EQ(failureOf(PoiCoverImagePicker::loadFromURL(QUrl::fromLocalFile(text))), Kind::unsupportedFormat);
    EXPECT_EQ(failureOf(PoiCoverImagePicker::loadFromURL(QUrl::fromLocalFile(bytes))), Kind::decodeFailed);
    EXPECT_EQ(failureOf(PoiCoverImagePicker::loadFromURL(QUrl::fromLocalFile(dir.filePath(u"gone.png"_s)))),
              Kind::decodeFailed);
    EXPECT_EQ(failureOf(PoiCoverImagePicker::loadFromURL(QUrl(u"https://example.com/cover.png"_s))), Kind::decodeFailed);
}

TEST_F(PoiCoverImagePickerTest, TransparencyIsFlattenedOntoWhiteForJpeg)
{
    // Half transparent, half noise: too big for PNG, so JPEG, whose transparent half must come out white.
    const auto result = test::runTask(PoiCoverImagePicker::loadFromImage(noiseImage({1600, 1000}, true)), 30000);
    const QByteArray bytes = decoded(result);
    ASSERT_TRUE(bytes.startsWith("\xff\xd8"));
    const QImage back = QImage::fromData(bytes);
    EXPECT_GT(qGray(back.pixel(200, 500)), 240);
}

TEST_F(PoiCoverImagePickerTest, AnImageThatCannotBeEncodedFails)
{
    EXPECT_EQ(failureOf(PoiCoverImagePicker::loadFromImage(QImage())), Kind::encodeFailed);
}

TEST_F(PoiCoverImagePickerTest, TheOpenPanelIsAwaitedAndCancelGivesUserCancelled)
{
    const QString png = save(u"chosen.png"_s, flatImage({64, 40}, Qt::darkGreen), "PNG");
    auto answer = [png](bool accept) {
        QTimer::singleShot(0, [png, accept] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                if (accept) {
                    dialog->selectFile(png);
                    QMetaObject::invokeMethod(dialog, "accept");
                } else {
                    dialog->reject();
                }
            }
        });
    };
    answer(true);
    const auto chosen = test::runTask(PoiCoverImagePicker::pick(), 30000);
    EXPECT_EQ(chosen.preview.size(), QSize(64, 40));
    answer(false);
    EXPECT_EQ(failureOf(PoiCoverImagePicker::pick()), Kind::userCancelled);
}

} // namespace
} // namespace orvex
