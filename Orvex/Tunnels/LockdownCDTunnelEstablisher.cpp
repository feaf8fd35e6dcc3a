// Lockdown, CoreDeviceProxy, CDTunnel, packet transport and TCP proxy, in that order.
#include "Orvex/Tunnels/LockdownCDTunnelEstablisher.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/CDProxyDirectTransport.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/USB/LockdownClient.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownTransport.h"

namespace orvex::LockdownCDTunnelEstablisher {

namespace {

void appLog(const QPointer<LogStore>& logStore, LogLevel level, const QString& text)
{
    if (logStore)
        logStore->log(level, text);
}

bool isInvalidHostID(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LockdownError& e) {
        return e.errorCase() == LockdownError::Case::lockdownErrorResponse
               && e.text().contains(QStringLiteral("InvalidHostID"));
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<ProxyService> startProxyService(QString udid, LockdownTransport& transport, QPointer<LogStore> logStore,
                                            Options options)
{
    Clock& clock = options.clock ? *options.clock : Clock::system();
    if (!options.pairing.clock)
        options.pairing.clock = &clock;
    int recoveryAllowance = 1;
    while (true) {
        appLog(logStore, LogLevel::info,
               QStringLiteral("[CDProxy] 載入 pair record（") + transport.name() + QStringLiteral("）…"));
        auto pairing = ensurePairRecord(udid, transport, options.pairing);
        LockdownPairRecord record = co_await std::move(pairing);
        appLog(logStore, LogLevel::info, QStringLiteral("[CDProxy] pair record 就緒"));

        const int fd = co_await transport.connect(kLockdownPort, options.timeoutSeconds);
        // The client owns the socket from here; its destruction closes it on every path.
        auto client = std::make_unique<LockdownClient>(fd, udid, clock);
        co_await client->queryType(options.timeoutSeconds);

        std::exception_ptr sessionFailure;
        try {
            auto session = client->startSession(record, options.timeoutSeconds);
            co_await std::move(session);
        } catch (...) {
            sessionFailure = std::current_exception();
        }
        if (sessionFailure) {
            client->close();
            if (recoveryAllowance == 1 && isInvalidHostID(sessionFailure)) {
                appLog(logStore, LogLevel::warn,
                       QStringLiteral("[CDProxy] iPhone 端 trust 已失效（InvalidHostID），刪除本機 pair record "
                                      "後重做信任流程；請在 iPhone 上按「信任這部電腦」"));
                qCCritical(lcDevice, "[CDProxy] InvalidHostID → 重做 self-pair UDID=%s…",
                           qUtf8Printable(udid.left(8)));
                LockdownPairRecord::deleteRecord(udid);
                recoveryAllowance = 0;
                continue;
            }
            std::rethrow_exception(sessionFailure);
        }

        std::optional<QString> deviceName;
        try {
            auto query = client->getValue(std::nullopt, QStringLiteral("DeviceName"), options.timeoutSeconds);
            const PlistValue value = co_await std::move(query);
            deviceName = value.toString();
        } catch (...) {
            // The name only decorates log lines and the device row.
        }

        auto starting = client->startService(QString::fromLatin1(kServiceName), std::nullopt,
                                             options.timeoutSeconds);
        const LockdownServiceInfo service = co_await std::move(starting);
        client->close();

        if (deviceName && !deviceName->isEmpty()) {
            qCInfo(lcDevice, "[CDProxy] DeviceName=%s", qUtf8Printable(*deviceName));
            appLog(logStore, LogLevel::info, QStringLiteral("[CDProxy] 裝置名稱：") + *deviceName);
        }
        appLog(logStore, LogLevel::info,
               QStringLiteral("[CDProxy] StartService → port=%1 ssl=%2")
                   .arg(service.port)
                   .arg(service.enableServiceSSL ? QStringLiteral("true") : QStringLiteral("false")));
        co_return ProxyService{std::move(record), service.port, service.enableServiceSSL, deviceName};
    }
}

QCoro::Task<EstablishResult> establish(QString udid, LockdownTransport& transport, QPointer<LogStore> logStore,
                                       Options options)
{
    Clock& clock = options.clock ? *options.clock : Clock::system();
    auto starting = startProxyService(udid, transport, logStore, options);
    ProxyService service = co_await std::move(starting);

    // On failure the tunnel object goes out of scope here, which closes whatever it opened.
    auto tunnel = std::make_shared<CoreDeviceProxyTunnel>(udid, transport, service.port, service.useSSL,
                                                          service.pairRecord);
    const CoreDeviceProxyTunnel::HandshakeResult handshake = co_await tunnel->connect(options.timeoutSeconds);
    appLog(logStore, LogLevel::info,
           QStringLiteral("[CDProxy] CDTunnel handshake: serverRSDPort=%1 mtu=%2")
               .arg(handshake.serverRSDPort)
               .arg(handshake.clientMTU));

    try {
        co_await clock.sleep(options.settleSeconds);
    } catch (const CancelledError&) {
    }
    appLog(logStore, LogLevel::info,
           QStringLiteral("[CDProxy] tunnel ready；用 ULA serverAddress=") + handshake.serverAddress);

    auto packetTransport = std::make_shared<CDProxyDirectTransport>(tunnel, handshake.serverAddress,
                                                                    handshake.serverRSDPort, handshake.clientMTU);
    packetTransport->start();
    auto proxy = std::make_shared<TunnelTCPProxy>(packetTransport, clock);
    proxy->start();

    qCInfo(lcDevice, "[CDProxy] tunnel 建立完成 inner=%s rsdPort=%hu", qUtf8Printable(handshake.serverAddress),
           handshake.serverRSDPort);

    EstablishResult result;
    result.info.innerAddress = handshake.serverAddress;
    result.info.rsdPort = handshake.serverRSDPort;
    result.info.tunnelType = TunnelInfo::TunnelType::tcpPSKTLS;
    result.info.proxy = std::move(proxy);
    result.tunnelObject = std::move(tunnel);
    result.deviceName = std::move(service.deviceName);
    co_return result;
}

} // namespace orvex::LockdownCDTunnelEstablisher
