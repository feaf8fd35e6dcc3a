// The app's notices in the desktop's notification centre: route finished, arrived, lap finished, device lost;
// and the permission question. Logs to the system log only.
#pragma once

#include "Orvex/Platform/DesktopNotifications.h"
#include "Orvex/Simulation/SimulationNotifier.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvex {

class NotificationService : public QObject, public SimulationNotifier {
    Q_OBJECT
public:
    // The permission as the notification centre reports it. On this desktop a running (or startable)
    // notification server means `authorized`; no server means `notDetermined`.
    enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

    static NotificationService& shared();
    explicit NotificationService(std::shared_ptr<DesktopNotifications> center, QObject* parent = nullptr);

    // The log text of a status ("authorized（允許）"); `unknown(v)` for any other value.
    static QString statusText(AuthorizationStatus status);
    static QString statusText(int rawStatus);

    QCoro::Task<AuthorizationStatus> authorizationStatus();
    QCoro::Task<bool> requestAuthorizationIfNeeded();

    QCoro::Task<> notifyRouteCompleted(std::optional<QString> routeName) override;
    QCoro::Task<> notifyArrived() override;
    QCoro::Task<> notifyLapCompleted(std::optional<QString> routeName, qint64 lap, bool travellingBack) override;
    QCoro::Task<> notifyDeviceDisconnected(QString deviceName, QString reason) override;

    // Texts of the notices (title "Orvex" for all).
    static QString routeCompletedBody(const std::optional<QString>& routeName);
    static QString lapSubtitle(qint64 lap, bool travellingBack);
    static QString lapBody(const std::optional<QString>& routeName, qint64 lap, bool travellingBack);
    static QString deviceDisconnectedBody(const QString& deviceName, const QString& reason);

private:
    // Shows the notice when permitted; `skipLine` and `sentLine` are the operation's log formats.
    QCoro::Task<> post(QString subtitle, QString body, const char* skipLine, QString sentLine);

    std::shared_ptr<DesktopNotifications> m_center;
};

} // namespace orvex
