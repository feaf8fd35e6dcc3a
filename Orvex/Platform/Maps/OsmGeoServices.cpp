#include "Orvex/Platform/Maps/OsmGeoServices.h"

#include "Orvex/Platform/Maps/PointOfInterestCategories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

#include <cmath>

namespace orvex {

namespace {

[[noreturn]] void malformed(const char* what)
{
    throw GeoServiceError(GeoServiceError::Kind::malformed, QString::fromLatin1(what));
}

QJsonObject parseObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        malformed("not a JSON object");
    return doc.object();
}

bool isCoordinate(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90 && std::abs(longitude) <= 180;
}

// [lon, lat] as GeoJSON writes it.
std::optional<LocationCoordinate> lonLat(const QJsonValue& value)
{
    const QJsonArray pair = value.toArray();
    if (pair.size() < 2 || !pair[0].isDouble() || !pair[1].isDouble())
        return std::nullopt;
    const LocationCoordinate c{pair[1].toDouble(), pair[0].toDouble()};
    if (!isCoordinate(c.latitude, c.longitude))
        return std::nullopt;
    return c;
}

QString number(double value)
{
    // QString::number ignores the user's locale: always a decimal point.
    return QString::number(value, 'f', 7);
}

std::optional<QString> nonEmpty(const QJsonValue& v)
{
    const QString s = v.toString().trimmed();
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

} // namespace

// ---- OSRM

QCoro::Task<QList<LocationCoordinate>> OsrmDirectionsService::calculateRoute(DirectionsRequest request, double timeoutSeconds)
{
    if (!isCoordinate(request.source.latitude, request.source.longitude)
        || !isCoordinate(request.destination.latitude, request.destination.longitude))
        throw GeoServiceError(GeoServiceError::Kind::noResult, QStringLiteral("coordinate out of range"));
    const QString profile = request.transportType == TransportType::walking ? QStringLiteral("foot") : QStringLiteral("driving");
    QUrl url = serviceURL(m_http.settings().directionsURL,
                          QStringLiteral("/route/v1/%1/%2,%3;%4,%5")
                              .arg(profile, number(request.source.longitude), number(request.source.latitude),
                                   number(request.destination.longitude), number(request.destination.latitude)));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("overview"), QStringLiteral("full"));
    query.addQueryItem(QStringLiteral("geometries"), QStringLiteral("geojson"));
    query.addQueryItem(QStringLiteral("alternatives"), QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("steps"), QStringLiteral("false"));
    url.setQuery(query);

    const QByteArray body = co_await m_http.get(url, timeoutSeconds, kMaxReplyBytes);
    co_return readReply(body);
}

QList<LocationCoordinate> OsrmDirectionsService::readReply(const QByteArray& body)
{
    const QJsonObject root = parseObject(body);
    const QString code = root.value(QStringLiteral("code")).toString();
    if (code != QLatin1String("Ok")) {
        if (code.isEmpty())
            malformed("no code");
        throw GeoServiceError(GeoServiceError::Kind::noResult, code);
    }
    const QJsonArray routes = root.value(QStringLiteral("routes")).toArray();
    if (routes.isEmpty())
        throw GeoServiceError(GeoServiceError::Kind::noResult);
    const QJsonObject geometry = routes.first().toObject().value(QStringLiteral("geometry")).toObject();
    const QJsonArray coordinates = geometry.value(QStringLiteral("coordinates")).toArray();
    QList<LocationCoordinate> points;
    points.reserve(coordinates.size());
    for (const QJsonValue& v : coordinates) {
        auto c = lonLat(v);
        if (!c)
            malformed("route coordinate");
        points.append(*c);
    }
    if (points.isEmpty())
        throw GeoServiceError(GeoServiceError::Kind::noResult);
    return points;
}

// ---- Photon

QList<SearchCompletion> PhotonPlaceSearchService::readReply(const QByteArray& body)
{
    const QJsonObject root = parseObject(body);
    if (!root.value(QStringLiteral("features")).isArray())
        malformed("no features");
    QList<SearchCompletion> out;
    for (const QJsonValue& v : root.value(QStringLiteral("features")).toArray()) {
        const QJsonObject feature = v.toObject();
        auto c = lonLat(feature.value(QStringLiteral("geometry")).toObject().value(QStringLiteral("coordinates")));
        if (!c)
            continue;   // one bad feature does not spoil the others
        const QJsonObject p = feature.value(QStringLiteral("properties")).toObject();
        std::optional<QString> name = nonEmpty(p.value(QStringLiteral("name")));
        const auto street = nonEmpty(p.value(QStringLiteral("street")));
        const auto house = nonEmpty(p.value(QStringLiteral("housenumber")));
        if (!name && street)
            name = house ? *street + QLatin1Char(' ') + *house : *street;
        if (!name)
            continue;
        QStringList where;
        for (const char* key : {"district", "city", "state", "country"})
            if (auto part = nonEmpty(p.value(QLatin1String(key))); part && !where.contains(*part) && *part != *name)
                where.append(*part);
        MapItem item{name, *c,
                     pointOfInterestCategoryForTag(p.value(QStringLiteral("osm_key")).toString(), p.value(QStringLiteral("osm_value")).toString())};
        out.append(SearchCompletion{*name, where.join(QStringLiteral(", ")), item});
    }
    return out;
}

QCoro::Task<QList<SearchCompletion>> PhotonPlaceSearchService::completions(QString fragment, double timeoutSeconds)
{
    const QString text = fragment.trimmed();
    if (text.isEmpty())
        co_return QList<SearchCompletion>{};
    QUrl url = serviceURL(m_http.settings().completionURL, QStringLiteral("/api/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(text)));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kLimit));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    const QByteArray body = co_await m_http.get(url, timeoutSeconds, kMaxReplyBytes);
    co_return readReply(body);
}

QCoro::Task<QList<MapItem>> PhotonPlaceSearchService::search(SearchCompletion completion, double timeoutSeconds)
{
    if (completion.item)
        co_return QList<MapItem>{*completion.item};
    const QString text = (completion.title + QLatin1Char(' ') + completion.subtitle).trimmed();
    QList<MapItem> items;
    for (const SearchCompletion& c : co_await completions(text, timeoutSeconds))
        if (c.item)
            items.append(*c.item);
    co_return items;
}

// ---- Nominatim

QCoro::Task<QList<Placemark>> NominatimReverseGeocoder::reverseGeocode(LocationCoordinate coordinate, double timeoutSeconds)
{
    if (!isCoordinate(coordinate.latitude, coordinate.longitude))
        co_return QList<Placemark>{};
    if (m_http.settings().offline)
        throw GeoServiceError(GeoServiceError::Kind::offline);
    // Take the next free one-second slot before waiting, so requests made together leave in order.
    const double now = m_clock.now();
    const double slot = std::max(now, m_nextSlot);
    m_nextSlot = slot + kMinInterval;
    if (slot > now)
        co_await m_clock.sleep(slot - now);

    QUrl url = serviceURL(m_http.settings().geocoderURL, QStringLiteral("/reverse"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("jsonv2"));
    query.addQueryItem(QStringLiteral("lat"), number(coordinate.latitude));
    query.addQueryItem(QStringLiteral("lon"), number(coordinate.longitude));
    query.addQueryItem(QStringLiteral("zoom"), QStringLiteral("18"));
    query.addQueryItem(QStringLiteral("addressdetails"), QStringLiteral("1"));
    url.setQuery(query);
    const QByteArray body = co_await m_http.get(url, timeoutSeconds, kMaxReplyBytes);
    co_return readReply(body, coordinate);
}

QList<Placemark> NominatimReverseGeocoder::readReply(const QByteArray& body, LocationCoordinate asked)
{
    const QJsonObject root = parseObject(body);
    if (root.contains(QStringLiteral("error")))
        return QList<Placemark>{};   // "Unable to geocode": open sea, no country
    const QJsonObject address = root.value(QStringLiteral("address")).toObject();
    Placemark placemark;
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
    const QString code = address.value(QStringLiteral("country_code")).toString().toUpper();
    if (twoLetters.match(code).hasMatch())
        placemark.isoCountryCode = code;
    placemark.name = nonEmpty(root.value(QStringLiteral("name")));
    for (const char* key : {"city", "town", "village", "suburb"})
        if (!placemark.locality)
            placemark.locality = nonEmpty(address.value(QLatin1String(key)));
    placemark.country = nonEmpty(address.value(QStringLiteral("country")));
    bool latOk = false, lonOk = false;
    const double lat = root.value(QStringLiteral("lat")).toString().toDouble(&latOk);
    const double lon = root.value(QStringLiteral("lon")).toString().toDouble(&lonOk);
    placemark.coordinate = latOk && lonOk && isCoordinate(lat, lon) ? LocationCoordinate{lat, lon} : asked;
    return QList<Placemark>{placemark};
}

// ---- Overpass

QString OverpassPointOfInterestSearch::queryFor(const PointsOfInterestRequest& request, int serverTimeoutSeconds)
{
    if (!isCoordinate(request.center.latitude, request.center.longitude) || !std::isfinite(request.radiusMeters))
        return {};
    QList<OsmTag> tags;
    QSet<QString> wanted;
    if (request.categories)
        for (const QString& raw : *request.categories)
            wanted.insert(raw);
    for (const auto& row : pointOfInterestCategoryTags())
        if (!request.categories || wanted.contains(QLatin1String(row.rawValue)))
            tags += row.tags;
    if (tags.isEmpty())
        return {};
    const double radius = std::clamp(request.radiusMeters, 1.0, 50000.0);
    const QString around = QStringLiteral("(around:%1,%2,%3)").arg(QString::number(radius, 'f', 1), number(request.center.latitude),
                                                                   number(request.center.longitude));
    QString query = QStringLiteral("[out:json][timeout:%1];(").arg(serverTimeoutSeconds);
    for (const OsmTag& tag : tags)
        query += QStringLiteral("nwr[\"%1\"=\"%2\"][\"name\"]%3;").arg(QLatin1String(tag.key), QLatin1String(tag.value), around);
    query += QStringLiteral(");out center %1;").arg(kMaxResults);
    return query;
}

QCoro::Task<QList<MapItem>> OverpassPointOfInterestSearch::search(PointsOfInterestRequest request, double timeoutSeconds)
{
    const QString query = queryFor(request, std::max(1, int(std::ceil(timeoutSeconds))));
    if (query.isEmpty())
        co_return QList<MapItem>{};
    const QByteArray form = "data=" + QUrl::toPercentEncoding(query);
    const QByteArray body = co_await m_http.postForm(serviceURL(m_http.settings().overpassURL, QString()), form, timeoutSeconds, kMaxReplyBytes);
    co_return readReply(body);
}

QList<MapItem> OverpassPointOfInterestSearch::readReply(const QByteArray& body)
{
    const QJsonObject root = parseObject(body);
    if (!root.value(QStringLiteral("elements")).isArray())
        malformed("no elements");
    QList<MapItem> items;
    for (const QJsonValue& v : root.value(QStringLiteral("elements")).toArray()) {
        const QJsonObject element = v.toObject();
        const QJsonObject where = element.contains(QStringLiteral("center")) ? element.value(QStringLiteral("center")).toObject() : element;
        const QJsonValue lat = where.value(QStringLiteral("lat")), lon = where.value(QStringLiteral("lon"));
        if (!lat.isDouble() || !lon.isDouble() || !isCoordinate(lat.toDouble(), lon.toDouble()))
            continue;
        const QJsonObject tags = element.value(QStringLiteral("tags")).toObject();
        MapItem item;
        item.coordinate = {lat.toDouble(), lon.toDouble()};
        item.name = nonEmpty(tags.value(QStringLiteral("name:zh-Hant")));
        if (!item.name)
            item.name = nonEmpty(tags.value(QStringLiteral("name")));
        for (auto it = tags.constBegin(); it != tags.constEnd() && !item.pointOfInterestCategory; ++it)
            item.pointOfInterestCategory = pointOfInterestCategoryForTag(it.key(), it.value().toString());
        items.append(item);
    }
    return items;
}

} // namespace orvex
