// The user notifications the playback asks for (a route finished, a trip arrived, a lap, a device lost).
// Implemented by the app's notification service, which checks the permission and shows the notice.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class SimulationNotifier {
public:
    virtual ~SimulationNotifier() = default;

    virtual QCoro::Task<> notifyRouteCompleted(std::optional<QString> routeName) = 0;
    virtual QCoro::Task<> notifyArrived() = 0;
    virtual QCoro::Task<> notifyLapCompleted(std::optional<QString> routeName, qint64 lap, bool isReverseRoute) = 0;
    virtual QCoro::Task<> notifyDeviceDisconnected(QString deviceName, QString reason) = 0;
};

} // namespace orvex
