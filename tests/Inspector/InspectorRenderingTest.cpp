// What the rows and sheets draw: a flag in colour on the place row, and, when ORVEX_SCREENSHOT_DIR is set, a
// gallery of every row kind and both sheets saved as PNG files for review.
#include "Orvex/Inspector/AddWiFiAndroidSheetView.h"
#include "Orvex/Inspector/BookmarkRowView.h"
#include "Orvex/Inspector/DeviceDetailsSheetView.h"
#include "Orvex/Inspector/DeviceRowView.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvex {
namespace {

LocationBookmark place(const QString& title, std::optional<QString> country, std::optional<QString> landmark)
{
    LocationBookmark bookmark;
    bookmark.id = title;
    bookmark.title = title;
    bookmark.coordinate = {25.033964, 121.564472};
    bookmark.countryCode = std::move(country);
    bookmark.nearbyPOIName = std::move(landmark);
    return bookmark;
}

int colouredPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - c.green()) > 40 || std::abs(c.green() - c.blue()) > 40)
                ++count;
        }
    }
    return count;
}

TEST(InspectorRenderingTest, PlaceRowDrawsTheFlagInColour)
{
    BookmarkRowView view(BookmarkRow{place(QStringLiteral("台北 101"), QStringLiteral("TW"), std::nullopt)});
    view.resize(320, BookmarkRowView::rowHeight());
    const QImage image = view.grab().toImage();
    // The location line: below the title line, right of the symbol column.
    const QRect line(34, view.height() / 2 + 2, 40, view.height() / 2 - 4);
    EXPECT_GT(colouredPixels(image, line), 20) << "the colour emoji font draws the flag (fonts-noto-color-emoji)";

    BookmarkRowView plain(BookmarkRow{place(QStringLiteral("座標"), std::nullopt, std::nullopt)});
    plain.resize(320, BookmarkRowView::rowHeight());
    EXPECT_EQ(colouredPixels(plain.grab().toImage(), line), 0);
}

Device device(const QString& name, DevicePlatform platform, DeviceConnectionState state)
{
    Device d;
    d.id = QStringLiteral("00008110-001A2B3C4D5E6F70");
    d.name = name;
    d.platform = platform;
    d.osVersion = platform == DevicePlatform::android ? QStringLiteral("Android 14") : QStringLiteral("17.4");
    d.connectionState = std::move(state);
    d.isLaunched = true;
    d.transport = platform == DevicePlatform::iOSSimulator ? DeviceTransport::simulator : DeviceTransport::usb;
    return d;
}

TEST(InspectorRenderingTest, GalleryForReview)
{
    const QString dir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set ORVEX_SCREENSHOT_DIR to save the gallery";
    QDir().mkpath(dir);

    QWidget gallery;
    gallery.setWindowTitle(QStringLiteral("rows"));
    auto* layout = new QVBoxLayout(&gallery);
    layout->setSpacing(2);
    const auto heading = [&](const QString& text) {
        auto* label = new QLabel(text, &gallery);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        layout->addWidget(label);
    };
    const auto noop = [](const LocationBookmark&) {};

    heading(QStringLiteral("地點"));
    BookmarkRow selected{place(QStringLiteral("台北 101 觀景台"), QStringLiteral("TW"), QStringLiteral("台北101"))};
    selected.isSelected = true;
    selected.onShare = noop;
    selected.bookmark.symbolName = QStringLiteral("star.fill");
    BookmarkRow hovered{place(QStringLiteral("<b>不是粗體</b>"), QStringLiteral("JP"), std::nullopt)};
    hovered.isHovered = true;
    hovered.onShare = noop;
    hovered.bookmark.isShared = true;
    BookmarkRow landmark{place(QStringLiteral("公園"), std::nullopt, QStringLiteral("大安森林公園"))};
    BookmarkRow coordinate{place(QStringLiteral("未知地點"), std::nullopt, std::nullopt)};
    BookmarkRow playing = selected;
    playing.isRoutePlaying = true;
    playing.bookmark.title = QStringLiteral("路線播放中（無瞬移按鈕）");
    for (const BookmarkRow& row : {selected, hovered, landmark, coordinate, playing}) {
        auto* view = new BookmarkRowView(row, &gallery);
        view->setMinimumWidth(380);
        layout->addWidget(view);
    }

    heading(QStringLiteral("設備"));
    Device wifiPhone = device(QStringLiteral("小明的 iPhone"), DevicePlatform::iOSDevice, DeviceConnectionState::disconnected());
    wifiPhone.availableTransports = {DeviceTransport::usb, DeviceTransport::wifi};
    wifiPhone.transport = DeviceTransport::wifi;
    Device pairing = device(QStringLiteral("iPad Pro"), DevicePlatform::iOSDevice, DeviceConnectionState::connecting());
    pairing.connectionStage = ConnectionStage::tunneling;
    pairing.availableTransports = {DeviceTransport::usb};
    Device simulating = device(QStringLiteral("iPhone 15 模擬器"), DevicePlatform::iOSSimulator, DeviceConnectionState::simulating());
    simulating.lastSimulatedCoordinate = CodableCoordinate{25.033964, 121.564472};
    Device failed = device(QStringLiteral("Pixel 8"), DevicePlatform::android, DeviceConnectionState::error(QStringLiteral("x")));
    Device needsUSB = device(QStringLiteral("需要 USB 的 iPhone"), DevicePlatform::iOSDevice, DeviceConnectionState::disconnected());
    needsUSB.transport = DeviceTransport::wifi;
    needsUSB.availableTransports = {DeviceTransport::wifi};
    needsUSB.wifiPairStatus = WiFiPairStatus::needsUSB;
    Device notLaunched = device(QStringLiteral("Pixel_7_API_34"), DevicePlatform::android, DeviceConnectionState::disconnected());
    notLaunched.isLaunched = false;
    Device connected = device(QStringLiteral("Galaxy S23"), DevicePlatform::android, DeviceConnectionState::connected());
    int index = 0;
    for (const Device& d : {wifiPhone, pairing, simulating, failed, needsUSB, notLaunched, connected}) {
        DeviceRow row{d};
        row.isSelected = index == 2;
        row.isLockedByOtherConnecting = index == 5;
        auto* view = new DeviceRowView(row, &gallery);
        view->setMinimumWidth(380);
        layout->addWidget(view);
        ++index;
    }
    gallery.resize(420, gallery.sizeHint().height());
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
    EXPECT_TRUE(gallery.grab().save(dir + QStringLiteral("/inspector-rows.png")));

    Device details = simulating;
    details.availableTransports = {DeviceTransport::simulator};
    DeviceDetailsSheetView detailsView(DeviceDetailsSheet{details});
    detailsView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&detailsView));
    EXPECT_TRUE(detailsView.grab().save(dir + QStringLiteral("/device-details.png")));

    AddWiFiAndroidSheet sheet({}, {});
    sheet.setHost(QStringLiteral("192.168.0.10"));
    sheet.setPairPort(QStringLiteral("37251"));
    sheet.setPairCode(QStringLiteral("123456"));
    AddWiFiAndroidSheetView sheetView(&sheet);
    sheetView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheetView));
    EXPECT_TRUE(sheetView.grab().save(dir + QStringLiteral("/wifi-android.png")));

    androidtest::FakeAndroidSdk sdk(false);
    sdk.respond(androidtest::S({"connect"}),
                QStringLiteral("failed to connect to '192.168.0.10:5555': Connection refused\n"));
    sheet.setMode(AddWiFiAndroidSheet::Mode::reconnect);
    test::runTask(sheet.submit());
    QTest::qWait(50);
    EXPECT_TRUE(sheetView.grab().save(dir + QStringLiteral("/wifi-android-failed.png")));
}

} // namespace
} // namespace orvex
