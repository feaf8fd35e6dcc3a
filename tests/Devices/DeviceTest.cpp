// The device record and its enumerations: raw texts, equality and the labels the views show.
#include "Orvex/Devices/Device.h"
#include "Orvex/Devices/PlatformError.h"

#include <gtest/gtest.h>

using namespace orvex;

TEST(DeviceTest, PlatformRawTextsAreExact)
{
    EXPECT_EQ(devicePlatformFromRaw("iOS Device"), DevicePlatform::iOSDevice);
    EXPECT_EQ(devicePlatformFromRaw("Android"), DevicePlatform::android);
    EXPECT_EQ(devicePlatformFromRaw("iOS Simulator"), DevicePlatform::iOSSimulator);
    for (const char* other : {"ios device", "ANDROID", "ios simulator", "", "Simulator"})
        EXPECT_EQ(devicePlatformFromRaw(QString::fromUtf8(other)), std::nullopt) << other;
    for (DevicePlatform platform : allDevicePlatforms())
        EXPECT_EQ(devicePlatformFromRaw(toRaw(platform)), platform);
    EXPECT_EQ(allDevicePlatforms().size(), 3);
}

TEST(DeviceTest, TransportRawTextsAreExact)
{
    EXPECT_EQ(deviceTransportFromRaw("WiFi"), DeviceTransport::wifi);
    EXPECT_EQ(deviceTransportFromRaw("USB"), DeviceTransport::usb);
    EXPECT_EQ(deviceTransportFromRaw("Simulator"), DeviceTransport::simulator);
    for (const char* other : {"Wifi", "wifi", "Wi-Fi", "WIFI", "usb", ""})
        EXPECT_EQ(deviceTransportFromRaw(QString::fromUtf8(other)), std::nullopt) << other;
    EXPECT_EQ(caseName(DeviceTransport::usb), "usb");
}

TEST(DeviceTest, ConnectionStateEquality)
{
    EXPECT_EQ(DeviceConnectionState::error("a"), DeviceConnectionState::error("a"));
    EXPECT_NE(DeviceConnectionState::error("a"), DeviceConnectionState::error("b"));
    EXPECT_NE(DeviceConnectionState::error(""), DeviceConnectionState::disconnected());
    EXPECT_TRUE(DeviceConnectionState::connected().isConnected());
    EXPECT_TRUE(DeviceConnectionState::simulating().isConnected());
    for (auto state : {DeviceConnectionState::connecting(), DeviceConnectionState::disconnecting(),
                       DeviceConnectionState::disconnected(), DeviceConnectionState::error("x")})
        EXPECT_FALSE(state.isConnected());
}

TEST(DeviceTest, RecordsCompareEveryField)
{
    Device a;
    a.id = "UDID-1";
    a.name = "iPhone 15";
    Device b = a;
    EXPECT_EQ(a, b);
    b.lastSimulatedCoordinate = CodableCoordinate{25.0, 121.5};
    EXPECT_NE(a, b);
    b = a;
    b.name = "Other";
    EXPECT_NE(a, b);
    b = a;
    b.availableTransports = {DeviceTransport::wifi, DeviceTransport::usb};
    a.availableTransports = {DeviceTransport::usb, DeviceTransport::wifi};
    EXPECT_EQ(a, b);
    b.runtimeSerial = QString();
    EXPECT_NE(a, b) << "an empty serial is not an absent one";
}

TEST(DeviceTest, Labels)
{
    EXPECT_EQ(label(ConnectionStage::bootingDevice), "正在啟動裝置…");
    EXPECT_EQ(label(ConnectionStage::upgradingHelper), "安裝 / 升級 Orvex Tovrin…");
    EXPECT_EQ(label(ConnectionStage::connected), "已連接");
    EXPECT_EQ(label(DeviceContextAction::copyUDID, DevicePlatform::android), "複製 ADB ID");
    EXPECT_EQ(label(DeviceContextAction::copyUDID, DevicePlatform::iOSDevice), "複製 UDID");
    EXPECT_EQ(label(DeviceContextAction::repairWiFiPairing, DevicePlatform::iOSDevice), "重新配對 Wi-Fi…");
}

TEST(DeviceTest, PlatformErrorMessages)
{
    const QString notFound = PlatformError::deviceNotFound("ABC").userMessage();
    EXPECT_EQ(notFound, "找不到設備：ABC\n可能原因：設備已中斷或 UDID 已變更\n解決方式：重新整理設備列表後再試");
    EXPECT_EQ(notFound.split('\n').size(), 3);
    EXPECT_EQ(PlatformError::unsupportedPlatform(DevicePlatform::android).userMessage(), "不支援的平台：Android");
    EXPECT_EQ(PlatformError::connectionFailed("x").userMessage(), "連接失敗：x");
    EXPECT_EQ(PlatformError::commandFailed("y").userMessage(), "命令執行失敗：y");
    EXPECT_TRUE(PlatformError::toolchainUnavailable().userMessage().startsWith("未偵測到 iOS 模擬器工具（xcrun simctl）\n可能原因："));
}

#include "Orvex/Devices/BootConfirmationPrompt.h"

TEST(DeviceTest, BootConfirmationTexts)
{
    Device emulator;
    emulator.name = "Pixel_7";
    emulator.platform = DevicePlatform::android;
    const auto prompt = BootConfirmationPrompt::forDevice(emulator);
    EXPECT_EQ(prompt.messageText, "啟動 Pixel_7？");
    EXPECT_EQ(prompt.informativeText,
              "此裝置尚未啟動，是否啟動並連線？\n\n啟動可能需要 30 秒至 2 分鐘。Orvex 關閉後該裝置仍會繼續執行。");
    EXPECT_EQ(prompt.confirmButton, "啟動並連線");
    EXPECT_EQ(prompt.cancelButton, "取消");
    Device simulator;
    simulator.name = "iPhone 15";
    EXPECT_TRUE(BootConfirmationPrompt::forDevice(simulator).informativeText.contains("啟動可能需要 5 至 30 秒。"));
}
