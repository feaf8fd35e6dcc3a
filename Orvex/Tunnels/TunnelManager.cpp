#include "Orvex/Tunnels/TunnelManager.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include <QStringList>

namespace orvex {

namespace {

const QString kManualPairingMissingText = QStringLiteral(
    "[Tunnel] 找不到 _remotepairing-manual-pairing._tcp 廣播\n"
    "可能原因（依機率排序）：\n"
    "(1) iPhone 未進入 manual-pairing 廣播模式\n"
    "    → 用 USB 將 iPhone 連接電腦並連線一次，解鎖後在 iPhone 上點「信任」\n"
    "    （USB 連線後 Orvex 會在背景補上 Wi-Fi 配對）\n"
    "(2) iOS 26.4+ Apple wireless regression（iMazing/SideStore/pmd3 多源確認）\n"
    "    → workaround：iPhone「設定 → Wi-Fi → 點 SSID 設定按鈕\n"
    "    → 關閉私人 Wi-Fi 位址」後重新加入 Wi-Fi\n"
    "(3) iPhone 鎖屏或正在被其他連線占用\n"
    "    → 解鎖 iPhone 並關閉其他 device tool 後重試");

QString endpointText(const QString& host, quint16 port)
{
    return host + QLatin1Char(':') + QString::number(port);
}

void cancelConnection(const std::shared_ptr<ByteStream>& connection)
{
    if (connection && connection->isOpen())
        connection->close();
}

} // namespace

TunnelManager::TunnelManager(QPointer<LogStore> store, Clock& clock) : logStore(std::move(store)), m_clock(clock) {}

TunnelManager::~TunnelManager()
{
    if (tcpProxy)
        tcpProxy->stop();
    if (tcpPSKTunnel)
        tcpPSKTunnel->close();
    if (quicTunnel)
        quicTunnel->close();
}

void TunnelManager::setPairingTimeouts(double replySeconds, double consentSeconds)
{
    m_pairingTimeouts = std::make_pair(replySeconds, consentSeconds);
}

void TunnelManager::appLog(LogLevel level, const QString& text) const
{
    if (logStore)
        logStore->log(level, text);
}

std::unique_ptr<PairingSession> TunnelManager::makeSession(std::shared_ptr<ByteStream> connection,
                                                           const QString& udid) const
{
    auto session = std::make_unique<PairingSession>(
        std::make_shared<NWConnectionPairingTransport>(std::move(connection), m_clock), udid, logStore);
    if (m_pairingTimeouts)
        session->setTimeouts(m_pairingTimeouts->first, m_pairingTimeouts->second);
    return session;
}

bool TunnelManager::shouldUseQUIC(const std::optional<QString>& osVersion)
{
    if (!osVersion || osVersion->isEmpty())
        return false;
    QList<qint64> numbers;
    for (const QString& piece : osVersion->split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok, 10);
        if (ok)
            numbers.append(n);
    }
    if (numbers.isEmpty())
        return false;
    const qint64 major = numbers[0];
    if (numbers.size() == 1)
        return major < 19;
    if (major > 18)
        return false;
    if (major < 18)
        return true;
    return numbers[1] < 2;
}

QCoro::Task<std::shared_ptr<ByteStream>> TunnelManager::createPairingConnection(QString host, quint16 port,
                                                                                double timeoutSeconds, Clock& clock)
{
    try {
        std::shared_ptr<ByteStream> stream =
            co_await SocketByteStream::connectWhenListening(host, port, timeoutSeconds, clock);
        co_return stream;
    } catch (const TimeoutError&) {
        throw iOSDeviceError::connectionFailed(QStringLiteral("配對連線逾時（%1s）：").arg(static_cast<qint64>(timeoutSeconds)) +
                                               endpointText(host, port));
    } catch (const SocketConnectError& error) {
        throw iOSDeviceError::connectionFailed(QStringLiteral("配對連線失敗：") + error.userMessage());
    } catch (const CancelledError&) {
        throw iOSDeviceError::connectionFailed(QStringLiteral("配對連線被取消"));
    }
}

QCoro::Task<> TunnelManager::close()
{
    if (quicTunnel)
        quicTunnel->close();
    if (tcpProxy)
        tcpProxy->stop();
    if (tcpPSKTunnel)
        tcpPSKTunnel->close();
    quicTunnel.reset();
    tcpProxy.reset();
    tcpPSKTunnel.reset();
    co_return;
}

QCoro::Task<TunnelInfo> TunnelManager::establishTunnel(QString host, quint16 port, QString udid,
                                                       std::optional<QString> osVersion, bool isWiFi)
{
    const QString shortUDID = udid.left(8);
    qCInfo(lcDevice).noquote() << QStringLiteral("開始建立 tunnel：%1... host=%2").arg(shortUDID, endpointText(host, port));
    co_await close();

    appLog(LogLevel::debug, QStringLiteral("[Tunnel] 建立配對連線 %1（8s timeout）…").arg(endpointText(host, port)));
    std::shared_ptr<ByteStream> connection =
        co_await createPairingConnection(host, port, pairingConnectionTimeout, m_clock);
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] 配對連線就緒"));

    std::unique_ptr<PairingSession> session = makeSession(connection, udid);
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] Handshake 中…"));
    PairingSession::HandshakeInfo handshake;
    try {
        handshake = co_await session->handshake();
    } catch (...) {
        cancelConnection(connection);
        throw;
    }

    const std::optional<QString> effectiveVersion = handshake.osVersion ? handshake.osVersion : osVersion;
    QString displayed = QStringLiteral("未知");
    if (handshake.osVersion)
        displayed = *handshake.osVersion;
    else if (osVersion && !osVersion->isEmpty())
        displayed = *osVersion;
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] Handshake 完成（iOS %1，allowsPairSetup=%2）")
                                .arg(displayed, handshake.allowsPairSetup ? QStringLiteral("true") : QStringLiteral("false")));

    std::optional<PairingSession::PairVerifyResult> verified;
    bool rejected = false;
    auto asking = PairRecord::existsAsync(udid);
    const bool recordExists = co_await std::move(asking);
    if (recordExists) {
        qCInfo(lcDevice).noquote() << QStringLiteral("發現配對記錄,執行 Pair Verify");
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] 已有配對記錄，執行 Pair Verify…"));
        try {
            verified = co_await session->pairVerify(true);
        } catch (const iOSDeviceError& error) {
            if (!error.is(iOSDeviceError::Case::pairingNeedsReconnect)) {
                cancelConnection(connection);
                throw;
            }
            rejected = true;
        } catch (...) {
            cancelConnection(connection);
            throw;
        }
        if (rejected) {
            qCCritical(lcDevice).noquote() << QStringLiteral("Pair Verify 失敗,刪除本機配對記錄");
            appLog(LogLevel::warn, QStringLiteral("[Tunnel] Pair Verify 失敗，刪除本機舊配對記錄…"));
            auto deleting = PairRecord::deleteRecordAsync(udid);
            co_await std::move(deleting);
            cancelConnection(connection);
            if (isWiFi) {
                qCCritical(lcDevice).noquote() << QStringLiteral("Wi-Fi Pair Verify 失敗，提示重新 USB 配對");
                appLog(LogLevel::warn, QStringLiteral("[Tunnel] Wi-Fi 配對記錄已失效，請重新以 USB 連接此設備"));
                throw iOSDeviceError::pairRecordInvalidNeedsReUSB(udid);
            }
            qCInfo(lcDevice).noquote() << QStringLiteral("USB 路徑 Pair Verify 失敗，將改走 USB RSD fallback（跳過 9 秒空轉）");
            appLog(LogLevel::debug, QStringLiteral("[Tunnel] USB 配對記錄已失效，將改走 USB RSD fallback"));
            throw iOSDeviceError::pairingNotAllowed();
        }
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] Pair Verify 完成"));
    } else if (handshake.allowsPairSetup) {
        qCInfo(lcDevice).noquote() << QStringLiteral("設備允許配對,開始 SRP 配對");
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] 無本機配對記錄，開始 SRP 配對…"));
        try {
            co_await session->pairSetup(true);
        } catch (...) {
            cancelConnection(connection);
            throw;
        }
        cancelConnection(connection);
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] SRP 配對完成，重新連線執行 Pair Verify…"));
        connection = co_await createPairingConnection(host, port, pairingConnectionTimeout, m_clock);
        session = makeSession(connection, udid);
        try {
            verified = co_await session->pairVerify(false);
        } catch (...) {
            cancelConnection(connection);
            throw;
        }
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] Pair Verify 完成"));
    } else {
        cancelConnection(connection);
        if (isWiFi) {
            qCCritical(lcDevice).noquote() << QStringLiteral("Wi-Fi 無本機 RemotePairing 配對記錄，提示用 USB 連線");
            appLog(LogLevel::warn, QStringLiteral("[Tunnel] Wi-Fi 缺 RemotePairing 配對記錄，請先用 USB 連線一次"));
            throw iOSDeviceError::pairRecordMissingNeedsUSB(udid);
        }
        qCInfo(lcDevice).noquote() << QStringLiteral("USB 自建 tunnel 無本機 pair record，將改走 USB RSD fallback");
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] 無本機配對記錄，將改走 USB RSD fallback 走 SRP 配對…"));
        throw iOSDeviceError::pairingNotAllowed();
    }

    // Over Wi-Fi a device below iOS 18.2 would answer the listener request with a QUIC tunnel, which carries no
    // packets here, and no system tunnel stands in for it on this system: the connection fails now with what to do
    // instead, not later with a dropped tunnel or pairing advice that cannot help. USB takes its own roads.
    if (isWiFi && isWiFiOutOfReach(effectiveVersion)) {
        cancelConnection(connection);
        qCInfo(lcDevice).noquote() << QStringLiteral("Wi-Fi 設備 iOS %1 低於 18.2，不請求 QUIC listener").arg(displayed);
        throw iOSDeviceError::wifiRequiresIOS182();
    }

    appLog(LogLevel::debug, QStringLiteral("[Tunnel] 請求 listener 並建立 tunnel…"));
    // The pairing connection is never kept once the tunnel stands (nor after it failed).
    try {
        TunnelInfo info = co_await openTunnel(*session, *verified, effectiveVersion);
        cancelConnection(connection);
        co_return info;
    } catch (...) {
        cancelConnection(connection);
        throw;
    }
}

QCoro::Task<TunnelInfo> TunnelManager::openTunnel(PairingSession& session, PairingSession::PairVerifyResult verifyResult,
                                                  std::optional<QString> osVersion)
{
    const bool quic = shouldUseQUIC(osVersion);
    appLog(LogLevel::debug,
           QStringLiteral("[Tunnel] createListener（%1）…").arg(quic ? QStringLiteral("QUIC") : QStringLiteral("TCP+PSK-TLS")));
    const QString transportWord = quic ? QStringLiteral("quic") : QStringLiteral("tcp");
    const PairingSession::CreateListenerResponse listener =
        co_await session.createListener(verifyResult.encryptionKey, transportWord);
    qCInfo(lcDevice).noquote() << QStringLiteral("createListener 完成：serverAddr=%1, serverPort=%2, rsdPort=%3")
                                      .arg(listener.serverAddress)
                                      .arg(listener.serverPort)
                                      .arg(listener.serverRSDPort);
    appLog(LogLevel::debug,
           QStringLiteral("[Tunnel] createListener 完成：") + endpointText(listener.serverAddress, listener.serverPort));

    TunnelInfo info;
    if (quic) {
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] 建立 QUIC tunnel（10s timeout）…"));
        auto tunnel = std::make_unique<QUICTunnel>(m_clock);
        const QUICTunnel::Result result = co_await tunnel->start(listener);
        quicTunnel = std::move(tunnel);
        info.innerAddress = result.innerAddress;
        info.rsdPort = result.rsdPort;
        info.tunnelType = TunnelInfo::TunnelType::quic;
    } else {
        appLog(LogLevel::debug, QStringLiteral("[Tunnel] 建立 TCP+PSK-TLS tunnel（10s timeout）…"));
        auto tunnel = std::make_unique<TCPPSKTunnel>(m_clock);
        const TCPPSKTunnel::Result result = co_await tunnel->start(listener, verifyResult.pskKey);
        tcpPSKTunnel = std::move(tunnel);
        auto proxy = std::make_shared<TunnelTCPProxy>(result.transport, m_clock);
        proxy->start();
        tcpProxy = proxy;
        qCInfo(lcDevice).noquote() << QStringLiteral("TunnelTCPProxy 已啟動（Wi-Fi TCP+PSK-TLS）");
        // Let the proxy's dispatch and the transport's reads begin before anyone connects through them.
        co_await m_clock.sleep(0);
        info.innerAddress = result.innerAddress;
        info.rsdPort = result.rsdPort;
        info.tunnelType = TunnelInfo::TunnelType::tcpPSKTLS;
        info.proxy = proxy;
    }
    const QString typeName = TunnelInfo::logName(info.tunnelType);
    qCInfo(lcDevice).noquote()
        << QStringLiteral("Tunnel 已建立：type=%1, addr=%2, rsdPort=%3").arg(typeName, info.innerAddress).arg(info.rsdPort);
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] %1 tunnel 建立完成：%2").arg(typeName, endpointText(info.innerAddress, info.rsdPort)));
    co_return info;
}

// ---- Wi-Fi re-pairing ----

QCoro::Task<> TunnelManager::repairWiFiPairing(QString host, quint16 port, QString udid)
{
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] 使用者主動觸發 Wi-Fi 重新配對"));
    ManualPairingSetup setup = co_await manualPairingSetup(udid, host, port);
    cancelConnection(setup.connection);
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] Wi-Fi 重新配對完成，使用者可再按「連接」走 Pair Verify 直通"));
}

QCoro::Task<TunnelManager::ManualPairingSetup> TunnelManager::manualPairingSetup(QString udid, QString host, quint16 port)
{
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] 掃描 _remotepairing-manual-pairing._tcp 廣播（最多 5s）…"));
    QList<ManualPairingBrowser::Result> found;
    if (m_manualPairingDiscovery) {
        found = co_await m_manualPairingDiscovery();
    } else {
        ManualPairingBrowser browser(m_clock);
        found = co_await browser.discover({}, manualPairingScanTime);
    }
    if (found.isEmpty()) {
        appLog(LogLevel::error, kManualPairingMissingText);
        qCCritical(lcDevice).noquote() << QStringLiteral("manual-pairing 廣播 0 筆");
        throw iOSDeviceError::pairingNotAllowed();
    }
    // The first device on the network may be a neighbour's: the one that names this device wins.
    const ManualPairingBrowser::Result* chosen = &found.first();
    for (const ManualPairingBrowser::Result& r : found) {
        if (r.identifier == udid) {
            chosen = &r;
            break;
        }
    }
    const ManualPairingBrowser::Result entry = *chosen;
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] manual-pairing endpoint：%1（共 %2 筆，取%3）")
                                .arg(endpointText(entry.host, entry.port))
                                .arg(found.size())
                                .arg(entry.identifier == udid ? QStringLiteral("識別碼相符者") : QStringLiteral("首筆")));

    std::shared_ptr<ByteStream> setupConnection =
        co_await createPairingConnection(entry.host, entry.port, pairingConnectionTimeout, m_clock);
    std::unique_ptr<PairingSession> setupSession = makeSession(setupConnection, udid);
    appLog(LogLevel::warn, QStringLiteral("[Tunnel] SRP 配對中 — 解鎖 iPhone 保持亮屏，依對話框按信任。"));
    try {
        co_await setupSession->pairSetup(false);
    } catch (...) {
        cancelConnection(setupConnection);
        throw;
    }
    cancelConnection(setupConnection);
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] manual-pairing setup 完成，配對記錄已儲存"));
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] 連回 verify endpoint 執行 Pair Verify…"));

    std::shared_ptr<ByteStream> verifyConnection =
        co_await createPairingConnection(host, port, pairingConnectionTimeout, m_clock);
    std::unique_ptr<PairingSession> verifySession = makeSession(verifyConnection, udid);
    PairingSession::PairVerifyResult result;
    try {
        result = co_await verifySession->pairVerify(false);
    } catch (...) {
        cancelConnection(verifyConnection);
        throw;
    }
    appLog(LogLevel::debug, QStringLiteral("[Tunnel] Pair Verify 完成"));
    co_return ManualPairingSetup{result, std::move(verifySession), verifyConnection};
}

} // namespace orvex
