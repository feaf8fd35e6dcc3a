// Generated fixtures and the heap probe for the local-data benchmarks.
#include "bench/Data/DataBenchSupport.h"

#include <QDateTime>
#include <QFile>

#include <malloc.h>

namespace orvex::bench {

namespace {

long statusKilobytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QDateTime baseDate()
{
    return QDateTime(QDate(2025, 1, 1), QTime(8, 0, 0, 123), Qt::UTC);
}

} // namespace

QList<LocationBookmark> makeBookmarks(int count)
{
    QList<LocationBookmark> bookmarks;
    bookmarks.reserve(count);
    for (int i = 0; i < count; ++i) {
        LocationBookmark bookmark;
        bookmark.id = QStringLiteral("01JABCDEFGHJKMNPQRS%1").arg(i, 7, 10, QLatin1Char('0'));
        bookmark.title = QStringLiteral("地點 %1").arg(i);
        bookmark.coordinate = {25.0 + i * 1e-5, 121.5 + i * 1e-5};
        bookmark.symbolName = QStringLiteral("mappin");
        bookmark.countryCode = QStringLiteral("TW");
        bookmark.description = QStringLiteral("備註 %1").arg(i);
        bookmark.isFavorite = i % 3 == 0;
        bookmark.createdAt = baseDate().addSecs(i);
        bookmark.updatedAt = baseDate().addSecs(i + 60);
        bookmarks.append(std::move(bookmark));
    }
    return bookmarks;
}

QList<Route> makeRoutes(int routeCount, int coordinatesPerRoute)
{
    constexpr int segmentsPerRoute = 10;
    QList<Route> routes;
    routes.reserve(routeCount);
    for (int r = 0; r < routeCount; ++r) {
        Route route;
        route.id = QStringLiteral("01JROUTE0000000000000%1").arg(r, 5, 10, QLatin1Char('0'));
        route.name = QStringLiteral("路線 %1").arg(r);
        for (int w = 0; w <= segmentsPerRoute; ++w)
            route.waypoints.append(Waypoint{route.id + QString::number(w), {25.0 + w * 0.01, 121.5 + w * 0.01},
                                            QStringLiteral("點 %1").arg(w), WaypointType::waypoint});
        route.movementMode = MovementMode::car;
        route.speed = 42.5;
        route.createdAt = baseDate();
        route.updatedAt = baseDate().addSecs(r);
        const int perSegment = coordinatesPerRoute / segmentsPerRoute;
        for (int s = 0; s < segmentsPerRoute; ++s) {
            NavigationSegment segment;
            segment.id = route.id + QStringLiteral("S") + QString::number(s);
            segment.fromWaypointId = route.waypoints[s].id;
            segment.toWaypointId = route.waypoints[s + 1].id;
            segment.coordinates.reserve(perSegment);
            for (int c = 0; c < perSegment; ++c)
                segment.coordinates.append({25.0 + s * 0.01 + c * 1.234567e-6, 121.5 + s * 0.01 + c * 2.345678e-6});
            route.navigationSegments.append(std::move(segment));
        }
        route.totalDistanceMeters = 12345.678;
        routes.append(std::move(route));
    }
    return routes;
}

Route makeGPXRoute(int waypointCount)
{
    Route route;
    route.id = QStringLiteral("01JGPX00000000000000000000");
    route.name = QStringLiteral("長程路線 & <測試>");
    route.movementMode = MovementMode::walk;
    route.speed = 5;
    route.createdAt = route.updatedAt = baseDate();
    route.waypoints.reserve(waypointCount);
    for (int i = 0; i < waypointCount; ++i)
        route.waypoints.append(Waypoint{QString(), {25.0 + i * 1e-5, 121.5 + i * 1e-5}, QStringLiteral("點 %1").arg(i),
                                        i % 5 == 0 ? WaypointType::waypoint : WaypointType::stopover});
    return route;
}

PeakMemoryProbe::PeakMemoryProbe()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly) && clear.write("5") == 1)
        m_baselineKilobytes = statusKilobytes("VmRSS:");
}

double PeakMemoryProbe::peakMegabytes() const
{
    if (m_baselineKilobytes < 0)
        return -1;
    return double(statusKilobytes("VmHWM:") - m_baselineKilobytes) / 1024.0;
}

} // namespace orvex::bench
