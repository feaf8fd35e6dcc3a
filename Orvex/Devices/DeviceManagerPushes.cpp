// The location fan-out: each device's push lane, and how a push's outcome folds into the list.
#include "Orvex/Devices/DeviceManager.h"

#include "Orvex/Devices/MainThread.h"
#include "Orvex/Devices/PlatformError.h"

#include <utility>

namespace orvex {

QCoro::Task<DeviceHub::BroadcastResult> DeviceManager::broadcastLocation(double latitude, double longitude)
{
    auto sending = sendLocation(connectedDevices(), latitude, longitude);
    co_return co_await std::move(sending);
}

QCoro::Task<bool> DeviceManager::resendLocation(QString deviceId, double latitude, double longitude)
{
    QList<Device> targets = connectedDevices();
    targets.removeIf([&deviceId](const Device& d) { return d.id != deviceId; });
    if (targets.isEmpty())
        co_return false;
    const QString name = targets.constFirst().name;
    QPointer<DeviceManager> self(this);
    auto sending = sendLocation(targets, latitude, longitude);
    const BroadcastResult result = co_await std::move(sending);
    if (!self || result.succeeded == 0)
        co_return false;
    logSegments(LogLevel::info, {{QStringLiteral("已將模擬中的位置重新送到 "), LogSegmentRole::plain},
                                 {name, LogSegmentRole::name}});
    co_return true;
}

QCoro::Task<DeviceHub::BroadcastResult> DeviceManager::sendLocation(QList<Device> targets, double latitude,
                                                                     double longitude)
{
    // After the end of the run's clears, a position would put the place back for good.
    if (m_runEnding)
        targets.removeIf([this](const Device& device) { return keepsPlaceAfterConnection(device); });
    if (targets.isEmpty())
        co_return BroadcastResult{};

    auto share = std::make_shared<PushShare>();
    share->remaining = int(targets.size());
    for (const Device& device : targets)
        queuePush(device, latitude, longitude, share);
    share->endIfAnswered();
    co_await share->done.future();
    co_return BroadcastResult{share->succeeded, share->failed, share->replaced, int(targets.size()), share->missed};
}

// Every device has a lane of its own: a phone that is slow to answer, retrying or rebuilding its channel holds only
// its own pushes, never another's. It is sent the newest position once it is free; one it had no time for is dropped,
// as a later position replaces it anyway.
void DeviceManager::queuePush(const Device& device, double latitude, double longitude, std::shared_ptr<PushShare> share)
{
    auto lane = m_pushLanes.find(device.id);
    if (lane != m_pushLanes.end()) {
        if (lane->waiting)
            std::exchange(lane->waiting, std::nullopt)->share->settleReplaced();
        ++share->remainingBusy;
        lane->waiting = QueuedPush{device, latitude, longitude, std::move(share)};
        return;
    }
    m_pushLanes.insert(device.id, PushLane{});
    detachTask(runPushLane(device, latitude, longitude, std::move(share)), "位置推送");
}

QCoro::Task<> DeviceManager::runPushLane(Device device, double latitude, double longitude,
                                         std::shared_ptr<PushShare> share)
{
    QPointer<DeviceManager> self(this);
    const QString id = device.id;
    bool wasBusy = false; // the position waited for an earlier one to end
    for (;;) {
        std::optional<QString> errorText;
        try {
            std::shared_ptr<Platform> platform = platformFor(device.platform);
            if (!platform)
                throw PlatformError::unsupportedPlatform(device.platform);
            co_await platform->setLocation(device, latitude, longitude);
        } catch (...) {
            errorText = localizedDescription(std::current_exception());
        }
        if (errorText) {
            // A platform reports the loss it met, in its own words, on the next turn of the loop: that report is
            // the one the user is told, before the failed push's.
            AsyncPromise<void> nextTurn;
            onMainThread([nextTurn]() mutable { nextTurn.resolve(); });
            co_await nextTurn.future();
        }
        if (!self) {
            share->settle(std::nullopt, wasBusy);
            co_return;
        }
        const std::optional<bool> took = mergePushOutcome(id, latitude, longitude, errorText);
        std::optional<DeviceLostEvent> miss;
        if (took == false)
            miss = DeviceLostEvent{device.name, *errorText};
        share->settle(took, wasBusy, std::move(miss));
        // Looked up again: the merge's signals may have queued pushes into other lanes meanwhile.
        auto lane = m_pushLanes.find(id);
        if (lane == m_pushLanes.end())
            co_return;
        std::optional<QueuedPush> next = std::exchange(lane->waiting, std::nullopt);
        const qsizetype index = indexOf(id);
        // A device that failed, or that the user disconnected, since the position was asked for is not sent it; nor
        // is one the end of the run clears, as the position would take the place of its clear still waiting.
        if (!next || index < 0 || !m_devices[index].connectionState.isConnected()
            || (m_runEnding && keepsPlaceAfterConnection(m_devices[index]))) {
            m_pushLanes.erase(lane);
            if (next) {
                // Lost before its turn: the position was never sent, for the reason its loss line gave.
                std::optional<DeviceLostEvent> miss;
                if (index >= 0 && m_devices[index].connectionState.isError())
                    miss = DeviceLostEvent{m_devices[index].name, m_devices[index].connectionState.errorText()};
                next->share->settle(std::nullopt, true, std::move(miss));
            }
            co_return;
        }
        wasBusy = true;
        device = next->device;
        latitude = next->latitude;
        longitude = next->longitude;
        share = std::move(next->share);
    }
}

std::optional<bool> DeviceManager::mergePushOutcome(const QString& id, double latitude, double longitude,
                                                    const std::optional<QString>& errorText)
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    // A push that ends after the user disconnected the device (or while that runs) must not mark it simulating
    // again, nor turn a finished disconnect into an error: the device left the broadcast with its disconnect.
    const DeviceConnectionState::Case now = m_devices[index].connectionState.stateCase();
    if (now == DeviceConnectionState::Case::disconnecting || now == DeviceConnectionState::Case::disconnected
        || now == DeviceConnectionState::Case::connecting)
        return std::nullopt;
    if (!errorText) {
        updateDevice(id, [&](Device& d) {
            d.connectionState = DeviceConnectionState::simulating();
            d.lastSimulatedCoordinate = CodableCoordinate{latitude, longitude};
        });
        refreshSelection(id);
        return true;
    }
    const QString& text = *errorText;
    const bool heldPlace = now == DeviceConnectionState::Case::simulating && keepsPlaceAfterConnection(m_devices[index]);
    updateDevice(id, [&](Device& d) { d.connectionState = DeviceConnectionState::error(text); });
    const QString name = m_devices[index].name;
    // It may still report the place it took before: nothing of this run reaches it again to clear it.
    if (heldPlace)
        setPlaceMark(id, name, true);
    logSegments(LogLevel::warn, {{QStringLiteral("["), LogSegmentRole::plain},
                                 {name, LogSegmentRole::name},
                                 {QStringLiteral("] 廣播失敗:") + text, LogSegmentRole::plain}});
    refreshSelection(id);
    publishDeviceLost(id, name, text);
    return false;
}

} // namespace orvex
