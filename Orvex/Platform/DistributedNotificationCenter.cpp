#include "Orvex/Platform/DistributedNotificationCenter.h"

#include <QDBusMessage>

namespace orvex {

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    static DBusDistributedNotificationCenter center;
    return center;
}

DBusDistributedNotificationCenter::DBusDistributedNotificationCenter(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

void DBusDistributedNotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    // Without a session bus the post has nowhere to go, exactly like a post nobody listens to.
    if (!m_connection.isConnected())
        return;
    QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                                                      QString::fromLatin1(signalName));
    message << name << userInfo;
    m_connection.send(message);
}

} // namespace orvex
