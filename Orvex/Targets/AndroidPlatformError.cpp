// Texts of the Android errors; the remedies name the Linux places of the Android tools.
#include "Orvex/Targets/AndroidPlatformError.h"

namespace orvex {

namespace {
// Digests are long; the message shows enough of each to tell them apart.
QString digestPrefix(const QString& text)
{
    return text.left(12);
}
} // namespace

AndroidPlatformError AndroidPlatformError::deviceUnauthorized(QString serial)
{
    return {Case::deviceUnauthorized, std::move(serial)};
}
AndroidPlatformError AndroidPlatformError::tovrinNotInstalled(QString serial)
{
    return {Case::tovrinNotInstalled, std::move(serial)};
}
AndroidPlatformError AndroidPlatformError::tovrinNotMockAuthorized(QString serial)
{
    return {Case::tovrinNotMockAuthorized, std::move(serial)};
}
AndroidPlatformError AndroidPlatformError::broadcastFailed(QString text)
{
    return {Case::broadcastFailed, std::move(text)};
}
AndroidPlatformError AndroidPlatformError::commandFailed(QString text)
{
    return {Case::commandFailed, std::move(text)};
}
AndroidPlatformError AndroidPlatformError::tovrinSha256Mismatch(QString expected, QString actual)
{
    return {Case::tovrinSha256Mismatch, std::move(expected), std::move(actual)};
}
AndroidPlatformError AndroidPlatformError::wifiPairFailed(QString text)
{
    return {Case::wifiPairFailed, std::move(text)};
}
AndroidPlatformError AndroidPlatformError::wifiConnectFailed(QString text)
{
    return {Case::wifiConnectFailed, std::move(text)};
}
AndroidPlatformError AndroidPlatformError::adbNotFound()
{
    return {Case::adbNotFound};
}
AndroidPlatformError AndroidPlatformError::invalidWiFiInput(QString text)
{
    return {Case::invalidWiFiInput, std::move(text)};
}

QString AndroidPlatformError::tovrinReleasePageURL()
{
    return QStringLiteral("https://github.com/kestrand/orvex-tovrin/releases");
}

QString AndroidPlatformError::platformToolsDownloadURL()
{
    return QStringLiteral("https://developer.android.com/tools/releases/platform-tools");
}

QString AndroidPlatformError::errorDescription() const
{
    const QChar lf(u'\n');
    switch (m_case) {
    case Case::deviceUnauthorized:
        return QStringLiteral("Android 裝置未授權：") + m_payload + lf
            + QStringLiteral("可能原因：尚未在裝置上信任此電腦的 USB 偵錯連線") + lf
            + QStringLiteral("解決方式：拔掉重接 USB，並在裝置螢幕上勾選「永遠允許此電腦進行偵錯」");
    case Case::tovrinNotInstalled:
        return QStringLiteral("裝置 ") + m_payload + QStringLiteral(" 未安裝 Orvex Tovrin") + lf
            + QStringLiteral("可能原因：Orvex 需搭配 Android 端的輔助程式「Orvex Tovrin」才能模擬 GPS") + lf
            + QStringLiteral("解決方式：到 ") + tovrinReleasePageURL() + QStringLiteral(" 下載 APK，")
            + QStringLiteral("用 `adb install orvex-tovrin.apk` 安裝");
    case Case::tovrinNotMockAuthorized:
        return QStringLiteral("Orvex Tovrin 未被選為 Mock Location App（裝置 ") + m_payload + QStringLiteral("）") + lf
            + QStringLiteral("可能原因：開發者選項中未指定 Orvex Tovrin 為模擬位置 App") + lf
            + QStringLiteral("解決方式：裝置上開啟「設定 → 系統 → 開發者選項 → ")
            + QStringLiteral("Select mock location app → 選 Orvex Tovrin」");
    case Case::broadcastFailed:
        return QStringLiteral("Android 模擬位置指令失敗") + lf + QStringLiteral("可能原因：") + m_payload + lf
            + QStringLiteral("解決方式：請查看日誌詳細資訊，並確認 Orvex Tovrin 已啟動過一次");
    case Case::commandFailed:
        return QStringLiteral("adb 命令執行失敗：") + m_payload;
    case Case::tovrinSha256Mismatch:
        return QStringLiteral("Tovrin APK 內容驗證失敗（SHA-256 不符）") + lf
            + QStringLiteral("可能原因：bundled APK 被竄改、下載過程損壞、或 sidecar JSON 過期") + lf
            + QStringLiteral("解決方式：跑 `scripts/dev/update-bundled-tovrin.sh` 重新下載；")
            + QStringLiteral("若持續失敗請回報。期望：") + digestPrefix(m_payload) + QStringLiteral("…，實算：")
            + digestPrefix(m_second) + QStringLiteral("…");
    case Case::wifiPairFailed:
        return QStringLiteral("Wi-Fi adb 配對失敗") + lf
            + QStringLiteral("可能原因：IP / 配對 port / 配對碼任一不符；配對碼有效期短（裝置端關掉配對視窗即失效）；"
                             "或裝置已被其他電腦配對")
            + lf + QStringLiteral("解決方式：請重新在裝置「開發者選項 → 無線偵錯 → 與電腦配對」打開配對畫面，")
            + QStringLiteral("對照螢幕上的 IP、port、配對碼重新輸入。adb 輸出：") + m_payload;
    case Case::wifiConnectFailed:
        return QStringLiteral("Wi-Fi adb 連線失敗") + lf
            + QStringLiteral("可能原因：尚未完成配對、連線 port 不符（不是配對 port）、或裝置不在同網段") + lf
            + QStringLiteral("解決方式：對照裝置「無線偵錯」畫面上方的 IP 與「連線 port」（不是配對 port）；")
            + QStringLiteral("若是 Android 11+ 首次使用需先完成配對。adb 輸出：") + m_payload;
    case Case::adbNotFound:
        // The original's remedy points at the macOS SDK folder; here the SDK lives under ~/Android/Sdk and
        // Debian ships adb as a package.
        return QStringLiteral("找不到 adb 工具") + lf
            + QStringLiteral("可能原因：未安裝 Android Platform Tools，或不在預設路徑") + lf
            + QStringLiteral("解決方式：請從 ") + platformToolsDownloadURL()
            + QStringLiteral(" 下載 platform-tools，或安裝 Android Studio（或系統套件 adb）；若已安裝，"
                             "請設定 ANDROID_HOME 環境變數，或確認 ~/Android/Sdk/platform-tools/adb 存在");
    case Case::invalidWiFiInput:
        return QStringLiteral("Wi-Fi adb 輸入不正確：") + m_payload + lf
            + QStringLiteral("可能原因：IP 位址、port 或配對碼的格式不符") + lf
            + QStringLiteral("解決方式：對照裝置「無線偵錯」畫面上的 IP、port 與 6 位數配對碼重新輸入");
    }
    return {};
}

QString toString(AndroidPlatformError::Case errorCase)
{
    switch (errorCase) {
    case AndroidPlatformError::Case::deviceUnauthorized: return QStringLiteral("deviceUnauthorized");
    case AndroidPlatformError::Case::tovrinNotInstalled: return QStringLiteral("tovrinNotInstalled");
    case AndroidPlatformError::Case::tovrinNotMockAuthorized: return QStringLiteral("tovrinNotMockAuthorized");
    case AndroidPlatformError::Case::broadcastFailed: return QStringLiteral("broadcastFailed");
    case AndroidPlatformError::Case::commandFailed: return QStringLiteral("commandFailed");
    case AndroidPlatformError::Case::tovrinSha256Mismatch: return QStringLiteral("tovrinSha256Mismatch");
    case AndroidPlatformError::Case::wifiPairFailed: return QStringLiteral("wifiPairFailed");
    case AndroidPlatformError::Case::wifiConnectFailed: return QStringLiteral("wifiConnectFailed");
    case AndroidPlatformError::Case::adbNotFound: return QStringLiteral("adbNotFound");
    case AndroidPlatformError::Case::invalidWiFiInput: return QStringLiteral("invalidWiFiInput");
    }
    return {};
}

QString AndroidPlatformError::debugDescription() const
{
    const QString name = toString(m_case);
    switch (m_case) {
    case Case::adbNotFound:
        return name;
    case Case::tovrinSha256Mismatch:
        return QStringLiteral("%1(expected: \"%2\", actual: \"%3\")").arg(name, m_payload, m_second);
    default:
        return QStringLiteral("%1(\"%2\")").arg(name, m_payload);
    }
}

} // namespace orvex
