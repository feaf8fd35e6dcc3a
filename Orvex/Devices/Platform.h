// The one interface through which the device hub drives a kind of target (simulators, real iPhones and iPads,
// Android devices). Each kind has one long-lived implementation that serves all of its devices.
#pragma once

#include "Orvex/Devices/Device.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>
#include <optional>

namespace orvex {

class Platform {
public:
    // (device id, stage): called from any thread while a device connects.
    using StageChangeHandler = std::function<void(const QString& deviceId, ConnectionStage stage)>;
    // (device id, reason): called from any thread when an established connection breaks unasked.
    using UnexpectedDisconnectHandler = std::function<void(const QString& deviceId, const QString& reason)>;

    struct LaunchState {
        bool isLaunched = false;
        std::optional<QString> runtimeSerial;
        bool operator==(const LaunchState&) const = default;
    };

    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform() = default;

    virtual DevicePlatform platformType() const = 0;

    // The callbacks are written on the main thread and read on whatever thread the platform works on, so they
    // are handed out as copies under a lock.
    StageChangeHandler onStageChange() const
    {
        std::lock_guard lock(m_callbackMutex);
        return m_onStageChange;
    }
    void setOnStageChange(StageChangeHandler handler)
    {
        std::lock_guard lock(m_callbackMutex);
        m_onStageChange = std::move(handler);
    }
    UnexpectedDisconnectHandler onUnexpectedDisconnect() const
    {
        std::lock_guard lock(m_callbackMutex);
        return m_onUnexpectedDisconnect;
    }
    void setOnUnexpectedDisconnect(UnexpectedDisconnectHandler handler)
    {
        std::lock_guard lock(m_callbackMutex);
        m_onUnexpectedDisconnect = std::move(handler);
    }

    // Whether the device runs and the serial it answers under. Never fails. Default: the record's own values.
    virtual QCoro::Task<LaunchState> probeLaunchState(Device device)
    {
        co_return LaunchState{device.isLaunched, device.runtimeSerial};
    }
    // Starts the device; the runtime serial it got, if any. Default: nothing to start.
    virtual QCoro::Task<std::optional<QString>> bootDevice(Device device)
    {
        Q_UNUSED(device);
        co_return std::nullopt;
    }
    // Returns only when the device is ready to take positions; a failure's user message becomes the device's
    // error text.
    virtual QCoro::Task<> connect(Device device) = 0;
    virtual QCoro::Task<> disconnect(Device device) = 0;
    // Whether a simulated place outlives the connection (a helper app that keeps its mock location until it is told
    // to clear): the hub then clears it itself where nothing else would, at a connect of a marked device and at the
    // end of the run. Elsewhere the place ends with the connection.
    virtual bool keepsPlaceAfterConnection() const { return false; }
    // Takes the simulated place off a device that stays connected; throws LocationNotClearedError when the clear did
    // not land. Asked only of a platform whose place outlives the connection.
    virtual QCoro::Task<> clearLocation(Device device)
    {
        Q_UNUSED(device);
        co_return;
    }
    // Never fails; false means the connection is lost.
    virtual QCoro::Task<bool> isConnected(Device device) = 0;
    // Returning normally means the device took the position.
    virtual QCoro::Task<> setLocation(Device device, double latitude, double longitude) = 0;

    // The name and system version the device itself reported while connecting; empty counts as none.
    virtual std::optional<QString> resolvedDeviceName(const Device& device) const
    {
        Q_UNUSED(device);
        return std::nullopt;
    }
    virtual std::optional<QString> resolvedOSVersion(const Device& device) const
    {
        Q_UNUSED(device);
        return std::nullopt;
    }

private:
    mutable std::mutex m_callbackMutex;
    StageChangeHandler m_onStageChange;
    UnexpectedDisconnectHandler m_onUnexpectedDisconnect;
};

} // namespace orvex
