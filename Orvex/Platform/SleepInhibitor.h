// Keeps the machine from idle-sleeping while something long runs (a route playing): a logind inhibitor lock
// ("idle:sleep") taken over D-Bus and held as a file descriptor until released. Where logind is not reachable
// the app carries on without it.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace orvex {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // Asks logind on `bus` (the system bus unless a test gives its own) for locks of kind `what`.
    explicit SleepInhibitor(QDBusConnection bus = QDBusConnection::systemBus(),
                            QString what = QStringLiteral("idle:sleep"), QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Requests the lock without waiting for logind; nothing happens when it is held or already asked for.
    virtual void acquire(const QString& why);
    // Drops the lock; a request still on its way is dropped as soon as logind answers.
    virtual void release();

    // The lock is held now (logind answered with its descriptor).
    bool isHeld() const { return m_lock.isValid(); }
    // acquire() was called and release() has not been since.
    bool isWanted() const { return m_wanted; }

Q_SIGNALS:
    void heldChanged(bool held);

private:
    void onReply(const QDBusUnixFileDescriptor& lock);

    QDBusConnection m_bus;
    QString m_what;
    bool m_wanted = false;
    bool m_pending = false;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace orvex
