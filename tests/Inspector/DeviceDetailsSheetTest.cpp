#include "Orvex/Inspector/DeviceDetailsSheet.h"

#include "Orvex/Platform/Pasteboard.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

Device simulatingPhone()
{
    Device device;
    device.id = QStringLiteral("00008110-001A2B3C4D5E6F70");
    device.name = QStringLiteral("小明的 iPhone");
    device.platform = DevicePlatform::iOSDevice;
    device.osVersion = QStringLiteral("17.4.1");
    device.connectionState = DeviceConnectionState::simulating();
    device.lastSimulatedCoordinate = CodableCoordinate{25.0339639, 121.5644722};
    device.transport = DeviceTransport::wifi;
    device.availableTransports = {DeviceTransport::wifi, DeviceTransport::usb};
    device.isLaunched = true;
    return device;
}

TEST(DeviceDetailsSheetTest, SectionsOfASimulatingPhone)
{
    const DeviceDetailsSheet sheet{simulatingPhone()};
    const QList<DeviceDetailSection> sections = sheet.sections();
    ASSERT_EQ(sections.size(), 4);
    EXPECT_EQ(sections[0], (DeviceDetailSection{QStringLiteral("基本資訊"),
                                                {{QStringLiteral("名稱"), QStringLiteral("小明的 iPhone")},
                                                 {QStringLiteral("平台"), QStringLiteral("iOS Device")},
                                                 {QStringLiteral("系統版本"), QStringLiteral("17.4.1")},
                                                 {QStringLiteral("啟動狀態"), QStringLiteral("已啟動")},
                                                 {QStringLiteral("目前狀態"), QStringLiteral("模擬中")}}}));
    EXPECT_EQ(sections[1], (DeviceDetailSection{QStringLiteral("識別碼"),
                                                {{QStringLiteral("UDID"), QStringLiteral("00008110-001A2B3C4D5E6F70"),
                                                  true, false, true}}}));
    EXPECT_EQ(sections[2], (DeviceDetailSection{QStringLiteral("傳輸方式"),
                                                {{QStringLiteral("目前"), QStringLiteral("WiFi")},
                                                 {QStringLiteral("可用"), QStringLiteral("USB / WiFi")}}}));
    EXPECT_EQ(sections[3], (DeviceDetailSection{QStringLiteral("最後模擬座標"),
                                                {{QStringLiteral("緯度"), QStringLiteral("25.033964"), false, true},
                                                 {QStringLiteral("經度"), QStringLiteral("121.564472"), false, true}}}));
    EXPECT_EQ(sheet.symbolName(), QStringLiteral("iphone"));
    EXPECT_EQ(sheet.subtitle(), QStringLiteral("小明的 iPhone"));
}

TEST(DeviceDetailsSheetTest, ErrorStateEmptyTransportsAndNoCoordinateSection)
{
    Device simulator = simulatingPhone();
    simulator.platform = DevicePlatform::iOSSimulator;
    simulator.transport = DeviceTransport::simulator;
    simulator.availableTransports = {};
    simulator.isLaunched = false;
    simulator.connectionState = DeviceConnectionState::error(QStringLiteral("內部錯誤細節"));
    const QList<DeviceDetailSection> sections = DeviceDetailsSheet{simulator}.sections();
    ASSERT_EQ(sections.size(), 3) << "no coordinate section outside simulating";
    EXPECT_EQ(sections[0].rows[3].value, QStringLiteral("未啟動"));
    EXPECT_EQ(sections[0].rows[4].value, QStringLiteral("連線失敗，詳見日誌"));
    EXPECT_EQ(sections[1].rows[0].label, QStringLiteral("UUID"));
    EXPECT_EQ(sections[2].rows, (QList<DeviceDetailRow>{{QStringLiteral("目前"), QStringLiteral("Simulator")}}));

    Device simulatingWithout = simulatingPhone();
    simulatingWithout.lastSimulatedCoordinate.reset();
    EXPECT_EQ(DeviceDetailsSheet{simulatingWithout}.sections().size(), 3);
}

TEST(DeviceDetailsSheetTest, CopiesTheIdentifierAndClosesThroughItsCallback)
{
    Device android = simulatingPhone();
    android.platform = DevicePlatform::android;
    android.id = QStringLiteral("192.168.0.10:5555");
    int closed = 0;
    const DeviceDetailsSheet sheet{android, [&] { ++closed; }};
    EXPECT_EQ(sheet.sections()[1].rows[0].label, QStringLiteral("ADB ID"));
    EXPECT_EQ(sheet.symbolName(), QStringLiteral("candybarphone"));
    Pasteboard::setPlainText(QStringLiteral("舊內容"));
    sheet.copyIdentifier();
    EXPECT_EQ(Pasteboard::plainText(), QStringLiteral("192.168.0.10:5555"));
    sheet.close();
    EXPECT_EQ(closed, 1);
    DeviceDetailsSheet{android}.close();  // no callback: nothing happens
}

} // namespace
} // namespace orvex
