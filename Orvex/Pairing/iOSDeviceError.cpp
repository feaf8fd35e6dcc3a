// Messages of the iOS device stack's errors, formed once here so every layer shows the same words.
#include "Orvex/Pairing/iOSDeviceError.h"

#include <QTextBoundaryFinder>

namespace orvex {

namespace {

// The first `count` characters as the user sees them: an emoji or a letter with its accents, made of several code
// units, is kept whole or left out, never cut in half.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = boundaries.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace

iOSDeviceError::iOSDeviceError(Case errorCase, QString payload)
    : m_case(errorCase)
    , m_payload(hasPayload(errorCase) ? std::move(payload) : QString())
{
}

bool iOSDeviceError::hasPayload(Case c)
{
    return static_cast<int>(c) <= static_cast<int>(Case::unsupportedIOSVersion);
}

QString iOSDeviceError::caseName(Case c)
{
    switch (c) {
    case Case::interfaceNotFound:
        return QStringLiteral("interfaceNotFound");
    case Case::mdnsDiscoveryFailed:
        return QStringLiteral("mdnsDiscoveryFailed");
    case Case::connectionFailed:
        return QStringLiteral("connectionFailed");
    case Case::srpHandshakeFailed:
        return QStringLiteral("srpHandshakeFailed");
    case Case::pairRecordNotFound:
        return QStringLiteral("pairRecordNotFound");
    case Case::pairRecordCorrupted:
        return QStringLiteral("pairRecordCorrupted");
    case Case::pairRecordMissingNeedsUSB:
        return QStringLiteral("pairRecordMissingNeedsUSB");
    case Case::pairRecordInvalidNeedsReUSB:
        return QStringLiteral("pairRecordInvalidNeedsReUSB");
    case Case::wirelessRegressionIOS264:
        return QStringLiteral("wirelessRegressionIOS264");
    case Case::quicConnectionFailed:
        return QStringLiteral("quicConnectionFailed");
    case Case::tunnelEstablishmentFailed:
        return QStringLiteral("tunnelEstablishmentFailed");
    case Case::xpcSerializationFailed:
        return QStringLiteral("xpcSerializationFailed");
    case Case::xpcDeserializationFailed:
        return QStringLiteral("xpcDeserializationFailed");
    case Case::rsdHandshakeFailed:
        return QStringLiteral("rsdHandshakeFailed");
    case Case::serviceNotFound:
        return QStringLiteral("serviceNotFound");
    case Case::http2ConnectionFailed:
        return QStringLiteral("http2ConnectionFailed");
    case Case::ddiNotFound:
        return QStringLiteral("ddiNotFound");
    case Case::tssRequestFailed:
        return QStringLiteral("tssRequestFailed");
    case Case::tssTicketInvalid:
        return QStringLiteral("tssTicketInvalid");
    case Case::ddiMountFailed:
        return QStringLiteral("ddiMountFailed");
    case Case::dtxChannelFailed:
        return QStringLiteral("dtxChannelFailed");
    case Case::locationSimulationFailed:
        return QStringLiteral("locationSimulationFailed");
    case Case::deviceNotReachable:
        return QStringLiteral("deviceNotReachable");
    case Case::unsupportedIOSVersion:
        return QStringLiteral("unsupportedIOSVersion");
    case Case::noUSBDeviceFound:
        return QStringLiteral("noUSBDeviceFound");
    case Case::pairingRejected:
        return QStringLiteral("pairingRejected");
    case Case::pairingNotAllowed:
        return QStringLiteral("pairingNotAllowed");
    case Case::pairingNeedsReconnect:
        return QStringLiteral("pairingNeedsReconnect");
    case Case::pairingTimeout:
        return QStringLiteral("pairingTimeout");
    case Case::ddiAlreadyMounted:
        return QStringLiteral("ddiAlreadyMounted");
    case Case::developerModeDisabled:
        return QStringLiteral("developerModeDisabled");
    case Case::deviceLocked:
        return QStringLiteral("deviceLocked");
    case Case::tunnelClosed:
        return QStringLiteral("tunnelClosed");
    case Case::wifiRequiresIOS182:
        return QStringLiteral("wifiRequiresIOS182");
    }
    return QString();
}

// The UDID cases show only the first eight characters: the whole identifier is noise in a dialog, and the
// "..." that follows marks the cut even when the UDID was shorter.
QString iOSDeviceError::errorDescription() const
{
    switch (m_case) {
    case Case::interfaceNotFound:
        return QStringLiteral("找不到網路介面：") + m_payload + QStringLiteral("\n可能原因：USB 連線不穩定\n解決方式：請重新插拔 USB 線");
    case Case::mdnsDiscoveryFailed:
        return QStringLiteral("mDNS 服務探索失敗：") + m_payload + QStringLiteral("\n可能原因：設備尚未完成初始化\n解決方式：請等待數秒後重試");
    case Case::connectionFailed:
        return QStringLiteral("連線失敗：") + m_payload + QStringLiteral("\n可能原因：設備 remoted 服務未就緒或 USB 連線不穩定\n解決方式：請確認設備已解鎖並重新插拔 USB 線");
    case Case::srpHandshakeFailed:
        return QStringLiteral("SRP 驗證失敗：") + m_payload + QStringLiteral("\n可能原因：配對記錄損壞或密鑰不匹配\n解決方式：請刪除配對記錄後重新配對");
    case Case::pairRecordNotFound:
        return QStringLiteral("找不到配對記錄：") + firstCharacters(m_payload, 8) + QStringLiteral("...\n可能原因：從未與此設備配對\n解決方式：請重新連接設備並完成配對流程");
    case Case::pairRecordCorrupted:
        return QStringLiteral("配對記錄損壞：") + m_payload + QStringLiteral("\n可能原因：檔案被意外修改\n解決方式：請刪除此檔案後重新配對");
    case Case::pairRecordMissingNeedsUSB:
        return QStringLiteral("找不到 Wi-Fi 連線所需的 RemotePairing 配對記錄：") + firstCharacters(m_payload, 8) + QStringLiteral("...\n可能原因：此電腦尚未與這部 iPhone 建立 Wi-Fi 連線用的配對記錄（Linux 上這份記錄在 USB 連線時建立）\n解決方式：請用 USB 線連接此 iPhone 一次，解鎖後在「要信任這部電腦嗎？」按「信任」；日誌出現「[背景補配對] 完成 — Wi-Fi 直通已就緒」後即可拔除 USB 線，改用 Wi-Fi 連線");
    case Case::pairRecordInvalidNeedsReUSB:
        return QStringLiteral("Wi-Fi 配對記錄已失效：") + firstCharacters(m_payload, 8) + QStringLiteral("...\n可能原因：iPhone 端 trusted DB 已清除（重置信任、重灌 iOS、跨 macOS 升級）\n解決方式：請以 USB 重新連接此 iPhone 完成配對；若仍失敗，請至 iPhone 設定 → 開發者 → 清除已信任的電腦後重試");
    case Case::wirelessRegressionIOS264:
        return QStringLiteral("iOS 26.4+ Wi-Fi 連線發生 Apple 已知問題：") + firstCharacters(m_payload, 8) + QStringLiteral("...\n可能原因：\n  iOS 26.4 引入的 wireless device pairing regression\n  （多源確認，含 iMazing / SideStore / Home Assistant 社群回報）\n解決方式（依序嘗試）：\n  1. iPhone 「設定 → Wi-Fi → 點 SSID 設定按鈕 → 關閉私人 Wi-Fi 位址」\n     後重新加入 Wi-Fi\n  2. iPhone「設定 → 一般 → VPN 與裝置管理」移除任何 VPN profile\n  3. 用 USB 將 iPhone 連接電腦並連線一次，解鎖後在 iPhone 上點「信任」\n     （USB 連線後 Orvex 會在背景重新建立 Wi-Fi 配對）\n  4. 升級 iPhone 到 iOS 26.5+（等 Apple 修復 regression）\n  5. 改用 USB 連線（lockdown self-pair 路徑不受此 regression 影響）");
    case Case::quicConnectionFailed:
        return QStringLiteral("QUIC 連線失敗：") + m_payload + QStringLiteral("\n可能原因：設備 tunnel 已過期或被其他程式佔用\n解決方式：請重新插拔 USB 線後再試");
    case Case::tunnelEstablishmentFailed:
        return QStringLiteral("Tunnel 建立失敗：") + m_payload + QStringLiteral("\n可能原因：設備端的 remoted 服務異常\n解決方式：請重新啟動 iPhone 後再試");
    case Case::xpcSerializationFailed:
        return QStringLiteral("XPC 序列化失敗：") + m_payload + QStringLiteral("\n可能原因：XPC 訊息格式不正確或包含不支援的型別\n解決方式：請確認傳送的資料結構符合 XPC 協議規範");
    case Case::xpcDeserializationFailed:
        return QStringLiteral("XPC 反序列化失敗：") + m_payload + QStringLiteral("\n可能原因：設備回傳的資料格式異常或連線不穩定\n解決方式：請重新連接設備後再試");
    case Case::rsdHandshakeFailed:
        return QStringLiteral("RSD 交握失敗：") + m_payload + QStringLiteral("\n可能原因：Tunnel 連線中斷\n解決方式：請重新連接設備");
    case Case::serviceNotFound:
        return QStringLiteral("找不到服務：") + m_payload + QStringLiteral("\n可能原因：設備未啟用開發者模式，或 Developer Disk Image 未掛載\n解決方式：請至「設定 → 隱私權與安全性 → 開發者模式」啟用後重啟 iPhone 重試");
    case Case::http2ConnectionFailed:
        return QStringLiteral("HTTP/2 連線失敗：") + m_payload + QStringLiteral("\n可能原因：Tunnel 連線中斷或 TLS 交握失敗\n解決方式：請重新連接設備");
    case Case::ddiNotFound:
        return QStringLiteral("找不到 Developer Disk Image：") + m_payload + QStringLiteral("\n可能原因：系統未快取 DDI\n解決方式：此系統沒有 DDI 快取可用，請保持 enableDDIMount = false（iOS 17 以上的定位模擬不需要 DDI）");
    case Case::tssRequestFailed:
        return QStringLiteral("TSS 簽章請求失敗：") + m_payload + QStringLiteral("\n可能原因：網路問題或 Apple 伺服器暫時無法使用\n解決方式：請確認網路連線後重試");
    case Case::tssTicketInvalid:
        return QStringLiteral("TSS Ticket 無效：") + m_payload + QStringLiteral("\n可能原因：設備已重啟導致 nonce 變更\n解決方式：請重新嘗試掛載 DDI");
    case Case::ddiMountFailed:
        return QStringLiteral("DDI 掛載失敗：") + m_payload + QStringLiteral("\n可能原因：映像檔與 iOS 版本不相容\n解決方式：請改用與此 iOS 版本相符的映像檔，或保持 enableDDIMount = false");
    case Case::dtxChannelFailed:
        return QStringLiteral("DTX Channel 建立失敗：") + m_payload + QStringLiteral("\n可能原因：Instruments 服務未就緒或 tunnel 連線中斷\n解決方式：請重新連接設備");
    case Case::locationSimulationFailed:
        return QStringLiteral("GPS 位置模擬失敗：") + m_payload + QStringLiteral("\n可能原因：LocationSimulation 服務未啟動\n解決方式：請確認設備已啟用開發者模式，並重新連接設備");
    case Case::deviceNotReachable:
        return QStringLiteral("設備不可達：") + firstCharacters(m_payload, 8) + QStringLiteral("...\n可能原因：USB 已拔除或設備已關機\n解決方式：請確認設備仍透過 USB 連接");
    case Case::unsupportedIOSVersion:
        return QStringLiteral("不支援的 iOS 版本：") + m_payload + QStringLiteral("\n可能原因：此功能僅支援 iOS 17 或以上版本\n解決方式：請將 iPhone 更新至 iOS 17+");
    case Case::noUSBDeviceFound:
        return QStringLiteral("未偵測到 iOS 設備\n可能原因：USB 線未連接或設備未解鎖\n解決方式：請確認 iPhone 已透過 USB 連接至 Mac，並解鎖螢幕");
    case Case::pairingRejected:
        return QStringLiteral("配對被拒絕\n可能原因：iPhone 上未點選「信任此電腦」\n解決方式：請在 iPhone 上的對話框中點選「信任」");
    case Case::pairingNotAllowed:
        return QStringLiteral("無法與設備建立配對\n可能原因：本機尚無此設備的配對記錄，且設備拒絕新配對\n解決方式：\n1. 請拔除 USB 線後重新插入\n2. 在 iPhone 上看到「信任這部電腦」對話框時點選「信任」並輸入螢幕鎖密碼\n3. 重新按 Orvex 的「連接」");
    case Case::pairingNeedsReconnect:
        return QStringLiteral("Pair Verify 失敗，需要重新配對");
    case Case::pairingTimeout:
        return QStringLiteral("配對逾時\n可能原因：iPhone 螢幕已鎖定或對話框未回應\n解決方式：請解鎖 iPhone 並在出現的對話框中點選「信任」");
    case Case::ddiAlreadyMounted:
        return QStringLiteral("DDI 已掛載，無需重複操作");
    case Case::developerModeDisabled:
        return QStringLiteral("開發者模式未啟用\n可能原因：iPhone 的開發者模式已關閉\n解決方式：請至「設定 → 隱私權與安全性 → 開發者模式」開啟");
    case Case::deviceLocked:
        return QStringLiteral("設備已鎖定\n可能原因：iPhone 螢幕已鎖定\n解決方式：請解鎖 iPhone 後重試");
    case Case::tunnelClosed:
        return QStringLiteral("通道已關閉\n可能原因：連線已中斷（已在此電腦中斷連線，或 iPhone 端結束了連線）\n解決方式：請重新連接設備");
    case Case::wifiRequiresIOS182:
        return QStringLiteral("此 iPhone 的 iOS 版本低於 18.2，在 Linux 上無法透過 Wi-Fi 連線\n可能原因：iOS 18.2 以前的 Wi-Fi 連線只提供 QUIC 通道，Linux 上沒有能承載它的系統通道\n解決方式：請改用 USB 連線，或將 iOS 更新至 18.2 以上");
    }
    return QStringLiteral("未知的 iOS 設備錯誤");
}

} // namespace orvex
