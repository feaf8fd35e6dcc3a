// Symbol names drawn as icon-font glyphs: every name of the table draws, anything else draws nothing.
#include "Orvex/Platform/SymbolIcons.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

// Pixels of `image` that are not fully transparent.
int inkedPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}

} // namespace

TEST(SymbolIcons, EveryNameOfTheTableDrawsAsOneGlyph)
{
    ASSERT_TRUE(SymbolIcons::fontAvailable()) << "fonts-material-design-icons-iconfont is not installed";
    const QStringList names = SymbolIcons::symbolNames();
    ASSERT_GT(names.size(), 100);
    for (const QString& name : names) {
        EXPECT_TRUE(SymbolIcons::canDraw(name)) << name.toStdString() << " -> "
                                                << SymbolIcons::glyphName(name).toStdString();
    }
}

TEST(SymbolIcons, NamesTheWindowsUseAreInTheTable)
{
    for (const char* name : {"mappin", "car.fill", "figure.walk", "play.fill", "pause.fill", "stop.fill", "gearshape",
                             "trash", "star.fill", "square.and.arrow.up", "arrow.uturn.backward", "magnifyingglass",
                             "iphone", "ipad", "candybarphone", "desktopcomputer", "wifi", "cable.connector",
                             "cable.connector.horizontal", "antenna.radiowaves.left.and.right", "fork.knife",
                             "exclamationmark.triangle.fill", "person.crop.circle.fill", "xmark.circle.fill"})
        EXPECT_FALSE(SymbolIcons::glyphName(QString::fromLatin1(name)).isEmpty()) << name;
}

TEST(SymbolIcons, UnknownNamesGiveNothingAndNeverReadAFile)
{
    // Names come from the web service too (category icons): none may turn into a path or into letters on screen.
    const char* cases[] = {"", "Wifi", "notanicon", "place", ":/SymbolIcons.json", "/usr/share/icons/hicolor",
                           "../../etc/passwd", "mappin ", "mappin\n"};
    for (const char* raw : cases) {
        const QString name = QString::fromLatin1(raw);
        SCOPED_TRACE(raw);
        EXPECT_TRUE(SymbolIcons::glyphName(name).isEmpty());
        EXPECT_FALSE(SymbolIcons::canDraw(name));
        EXPECT_TRUE(SymbolIcons::icon(name, Qt::black).isNull());
        EXPECT_TRUE(SymbolIcons::pixmap(name, Qt::black, 24).isNull());

        QImage canvas(32, 32, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        EXPECT_FALSE(SymbolIcons::draw(painter, QRectF(0, 0, 32, 32), name, Qt::black));
        painter.end();
        EXPECT_EQ(inkedPixels(canvas), 0);
    }
}

TEST(SymbolIcons, PixmapIsTheGlyphInTheColourAtTheDensityAsked)
{
    const QPixmap pin = SymbolIcons::pixmap(QStringLiteral("mappin"), QColor(200, 0, 0), 24, 2.0);
    ASSERT_FALSE(pin.isNull());
    EXPECT_EQ(pin.size(), QSize(48, 48));
    EXPECT_DOUBLE_EQ(pin.devicePixelRatio(), 2.0);

    const QImage image = pin.toImage().convertToFormat(QImage::Format_ARGB32);
    const int inked = inkedPixels(image);
    // A glyph, not an empty square and not a filled one.
    EXPECT_GT(inked, 48 * 48 / 20);
    EXPECT_LT(inked, 48 * 48 * 9 / 10);
    bool sawOpaqueRed = false;
    for (int y = 0; y < image.height() && !sawOpaqueRed; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) == 255) {
                EXPECT_EQ(qRed(px), 200);
                EXPECT_EQ(qGreen(px), 0);
                sawOpaqueRed = true;
                break;
            }
        }
    EXPECT_TRUE(sawOpaqueRed);

    // Different symbols are different glyphs (a table pointing everything at one glyph would pass the rest).
    const QImage car = SymbolIcons::pixmap(QStringLiteral("car.fill"), QColor(200, 0, 0), 24, 2.0).toImage();
    EXPECT_NE(car.convertToFormat(QImage::Format_ARGB32), image);
}

TEST(SymbolIcons, IconDrawsAtEverySizeAndDimsWhenDisabled)
{
    const QIcon icon = SymbolIcons::icon(QStringLiteral("gearshape"), Qt::black, 16);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    for (int size : {16, 32, 64}) {
        const QImage normal = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(normal.width(), size);
        EXPECT_GT(inkedPixels(normal), size * size / 20) << size;
    }

    const QImage normal = icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled =
        icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    int normalAlpha = 0;
    int disabledAlpha = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            normalAlpha += qAlpha(normal.pixel(x, y));
            disabledAlpha += qAlpha(disabled.pixel(x, y));
        }
    EXPECT_GT(disabledAlpha, 0);
    EXPECT_LT(disabledAlpha, normalAlpha / 2);
}
