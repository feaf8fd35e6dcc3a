#include "Orvex/Sharing/RouteSnapshotRenderer.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/PoiCoverImagePicker.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

const QColor kBlue(0, 122, 255);
const QColor kOrange(255, 149, 0);

QList<Waypoint> drawnWaypoints(const Route& route)
{
    QList<Waypoint> drawn;
    for (const Waypoint& waypoint : route.waypoints)
        if (waypoint.type != WaypointType::returnToStartAnchor)
            drawn.append(waypoint);
    return drawn;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? u"unknown"_s : text;
    } catch (...) {
    }
    return u"unknown"_s;
}

void drawMarker(QPainter& painter, QPointF at, double radius, const QColor& color, const QString& label,
                double fontSize)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(at, radius + 2, radius + 2);
    painter.setBrush(color);
    painter.drawEllipse(at, radius, radius);
    QFont font;
    font.setPixelSize(int(std::lround(fontSize)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QSizeF textSize = QFontMetricsF(font).size(Qt::TextSingleLine, label);
    painter.drawText(QRectF(at.x() - textSize.width() / 2, at.y() - textSize.height() / 2, textSize.width(),
                            textSize.height()),
                     Qt::AlignCenter, label);
}

} // namespace

QString RouteSnapshotRenderer::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::snapshotFailed:
        return u"地圖截圖失敗：%1"_s.arg(m_text);
    case Kind::noWaypoints:
        return u"路線沒有可截圖的座標"_s;
    case Kind::encodeFailed:
        return u"截圖壓縮失敗"_s;
    }
    return {};
}

std::optional<CoordinateRegion> RouteSnapshotRenderer::frame(const Route& route)
{
    QList<CodableCoordinate> coordinates;
    for (const Waypoint& waypoint : drawnWaypoints(route))
        coordinates.append(waypoint.coordinate);
    for (const NavigationSegment& segment : route.navigationSegments)
        coordinates.append(segment.coordinates);
    // A coordinate that is not a number cannot be framed (a broken file must not become a broken snapshot).
    coordinates.removeIf([](const CodableCoordinate& c) {
        return !std::isfinite(c.latitude) || !std::isfinite(c.longitude);
    });
    if (coordinates.isEmpty())
        return std::nullopt;
    const CoordinateBounds bounds = boundsOf(coordinates);
    const double minLat = bounds.south, maxLat = bounds.north, minLon = bounds.west, maxLon = bounds.east;
    CoordinateRegion region;
    region.center = {(minLat + maxLat) / 2, (minLon + maxLon) / 2};
    region.span = {std::max((maxLat - minLat) * kMarginFactor, kMinimumSpan),
                   std::max((maxLon - minLon) * kMarginFactor, kMinimumSpan)};
    // Clamped to what the projection can show: the map has no picture beyond about 85 degrees of latitude.
    region.center.latitude = std::clamp(region.center.latitude, -kMaxLatitude, kMaxLatitude);
    region.span.latitudeDelta = std::min(region.span.latitudeDelta, 2 * kMaxLatitude);
    region.span.longitudeDelta = std::min(region.span.longitudeDelta, 360.0);
    return region;
}

QList<QList<CodableCoordinate>> RouteSnapshotRenderer::linePaths(const Route& route)
{
    const QList<Waypoint> drawn = drawnWaypoints(route);
    QList<QList<CodableCoordinate>> paths;
    if (drawn.size() < 2)
        return paths;
    // A route holds one segment per ordered pair; should it hold two, the first one is drawn.
    QHash<QPair<QString, QString>, const NavigationSegment*> segments;
    for (const NavigationSegment& segment : route.navigationSegments) {
        const QPair<QString, QString> key(segment.fromWaypointId, segment.toWaypointId);
        if (!segments.contains(key))
            segments.insert(key, &segment);
    }
    QList<std::pair<const Waypoint*, const Waypoint*>> pairs;
    for (qsizetype i = 0; i + 1 < drawn.size(); ++i)
        pairs.append(std::make_pair(&drawn[i], &drawn[i + 1]));
    if (route.isReturnToStart && drawn.first().id != drawn.last().id)
        pairs.append(std::make_pair(&drawn.last(), &drawn.first()));
    for (const auto& [from, to] : pairs) {
        const NavigationSegment* segment = segments.value({from->id, to->id});
        if (segment && segment->coordinates.size() >= 2)
            paths.append(segment->coordinates);
        else
            paths.append(QList<CodableCoordinate>{from->coordinate, to->coordinate});
    }
    return paths;
}

QList<std::pair<QString, bool>> RouteSnapshotRenderer::markerLabels(const Route& route)
{
    QList<std::pair<QString, bool>> labels;
    int regular = 0;
    int letter = 0;
    for (const Waypoint& waypoint : route.waypoints) {
        switch (waypoint.type) {
        case WaypointType::waypoint:
            ++regular;
            letter = 0;
            labels.append(std::make_pair(QString::number(regular), false));
            break;
        case WaypointType::stopover:
            labels.append(std::make_pair(QString::number(std::max(regular, 1)) + QChar(u'A' + letter % 26), true));
            ++letter;
            break;
        case WaypointType::returnToStartAnchor:
            break;
        }
    }
    return labels;
}

QImage RouteSnapshotRenderer::compose(const MapSnapshot& snapshot, const Route& route, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter;
    if (!painter.begin(&image))
        return snapshot.image;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRectF(0, 0, size.width(), size.height()), snapshot.image);
    auto point = [&](const CodableCoordinate& c) {
        return snapshot.pointForCoordinate(LocationCoordinate{c.latitude, c.longitude});
    };

    const QList<QList<CodableCoordinate>> paths = linePaths(route);
    // A soft white halo under the line stands in for a shadow, so the line reads on any map colour.
    const QPen halo(QColor(255, 255, 255, int(0.6 * 255 * 0.5)), 4.0 + 4.0, Qt::SolidLine, Qt::RoundCap,
                    Qt::RoundJoin);
    QColor lineColor = kBlue;
    lineColor.setAlphaF(0.85f);
    const QPen line(lineColor, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    for (const QPen& pen : {halo, line}) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (const QList<CodableCoordinate>& coordinates : paths) {
            QPainterPath path(point(coordinates.first()));
            for (qsizetype i = 1; i < coordinates.size(); ++i)
                path.lineTo(point(coordinates[i]));
            painter.drawPath(path);
        }
    }

    const QList<std::pair<QString, bool>> labels = markerLabels(route);
    qsizetype next = 0;
    for (const Waypoint& waypoint : route.waypoints) {
        if (waypoint.type == WaypointType::returnToStartAnchor)
            continue;
        const auto& [label, stopover] = labels[next++];
        drawMarker(painter, point(waypoint.coordinate), stopover ? 14 : 16, stopover ? kOrange : kBlue, label,
                   stopover ? 11 : 13);
    }
    painter.end();
    return image;
}

QCoro::Task<RouteSnapshotRenderer::Result> RouteSnapshotRenderer::render(Route route, QSize size,
                                                                         Snapshotter snapshotter)
{
    const std::optional<CoordinateRegion> region = frame(route);
    if (!region)
        throw Error(Error::Kind::noWaypoints);
    MapSnapshotOptions options;
    options.region = *region;
    options.size = size;
    options.mapType = MapType::standard;
    MapSnapshot snapshot;
    std::exception_ptr failure;
    try {
        auto taking = snapshotter(options);
        snapshot = co_await std::move(taking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw Error(Error::Kind::snapshotFailed, describe(failure));
    if (snapshot.image.isNull())
        throw Error(Error::Kind::snapshotFailed, u"unknown"_s);

    // Drawing and encoding a 1024 x 640 picture takes long enough to be kept off the GUI thread.
    auto finish = [snapshot, route, size]() -> Result {
        const QImage finished = compose(snapshot, route, size);
        QByteArray bytes;
        try {
            bytes = PoiCoverImagePicker::encode(finished, kJpegQualities, int(std::size(kJpegQualities)),
                                                kLastJpegQuality,
                                                "RouteSnapshotRenderer 壓縮後仍超過 2 MB；強制回傳最後一次 jpeg 結果");
        } catch (const PoiCoverImagePicker::Error&) {
            throw Error(Error::Kind::encodeFailed);
        }
        return Result{QString::fromLatin1(bytes.toBase64()), finished};
    };
    co_return co_await runInBackground(std::move(finish));
}

RouteSnapshotRenderer::Snapshotter RouteSnapshotRenderer::tileSnapshotter(TileStore& tiles, double timeoutSeconds)
{
    QPointer<TileStore> store(&tiles);
    return [store, timeoutSeconds](MapSnapshotOptions options) -> QCoro::Task<MapSnapshot> {
        if (!store)
            throw OrvexError(u"地圖圖磚來源已關閉"_s);
        MapSnapshotter snapshotter(*store, std::move(options));
        co_return co_await snapshotter.start(timeoutSeconds);
    };
}

} // namespace orvex
