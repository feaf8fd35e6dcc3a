// The location-simulation instrument client and its keep-alive.
#include "Orvex/DeviceServices/DVTLocationClient.h"

#include "Orvex/DeviceServices/DTXPayload.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"

namespace orvex {

namespace {

const QString locationChannelIdentifier = QStringLiteral("com.apple.instruments.server.services.LocationSimulation");

QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

iOSDeviceError notConnected()
{
    return iOSDeviceError::locationSimulationFailed(QStringLiteral("尚未連線到 LocationSimulation 服務"));
}

} // namespace

const QStringList DVTLocationClient::instrumentServiceNames = {
    QStringLiteral("com.apple.instruments.remoteserver.DVTSecureSocketProxy"),
    QStringLiteral("com.apple.instruments.dtservicehub"),
};

DVTLocationClient::DVTLocationClient(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

DVTLocationClient::~DVTLocationClient()
{
    stopKeepAlive();
    if (m_channel) {
        m_channel->disconnect();
        delete m_channel.data();
    }
}

QCoro::Task<> DVTLocationClient::connect(QString address, TunnelInfo::TunnelType tunnelType,
                                         QMap<QString, quint16> services, std::shared_ptr<TunnelTCPProxy> proxy,
                                         std::optional<Coordinate> initialLocation)
{
    QPointer<DVTLocationClient> self(this);
    QString serviceName;
    for (const QString& name : instrumentServiceNames) {
        if (services.contains(name)) {
            serviceName = name;
            break;
        }
    }
    if (serviceName.isEmpty())
        throw iOSDeviceError::dtxChannelFailed(QStringLiteral("找不到 Instruments 服務端口（嘗試：%1）")
                                                   .arg(instrumentServiceNames.join(QStringLiteral(", "))));
    const quint16 port = services.value(serviceName);
    qCInfo(lcDevice, "使用 Instruments 服務：%s", qUtf8Printable(serviceName));
    qCInfo(lcDevice, "DVTLocationClient 正在連線到 %s:%hu", qUtf8Printable(address), port);

    if (m_channel) {
        m_channel->disconnect();
        m_channel->deleteLater();
    }
    QPointer<DTXChannel> channel = new DTXChannel(m_clock, this);
    m_channel = channel;
    m_locationChannelCode.reset();

    if (tunnelType == TunnelInfo::TunnelType::tcpPSKTLS && proxy) {
        auto opening = proxy->connect(port);
        std::shared_ptr<TunnelTCPSession> session = co_await std::move(opening);
        if (!self || !channel)
            throw notConnected();
        auto connecting = channel->connectThroughTunnel(session);
        co_await std::move(connecting);
    } else {
        auto connecting = channel->connect(address, port);
        co_await std::move(connecting);
    }
    if (!self || !channel)
        throw notConnected();
    auto requesting = channel->requestChannel(locationChannelIdentifier);
    const quint32 code = co_await std::move(requesting);
    if (!self || m_channel != channel)
        throw notConnected();
    m_locationChannelCode = code;
    qCInfo(lcDevice, "DVTLocationClient 已連線，LocationSimulation channel=%u", code);

    if (initialLocation) {
        try {
            auto setting = setLocation(initialLocation->latitude, initialLocation->longitude);
            co_await std::move(setting);
        } catch (const std::exception& error) {
            qCCritical(lcDevice, "初始座標送出失敗（不影響連線）：%s", qUtf8Printable(describe(error)));
        }
    }
}

QCoro::Task<> DVTLocationClient::setLocation(double latitude, double longitude)
{
    QPointer<DVTLocationClient> self(this);
    if (!isConnected())
        throw notConnected();
    QPointer<DTXChannel> channel = m_channel;
    const quint32 code = *m_locationChannelCode;
    const QByteArray payload =
        DTXPayload::build(QStringLiteral("simulateLocationWithLatitude:longitude:"), {latitude, longitude});
    qCInfo(lcDevice, "setLocation → %s, %s payload=%lldB ch=%u", qUtf8Printable(formatFixed(latitude, 6)),
           qUtf8Printable(formatFixed(longitude, 6)), qint64(payload.size()), code);
    auto sending = channel->sendRequest(code, true, payload, replyTimeout);
    const DTXMessage reply = co_await std::move(sending);
    if (!reply.payload.isEmpty()) {
        const DTXPayload::Parsed parsed = DTXPayload::parse(reply.payload);
        if (!parsed.arguments.isEmpty()) {
            if (const ArchivedError* error = parsed.arguments.first().error()) {
                throw iOSDeviceError::locationSimulationFailed(QStringLiteral("iOS 拒絕 setLocation：%1 (%2) %3")
                                                                   .arg(error->domain)
                                                                   .arg(error->code)
                                                                   .arg(error->localizedDescription()));
            }
        }
    }
    if (!self)
        co_return;
    qCInfo(lcDevice, "setLocation 已完成 ch=%u", code);
    restartKeepAlive(Coordinate{latitude, longitude});
}

QCoro::Task<> DVTLocationClient::clear()
{
    if (!isConnected())
        throw notConnected();
    qCDebug(lcDevice, "DVTLocationClient 清除模擬位置（fire-and-forget）");
    const QByteArray payload = DTXPayload::build(QStringLiteral("stopLocationSimulation"), {});
    auto sending = m_channel->sendFireAndForget(*m_locationChannelCode, payload);
    co_await std::move(sending);
}

QCoro::Task<> DVTLocationClient::disconnect()
{
    qCInfo(lcDevice, "DVTLocationClient 正在中斷連線");
    stopKeepAlive();
    m_lastLocation.reset();
    if (m_channel) {
        m_channel->disconnect();
        m_channel->deleteLater();
    }
    m_channel = nullptr;
    m_locationChannelCode.reset();
    co_return;
}

void DVTLocationClient::stopKeepAlive()
{
    if (m_keepAlive) {
        m_keepAlive->cancel();
        m_keepAlive.reset();
    }
}

void DVTLocationClient::restartKeepAlive(Coordinate coordinate)
{
    m_lastLocation = coordinate;
    stopKeepAlive();
    m_keepAlive = std::make_shared<CancellationSource>();
    detachTask(runKeepAlive(QPointer<DVTLocationClient>(this), m_keepAlive), "location keep-alive");
}

QCoro::Task<> DVTLocationClient::runKeepAlive(QPointer<DVTLocationClient> self, std::shared_ptr<CancellationSource> cancel)
{
    int failures = 0;
    while (self && !cancel->isCancelled()) {
        try {
            auto waiting = self->m_clock.sleep(keepAliveInterval, cancel->token());
            co_await std::move(waiting);
        } catch (const CancelledError&) {
            co_return;
        }
        if (!self || cancel->isCancelled() || !self->m_lastLocation)
            co_return;
        const Coordinate coordinate = *self->m_lastLocation;
        QString failure;
        try {
            auto resending = self->setLocation(coordinate.latitude, coordinate.longitude);
            co_await std::move(resending);
            failures = 0;
            qCDebug(lcDevice, "keep-alive 已重送座標並收到 reply");
            continue; // the accepted resend started a fresh loop and cancelled this one
        } catch (const std::exception& error) {
            failure = describe(error);
        }
        if (!self || cancel->isCancelled())
            co_return;
        ++failures;
        qCCritical(lcDevice, "keep-alive 重送失敗(%d/%d)：%s", failures, keepAliveFailureLimit, qUtf8Printable(failure));
        if (failures < keepAliveFailureLimit)
            continue;
        const QString reason = QStringLiteral("連續 %1 次 keep-alive 失敗：%2").arg(failures).arg(failure);
        const bool alreadyReported = std::exchange(self->m_hasReportedDisconnect, true);
        if (!alreadyReported && self->onDisconnect)
            self->onDisconnect(reason);
        co_return;
    }
}

} // namespace orvex
