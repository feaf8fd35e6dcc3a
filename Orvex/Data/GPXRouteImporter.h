// Reads a GPX 1.1 document with a route (one exported by the app or any other) into a new route; the
// app's simulation extension supplies the playback settings when present.
#pragma once

#include "Orvex/Data/GPXImportError.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Platform/DataFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QIODevice;
class QXmlStreamAttributes;

namespace orvex {

class GPXRouteImporter {
public:
    // Elements nested deeper than this make the file invalid. Real files stay under ten levels; the margin is for
    // extensions that nest their own data.
    static constexpr int kMaxElementDepth = 32;

    // A new route with new identifiers, the current time as its dates and no road geometry; throws
    // GPXImportError. External entities are never resolved.
    static Route importRoute(const QByteArray& data);
    // The same, telling `progress` now and then how much of the text has been read (0 to 1); when it returns
    // false the import stops with CancelledError. Safe to run on a worker thread.
    static Route importRoute(const QByteArray& data, const std::function<bool(double)>& progress);
    // The same, read from an open device a few kilobytes at a time: what the import holds is its points, however
    // large the file.
    static Route importRoute(QIODevice& device, const std::function<bool(double)>& progress);

    // The route a file makes is kept in the library, which the app reads back up to kLibraryFileSizeLimit: each
    // point takes at least storedPointBytes there (its waypoint and its leg), so a file of more points than
    // maxPoints is refused as too large while it is read, before it fills the memory. Fewer points are no promise:
    // the import counts the route's true size beside the routes already stored before it adds it.
    static constexpr qsizetype storedPointBytes = 256;
    static constexpr qsizetype maxPoints = kLibraryFileSizeLimit / storedPointBytes;

    // The numbers of a GPX file: the whole text in the C locale, finite; leading or trailing white space
    // does not convert.
    static std::optional<double> parseNumber(QStringView text);

private:
    GPXRouteImporter() = default;

    void didStartElement(QStringView localName, bool inExtension, const QXmlStreamAttributes& attributes);
    void foundCharacters(QStringView text);
    void didEndElement(bool inExtension);
    void applyExtension(const QString& localName, QStringView text);
    void applyStructure(const QString& localName, QStringView text);
    QString parentName() const;
    Route makeRoute();

    QStringList pathStack;   // local names of the open elements, outermost first
    QString charBuffer;      // character data since the last element boundary
    std::optional<QString> routeName;
    bool sawRoute = false;   // an <rte> element, even one whose points all failed
    MovementMode movementMode = MovementMode::walk;
    std::optional<double> speed;
    bool isLooping = false;
    bool isReversed = false;
    bool isReturnToStart = false;
    double totalDistance = 0;
    // The route's waypoints as they are read, in blocks of kWaypointBlock, without identifiers until the file has
    // been read whole. A list grown point by point would hold up to twice a recorded drive's points, and copying it
    // into the route once more; the blocks are moved into a list of the exact size and let go one by one.
    static constexpr qsizetype kWaypointBlock = 4096;
    QList<QList<Waypoint>> waypointBlocks;
    qsizetype waypointCount = 0;
    std::optional<Waypoint> currentWaypoint;
};

} // namespace orvex
