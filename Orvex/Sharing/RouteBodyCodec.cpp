#include "Orvex/Sharing/RouteBodyCodec.h"

#include "Orvex/Sharing/JsonText.h"

namespace orvex {

namespace {

using jsontext::Node;
using jsontext::Writer;

void putOptional(Writer& w, const char* key, const std::optional<QString>& value)
{
    if (value) {
        w.key(key);
        w.string(*value);
    }
}

void putCoordinate(Writer& w, const GeoCoordinateDto& c)
{
    w.beginObject();
    w.key("latitude");
    w.number(c.latitude, "latitude");
    w.key("longitude");
    w.number(c.longitude, "longitude");
    w.endObject();
}

template<class T>
void putRouteBody(Writer& w, const T& v)
{
    w.key("name");
    w.string(v.name);
    w.key("movementMode");
    w.string(v.movementMode);
    w.key("speed");
    w.number(v.speed, "speed");
    w.key("isLooping");
    w.boolean(v.isLooping);
    w.key("isReversed");
    w.boolean(v.isReversed);
    w.key("isReturnToStart");
    w.boolean(v.isReturnToStart);
    w.key("waypoints");
    w.beginArray();
    for (const WaypointDto& waypoint : v.waypoints) {
        w.beginObject();
        w.key("id");
        w.string(waypoint.id);
        w.key("coordinate");
        putCoordinate(w, waypoint.coordinate);
        putOptional(w, "name", waypoint.name);
        w.key("type");
        w.string(waypoint.type);
        w.endObject();
    }
    w.endArray();
    w.key("navigationSegments");
    w.beginArray();
    for (const NavigationSegmentDto& segment : v.navigationSegments) {
        w.beginObject();
        w.key("id");
        w.string(segment.id);
        w.key("fromWaypointId");
        w.string(segment.fromWaypointId);
        w.key("toWaypointId");
        w.string(segment.toWaypointId);
        w.key("coordinates");
        w.beginArray();
        for (const GeoCoordinateDto& c : segment.coordinates)
            putCoordinate(w, c);
        w.endArray();
        w.endObject();
    }
    w.endArray();
    w.key("title");
    w.string(v.title);
    w.key("description");
    w.string(v.description);
}

template<class T>
void putTagsAndVisibility(Writer& w, const T& v)
{
    w.key("tags");
    w.beginArray();
    for (const QString& tag : v.tags)
        w.string(tag);
    w.endArray();
    w.key("visibility");
    w.string(v.visibility);
}

qsizetype estimate(const QList<NavigationSegmentDto>& segments)
{
    qsizetype points = 0;
    for (const NavigationSegmentDto& segment : segments)
        points += segment.coordinates.size();
    return 4096 + points * 56;
}

GeoCoordinateDto coordinateFrom(const Node& node)
{
    const Node& object = jsontext::asObject(node, "coordinate");
    return {jsontext::requiredNumber(object, "latitude"), jsontext::requiredNumber(object, "longitude")};
}

template<class T>
void readRouteBody(const Node& o, T& v)
{
    v.name = jsontext::requiredString(o, "name");
    v.movementMode = jsontext::requiredString(o, "movementMode");
    v.speed = jsontext::requiredNumber(o, "speed");
    v.isLooping = jsontext::requiredBool(o, "isLooping");
    v.isReversed = jsontext::requiredBool(o, "isReversed");
    v.isReturnToStart = jsontext::requiredBool(o, "isReturnToStart");
    for (const Node& item : jsontext::requiredArray(o, "waypoints").items) {
        const Node& w = jsontext::asObject(item, "waypoint");
        v.waypoints.append(WaypointDto{jsontext::requiredString(w, "id"),
                                       coordinateFrom(jsontext::requiredObject(w, "coordinate")),
                                       jsontext::optionalString(w, "name"), jsontext::requiredString(w, "type")});
    }
    for (const Node& item : jsontext::requiredArray(o, "navigationSegments").items) {
        const Node& s = jsontext::asObject(item, "navigationSegment");
        NavigationSegmentDto segment{jsontext::requiredString(s, "id"), jsontext::requiredString(s, "fromWaypointId"),
                                     jsontext::requiredString(s, "toWaypointId"), {}};
        const Node& coordinates = jsontext::requiredArray(s, "coordinates");
        segment.coordinates.reserve(qsizetype(coordinates.items.size()));
        for (const Node& c : coordinates.items)
            segment.coordinates.append(coordinateFrom(c));
        v.navigationSegments.append(std::move(segment));
    }
    v.title = jsontext::requiredString(o, "title");
    v.description = jsontext::requiredString(o, "description");
}

Node root(const QByteArray& body, const char* record)
{
    Node node = jsontext::parse(body);
    jsontext::asObject(node, record);
    return node;
}

} // namespace

QByteArray routeBody(const CreateSharedRouteInput& input)
{
    Writer w;
    w.reserve(estimate(input.navigationSegments));
    w.beginObject();
    putOptional(w, "id", input.id);
    w.key("localId");
    w.string(input.localId);
    putRouteBody(w, input);
    putOptional(w, "categoryId", input.categoryId);
    putOptional(w, "subcategoryId", input.subcategoryId);
    w.key("coverImage");
    w.string(input.coverImage);
    putTagsAndVisibility(w, input);
    w.endObject();
    return w.take();
}

QByteArray routeBody(const UpdateSharedRouteInput& input)
{
    Writer w;
    w.reserve(estimate(input.navigationSegments));
    w.beginObject();
    putRouteBody(w, input);
    putOptional(w, "categoryId", input.categoryId);
    putOptional(w, "subcategoryId", input.subcategoryId);
    putOptional(w, "coverImage", input.coverImage);
    putTagsAndVisibility(w, input);
    w.endObject();
    return w.take();
}

CreateSharedRouteInput createSharedRouteInputFromBody(const QByteArray& body)
{
    const Node o = root(body, "CreateSharedRouteInput");
    CreateSharedRouteInput v;
    v.id = jsontext::optionalString(o, "id");
    v.localId = jsontext::requiredString(o, "localId");
    readRouteBody(o, v);
    v.categoryId = jsontext::optionalString(o, "categoryId");
    v.subcategoryId = jsontext::optionalString(o, "subcategoryId");
    v.coverImage = jsontext::requiredString(o, "coverImage");
    v.tags = jsontext::requiredStrings(o, "tags");
    v.visibility = jsontext::requiredString(o, "visibility");
    return v;
}

UpdateSharedRouteInput updateSharedRouteInputFromBody(const QByteArray& body)
{
    const Node o = root(body, "UpdateSharedRouteInput");
    UpdateSharedRouteInput v;
    readRouteBody(o, v);
    v.categoryId = jsontext::optionalString(o, "categoryId");
    v.subcategoryId = jsontext::optionalString(o, "subcategoryId");
    v.coverImage = jsontext::optionalString(o, "coverImage");
    v.tags = jsontext::requiredStrings(o, "tags");
    v.visibility = jsontext::requiredString(o, "visibility");
    return v;
}

SharedRouteDetailDto sharedRouteDetailDtoFromBody(const QByteArray& body)
{
    const Node o = root(body, "SharedRouteDetailDto");
    SharedRouteDetailDto v;
    v.id = jsontext::requiredString(o, "id");
    readRouteBody(o, v);
    v.coverImageUrl = jsontext::optionalString(o, "coverImageUrl");
    v.categoryId = jsontext::optionalString(o, "categoryId");
    v.subcategoryId = jsontext::optionalString(o, "subcategoryId");
    v.tags = jsontext::requiredStrings(o, "tags");
    v.visibility = jsontext::requiredString(o, "visibility");
    return v;
}

} // namespace orvex
