#include "Orvex/Marketplace/RouteImportCoordinator.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/MarketplaceLinkImport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Simulation/MovementEngine.h"

using namespace Qt::StringLiterals;

namespace orvex {

MovementMode movementModeFromServer(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == u"car"_s)
        return MovementMode::car;
    if (lower == u"direct"_s)
        return MovementMode::direct;
    return MovementMode::walk;
}

QString uniqueImportedName(const QString& title, const QSet<QString>& taken)
{
    if (!taken.contains(title))
        return title;
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = title + u" ("_s + QString::number(n) + u")"_s;
        if (!taken.contains(candidate))
            return candidate;
    }
    return title + u" (1000)"_s;
}

QString shortMarketplaceId(const QString& id)
{
    return id.right(6);
}

RouteImportCoordinator::RouteImportCoordinator(MarketplaceImportServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.notifications)
        m_services.notifications = &NotificationCenter::defaultCenter();
}

QString RouteImportCoordinator::uniqueRouteName(const QString& title) const
{
    QSet<QString> names;
    for (const Route& route : m_services.storage->routes())
        names.insert(route.name);
    return uniqueImportedName(title, names);
}

Route importedRoute(const MarketplaceRouteDetailDto& detail)
{
    Route route;
    route.id = generateULID();
    route.waypoints.reserve(detail.waypoints.size());
    for (const MarketplaceWaypointDto& point : detail.waypoints)
        route.waypoints.append({point.id, CodableCoordinate{point.latitude, point.longitude}, point.name.value_or(QString()),
                                waypointTypeFromRaw(point.type).value_or(WaypointType::waypoint)});
    route.navigationSegments.reserve(detail.navigationSegments.size());
    for (const MarketplaceRouteSegmentDto& segment : detail.navigationSegments) {
        NavigationSegment converted{segment.id, segment.fromWaypointId, segment.toWaypointId, {}};
        converted.coordinates.reserve(segment.coordinates.size());
        for (const MarketplaceFlatCoordDto& point : segment.coordinates)
            converted.coordinates.append(CodableCoordinate{point.latitude, point.longitude});
        route.navigationSegments.append(std::move(converted));
    }
    route.movementMode = movementModeFromServer(detail.movementMode);
    route.totalDistanceMeters = MovementEngine(route.waypoints, route.navigationSegments).length();
    route.name = detail.title;
    route.speed = detail.speed;
    route.isLooping = detail.isLooping;
    route.isReversed = detail.isReversed;
    route.isReturnToStart = detail.isReturnToStart;
    route.createdAt = route.updatedAt = QDateTime::currentDateTimeUtc();
    route.isShared = false;
    route.cloudId = detail.id;
    route.isTransient = false;
    return route;
}

QCoro::Task<Route> RouteImportCoordinator::saveImportedRoute(MarketplaceRouteDetailDto detail, bool alreadyInstalled)
{
    QPointer<RouteImportCoordinator> self(this);
    Route route = importedRoute(detail);
    route.name = uniqueRouteName(detail.title);

    QList<Route> routes = m_services.storage->routes();
    routes.append(route);
    m_services.storage->setRoutes(std::move(routes));
    const bool written = co_await m_services.storage->saveRoutes();
    if (!self)
        throw CancelledError();
    if (!written) {
        // What is not on disk must not look imported. Only this route goes: the user may have changed others while
        // the file was being written.
        QList<Route> after = m_services.storage->routes();
        after.removeIf([&](const Route& r) { return r.id == route.id; });
        m_services.storage->setRoutes(std::move(after));
        qCCritical(lcURLScheme, "寫入本地路線失敗：name=%s", qUtf8Printable(route.name));
        throw MarketplaceSaveError(u"無法儲存路線。\n本機路線檔案寫入失敗。\n請確認磁碟空間與權限後再試。"_s);
    }
    qCInfo(lcURLScheme, "已寫入本地路線：name=%s", qUtf8Printable(route.name));
    qCDebug(lcURLScheme, "cloudId=%s alreadyInstalled=%d", qUtf8Printable(shortMarketplaceId(detail.id)),
            int(alreadyInstalled));
    co_return route;
}

void RouteImportCoordinator::announce(const Route& route)
{
    m_services.notifications->post(AppNotification::importedRouteDidSave, {{u"routeId"_s, route.id}});
    if (m_services.logStore)
        m_services.logStore->append(LogEntry::make(LogLevel::info, {{u"路線 "_s, LogSegmentRole::plain},
                                                                    {u"「"_s + route.name + u"」"_s, LogSegmentRole::name},
                                                                    {u" 已從市集下載"_s, LogSegmentRole::plain}}));
}

QCoro::Task<Route> RouteImportCoordinator::install(QString normalized)
{
    QPointer<RouteImportCoordinator> self(this);
    if (m_services.logStore)
        m_services.logStore->log(LogLevel::info, u"從 Orvex 雲端下載路線中…"_s);
    auto installing = m_services.installService->installRoute(normalized);
    const MarketplaceInstallRouteResponse reply = co_await std::move(installing);
    if (!self)
        throw CancelledError();
    Route route = co_await saveImportedRoute(reply.route, reply.alreadyInstalled.value_or(false));
    if (!self)
        throw CancelledError();
    announce(route);
    co_return route;
}

QCoro::Task<Route> RouteImportCoordinator::installFromDetail(QString id)
{
    co_return co_await install(normalizeMarketplaceId(id, MarketplaceItemKind::route));
}

QCoro::Task<> RouteImportCoordinator::importRoute(QString id)
{
    const QString normalized = normalizeMarketplaceId(id, MarketplaceItemKind::route);
    MarketplaceLinkImportTexts texts{
        u"開始下載路線 %1"_s,
        u"路線 %1 已在下載中，忽略重複的連結"_s,
        {MarketplaceAlert::Style::warning, u"請先登入後再下載路線"_s,
         u"下載市集路線需要先登入帳號。\n您可以按視窗左上角工具列上的帳號按鈕（人像圖示）登入或註冊，再重新點擊連結。"_s, {u"知道了"_s}},
        u"下載路線"_s,
        {MarketplaceAlert::Style::informational, u"要下載這條路線嗎？"_s,
         u"從 Orvex 市集下載路線到本機。\n路線編號：…"_s + shortMarketplaceId(normalized) +
             u"\n下載後會出現在右側「路線」列表，並自動選取。"_s,
         {u"下載"_s, u"取消"_s}},
        u"下載路線失敗"_s};
    QPointer<RouteImportCoordinator> self(this);
    auto installing = [self, normalized]() -> QCoro::Task<> {
        if (!self)
            throw CancelledError();
        auto task = self->install(normalized);
        co_await std::move(task);
    };
    auto flow = runMarketplaceLinkImport(this, m_services, m_running, normalized, std::move(texts), installing);
    co_await std::move(flow);
}

} // namespace orvex
