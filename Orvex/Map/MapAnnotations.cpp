#include "Orvex/Map/MapAnnotations.h"

#include "Orvex/Platform/SymbolIcons.h"

#include <QHash>
#include <QPainter>

namespace orvex {

namespace {

const QString kDot = QStringLiteral(" · ");

QString glyphFor(const std::optional<QString>& symbolName)
{
    return symbolName ? SymbolIcons::glyphName(*symbolName) : QString();
}

QImage dotImage(double side, QRectF circle, const QColor& fill, const QColor& stroke, double strokeWidth)
{
    // Drawn at twice the size so the dot stays crisp on high-density screens.
    constexpr qreal ratio = 2.0;
    QImage image(int(side * ratio), int(side * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stroke, strokeWidth));
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    return image;
}

MapPin marker(LocationCoordinate coordinate, const QColor& tint, const QString& title)
{
    MapPin pin;
    pin.coordinate = coordinate;
    pin.kind = MapPinKind::marker;
    pin.tint = tint;
    pin.title = title;
    pin.showsCallout = true;
    return pin;
}

MapPin dot(LocationCoordinate coordinate, const QImage& image, double zPriority)
{
    MapPin pin;
    pin.coordinate = coordinate;
    pin.kind = MapPinKind::image;
    pin.image = image;
    pin.zPriority = zPriority;
    return pin;
}

} // namespace

QString routeWaypointTitle(int index)
{
    return QStringLiteral("必經點") + QString::number(index + 1);
}

QString stopoverTitle(const QString& stopoverName)
{
    return QStringLiteral("停靠點_") + stopoverName;
}

std::optional<QString> cloudPOISubtitle(const QStringList& tags)
{
    if (tags.isEmpty())
        return std::nullopt;
    return tags.mid(0, 3).join(kDot);
}

QString cloudRouteSubtitle(int waypointCount, const QStringList& tags)
{
    QStringList parts{QStringLiteral("航點 ") + QString::number(waypointCount)};
    parts += tags.mid(0, 2);
    return parts.join(kDot);
}

QColor pointOfInterestTintColor(const std::optional<QString>& category)
{
    static const QHash<QString, QColor> tints = [] {
        QHash<QString, QColor> table;
        const auto group = [&table](const QColor& color, std::initializer_list<const char*> names) {
            for (const char* name : names) {
                const QString raw = QStringLiteral("MKPOICategory") + QLatin1String(name);
                if (!table.contains(raw))
                    table.insert(raw, color);
            }
        };
        group(MapColors::orange, {"Restaurant", "Cafe", "Bakery", "FoodMarket", "Stadium", "FitnessCenter"});
        group(MapColors::purple, {"Store", "Nightlife", "Winery", "Brewery"});
        group(MapColors::blue, {"GasStation", "EVCharger", "Parking", "CarRental"});
        group(MapColors::indigo, {"Hotel"});
        group(MapColors::red, {"Hospital", "Pharmacy", "Police", "FireStation"});
        group(MapColors::brown, {"School", "University", "Library"});
        group(MapColors::pink, {"Museum", "Theater", "MovieTheater", "AmusementPark", "Zoo", "Aquarium"});
        group(MapColors::green, {"Park", "NationalPark", "Beach", "Campground"});
        group(MapColors::teal, {"Airport", "PublicTransport", "Marina"});
        group(MapColors::grey, {"Bank", "ATM", "PostOffice", "Restroom"});
        return table;
    }();
    if (!category)
        return MapColors::red;
    return tints.value(*category, MapColors::red);
}

MapPin targetPin(LocationCoordinate coordinate, const QString& title, const std::optional<QString>& symbolName)
{
    MapPin pin = marker(coordinate, MapColors::red, title);
    pin.glyphIcon = glyphFor(symbolName.value_or(QStringLiteral("flag.fill")));
    pin.zPriority = 500;
    return pin;
}

MapPin poiPin(const MapItem& item, const std::optional<QString>& categoryName, const QString& symbolName)
{
    MapPin pin = marker(item.coordinate, pointOfInterestTintColor(item.pointOfInterestCategory),
                        item.name.value_or(QString()));
    pin.glyphIcon = SymbolIcons::glyphName(item.pointOfInterestCategory ? symbolName : QStringLiteral("mappin"));
    pin.subtitle = categoryName.value_or(QString());
    pin.zPriority = 500;
    return pin;
}

MapPin simulatedLocationPin(LocationCoordinate coordinate)
{
    static const QImage image = locationDotImage(MapColors::green);
    return dot(coordinate, image, 800);
}

MapPin pendingTeleportTargetPin(LocationCoordinate coordinate)
{
    static const QImage image = locationDotImage(MapColors::yellow);
    return dot(coordinate, image, 850);
}

MapPin routeWaypointPin(int index, LocationCoordinate coordinate, bool traveled, bool draggable)
{
    MapPin pin = marker(coordinate, traveled ? MapColors::grey : MapColors::orange, routeWaypointTitle(index));
    pin.glyphText = QString::number(index + 1);
    pin.draggable = draggable;
    pin.zPriority = 900;
    return pin;
}

MapPin stopoverPin(const QString& stopoverName, LocationCoordinate coordinate, bool traveled)
{
    MapPin pin = dot(coordinate, stopoverDotImage(traveled), 700);
    pin.title = stopoverTitle(stopoverName);
    pin.draggable = true;
    return pin;
}

MapPin cloudPOIPin(const QString& title, const std::optional<QString>& symbolName, const QStringList& tags,
                   LocationCoordinate coordinate)
{
    MapPin pin = marker(coordinate, MapColors::purple, title);
    QString glyph = glyphFor(symbolName);
    if (glyph.isEmpty())
        glyph = SymbolIcons::glyphName(QStringLiteral("cloud.fill"));
    pin.glyphIcon = glyph;
    pin.subtitle = cloudPOISubtitle(tags).value_or(QString());
    pin.zPriority = 300;
    return pin;
}

MapPin cloudRoutePin(const QString& title, int waypointCount, const QStringList& tags, LocationCoordinate coordinate)
{
    MapPin pin = marker(coordinate, MapColors::purple, title);
    pin.glyphIcon = SymbolIcons::glyphName(QStringLiteral("figure.walk"));
    pin.subtitle = cloudRouteSubtitle(waypointCount, tags);
    pin.zPriority = 300;
    return pin;
}

QImage locationDotImage(const QColor& fill)
{
    return dotImage(16, QRectF(2, 2, 12, 12), fill, Qt::white, 3);
}

const QImage& stopoverDotImage(bool traveled)
{
    static const QImage blue = dotImage(12, QRectF(1.5, 1.5, 9, 9), Qt::white, MapColors::blue, 3);
    static const QImage grey = dotImage(12, QRectF(1.5, 1.5, 9, 9), Qt::white, MapColors::grey, 3);
    return traveled ? grey : blue;
}

MapLineStyle navigationLineStyle()
{
    MapLineStyle style;
    style.color = MapColors::blue;
    style.width = 7;
    // Round ends and corners, as the system map draws a route: a stopover's leg out and back must end round at the
    // stop, not in a miter point standing twice the line's width past it.
    style.cap = Qt::RoundCap;
    style.join = Qt::RoundJoin;
    return style;
}

MapLineStyle traveledLineStyle()
{
    MapLineStyle style;
    style.color = QColor(128, 128, 128);
    style.opacity = 0.9;
    style.width = 7;
    style.cap = Qt::RoundCap;
    style.join = Qt::RoundJoin;
    return style;
}

std::optional<MapRect> traveledChangedArea(const QList<MapPoint>& oldPoints, const QList<MapPoint>& newPoints)
{
    if (oldPoints.isEmpty() && newPoints.isEmpty())
        return std::nullopt;
    if (oldPoints.isEmpty())
        return boundingMapRect(newPoints);
    if (newPoints.isEmpty())
        return boundingMapRect(oldPoints);
    const qsizetype shorter = std::min(oldPoints.size(), newPoints.size());
    qsizetype common = 0;
    // Exact comparison on purpose: a change in the last bits of a coordinate still moves the line's end.
    while (common < shorter && oldPoints[common] == newPoints[common])
        ++common;
    if (oldPoints.size() == newPoints.size() && common == oldPoints.size())
        return std::nullopt;
    // The last shared point is taken in so that the joint between the kept and the changed part is redrawn.
    const qsizetype from = common > 0 ? common - 1 : 0;
    const auto tailRect = [from](const QList<MapPoint>& points) {
        return from < points.size() ? boundingMapRect(points.mid(from)) : MapRect::null();
    };
    const MapRect area = mapRectUnion(tailRect(oldPoints), tailRect(newPoints));
    if (area.isNull())
        return std::nullopt;
    return area;
}

} // namespace orvex
