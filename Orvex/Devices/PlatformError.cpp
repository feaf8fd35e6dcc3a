#include "Orvex/Devices/PlatformError.h"

namespace orvex {

PlatformError PlatformError::deviceNotFound(QString deviceId)
{
    PlatformError error(Case::deviceNotFound);
    error.m_text = std::move(deviceId);
    return error;
}

PlatformError PlatformError::unsupportedPlatform(DevicePlatform platform)
{
    PlatformError error(Case::unsupportedPlatform);
    error.m_platform = platform;
    return error;
}

PlatformError PlatformError::connectionFailed(QString text)
{
    PlatformError error(Case::connectionFailed);
    error.m_text = std::move(text);
    return error;
}

PlatformError PlatformError::commandFailed(QString text)
{
    PlatformError error(Case::commandFailed);
    error.m_text = std::move(text);
    return error;
}

PlatformError PlatformError::toolchainUnavailable()
{
    return PlatformError(Case::toolchainUnavailable);
}

QString PlatformError::userMessage() const
{
    switch (m_case) {
    case Case::deviceNotFound:
        return QStringLiteral("找不到設備：") + m_text
            + QStringLiteral("\n可能原因：設備已中斷或 UDID 已變更\n解決方式：重新整理設備列表後再試");
    case Case::unsupportedPlatform:
        return QStringLiteral("不支援的平台：") + toRaw(m_platform);
    case Case::connectionFailed:
        return QStringLiteral("連接失敗：") + m_text;
    case Case::commandFailed:
        return QStringLiteral("命令執行失敗：") + m_text;
    case Case::toolchainUnavailable:
        return QStringLiteral("未偵測到 iOS 模擬器工具（xcrun simctl）\n可能原因：這部電腦沒有 iOS 模擬器工具（它們隨 Xcode 提供，只在 macOS 上執行）\n解決方式：iOS 模擬器功能在此電腦上無法使用；iPhone、iPad 實體設備與 Android 設備不受影響");
    }
    return {};
}

} // namespace orvex
