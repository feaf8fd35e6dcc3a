// Moves one iPhone or iPad: opens the location-simulation instrument over DTX, sets or clears the simulated
// location, and resends the last accepted coordinate every 20 s, reporting the device lost (once) when two resends
// in a row fail.
#pragma once

#include "Orvex/DeviceServices/DTXChannel.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/TunnelInfo.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class TunnelTCPProxy;

class DVTLocationClient : public QObject {
    Q_OBJECT
public:
    struct Coordinate {
        double latitude = 0;
        double longitude = 0;
        bool operator==(const Coordinate&) const = default;
    };

    static const QStringList instrumentServiceNames;
    static constexpr double replyTimeout = 5.0;
    static constexpr double keepAliveInterval = 20.0;
    static constexpr int keepAliveFailureLimit = 2;

    explicit DVTLocationClient(Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Stops the keep-alive and the channel: a dropped client never keeps talking to the device.
    ~DVTLocationClient() override;

    // Called with the reason when the keep-alive gives up; at most once per client.
    std::function<void(const QString& reason)> onDisconnect;

    QCoro::Task<> connect(QString address, TunnelInfo::TunnelType tunnelType, QMap<QString, quint16> services,
                          std::shared_ptr<TunnelTCPProxy> proxy, std::optional<Coordinate> initialLocation);
    QCoro::Task<> setLocation(double latitude, double longitude);
    QCoro::Task<> clear();
    QCoro::Task<> disconnect();

    bool isConnected() const { return m_channel && m_locationChannelCode; }
    std::optional<quint32> locationChannelCode() const { return m_locationChannelCode; }
    std::optional<Coordinate> lastLocation() const { return m_lastLocation; }
    bool hasReportedDisconnect() const { return m_hasReportedDisconnect; }
    bool isKeepingAlive() const { return m_keepAlive != nullptr; }

private:
    void restartKeepAlive(Coordinate coordinate);
    void stopKeepAlive();
    static QCoro::Task<> runKeepAlive(QPointer<DVTLocationClient> self, std::shared_ptr<CancellationSource> cancel);

    Clock& m_clock;
    QPointer<DTXChannel> m_channel;
    std::optional<quint32> m_locationChannelCode;
    std::optional<Coordinate> m_lastLocation;
    std::shared_ptr<CancellationSource> m_keepAlive;
    bool m_hasReportedDisconnect = false;
};

} // namespace orvex
