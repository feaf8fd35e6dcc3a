// Every case of the iOS device error and the exact message a user sees for it.
#include "Orvex/Pairing/iOSDeviceError.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvex;

namespace {

const QString kDetail = QStringLiteral("埠 62078 無回應");
const QString kUdid = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

struct MessageCase {
    iOSDeviceError error;
    QString expected;
};

} // namespace

TEST(iOSDeviceErrorTest, EveryCaseFormsItsExactMessage)
{
    const std::vector<MessageCase> cases = {
        {iOSDeviceError::interfaceNotFound(kDetail), QStringLiteral("找不到網路介面：埠 62078 無回應\n可能原因：USB 連線不穩定\n解決方式：請重新插拔 USB 線")},
        {iOSDeviceError::mdnsDiscoveryFailed(kDetail), QStringLiteral("mDNS 服務探索失敗：埠 62078 無回應\n可能原因：設備尚未完成初始化\n解決方式：請等待數秒後重試")},
        {iOSDeviceError::connectionFailed(kDetail), QStringLiteral("連線失敗：埠 62078 無回應\n可能原因：設備 remoted 服務未就緒或 USB 連線不穩定\n解決方式：請確認設備已解鎖並重新插拔 USB 線")},
        {iOSDeviceError::srpHandshakeFailed(kDetail), QStringLiteral("SRP 驗證失敗：埠 62078 無回應\n可能原因：配對記錄損壞或密鑰不匹配\n解決方式：請刪除配對記錄後重新配對")},
        {iOSDeviceError::pairRecordNotFound(kUdid), QStringLiteral("找不到配對記錄：01234567...\n可能原因：從未與此設備配對\n解決方式：請重新連接設備並完成配對流程")},
        {iOSDeviceError::pairRecordCorrupted(kDetail), QStringLiteral("配對記錄損壞：埠 62078 無回應\n可能原因：檔案被意外修改\n解決方式：請刪除此檔案後重新配對")},
        {iOSDeviceError::pairRecordMissingNeedsUSB(kUdid), QStringLiteral("找不到 Wi-Fi 連線所需的 RemotePairing 配對記錄：01234567...\n可能原因：此電腦尚未與這部 iPhone 建立 Wi-Fi 連線用的配對記錄（Linux 上這份記錄在 USB 連線時建立）\n解決方式：請用 USB 線連接此 iPhone 一次，解鎖後在「要信任這部電腦嗎？」按「信任」；日誌出現「[背景補配對] 完成 — Wi-Fi 直通已就緒」後即可拔除 USB 線，改用 Wi-Fi 連線")},
        {iOSDeviceError::pairRecordInvalidNeedsReUSB(kUdid), QStringLiteral("Wi-Fi 配對記錄已失效：01234567...\n可能原因：iPhone 端 trusted DB 已清除（重置信任、重灌 iOS、跨 macOS 升級）\n解決方式：請以 USB 重新連接此 iPhone 完成配對；若仍失敗，請至 iPhone 設定 → 開發者 → 清除已信任的電腦後重試")},
        {iOSDeviceError::wirelessRegressionIOS264(kUdid), QStringLiteral("iOS 26.4+ Wi-Fi 連線發生 Apple 已知問題：01234567...\n可能原因：\n  iOS 26.4 引入的 wireless device pairing regression\n  （多源確認，含 iMazing / SideStore / Home Assistant 社群回報）\n解決方式（依序嘗試）：\n  1. iPhone 「設定 → Wi-Fi → 點 SSID 設定按鈕 → 關閉私人 Wi-Fi 位址」\n     後重新加入 Wi-Fi\n  2. iPhone「設定 → 一般 → VPN 與裝置管理」移除任何 VPN profile\n  3. 用 USB 將 iPhone 連接電腦並連線一次，解鎖後在 iPhone 上點「信任」\n     （USB 連線後 Orvex 會在背景重新建立 Wi-Fi 配對）\n  4. 升級 iPhone 到 iOS 26.5+（等 Apple 修復 regression）\n  5. 改用 USB 連線（lockdown self-pair 路徑不受此 regression 影響）")},
        {iOSDeviceError::quicConnectionFailed(kDetail), QStringLiteral("QUIC 連線失敗：埠 62078 無回應\n可能原因：設備 tunnel 已過期或被其他程式佔用\n解決方式：請重新插拔 USB 線後再試")},
        {iOSDeviceError::tunnelEstablishmentFailed(kDetail), QStringLiteral("Tunnel 建立失敗：埠 62078 無回應\n可能原因：設備端的 remoted 服務異常\n解決方式：請重新啟動 iPhone 後再試")},
        {iOSDeviceError::xpcSerializationFailed(kDetail), QStringLiteral("XPC 序列化失敗：埠 62078 無回應\n可能原因：XPC 訊息格式不正確或包含不支援的型別\n解決方式：請確認傳送的資料結構符合 XPC 協議規範")},
        {iOSDeviceError::xpcDeserializationFailed(kDetail), QStringLiteral("XPC 反序列化失敗：埠 62078 無回應\n可能原因：設備回傳的資料格式異常或連線不穩定\n解決方式：請重新連接設備後再試")},
        {iOSDeviceError::rsdHandshakeFailed(kDetail), QStringLiteral("RSD 交握失敗：埠 62078 無回應\n可能原因：Tunnel 連線中斷\n解決方式：請重新連接設備")},
        {iOSDeviceError::serviceNotFound(kDetail), QStringLiteral("找不到服務：埠 62078 無回應\n可能原因：設備未啟用開發者模式，或 Developer Disk Image 未掛載\n解決方式：請至「設定 → 隱私權與安全性 → 開發者模式」啟用後重啟 iPhone 重試")},
        {iOSDeviceError::http2ConnectionFailed(kDetail), QStringLiteral("HTTP/2 連線失敗：埠 62078 無回應\n可能原因：Tunnel 連線中斷或 TLS 交握失敗\n解決方式：請重新連接設備")},
        {iOSDeviceError::ddiNotFound(kDetail), QStringLiteral("找不到 Developer Disk Image：埠 62078 無回應\n可能原因：系統未快取 DDI\n解決方式：此系統沒有 DDI 快取可用，請保持 enableDDIMount = false（iOS 17 以上的定位模擬不需要 DDI）")},
        {iOSDeviceError::tssRequestFailed(kDetail), QStringLiteral("TSS 簽章請求失敗：埠 62078 無回應\n可能原因：網路問題或 Apple 伺服器暫時無法使用\n解決方式：請確認網路連線後重試")},
        {iOSDeviceError::tssTicketInvalid(kDetail), QStringLiteral("TSS Ticket 無效：埠 62078 無回應\n可能原因：設備已重啟導致 nonce 變更\n解決方式：請重新嘗試掛載 DDI")},
        {iOSDeviceError::ddiMountFailed(kDetail), QStringLiteral("DDI 掛載失敗：埠 62078 無回應\n可能原因：映像檔與 iOS 版本不相容\n解決方式：請改用與此 iOS 版本相符的映像檔，或保持 enableDDIMount = false")},
        {iOSDeviceError::dtxChannelFailed(kDetail), QStringLiteral("DTX Channel 建立失敗：埠 62078 無回應\n可能原因：Instruments 服務未就緒或 tunnel 連線中斷\n解決方式：請重新連接設備")},
        {iOSDeviceError::locationSimulationFailed(kDetail), QStringLiteral("GPS 位置模擬失敗：埠 62078 無回應\n可能原因：LocationSimulation 服務未啟動\n解決方式：請確認設備已啟用開發者模式，並重新連接設備")},
        {iOSDeviceError::deviceNotReachable(kUdid), QStringLiteral("設備不可達：01234567...\n可能原因：USB 已拔除或設備已關機\n解決方式：請確認設備仍透過 USB 連接")},
        {iOSDeviceError::unsupportedIOSVersion(kDetail), QStringLiteral("不支援的 iOS 版本：埠 62078 無回應\n可能原因：此功能僅支援 iOS 17 或以上版本\n解決方式：請將 iPhone 更新至 iOS 17+")},
        {iOSDeviceError::noUSBDeviceFound(), QStringLiteral("未偵測到 iOS 設備\n可能原因：USB 線未連接或設備未解鎖\n解決方式：請確認 iPhone 已透過 USB 連接至 Mac，並解鎖螢幕")},
        {iOSDeviceError::pairingRejected(), QStringLiteral("配對被拒絕\n可能原因：iPhone 上未點選「信任此電腦」\n解決方式：請在 iPhone 上的對話框中點選「信任」")},
        {iOSDeviceError::pairingNotAllowed(), QStringLiteral("無法與設備建立配對\n可能原因：本機尚無此設備的配對記錄，且設備拒絕新配對\n解決方式：\n1. 請拔除 USB 線後重新插入\n2. 在 iPhone 上看到「信任這部電腦」對話框時點選「信任」並輸入螢幕鎖密碼\n3. 重新按 Orvex 的「連接」")},
        {iOSDeviceError::pairingNeedsReconnect(), QStringLiteral("Pair Verify 失敗，需要重新配對")},
        {iOSDeviceError::pairingTimeout(), QStringLiteral("配對逾時\n可能原因：iPhone 螢幕已鎖定或對話框未回應\n解決方式：請解鎖 iPhone 並在出現的對話框中點選「信任」")},
        {iOSDeviceError::ddiAlreadyMounted(), QStringLiteral("DDI 已掛載，無需重複操作")},
        {iOSDeviceError::developerModeDisabled(), QStringLiteral("開發者模式未啟用\n可能原因：iPhone 的開發者模式已關閉\n解決方式：請至「設定 → 隱私權與安全性 → 開發者模式」開啟")},
        {iOSDeviceError::deviceLocked(), QStringLiteral("設備已鎖定\n可能原因：iPhone 螢幕已鎖定\n解決方式：請解鎖 iPhone 後重試")},
        {iOSDeviceError::tunnelClosed(), QStringLiteral("通道已關閉\n可能原因：連線已中斷（已在此電腦中斷連線，或 iPhone 端結束了連線）\n解決方式：請重新連接設備")},
        {iOSDeviceError::wifiRequiresIOS182(), QStringLiteral("此 iPhone 的 iOS 版本低於 18.2，在 Linux 上無法透過 Wi-Fi 連線\n可能原因：iOS 18.2 以前的 Wi-Fi 連線只提供 QUIC 通道，Linux 上沒有能承載它的系統通道\n解決方式：請改用 USB 連線，或將 iOS 更新至 18.2 以上")},
    };
    ASSERT_EQ(cases.size(), 34u);
    for (int i = 0; i < int(cases.size()); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(iOSDeviceError::caseName(c.error.errorCase()).toStdString());
        // The cases are listed in declaration order, so the table also pins the enumeration's order.
        EXPECT_EQ(static_cast<int>(c.error.errorCase()), i);
        EXPECT_EQ(c.error.errorDescription(), c.expected);
        EXPECT_EQ(c.error.userMessage(), c.expected);
        EXPECT_FALSE(c.error.userMessage().isEmpty());
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.expected);
    }
}

TEST(iOSDeviceErrorTest, UdidCasesCutTheIdentifierToEightCharactersAndAlwaysAddEllipsis)
{
    using C = iOSDeviceError::Case;
    const struct {
        C errorCase;
        QString prefix;
    } udidCases[] = {
        {C::pairRecordNotFound, QStringLiteral("找不到配對記錄：")},
        {C::pairRecordMissingNeedsUSB, QStringLiteral("找不到 Wi-Fi 連線所需的 RemotePairing 配對記錄：")},
        {C::pairRecordInvalidNeedsReUSB, QStringLiteral("Wi-Fi 配對記錄已失效：")},
        {C::wirelessRegressionIOS264, QStringLiteral("iOS 26.4+ Wi-Fi 連線發生 Apple 已知問題：")},
        {C::deviceNotReachable, QStringLiteral("設備不可達：")},
    };
    for (const auto& u : udidCases) {
        SCOPED_TRACE(iOSDeviceError::caseName(u.errorCase).toStdString());
        EXPECT_TRUE(iOSDeviceError(u.errorCase, kUdid).userMessage().startsWith(u.prefix + QStringLiteral("01234567...\n")));
        EXPECT_TRUE(iOSDeviceError(u.errorCase, QStringLiteral("ABC")).userMessage().startsWith(u.prefix + QStringLiteral("ABC...\n")));
        EXPECT_TRUE(iOSDeviceError(u.errorCase, QStringLiteral("12345678")).userMessage().startsWith(u.prefix + QStringLiteral("12345678...\n")));
        EXPECT_TRUE(iOSDeviceError(u.errorCase, QString()).userMessage().startsWith(u.prefix + QStringLiteral("...\n")));
        // Characters, not code units: emoji and a letter with a combining accent stay whole.
        EXPECT_TRUE(iOSDeviceError(u.errorCase, QStringLiteral("📱📱📱📱📱📱📱📱📱")).userMessage().startsWith(
            u.prefix + QStringLiteral("📱📱📱📱📱📱📱📱...\n")));
        EXPECT_TRUE(iOSDeviceError(u.errorCase, QStringLiteral("e\u0301abcdefgh")).userMessage().startsWith(
            u.prefix + QStringLiteral("e\u0301abcdefg...\n")));
        EXPECT_EQ(iOSDeviceError(u.errorCase, kUdid).payload(), kUdid);
    }
}

TEST(iOSDeviceErrorTest, EmptyPayloadJoinsPrefixAndSuffixDirectly)
{
    EXPECT_EQ(iOSDeviceError::connectionFailed(QString()).userMessage(),
              QStringLiteral("連線失敗：\n可能原因：設備 remoted 服務未就緒或 USB 連線不穩定\n解決方式：請確認設備已解鎖並重新插拔 USB 線"));
}

TEST(iOSDeviceErrorTest, ThrownThroughTheCommonBaseKeepsCaseAndMessage)
{
    try {
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M4 驗證失敗"));
    } catch (const OrvexError& e) {
        const auto* device = dynamic_cast<const iOSDeviceError*>(&e);
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(device->is(iOSDeviceError::Case::srpHandshakeFailed));
        EXPECT_EQ(device->payload(), QStringLiteral("M4 驗證失敗"));
        EXPECT_TRUE(e.userMessage().startsWith(QStringLiteral("SRP 驗證失敗：M4 驗證失敗\n可能原因：")));
    }
}

TEST(iOSDeviceErrorTest, CasesWithoutPayloadDropAnyTextAndCompareByCase)
{
    EXPECT_FALSE(iOSDeviceError::hasPayload(iOSDeviceError::Case::pairingRejected));
    EXPECT_TRUE(iOSDeviceError::hasPayload(iOSDeviceError::Case::unsupportedIOSVersion));
    const iOSDeviceError withText(iOSDeviceError::Case::pairingNeedsReconnect, QStringLiteral("ignored"));
    EXPECT_EQ(withText.payload(), QString());
    EXPECT_EQ(withText.userMessage(), QStringLiteral("Pair Verify 失敗，需要重新配對"));
    EXPECT_EQ(withText, iOSDeviceError::pairingNeedsReconnect());
    EXPECT_FALSE(iOSDeviceError::connectionFailed(QStringLiteral("a")) == iOSDeviceError::connectionFailed(QStringLiteral("b")));
}
