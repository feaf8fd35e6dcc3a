// The desktop's notification centre: the freedesktop.org notification service (org.freedesktop.Notifications)
// on the session bus. Asks whether a notification server is there and hands it notices.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace orvex {

class DesktopNotificationError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

class DesktopNotifications {
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";

    explicit DesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus());

    // Whether a notification server owns the name now or the bus can start one.
    QCoro::Task<bool> isServiceAvailable();
    // The server's name, vendor and version; throws DesktopNotificationError when no server answers.
    QCoro::Task<QStringList> serverInformation();
    // Shows a notice; returns the server's id for it. Throws DesktopNotificationError with the bus's message.
    QCoro::Task<quint32> notify(const QString& appName, const QString& summary, const QString& body,
                                const QVariantMap& hints = {}, int expireTimeoutMs = -1);

private:
    QDBusConnection m_connection;
};

} // namespace orvex
