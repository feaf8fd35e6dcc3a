#include "Orvex/Devices/NotificationService.h"

#include "Orvex/Platform/SystemLog.h"

#include <QPointer>

namespace orvex {

namespace {
const QString kTitle = QStringLiteral("Orvex");
}

NotificationService& NotificationService::shared()
{
    static NotificationService* service = new NotificationService(std::make_shared<DesktopNotifications>());
    return *service;
}

NotificationService::NotificationService(std::shared_ptr<DesktopNotifications> center, QObject* parent)
    : QObject(parent), m_center(std::move(center))
{
}

QString NotificationService::statusText(AuthorizationStatus status)
{
    return statusText(static_cast<int>(status));
}

QString NotificationService::statusText(int rawStatus)
{
    switch (rawStatus) {
    case int(AuthorizationStatus::notDetermined):
        return QStringLiteral("notDetermined（未決定）");
    case int(AuthorizationStatus::denied):
        return QStringLiteral("denied（拒絕）");
    case int(AuthorizationStatus::authorized):
        return QStringLiteral("authorized（允許）");
    case int(AuthorizationStatus::provisional):
        return QStringLiteral("provisional（暫時）");
    case int(AuthorizationStatus::ephemeral):
        return QStringLiteral("ephemeral（臨時）");
    default:
        return QStringLiteral("unknown(%1)").arg(rawStatus);
    }
}

QCoro::Task<NotificationService::AuthorizationStatus> NotificationService::authorizationStatus()
{
    const bool available = co_await m_center->isServiceAvailable();
    co_return available ? AuthorizationStatus::authorized : AuthorizationStatus::notDetermined;
}

QCoro::Task<bool> NotificationService::requestAuthorizationIfNeeded()
{
    const AuthorizationStatus status = co_await authorizationStatus();
    qCInfo(lcGeneral, "通知權限狀態：%s", qUtf8Printable(statusText(status)));
    switch (status) {
    case AuthorizationStatus::denied:
        qCCritical(lcGeneral, "通知權限已被使用者拒絕，需至系統設定 → 通知手動啟用");
        co_return false;
    case AuthorizationStatus::authorized:
    case AuthorizationStatus::provisional:
        co_return true;
    case AuthorizationStatus::notDetermined:
    case AuthorizationStatus::ephemeral:
        break;
    }
    // There is no permission dialog on this desktop: asking means reaching a notification server.
    try {
        co_await m_center->serverInformation();
        qCInfo(lcGeneral, "通知權限請求結果：%s", "同意");
        co_return true;
    } catch (const OrvexError& error) {
        qCCritical(lcGeneral, "通知權限請求失敗：%s", qUtf8Printable(error.userMessage()));
        co_return false;
    }
}

QString NotificationService::routeCompletedBody(const std::optional<QString>& routeName)
{
    if (!routeName || routeName->isEmpty())
        return QStringLiteral("路線模擬完成");
    return QStringLiteral("路線「") + *routeName + QStringLiteral("」模擬完成");
}

QString NotificationService::lapSubtitle(qint64 lap, bool travellingBack)
{
    return QStringLiteral("第 ") + QString::number(lap) + QLatin1Char(' ')
        + (travellingBack ? QStringLiteral("趟來回") : QStringLiteral("圈")) + QStringLiteral("完成");
}

QString NotificationService::lapBody(const std::optional<QString>& routeName, qint64 lap, bool travellingBack)
{
    if (!routeName || routeName->isEmpty())
        return lapSubtitle(lap, travellingBack);
    return QStringLiteral("路線「") + *routeName + QStringLiteral("」") + lapSubtitle(lap, travellingBack);
}

QString NotificationService::deviceDisconnectedBody(const QString& deviceName, const QString& reason)
{
    return QStringLiteral("「") + deviceName + QStringLiteral("」") + reason;
}

QCoro::Task<> NotificationService::notifyRouteCompleted(std::optional<QString> routeName)
{
    const QString body = routeCompletedBody(routeName);
    co_await post({}, body, "欲發送路線完成通知但權限未授權（狀態：%s），跳過",
                  QStringLiteral("已發送路線完成通知：") + body);
}

QCoro::Task<> NotificationService::notifyArrived()
{
    co_await post({}, QStringLiteral("已抵達目的地"), "欲發送單次行進完成通知但權限未授權（狀態：%s），跳過",
                  QStringLiteral("已發送單次行進完成通知"));
}

QCoro::Task<> NotificationService::notifyLapCompleted(std::optional<QString> routeName, qint64 lap, bool travellingBack)
{
    const QString body = lapBody(routeName, lap, travellingBack);
    co_await post(lapSubtitle(lap, travellingBack), body, "欲發送圈數完成通知但權限未授權（狀態：%s），跳過",
                  QStringLiteral("已發送 Repeat 圈數通知：") + body);
}

QCoro::Task<> NotificationService::notifyDeviceDisconnected(QString deviceName, QString reason)
{
    const QString body = deviceDisconnectedBody(deviceName, reason);
    co_await post(QStringLiteral("裝置連線中斷"), body, "欲發送裝置斷線通知但權限未授權（狀態：%s），跳過",
                  QStringLiteral("已發送裝置斷線通知：") + body);
}

QCoro::Task<> NotificationService::post(QString subtitle, QString body, const char* skipLine, QString sentLine)
{
    std::shared_ptr<DesktopNotifications> center = m_center;
    const AuthorizationStatus status = co_await authorizationStatus();
    if (status != AuthorizationStatus::authorized && status != AuthorizationStatus::provisional) {
        qCCritical(lcGeneral, skipLine, qUtf8Printable(statusText(status)));
        co_return;
    }
    // The freedesktop notice has a summary and a body only: the subtitle leads the body on its own line.
    const QString text = subtitle.isEmpty() ? body : subtitle + QLatin1Char('\n') + body;
    const QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                            {QStringLiteral("desktop-entry"), QStringLiteral("com.kestrand.Orvex")}};
    try {
        co_await center->notify(kTitle, kTitle, text, hints);
        qCInfo(lcGeneral, "%s", qUtf8Printable(sentLine));
    } catch (const OrvexError& error) {
        qCCritical(lcGeneral, "發送通知失敗：%s", qUtf8Printable(error.userMessage()));
    }
}

} // namespace orvex
