// Test doubles for what the simulation calls on the device hub, the sleep inhibitor and the notification service.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/SleepInhibitor.h"
#include "Orvex/Simulation/DeviceHub.h"
#include "Orvex/Simulation/SimulationNotifier.h"

#include <QDBusConnection>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cmath>

namespace orvex::test {

// A hub with scripted devices: each broadcast takes `delaySeconds` of the clock, then every device either takes
// the position or fails and is reported lost, like the real hub does.
class FakeDeviceHub : public DeviceHub {
public:
    struct FakeDevice {
        QString name;
        bool fails = false;
    };
    struct Broadcast {
        double latitude = 0;
        double longitude = 0;
        double startedAt = 0;
        double endedAt = -1; // -1 while running

        // Ticks are 0.1 s apart, so the start time names the tick that sent it.
        int tick() const { return int(std::lround(startedAt / 0.1)); }
    };

    explicit FakeDeviceHub(Clock& clock) : m_clock(clock) {}
    // A broadcast still waiting on its delay ends with the hub, or its frame would wait for a clock that is gone.
    ~FakeDeviceHub() override { m_gone.cancel(); }

    QList<FakeDevice> devices;
    double delaySeconds = 0;
    QList<Broadcast> broadcasts;

    QList<int> broadcastTicks() const
    {
        QList<int> ticks;
        for (const Broadcast& b : broadcasts)
            ticks.append(b.tick());
        return ticks;
    }

    QCoro::Task<BroadcastResult> broadcastLocation(double latitude, double longitude) override
    {
        const qsizetype index = broadcasts.size();
        broadcasts.append(Broadcast{latitude, longitude, m_clock.now()});
        const QList<FakeDevice> snapshot = devices;
        if (delaySeconds > 0) {
            QPointer<FakeDeviceHub> self(this);
            try {
                co_await m_clock.sleep(delaySeconds, m_gone.token());
            } catch (const CancelledError&) {
                co_return BroadcastResult{};
            }
            if (!self)
                co_return BroadcastResult{};
        }
        broadcasts[index].endedAt = m_clock.now();
        BroadcastResult result;
        result.sentTo = int(snapshot.size());
        for (const FakeDevice& device : snapshot) {
            if (device.fails) {
                ++result.failed;
                result.missed.append(DeviceLostEvent{device.name, QStringLiteral("裝置無回應")});
                Q_EMIT deviceLost(DeviceLostEvent{device.name, QStringLiteral("裝置無回應")});
            } else {
                ++result.succeeded;
            }
        }
        co_return result;
    }

    struct Resend {
        QString deviceId;
        double latitude = 0;
        double longitude = 0;
        bool operator==(const Resend&) const = default;
    };
    QList<Resend> resends;

    // The device takes it unless it is scripted to fail.
    QCoro::Task<bool> resendLocation(QString deviceId, double latitude, double longitude) override
    {
        resends.append(Resend{deviceId, latitude, longitude});
        for (const FakeDevice& device : devices) {
            if (device.name == deviceId)
                co_return !device.fails;
        }
        co_return false;
    }

private:
    Clock& m_clock;
    CancellationSource m_gone;
};

// Records what the simulator asks of the inhibitor instead of talking to logind.
class FakeSleepInhibitor : public SleepInhibitor {
public:
    FakeSleepInhibitor() : SleepInhibitor(QDBusConnection(QStringLiteral("none"))) {}
    QStringList calls;
    bool held = false;
    void acquire(const QString& why) override
    {
        calls << QStringLiteral("acquire:") + why;
        held = true;
    }
    void release() override
    {
        calls << QStringLiteral("release");
        held = false;
    }
};

class FakeNotifier : public SimulationNotifier {
public:
    QStringList calls;
    QCoro::Task<> notifyRouteCompleted(std::optional<QString> routeName) override
    {
        calls << QStringLiteral("completed:") + routeName.value_or(QStringLiteral("<none>"));
        co_return;
    }
    QCoro::Task<> notifyArrived() override
    {
        calls << QStringLiteral("arrived");
        co_return;
    }
    QCoro::Task<> notifyLapCompleted(std::optional<QString> routeName, qint64 lap, bool isReverseRoute) override
    {
        calls << QStringLiteral("lap:%1:%2:%3")
                     .arg(routeName.value_or(QStringLiteral("<none>")))
                     .arg(lap)
                     .arg(isReverseRoute ? QStringLiteral("back") : QStringLiteral("loop"));
        co_return;
    }
    QCoro::Task<> notifyDeviceDisconnected(QString deviceName, QString reason) override
    {
        calls << QStringLiteral("lost:") + deviceName + QLatin1Char(':') + reason;
        co_return;
    }
};

} // namespace orvex::test
