#include "Orvex/USB/LockdownError.h"

#include <gnutls/gnutls.h>

namespace orvex {

QString LockdownError::summary() const
{
    switch (m_case) {
    case Case::lockdownProtocolError:
        return QStringLiteral("Lockdown 協議錯誤：") + m_text;
    case Case::lockdownErrorResponse:
        return QStringLiteral("Lockdown 設備回應錯誤：") + m_text;
    case Case::tlsHandshakeFailed:
        return QStringLiteral("Lockdown TLS handshake 失敗 OSStatus=%1").arg(m_status);
    case Case::tlsIOFailed:
        return QStringLiteral("Lockdown TLS I/O 失敗 OSStatus=%1").arg(m_status);
    case Case::coreDeviceProxyHandshakeFailed:
        return QStringLiteral("CoreDeviceProxy handshake 失敗：") + m_text;
    case Case::eof:
        return QStringLiteral("Lockdown 連線被對方關閉");
    case Case::timeout:
        return QStringLiteral("Lockdown 等待設備回應逾時：") + m_text;
    case Case::selfPairUserDeclined:
        return QStringLiteral("iPhone 上拒絕了「信任這部電腦」");
    case Case::selfPairTimedOut:
        return QStringLiteral("等待 iPhone 上的「信任這部電腦」逾時");
    case Case::selfPairDeviceLocked:
        return QStringLiteral("iPhone 已上鎖，無法完成 USB 配對");
    case Case::selfPairFailed:
        return QStringLiteral("USB 配對失敗：") + m_text;
    case Case::pairRecordStoreFailed:
        return QStringLiteral("無法儲存 lockdown pair record：") + m_text;
    case Case::invalidUDID:
        return QStringLiteral("UDID 格式不正確：") + m_text;
    }
    return {};
}

QString LockdownError::userMessage() const
{
    QString cause;
    QString remedy;
    switch (m_case) {
    case Case::lockdownProtocolError:
        cause = QStringLiteral("設備的 lockdown 回應格式不符預期，或 USB 連線不穩定");
        remedy = QStringLiteral("重新插拔 USB 線後再試一次");
        break;
    case Case::lockdownErrorResponse:
        if (m_text.contains(QLatin1String("InvalidHostID"))) {
            cause = QStringLiteral("iPhone 已不再信任這部電腦（配對記錄已失效）");
            remedy = QStringLiteral("重新連線並在 iPhone 上按「信任這部電腦」");
        } else if (m_text.contains(QLatin1String("PasswordProtected"))) {
            cause = QStringLiteral("iPhone 已上鎖");
            remedy = QStringLiteral("解鎖 iPhone 後再試一次");
        } else {
            cause = QStringLiteral("設備拒絕了這個請求");
            remedy = QStringLiteral("解鎖 iPhone、重新插拔 USB 線後再試一次");
        }
        break;
    case Case::tlsHandshakeFailed:
        if (m_status == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || m_status == GNUTLS_E_CERTIFICATE_ERROR) {
            cause = QStringLiteral("設備出示的憑證不屬於這份配對記錄");
            remedy = QStringLiteral("在設定中清除此設備的配對記錄後重新連線並信任這部電腦");
        } else {
            cause = QStringLiteral("配對記錄的憑證與設備不符，或 USB 連線中斷");
            remedy = QStringLiteral("重新插拔 USB 線；若持續失敗，重新配對這部設備");
        }
        break;
    case Case::tlsIOFailed:
        cause = QStringLiteral("加密連線在傳輸中斷開");
        remedy = QStringLiteral("重新插拔 USB 線後再試一次");
        break;
    case Case::coreDeviceProxyHandshakeFailed:
        cause = QStringLiteral("設備的 CoreDeviceProxy 服務回應不符預期（iOS 版本過舊或服務未啟動）");
        remedy = QStringLiteral("確認 iPhone 已開啟開發者模式並更新到 iOS 17 以上後再試一次");
        break;
    case Case::eof:
        cause = QStringLiteral("USB 線被拔除、設備重新開機或鎖定");
        remedy = QStringLiteral("確認 USB 連線穩定並解鎖 iPhone 後再試一次");
        break;
    case Case::timeout:
        cause = QStringLiteral("設備沒有在時限內回應（可能忙碌、鎖定或 USB 連線不穩）");
        remedy = QStringLiteral("解鎖 iPhone、重新插拔 USB 線後再試一次");
        break;
    case Case::selfPairUserDeclined:
        cause = QStringLiteral("在 iPhone 的信任提示中選了「不信任」");
        remedy = QStringLiteral("重新插拔 USB 線，在 iPhone 的提示中按「信任」並輸入密碼");
        break;
    case Case::selfPairTimedOut:
        cause = QStringLiteral("iPhone 上的信任提示沒有被回應");
        remedy = QStringLiteral("解鎖 iPhone，在「要信任這部電腦嗎？」的提示中按「信任」後再試一次");
        break;
    case Case::selfPairDeviceLocked:
        cause = QStringLiteral("設備有密碼鎖且尚未解鎖，信任提示無法顯示");
        remedy = QStringLiteral("解鎖 iPhone 後再試一次");
        break;
    case Case::selfPairFailed:
        cause = QStringLiteral("設備沒有接受這部電腦的配對請求");
        remedy = QStringLiteral("重新插拔 USB 線、解鎖 iPhone 後再試一次");
        break;
    case Case::pairRecordStoreFailed:
        cause = QStringLiteral("應用程式資料夾無法寫入（權限或磁碟空間不足）");
        remedy = QStringLiteral("確認資料夾權限與磁碟空間後再試一次");
        break;
    case Case::invalidUDID:
        cause = QStringLiteral("設備識別碼含有不允許的字元或過長");
        remedy = QStringLiteral("重新掃描設備後再試一次");
        break;
    }
    return summary() + QStringLiteral("\n可能原因：") + cause + QStringLiteral("\n解決方式：") + remedy;
}

} // namespace orvex
