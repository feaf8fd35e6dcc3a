// The one place that posts the Simulator's location notification: a new position for some simulators, or the
// end of their simulated position. One-way: nothing comes back, so nothing can fail.
#pragma once

#include "Orvex/Platform/DistributedNotificationCenter.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace orvex {

class SimulatorLocationSender {
public:
    static constexpr const char* notificationName = "com.apple.iphonesimulator.simulateLocation";

    explicit SimulatorLocationSender(DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter());

    // Posts run one at a time, in the order they were asked for, and complete at once.
    QCoro::Task<> sendLocation(double latitude, double longitude, QStringList udids);
    QCoro::Task<> clearLocation(QStringList udids);

    static QVariantMap locationUserInfo(double latitude, double longitude, const QStringList& udids);
    static QVariantMap clearUserInfo(const QStringList& udids);

private:
    DistributedNotificationCenter& m_center;
};

} // namespace orvex
