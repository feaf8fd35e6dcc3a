// A private D-Bus session bus for one test: a real dbus-daemon on its own socket, so tests can run real
// services (a notification server, a signal listener) without touching the desktop's bus.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace orvex::test {

class PrivateDBusSession {
public:
    PrivateDBusSession();
    ~PrivateDBusSession();
    PrivateDBusSession(const PrivateDBusSession&) = delete;
    PrivateDBusSession& operator=(const PrivateDBusSession&) = delete;

    // False (with the reason) when dbus-daemon is missing or did not come up; tests skip then.
    bool isRunning() const { return !m_address.isEmpty(); }
    QString whyNot() const { return m_whyNot; }
    QString address() const { return m_address; }

    // A new named connection to the private bus (each name is its own client on the bus).
    QDBusConnection connect(const QString& connectionName);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_whyNot;
    QStringList m_connectionNames;
};

} // namespace orvex::test
