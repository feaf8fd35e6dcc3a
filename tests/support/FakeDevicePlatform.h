// A scripted Platform for the device hub's tests: every call is recorded, each operation can fail with a chosen
// text or be held open until the test releases it. Header-only: only the Devices tests link the hub.
// Members are returned as explicit copies: QCoro 0.8's co_return moves from an lvalue operand.
#pragma once

#include "Orvex/Devices/LocationNotClearedError.h"
#include "Orvex/Devices/Platform.h"
#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Platform/Async.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <optional>

namespace orvex::test {

// Holds any number of waiters until released (a promise alone serves one awaiter).
class FakeGate {
public:
    QCoro::Task<> wait()
    {
        if (m_open)
            co_return;
        AsyncPromise<void> promise;
        m_waiters.append(promise);
        co_await promise.future();
    }
    void release()
    {
        m_open = true;
        for (auto& waiter : m_waiters)
            waiter.resolve();
        m_waiters.clear();
    }

private:
    bool m_open = false;
    QList<AsyncPromise<void>> m_waiters;
};

class FakeDevicePlatform : public Platform {
public:
    explicit FakeDevicePlatform(DevicePlatform type) : m_type(type) {}

    DevicePlatform platformType() const override { return m_type; }

    // ---- scripting ----
    std::optional<LaunchState> probeAnswer;          // none: the interface's default
    std::optional<QString> bootSerial;
    std::optional<QString> bootFailure;             // a PlatformError commandFailed with this text
    std::optional<QString> connectFailure;
    QList<ConnectionStage> stagesDuringConnect;      // reported through onStageChange while connecting
    std::shared_ptr<FakeGate> connectGate;   // connect waits for it when set
    QList<ConnectionStage> stagesBeforeReturn;       // reported after the gate, just before connect returns
    std::optional<QString> disconnectFailure;
    std::optional<QString> clearFailure;             // a LocationNotClearedError with this cause
    std::shared_ptr<FakeGate> disconnectGate;        // disconnect (its clear) waits for it when set
    bool keepsPlace = false;                         // the simulated place outlives the connection
    std::shared_ptr<FakeGate> clearGate;             // clearLocation waits for it when set
    // Each clear (a disconnect's or one alone) waits until the test answers that very call (`answerHeldClear`).
    bool holdEachClear = false;
    struct HeldClear {
        QString deviceId;
        AsyncPromise<bool> answer; // true: landed, false: refused
    };
    QList<HeldClear> heldClears;
    void answerHeldClear(qsizetype index, bool landed) { heldClears.takeAt(index).answer.resolve(landed); }
    QHash<QString, bool> reachable;                  // default true
    QHash<QString, QString> setLocationFailures;     // device id -> error text
    QHash<QString, std::shared_ptr<FakeGate>> setLocationGates;
    // Each setLocation of these devices waits until the test answers that very call (`answerHeld`).
    QSet<QString> holdEachSetLocation;
    struct HeldSetLocation {
        QString deviceId;
        double latitude = 0;
        double longitude = 0;
        AsyncPromise<bool> answer; // true: taken, false: refused
    };
    QList<HeldSetLocation> heldSetLocations;
    // Answers the held call at `index` (taken or refused) and forgets it.
    void answerHeld(qsizetype index, bool taken) { heldSetLocations.takeAt(index).answer.resolve(taken); }
    std::optional<QString> resolvedName;
    std::optional<QString> resolvedVersion;
    QList<Device> scanResult;
    std::exception_ptr scanFailure;
    std::shared_ptr<FakeGate> scanGate;

    QStringList calls;

    // ---- Platform ----
    QCoro::Task<LaunchState> probeLaunchState(Device device) override
    {
        calls << QStringLiteral("probe:") + device.id;
        if (probeAnswer)
            co_return LaunchState(*probeAnswer);
        co_return co_await Platform::probeLaunchState(device);
    }
    QCoro::Task<std::optional<QString>> bootDevice(Device device) override
    {
        calls << QStringLiteral("boot:") + device.id;
        if (bootFailure)
            throw PlatformError::commandFailed(*bootFailure);
        co_return std::optional<QString>(bootSerial);
    }
    QCoro::Task<> connect(Device device) override
    {
        calls << QStringLiteral("connect:") + device.id + QStringLiteral(":") + device.runtimeSerial.value_or(QString());
        if (auto callback = onStageChange()) {
            for (ConnectionStage stage : stagesDuringConnect)
                callback(device.id, stage);
        }
        if (connectGate)
            co_await connectGate->wait();
        if (auto callback = onStageChange()) {
            for (ConnectionStage stage : stagesBeforeReturn)
                callback(device.id, stage);
        }
        if (connectFailure)
            throw PlatformError::connectionFailed(*connectFailure);
    }
    QCoro::Task<> disconnect(Device device) override
    {
        calls << QStringLiteral("disconnect:") + device.id;
        if (disconnectGate)
            co_await disconnectGate->wait();
        if (disconnectFailure)
            throw PlatformError::commandFailed(*disconnectFailure);
        // Awaited in a statement of its own: a task awaited inside a condition is let go of before it resumes.
        const bool landed = co_await heldClearLanded(device.id);
        if (!landed)
            throw LocationNotClearedError(QStringLiteral("refused"));
        if (clearFailure)
            throw LocationNotClearedError(*clearFailure);
    }
    bool keepsPlaceAfterConnection() const override { return keepsPlace; }
    QCoro::Task<> clearLocation(Device device) override
    {
        calls << QStringLiteral("clear:") + device.id;
        if (clearGate)
            co_await clearGate->wait();
        const bool landed = co_await heldClearLanded(device.id);
        if (!landed)
            throw LocationNotClearedError(QStringLiteral("refused"), LocationNotClearedError::Target::android);
        if (clearFailure)
            throw LocationNotClearedError(*clearFailure, LocationNotClearedError::Target::android);
    }
    QCoro::Task<bool> isConnected(Device device) override
    {
        calls << QStringLiteral("isConnected:") + device.id;
        co_return reachable.value(device.id, true);
    }
    QCoro::Task<> setLocation(Device device, double latitude, double longitude) override
    {
        calls << QStringLiteral("setLocation:%1:%2,%3").arg(device.id).arg(latitude).arg(longitude);
        if (setLocationGates.contains(device.id))
            co_await setLocationGates.value(device.id)->wait();
        if (holdEachSetLocation.contains(device.id)) {
            HeldSetLocation held{device.id, latitude, longitude, {}};
            heldSetLocations.append(held);
            if (!co_await held.answer.future())
                throw PlatformError::commandFailed(QStringLiteral("no reply"));
        }
        if (setLocationFailures.contains(device.id))
            throw PlatformError::commandFailed(setLocationFailures.value(device.id));
    }
    std::optional<QString> resolvedDeviceName(const Device&) const override { return resolvedName; }
    std::optional<QString> resolvedOSVersion(const Device&) const override { return resolvedVersion; }

    // ---- the platform's own scan ----
    QCoro::Task<QList<Device>> discoverDevices()
    {
        calls << QStringLiteral("discover");
        if (scanGate)
            co_await scanGate->wait();
        if (scanFailure)
            std::rethrow_exception(scanFailure);
        co_return QList<Device>(scanResult);
    }

    // ---- what the hub asks of the real-iPhone platform ----
    QStringList learned;
    std::optional<QString> repairFailure;
    std::shared_ptr<WiFiHostMap> wifiHostMap;
    QCoro::Task<> learnWiFiHostname(QString udid, QString name, QString osVersion)
    {
        learned << udid + QStringLiteral("|") + name + QStringLiteral("|") + osVersion;
        co_return;
    }
    QCoro::Task<> repairWiFiPairing(Device device)
    {
        calls << QStringLiteral("repair:") + device.id;
        if (repairFailure)
            throw PlatformError::connectionFailed(*repairFailure);
        co_return;
    }
    void setWifiHostMap(std::shared_ptr<WiFiHostMap> map) { wifiHostMap = std::move(map); }

private:
    QCoro::Task<bool> heldClearLanded(QString deviceId)
    {
        if (!holdEachClear)
            co_return true;
        HeldClear held{deviceId, {}};
        heldClears.append(held);
        co_return co_await held.answer.future();
    }

    DevicePlatform m_type;
};

} // namespace orvex::test
