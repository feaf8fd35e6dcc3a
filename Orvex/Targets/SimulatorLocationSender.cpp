#include "Orvex/Targets/SimulatorLocationSender.h"

namespace orvex {

SimulatorLocationSender::SimulatorLocationSender(DistributedNotificationCenter& center) : m_center(center) {}

QVariantMap SimulatorLocationSender::locationUserInfo(double latitude, double longitude, const QStringList& udids)
{
    return {{QStringLiteral("simulateLocationLatitude"), latitude},
            {QStringLiteral("simulateLocationLongitude"), longitude},
            {QStringLiteral("simulateLocationDevices"), udids}};
}

QVariantMap SimulatorLocationSender::clearUserInfo(const QStringList& udids)
{
    QVariantMap info = locationUserInfo(0.0, 0.0, udids);
    info.insert(QStringLiteral("simulateLocationClear"), true);
    return info;
}

// A post is handed over synchronously on the caller's thread, so posts are made one at a time and in the order
// they were asked for without any queue of our own.
QCoro::Task<> SimulatorLocationSender::sendLocation(double latitude, double longitude, QStringList udids)
{
    m_center.post(QString::fromLatin1(notificationName), locationUserInfo(latitude, longitude, udids));
    co_return;
}

QCoro::Task<> SimulatorLocationSender::clearLocation(QStringList udids)
{
    m_center.post(QString::fromLatin1(notificationName), clearUserInfo(udids));
    co_return;
}

} // namespace orvex
