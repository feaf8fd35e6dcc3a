#include "Orvex/Devices/Device.h"

namespace orvex {

QString toRaw(DevicePlatform platform)
{
    switch (platform) {
    case DevicePlatform::iOSSimulator:
        return QStringLiteral("iOS Simulator");
    case DevicePlatform::iOSDevice:
        return QStringLiteral("iOS Device");
    case DevicePlatform::android:
        return QStringLiteral("Android");
    }
    return {};
}

std::optional<DevicePlatform> devicePlatformFromRaw(const QString& raw)
{
    for (DevicePlatform platform : allDevicePlatforms()) {
        if (toRaw(platform) == raw)
            return platform;
    }
    return std::nullopt;
}

QList<DevicePlatform> allDevicePlatforms()
{
    return {DevicePlatform::iOSSimulator, DevicePlatform::iOSDevice, DevicePlatform::android};
}

QString toRaw(DeviceTransport transport)
{
    switch (transport) {
    case DeviceTransport::usb:
        return QStringLiteral("USB");
    case DeviceTransport::wifi:
        return QStringLiteral("WiFi");
    case DeviceTransport::simulator:
        return QStringLiteral("Simulator");
    }
    return {};
}

std::optional<DeviceTransport> deviceTransportFromRaw(const QString& raw)
{
    for (DeviceTransport transport : {DeviceTransport::usb, DeviceTransport::wifi, DeviceTransport::simulator}) {
        if (toRaw(transport) == raw)
            return transport;
    }
    return std::nullopt;
}

QString caseName(DeviceTransport transport)
{
    switch (transport) {
    case DeviceTransport::usb:
        return QStringLiteral("usb");
    case DeviceTransport::wifi:
        return QStringLiteral("wifi");
    case DeviceTransport::simulator:
        return QStringLiteral("simulator");
    }
    return {};
}

QString label(ConnectionStage stage)
{
    switch (stage) {
    case ConnectionStage::bootingDevice:
        return QStringLiteral("正在啟動裝置…");
    case ConnectionStage::discovering:
        return QStringLiteral("探索設備…");
    case ConnectionStage::pairing:
        return QStringLiteral("配對中…");
    case ConnectionStage::tunneling:
        return QStringLiteral("建立加密通道…");
    case ConnectionStage::probingServices:
        return QStringLiteral("列舉遠端服務…");
    case ConnectionStage::upgradingHelper:
        return QStringLiteral("安裝 / 升級 Orvex Tovrin…");
    case ConnectionStage::openingChannel:
        return QStringLiteral("建立位置模擬通道…");
    case ConnectionStage::connected:
        return QStringLiteral("已連接");
    }
    return {};
}

QString label(DeviceContextAction action, DevicePlatform platform)
{
    switch (action) {
    case DeviceContextAction::connect:
        return QStringLiteral("連接");
    case DeviceContextAction::disconnect:
        return QStringLiteral("中斷連接");
    case DeviceContextAction::copyUDID:
        return platform == DevicePlatform::android ? QStringLiteral("複製 ADB ID") : QStringLiteral("複製 UDID");
    case DeviceContextAction::showDetails:
        return QStringLiteral("設備詳情");
    case DeviceContextAction::repairWiFiPairing:
        return QStringLiteral("重新配對 Wi-Fi…");
    case DeviceContextAction::openLogcat:
        return QStringLiteral("開啟 Logcat");
    case DeviceContextAction::forgetPlaceMark:
        return QStringLiteral("已處理，不再提醒");
    }
    return {};
}

} // namespace orvex
