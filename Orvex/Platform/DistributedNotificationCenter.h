// Stands in for the system-wide notification centre through which one program tells others something, with a
// name and a dictionary of values and no reply. On this desktop a post is a D-Bus session-bus signal.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace orvex {

class DistributedNotificationCenter {
public:
    virtual ~DistributedNotificationCenter() = default;
    // Hands the notification over and returns; delivery is not confirmed.
    virtual void post(const QString& name, const QVariantMap& userInfo) = 0;

    // The app's centre: the session bus.
    static DistributedNotificationCenter& defaultCenter();
};

// A post is the signal com.kestrand.Orvex.DistributedNotification.Posted(s name, a{sv} userInfo) from the object
// /com/kestrand/Orvex/DistributedNotification; numbers go out as doubles, lists of texts as string arrays.
class DBusDistributedNotificationCenter final : public DistributedNotificationCenter {
public:
    static constexpr const char* objectPath = "/com/kestrand/Orvex/DistributedNotification";
    static constexpr const char* interfaceName = "com.kestrand.Orvex.DistributedNotification";
    static constexpr const char* signalName = "Posted";

    explicit DBusDistributedNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus());
    void post(const QString& name, const QVariantMap& userInfo) override;

private:
    QDBusConnection m_connection;
};

} // namespace orvex
