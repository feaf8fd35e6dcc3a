// Turns a reachable remote-pairing service of one iPhone or iPad into a working tunnel: pair verify (or SRP pair
// setup when the device has no record and allows it), a tunnel listener, then a QUIC tunnel below iOS 18.2 or a
// TCP+PSK-TLS tunnel with the user-space TCP proxy over it. When no pairing can be used it ends with the error
// that tells the caller what to do next (connect once over USB; on USB, take the USB fall-back). Also the user's
// Wi-Fi re-pairing through a device in manual-pairing mode. One manager per device; not bound to a thread.
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Pairing/ManualPairingBrowser.h"
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/QUICTunnel.h"
#include "Orvex/Tunnels/TCPPSKTunnel.h"
#include "Orvex/Tunnels/TunnelInfo.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class LogStore;
class TunnelTCPProxy;

class TunnelManager {
public:
    static constexpr double pairingConnectionTimeout = 8.0;
    static constexpr double manualPairingScanTime = 5.0;

    explicit TunnelManager(QPointer<LogStore> logStore = {}, Clock& clock = Clock::system());
    ~TunnelManager();
    TunnelManager(const TunnelManager&) = delete;
    TunnelManager& operator=(const TunnelManager&) = delete;

    // The open tunnel: either quicTunnel, or tcpPSKTunnel with tcpProxy; all empty when idle.
    std::unique_ptr<QUICTunnel> quicTunnel;
    std::unique_ptr<TCPPSKTunnel> tcpPSKTunnel;
    std::shared_ptr<TunnelTCPProxy> tcpProxy;
    // Where user-visible lines go; they are skipped while it is gone. The platform sets it on every hand-out.
    QPointer<LogStore> logStore;

    // host and port of the device's remote-pairing service (Wi-Fi, the USB interface, or a local relay); osVersion
    // as the caller knows it (the device's own answer wins). Closes whatever the manager held first. Throws
    // iOSDeviceError: connectionFailed (pairing connection), pairRecordMissingNeedsUSB / pairRecordInvalidNeedsReUSB
    // (Wi-Fi without a usable record), wifiRequiresIOS182 (Wi-Fi to a device below iOS 18.2, before any listener is
    // asked for), pairingNotAllowed (USB without one: take the USB fall-back), or the error of the pairing or tunnel
    // step unchanged.
    QCoro::Task<TunnelInfo> establishTunnel(QString host, quint16 port, QString udid, std::optional<QString> osVersion,
                                            bool isWiFi);
    // Stops the proxy and closes the tunnel; leaves the pair records alone. Never fails.
    QCoro::Task<> close();

    // The user's Wi-Fi re-pairing: finds a device in manual-pairing mode (the one whose identifier is `udid` when
    // several answer), pairs with it, then proves the new pairing at the cached endpoint host:port. Builds no tunnel
    // and leaves nothing open. Throws iOSDeviceError.pairingNotAllowed when no device offers manual pairing.
    QCoro::Task<> repairWiFiPairing(QString host, quint16 port, QString udid);

    struct ManualPairingSetup {
        PairingSession::PairVerifyResult verifyResult;
        std::unique_ptr<PairingSession> session;
        std::shared_ptr<ByteStream> connection;
    };
    QCoro::Task<ManualPairingSetup> manualPairingSetup(QString udid, QString host, quint16 port);

    // Plain TCP to a pairing service. A refused port is tried again every half second until the time-out (the device
    // may announce its service before the listener is up). Throws iOSDeviceError.connectionFailed:
    // "配對連線逾時（8s）：host:port", "配對連線失敗：<cause>".
    static QCoro::Task<std::shared_ptr<ByteStream>> createPairingConnection(QString host, quint16 port,
                                                                            double timeoutSeconds,
                                                                            Clock& clock = Clock::system());
    // QUIC below iOS 18.2 (a lone 18 counts as 18.0); TCP+PSK-TLS from 18.2 on and when the version is unknown.
    static bool shouldUseQUIC(const std::optional<QString>& osVersion);
    // Whether this system cannot reach a device of that version over Wi-Fi: below iOS 18.2 the device offers only
    // the QUIC tunnel there, which nothing here carries. An unknown version is given its chance.
    static bool isWiFiOutOfReach(const std::optional<QString>& osVersion) { return shouldUseQUIC(osVersion); }

    QCoro::Task<TunnelInfo> openTunnel(PairingSession& session, PairingSession::PairVerifyResult verifyResult,
                                       std::optional<QString> osVersion);

    // ---- seams ----
    // How the re-pairing finds manual-pairing devices (by default a ManualPairingBrowser scan of 5 s over every
    // interface).
    using ManualPairingDiscovery = std::function<QCoro::Task<QList<ManualPairingBrowser::Result>>()>;
    void setManualPairingDiscovery(ManualPairingDiscovery discovery) { m_manualPairingDiscovery = std::move(discovery); }
    // The pairing sessions' reply and consent time-outs (the session's own defaults unless set).
    void setPairingTimeouts(double replySeconds, double consentSeconds);

private:
    void appLog(LogLevel level, const QString& text) const;
    std::unique_ptr<PairingSession> makeSession(std::shared_ptr<ByteStream> connection, const QString& udid) const;

    Clock& m_clock;
    ManualPairingDiscovery m_manualPairingDiscovery;
    std::optional<std::pair<double, double>> m_pairingTimeouts;
};

} // namespace orvex
