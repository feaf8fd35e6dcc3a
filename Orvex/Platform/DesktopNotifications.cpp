#include "Orvex/Platform/DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>

#include <qcoro/qcorodbuspendingcall.h>

namespace orvex {

namespace {

QDBusMessage call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(DesktopNotifications::serviceName),
                                                          QString::fromLatin1(DesktopNotifications::objectPath),
                                                          QString::fromLatin1(DesktopNotifications::interfaceName),
                                                          method);
    message.setArguments(arguments);
    return message;
}

QCoro::Task<QDBusMessage> send(QDBusConnection connection, QDBusMessage message)
{
    if (!connection.isConnected())
        throw DesktopNotificationError(QStringLiteral("無法連線到 D-Bus 工作階段匯流排"));
    QDBusPendingCall pending = connection.asyncCall(message);
    QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw DesktopNotificationError(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    co_return reply;
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection connection) : m_connection(std::move(connection)) {}

QCoro::Task<bool> DesktopNotifications::isServiceAvailable()
{
    if (!m_connection.isConnected())
        co_return false;
    const QString name = QString::fromLatin1(serviceName);
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner.setArguments({name});
    try {
        const QDBusMessage reply = co_await send(m_connection, hasOwner);
        if (!reply.arguments().isEmpty() && reply.arguments().first().toBool())
            co_return true;
        QDBusMessage activatable = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        const QDBusMessage names = co_await send(m_connection, activatable);
        co_return !names.arguments().isEmpty() && names.arguments().first().toStringList().contains(name);
    } catch (const DesktopNotificationError&) {
        co_return false;
    }
}

QCoro::Task<QStringList> DesktopNotifications::serverInformation()
{
    const QDBusMessage reply = co_await send(m_connection, call(QStringLiteral("GetServerInformation"), {}));
    QStringList info;
    for (const QVariant& value : reply.arguments())
        info << value.toString();
    co_return info;
}

QCoro::Task<quint32> DesktopNotifications::notify(const QString& appName, const QString& summary, const QString& body,
                                                  const QVariantMap& hints, int expireTimeoutMs)
{
    QVariantList arguments;
    arguments << appName << QVariant::fromValue(quint32(0)) << QString() << summary << body << QStringList()
              << hints << expireTimeoutMs;
    const QDBusMessage reply = co_await send(m_connection, call(QStringLiteral("Notify"), arguments));
    co_return reply.arguments().isEmpty() ? 0u : reply.arguments().first().toUInt();
}

} // namespace orvex
