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
        return QStringLiteral("未偵測到 Xcode 或 Command Line Tools\n可能原因：此 Mac 未安裝開發者工具\n解決方式：請從 App Store 安裝 Xcode（完整模擬器功能），或在終端機執行「xcode-select --install」");
    }
    return {};
}

} // namespace orvex
