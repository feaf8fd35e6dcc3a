// The location sent to a connected device, with its retries and the single-flight rebuild of the location channel.
#include "Orvex/iOSDevice/iOSDevicePlatform.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/LocationNotClearedError.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/iOSDevice/iOSDevicePlatformSupport.h"
#include "Orvex/Platform/CLocale.h"

namespace orvex {

using namespace iosdeviceplatform;

// The rebuild of a device's location channel that is under way; every caller that needs one waits for it.
struct iOSDevicePlatform::Rebuild {
    bool done = false;
    std::exception_ptr error;
    std::vector<AsyncPromise<void>> waiters;
    // A disconnect came while the rebuild ran: the channel it brings serves that disconnect's clear.
    bool claimedByDisconnect = false;
    std::shared_ptr<LocationChannel> unclaimed;
};

namespace {

// A task cannot carry an exception as its value: the clear's own failure, or none once it went out.
struct ClearOutcome {
    std::exception_ptr failure;
};

QCoro::Task<ClearOutcome> clearLocationOn(std::shared_ptr<LocationChannel> channel, Clock& clock)
{
    ClearOutcome outcome;
    try {
        auto clearing = withTimeout(channel->clear(), iOSDevicePlatform::kClearTimeout, {}, clock);
        co_await std::move(clearing);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace

// ---- the location ----

QCoro::Task<> iOSDevicePlatform::setLocation(Device device, double latitude, double longitude)
{
    const QString udid = device.id;
    const QByteArray tag = utf8(udid.left(8));
    qCDebug(lcDevice, "%s [%s] 模擬位置：%s, %s", timeOfDay().constData(), tag.constData(),
            utf8(formatFixed(latitude, 6)).constData(), utf8(formatFixed(longitude, 6)).constData());
    std::optional<DeviceSession> current = session(udid);
    if (!current) {
        qCCritical(lcDevice, "%s [%s] 模擬位置失敗：設備不可達", timeOfDay().constData(), tag.constData());
        throw iOSDeviceError::deviceNotReachable(udid);
    }
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto sending = current->locationClient->setLocation(latitude, longitude);
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (attempt >= 2)
                qCInfo(lcDevice, "%s [%s] 重建 channel 後 setLocation 成功（第 %ld 次嘗試）", timeOfDay().constData(),
                       tag.constData(), long(attempt));
            co_return;
        }
        const QString description = describe(failure);
        // The user's own disconnect took the channel away under the push: nothing failed that they did not ask for.
        if (endedByUser(udid)) {
            qCInfo(lcDevice, "%s [%s] setLocation 未完成：連線已由使用者中斷", timeOfDay().constData(), tag.constData());
            std::rethrow_exception(failure);
        }
        qCCritical(lcDevice, "%s [%s] setLocation 失敗（第 %ld/%ld 次）：%s", timeOfDay().constData(), tag.constData(),
                   long(attempt), long(kSetLocationAttempts), utf8(description).constData());
        if (attempt == kSetLocationAttempts) {
            auto reporting = handleUnexpectedDisconnect(udid, QStringLiteral("setLocation 重試耗盡：%1").arg(description));
            co_await std::move(reporting);
            std::rethrow_exception(failure);
        }

        std::shared_ptr<Rebuild> rebuild = rebuildTask(udid);
        if (!rebuild->done) {
            AsyncPromise<void> waiting;
            rebuild->waiters.push_back(waiting);
            try {
                co_await waiting.future();
            } catch (...) {
            }
        }
        if (rebuild->error && endedByUser(udid)) {
            qCInfo(lcDevice, "%s [%s] 重建 DVT channel 未完成：連線已由使用者中斷", timeOfDay().constData(),
                   tag.constData());
            std::rethrow_exception(rebuild->error);
        }
        if (rebuild->error) {
            const QString rebuildDescription = describe(rebuild->error);
            qCCritical(lcDevice, "%s [%s] 重建 DVT channel 失敗：%s", timeOfDay().constData(), tag.constData(),
                       utf8(rebuildDescription).constData());
            auto reporting =
                handleUnexpectedDisconnect(udid, QStringLiteral("重建 DVT channel 失敗：%1").arg(rebuildDescription));
            co_await std::move(reporting);
            std::rethrow_exception(rebuild->error);
        }
        current = session(udid);
        if (!current && endedByUser(udid)) {
            qCInfo(lcDevice, "%s [%s] 模擬位置未送出：連線已由使用者中斷", timeOfDay().constData(), tag.constData());
            throw iOSDeviceError::deviceNotReachable(udid);
        }
        if (!current) {
            qCCritical(lcDevice, "%s [%s] 模擬位置失敗：設備不可達", timeOfDay().constData(), tag.constData());
            throw iOSDeviceError::deviceNotReachable(udid);
        }
    }
}

bool iOSDevicePlatform::endedByUser(const QString& udid) const
{
    return !m_sessions.contains(udid) && m_userDisconnects.contains(udid);
}

std::shared_ptr<iOSDevicePlatform::Rebuild> iOSDevicePlatform::rebuildTask(const QString& udid)
{
    if (std::optional<std::shared_ptr<Rebuild>> running = m_rebuildTasks.value(udid))
        return *running;
    auto rebuild = std::make_shared<Rebuild>();
    m_rebuildTasks.insert(udid, rebuild);
    detachTask(runRebuild(weak_from_this(), udid, rebuild), "location channel rebuild");
    return rebuild;
}

QCoro::Task<> iOSDevicePlatform::runRebuild(std::weak_ptr<iOSDevicePlatform> weak, QString udid,
                                            std::shared_ptr<Rebuild> rebuild)
{
    std::exception_ptr failure;
    if (std::shared_ptr<iOSDevicePlatform> self = weak.lock()) {
        std::shared_ptr<LocationChannel> unclaimed;
        try {
            auto rebuilding = self->rebuildLocationChannel(udid);
            unclaimed = co_await std::move(rebuilding);
        } catch (...) {
            failure = std::current_exception();
        }
        if (std::optional<std::shared_ptr<Rebuild>> current = self->m_rebuildTasks.value(udid);
            current && *current == rebuild)
            self->m_rebuildTasks.take(udid);
        if (unclaimed && rebuild->claimedByDisconnect) {
            rebuild->unclaimed = std::move(unclaimed);
        } else if (unclaimed) {
            // The device went away without a disconnect to clear on it: the new channel has nobody to serve.
            auto closing = self->closeClient(unclaimed);
            co_await std::move(closing);
        }
    }
    rebuild->done = true;
    rebuild->error = failure;
    for (AsyncPromise<void>& waiter : rebuild->waiters)
        waiter.resolve();
    rebuild->waiters.clear();
}

QCoro::Task<std::shared_ptr<LocationChannel>> iOSDevicePlatform::rebuildLocationChannel(QString udid)
{
    const QByteArray tag = utf8(udid.left(8));
    std::optional<DeviceSession> current = session(udid);
    if (!current)
        throw iOSDeviceError::deviceNotReachable(udid);
    qCInfo(lcDevice, "%s [%s] 重建 DVT LocationSimulation channel…", timeOfDay().constData(), tag.constData());
    auto closingOld = closeClient(current->locationClient);
    co_await std::move(closingOld);
    std::shared_ptr<LocationChannel> client = m_layers->makeLocationChannel();
    installDisconnectHandler(*client, udid);
    std::exception_ptr failure;
    try {
        auto connecting = withTimeout(client->connect(current->tunnelInfo, current->rsdServices), kRebuildConnectTimeout,
                                      {}, m_layers->clock());
        co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A connect given up on must not keep its half-open channel.
        auto closing = closeClient(client);
        co_await std::move(closing);
        std::rethrow_exception(failure);
    }
    qCInfo(lcDevice, "%s [%s] DVT channel 已重建", timeOfDay().constData(), tag.constData());
    std::optional<DeviceSession> latest = session(udid);
    if (!latest)
        co_return client;
    latest->locationClient = client;
    storeSession(udid, *latest);
    co_return std::shared_ptr<LocationChannel>();
}

QCoro::Task<> iOSDevicePlatform::clearAtDisconnect(QString udid, DeviceSession removed)
{
    const QByteArray tag = utf8(udid.left(8));
    std::shared_ptr<LocationChannel> channel = removed.locationClient;
    bool ownChannel = false;
    // A rebuild under way has closed the session's channel: the clear goes out on the one it brings.
    if (std::optional<std::shared_ptr<Rebuild>> running = m_rebuildTasks.value(udid)) {
        const std::shared_ptr<Rebuild> rebuild = *running;
        rebuild->claimedByDisconnect = true;
        if (!rebuild->done) {
            qCInfo(lcDevice, "%s [%s] 等待重建中的 DVT channel 以清除模擬位置", timeOfDay().constData(), tag.constData());
            AsyncPromise<void> waiting;
            rebuild->waiters.push_back(waiting);
            try {
                co_await waiting.future();
            } catch (...) {
            }
        }
        if (rebuild->unclaimed) {
            channel = std::exchange(rebuild->unclaimed, nullptr);
            ownChannel = true;
        }
    }
    Clock& clock = m_layers->clock();
    auto clearing = clearLocationOn(channel, clock);
    std::exception_ptr failure = (co_await std::move(clearing)).failure;
    if (ownChannel) {
        auto closing = closeClient(channel);
        co_await std::move(closing);
    }
    // A clear that timed out may have reached the device: sending it again on another channel proves nothing more.
    const auto causeOf = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const TimeoutError&) {
            return QStringLiteral("清除指令送出逾時（%1 秒）").arg(formatFixed(kClearTimeout, 0));
        } catch (...) {
        }
        return describe(error).section(u'\n', 0, 0);
    };
    bool timedOut = false;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const TimeoutError&) {
        timedOut = true;
    } catch (...) {
    }
    QString cause;
    if (failure && !timedOut) {
        // The channel could not carry it (closed by a rebuild that failed, or by the device): one opened for the
        // clear alone, over the tunnel the connection still holds.
        qCInfo(lcDevice, "%s [%s] 清除模擬位置未能送出（%s），改以新的 DVT channel 送出", timeOfDay().constData(),
               tag.constData(), utf8(causeOf(failure)).constData());
        std::shared_ptr<LocationChannel> fresh = m_layers->makeLocationChannel();
        std::exception_ptr opened;
        try {
            auto connecting = withTimeout(fresh->connect(removed.tunnelInfo, removed.rsdServices),
                                          kRebuildConnectTimeout, {}, m_layers->clock());
            co_await std::move(connecting);
        } catch (...) {
            opened = std::current_exception();
        }
        if (opened) {
            failure = opened;
            cause = QStringLiteral("定位模擬通道未能開啟：") + describe(opened).section(u'\n', 0, 0);
        } else {
            auto clearingFresh = clearLocationOn(fresh, clock);
            failure = (co_await std::move(clearingFresh)).failure;
        }
        auto closing = closeClient(fresh);
        co_await std::move(closing);
    }
    if (!failure)
        co_return;
    if (cause.isEmpty())
        cause = causeOf(failure);
    qCWarning(lcDevice, "%s [%s] 清除模擬位置失敗：%s", timeOfDay().constData(), tag.constData(), utf8(cause).constData());
    throw LocationNotClearedError(cause);
}

} // namespace orvex
