#include "Orvex/Platform/LogPanelRelay.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

namespace orvex {

namespace {

struct RelayState {
    QMutex mutex;
    QObject* context = nullptr;
    LogPanelRelay::Receiver receiver;
    QList<std::pair<LogPanelRelay::Level, QString>> waiting;
};

RelayState& state()
{
    // Never destroyed: a line may be posted from a pool thread while `main` returns.
    static auto* relay = new RelayState;
    return *relay;
}

void post(LogPanelRelay::Level level, const QString& message)
{
    RelayState& relay = state();
    QMutexLocker lock(&relay.mutex);
    if (!relay.context) {
        if (relay.waiting.size() < LogPanelRelay::kWaitingLimit)
            relay.waiting.append({level, message});
        return;
    }
    if (QThread::currentThread() != relay.context->thread()) {
        // Posted under the lock: detach, which the context calls before it goes, cannot run in between, and Qt
        // drops the call if the context is gone by the time it would run.
        QMetaObject::invokeMethod(
            relay.context, [receiver = relay.receiver, level, message] { receiver(level, message); },
            Qt::QueuedConnection);
        return;
    }
    // On the context's own thread it cannot go away meanwhile; called unlocked, the receiver may post again.
    const LogPanelRelay::Receiver receiver = relay.receiver;
    lock.unlock();
    receiver(level, message);
}

} // namespace

void LogPanelRelay::warn(const QString& message)
{
    post(Level::warn, message);
}

void LogPanelRelay::warn(const QLoggingCategory& category, const QString& message)
{
    qCWarning(category).noquote() << message;
    post(Level::warn, message);
}

void LogPanelRelay::info(const QLoggingCategory& category, const QString& message)
{
    qCInfo(category).noquote() << message;
    post(Level::info, message);
}

void LogPanelRelay::attach(QObject* context, Receiver receiver)
{
    RelayState& relay = state();
    QMutexLocker lock(&relay.mutex);
    relay.context = context;
    relay.receiver = receiver;
    const auto waiting = std::exchange(relay.waiting, {});
    lock.unlock();
    for (const auto& [level, message] : waiting)
        receiver(level, message);
}

void LogPanelRelay::detach(QObject* context)
{
    RelayState& relay = state();
    QMutexLocker lock(&relay.mutex);
    if (relay.context != context)
        return;
    relay.context = nullptr;
    relay.receiver = {};
}

} // namespace orvex
