// The route the simulation plays: waypoints in travel order, the road geometry between consecutive
// waypoints, and the route's movement mode, speed and stored playback settings.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Data/MovementMode.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvex {

enum class WaypointType {
    waypoint,             // a point the user placed: the route's primary points
    stopover,             // a point the map inserts between two waypoints to reshape the road
    returnToStartAnchor,  // the anchor of a route that returns to its start
};

QString toRaw(WaypointType type);                             // "waypoint", "stopover", "returnToStartAnchor"
std::optional<WaypointType> waypointTypeFromRaw(QStringView raw);

struct Waypoint {
    QString id;
    CodableCoordinate coordinate;
    QString name;
    WaypointType type = WaypointType::waypoint;

    bool operator==(const Waypoint&) const = default;
};

// Road geometry between two consecutive waypoints of the same route, in travel order.
struct NavigationSegment {
    QString id;
    QString fromWaypointId;
    QString toWaypointId;
    QList<CodableCoordinate> coordinates;
    // The straight line laid while the leg's road had not come (the route saved or the app quit first, the
    // directions service timed out or failed): the road is asked for again when the route is next shown, opened or
    // played. Stored only when set, under a key older builds skip.
    bool awaitsRoad = false;

    bool operator==(const NavigationSegment&) const = default;
};

struct Route {
    QString id;
    QString name;
    QList<Waypoint> waypoints;                 // every type, in travel order
    MovementMode movementMode = MovementMode::walk;
    double speed = 0;                          // km/h
    bool isLooping = false;
    bool isReversed = false;
    bool isReturnToStart = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<NavigationSegment> navigationSegments;  // a pair without a segment is travelled in a straight line
    double totalDistanceMeters = 0;
    bool isShared = false;
    std::optional<QString> cloudId;
    bool isTransient = false;                  // a draft of the map; never written to any file

    // A transient copy of a stored route compares unequal, as does any change of updatedAt.
    bool operator==(const Route&) const = default;

    // The waypoints of type `waypoint`, in order: stopovers and the return anchor are left out.
    QList<Waypoint> primaryWaypoints() const;
};

// The ids of `points`, in their order.
QStringList waypointIds(const QList<Waypoint>& points);
// Segments of older files, which stored only the geometry: one path per consecutive waypoint pair, by index.
QList<NavigationSegment> segmentsBetweenWaypoints(QList<QList<CodableCoordinate>> paths, const QList<Waypoint>& waypoints);
// Has every leg name its ends with the very strings of `waypoints`' ids (the text is unchanged). Read from a file,
// each leg holds copies of its own; sharing them keeps one copy of each id, and a pass over a recorded drive's legs
// then knows most ends without reading their text. A leg naming no point is left as it is.
void shareWaypointIds(QList<NavigationSegment>& segments, const QList<Waypoint>& waypoints);
// A point read with the id of a point before it (a hand-edited or merged file) gets an id of its own: an edit that
// finds points by id would otherwise take one for the other. Each leg of a repeated id keeps the points its line
// starts and ends at (where those points are at one place, the one its other end joins); a leg nothing places is
// dropped, counted in `legsDropped`, and its pair asked for again like any missing leg. How many points got a new id.
qsizetype giveRepeatedIdsTheirOwn(QList<Waypoint>& waypoints, QList<NavigationSegment>& segments,
                                  qsizetype* legsDropped = nullptr);
// The log line for legs a reader dropped because nothing told which points they join (`where`: the route or file).
QString droppedLegsMessage(const QString& where, qsizetype count);

// JSON forms of the stored records. Encoders throw JSONEncodingError for a non-finite number or an invalid
// date; decoders throw JSONDecodingError and convert 36-character UUID identifiers on the way in.
QJsonObject toJson(const Waypoint& waypoint);
Waypoint waypointFromJson(const QJsonValue& value);
QJsonObject toJson(const NavigationSegment& segment);
NavigationSegment navigationSegmentFromJson(const QJsonValue& value);
QJsonObject toJson(const Route& route);
Route routeFromJson(const QJsonValue& value);

} // namespace orvex

Q_DECLARE_METATYPE(orvex::Waypoint)
Q_DECLARE_METATYPE(orvex::NavigationSegment)
Q_DECLARE_METATYPE(orvex::Route)
