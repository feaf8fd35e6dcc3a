#include "Orvex/Platform/SleepInhibitor.h"

#include "Orvex/Platform/SystemLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace orvex {

SleepInhibitor::SleepInhibitor(QDBusConnection bus, QString what, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_what(std::move(what))
{
}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::acquire(const QString& why)
{
    m_wanted = true;
    if (m_pending || isHeld())
        return;
    if (!m_bus.isConnected()) {
        qCInfo(lcGeneral, "無法連線 D-Bus，略過防止閒置睡眠");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << m_what << QStringLiteral("Orvex") << why << QStringLiteral("block");
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        m_pending = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) {
            qCInfo(lcGeneral, "無法取得 logind 閒置睡眠鎖（%s），繼續執行", qUtf8Printable(reply.error().message()));
            return;
        }
        onReply(reply.value());
    });
}

void SleepInhibitor::onReply(const QDBusUnixFileDescriptor& lock)
{
    // Released while the request was out: closing our copy of the descriptor gives the lock back at once.
    if (!m_wanted || !lock.isValid())
        return;
    m_lock = lock;
    Q_EMIT heldChanged(true);
}

void SleepInhibitor::release()
{
    m_wanted = false;
    if (!isHeld())
        return;
    // logind drops the lock when the last copy of its descriptor closes.
    m_lock = QDBusUnixFileDescriptor();
    Q_EMIT heldChanged(false);
}

} // namespace orvex
