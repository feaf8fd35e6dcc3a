// The host side of a session with a device's CoreDeviceTunnelService (the USB road): the service's greeting and
// handshake, pair verify with the stored record or, when the device allows it, pair setup at the device's trust
// prompt and a verify on a fresh connection, then the encrypted request for a TCP listener and the pre-shared-key
// tunnel to it, ending in a TunnelInfo whose user-space TCP proxy runs.
//
// The RemoteXPC connections come from the factory the device services hand in (they sit above this folder).
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Pairing/CoreDeviceControlChannel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/TunnelInfo.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class LogStore;

class CoreDeviceTunnelService {
public:
    using ConnectionFactory =
        std::function<std::shared_ptr<CoreDeviceControlConnection>(const QString& host, quint16 port)>;

    static constexpr double greetingTimeout = 5.0;
    static constexpr double handshakeTimeout = 10.0;
    static constexpr char owningProcessName[] = "CoreDeviceService";

    explicit CoreDeviceTunnelService(ConnectionFactory factory, QPointer<LogStore> logStore = {},
                                     Clock& clock = Clock::system());

    void setLogStore(QPointer<LogStore> logStore) { m_logStore = std::move(logStore); }
    void setConsentTimeout(double seconds) { m_consentTimeout = seconds; }
    // The SRP password of pair setup (the devices' fixed one unless a setting overrides it).
    void setPairSetupPassword(QString password) { m_password = std::move(password); }
    // False: the session ends once the pairing is proved (pair verify, after a pair setup when one was needed) and
    // returns no tunnel; only the pair record was wanted.
    void setTunnelWanted(bool wanted) { m_tunnelWanted = wanted; }

    // A TunnelInfo of type tcpPSKTLS; nothing (not an error) when the handshake answer has no readable handshake
    // or the device neither verifies nor allows a new pairing. Every connection made is closed in the background.
    QCoro::Task<std::optional<TunnelInfo>> connectCoreDeviceTunnelService(QString host, quint16 port, QString udid,
                                                                          QString tag);

    // The device's name and OS version from the last handshake with it, when it gave usable ones.
    std::optional<QString> pendingHandshakeName(const QString& udid) const;
    std::optional<QString> pendingHandshakeOSVersion(const QString& udid) const;

    // The steps, public for the flows that run them on their own.
    // The 32-byte verify secret, or nothing when the device is not verified (never fails; the device is told).
    QCoro::Task<std::optional<QByteArray>> verifyManualPairing(CoreDeviceControlChannel& channel, QString udid);
    QCoro::Task<> setupManualPairing(CoreDeviceControlChannel& channel, QString udid);
    QCoro::Task<TunnelInfo> establishCoreDeviceTunnel(CoreDeviceControlChannel& channel, QByteArray secret,
                                                      QString host);

private:
    void appLog(LogLevel level, const QString& text) const;
    static void closeInBackground(const std::shared_ptr<CoreDeviceControlConnection>& connection);

    ConnectionFactory m_factory;
    QPointer<LogStore> m_logStore;
    Clock& m_clock;
    double m_consentTimeout = CoreDeviceControlChannel::defaultConsentTimeout;
    QString m_password;
    bool m_tunnelWanted = true;
    mutable std::mutex m_pendingNamesLock;
    QMap<QString, QString> m_pendingHandshakeNames;
    mutable std::mutex m_pendingOSVersionsLock;
    QMap<QString, QString> m_pendingHandshakeOSVersions;
};

} // namespace orvex
