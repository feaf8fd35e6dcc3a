// A recorded drive's edits look for a leg only near its points once the legs are known to be in their points'
// order. The same edits made on the same route with its legs shuffled (where every search reads every leg) must end
// with the same legs, and the ordered editor's legs must still join neighbouring points, in order, after each one.
#include "Orvex/Data/ULID.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/RecordingGeoServices.h"
#include "tests/support/TaskRunner.h"

#include <QHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace orvex;
using namespace orvex::test;

namespace {

// More points than the editor changes on the window's thread without copies made on a worker.
constexpr int kPoints = 20'060;
// Neighbours without a leg (a road still to come when the route was saved), by the position of their start: a run
// of them puts later legs well before their points.
QList<int> gaps()
{
    QList<int> gaps{100, 101, 5000, 12000, kPoints - 2};
    for (int i = 1000; i < 1030; ++i)
        gaps.append(i);
    return gaps;
}
const QList<int> kGaps = gaps();

CodableCoordinate placeOf(int i) { return {25.0 + i * 1e-5, 121.0 + i * 1e-5}; }

Route longRoute(const QStringList& ids, bool returnToStart, bool shuffled)
{
    Route route;
    route.movementMode = MovementMode::direct;
    route.isReturnToStart = returnToStart;
    for (int i = 0; i < kPoints; ++i)
        route.waypoints.append(Waypoint{ids[i], placeOf(i), QStringLiteral("P%1").arg(i), WaypointType::waypoint});
    for (int i = 0; i + 1 < kPoints; ++i)
        if (!kGaps.contains(i))
            route.navigationSegments.append(
                NavigationSegment{generateULID(), ids[i], ids[i + 1], {placeOf(i), placeOf(i + 1)}});
    if (returnToStart)
        route.navigationSegments.append(
            NavigationSegment{generateULID(), ids.last(), ids.first(), {placeOf(kPoints - 1), placeOf(0)}});
    if (shuffled)
        std::reverse(route.navigationSegments.begin(), route.navigationSegments.end());
    return route;
}

struct Editor {
    VirtualClock clock;
    LocationSimulator simulator{clock};
    RecordingDirectionsService directions;
    MapViewModel model{simulator, &directions};

    QString nameOf(const QString& id, const QHash<QString, QString>& names) const
    {
        return names.value(id, QStringLiteral("?"));
    }
    QHash<QString, QString> names() const
    {
        QHash<QString, QString> out;
        for (const Waypoint& p : model.routeCreationAllPoints())
            out.insert(p.id, p.type == WaypointType::returnToStartAnchor ? QStringLiteral("@") : p.name);
        return out;
    }
    // Every leg by its ends' names and its line, sorted: the legs whatever their order in the list.
    QStringList legs() const
    {
        const QHash<QString, QString> byId = names();
        QStringList out;
        for (const NavigationSegment& s : model.routeCreationSegments())
            out.append(nameOf(s.fromWaypointId, byId) + QLatin1Char('>') + nameOf(s.toWaypointId, byId)
                       + QStringLiteral(" %1").arg(s.coordinates.size()));
        out.sort();
        return out;
    }
    // The legs in the points' order, each joining two neighbours: the first leg out of it, or none.
    std::optional<QString> legOutOfOrder() const
    {
        const QList<Waypoint> points = model.routeCreationAllPoints();
        qsizetype next = 0;
        for (const NavigationSegment& s : model.routeCreationSegments()) {
            while (next + 1 < points.size() && points[next].id != s.fromWaypointId)
                ++next;
            if (next + 1 >= points.size() || points[next + 1].id != s.toWaypointId)
                return nameOf(s.fromWaypointId, names()) + QLatin1Char('>') + nameOf(s.toWaypointId, names());
            ++next;
        }
        return std::nullopt;
    }
    int legFrom(const QString& name) const
    {
        const QHash<QString, QString> byId = names();
        const QList<NavigationSegment> segments = model.routeCreationSegments();
        for (int i = 0; i < segments.size(); ++i)
            if (byId.value(segments[i].fromWaypointId) == name)
                return i;
        return -1;
    }
    QString idOf(const QString& name) const
    {
        for (const Waypoint& p : model.routeCreationAllPoints())
            if (p.name == name)
                return p.id;
        return {};
    }
    bool settled() { return waitUntil([this] { return !model.hasEditsWaiting(); }, 20000); }
};

} // namespace

TEST(LongRouteLegs, EditsNearTheirPointsEndWithTheLegsASearchOfEveryLegFinds)
{
    for (const bool returnToStart : {false, true}) {
        SCOPED_TRACE(returnToStart ? "back to the start" : "one way");
        const QStringList ids = generateULIDs(kPoints);
        Editor ordered, shuffled;
        ordered.model.beginEditingRoute(longRoute(ids, returnToStart, false));
        shuffled.model.beginEditingRoute(longRoute(ids, returnToStart, true));
        // A round trip's anchor goes in once the copies of the drive's lists are made.
        ASSERT_TRUE(ordered.settled());
        ASSERT_TRUE(shuffled.settled());
        ASSERT_TRUE(waitUntil([&] { return ordered.model.legsInOrder(); }, 20000)) << "the opened legs were checked";
        ASSERT_EQ(ordered.legs(), shuffled.legs());

        const struct Step {
            const char* what;
            std::function<void(Editor&)> edit;
        } steps[] = {
            {"a waypoint before any missing leg deleted", [](Editor& e) { e.model.deleteWaypoint(50); }},
            {"a waypoint after a missing leg deleted", [](Editor& e) { e.model.deleteWaypoint(5001); }},
            {"a waypoint inside a run of missing legs deleted", [](Editor& e) { e.model.deleteWaypoint(1010); }},
            {"a waypoint before a missing leg deleted", [](Editor& e) { e.model.deleteWaypoint(100); }},
            {"the first waypoint deleted", [](Editor& e) { e.model.deleteWaypoint(0); }},
            {"a waypoint added at the end", [](Editor& e) { e.model.addRouteWaypoint({25.5, 121.5}); }},
            {"a stopover on a leg",
             [](Editor& e) { ASSERT_TRUE(e.model.createStopover(e.legFrom(QStringLiteral("P300")), {25.1, 121.2})); }},
            {"a waypoint moved", [](Editor& e) { e.model.moveWaypoint(7000, {25.2, 121.3}); }},
            {"the stopover deleted", [](Editor& e) { e.model.deleteStopover(e.idOf(QStringLiteral("P300A"))); }},
            {"undone", [](Editor& e) { e.model.undo(); }},
            {"undone again", [](Editor& e) { e.model.undo(); }},
            {"done again", [](Editor& e) { e.model.redo(); }},
            {"a waypoint beside a missing leg deleted after the history", [](Editor& e) { e.model.deleteWaypoint(11998); }},
            {"the last waypoint deleted", [](Editor& e) {
                 e.model.deleteWaypoint(int(e.model.routeCreationWaypointCount()) - 1);
             }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // Each edit of the ordered editor runs with its legs known in order: the searches near the points.
            ASSERT_TRUE(waitUntil([&] { return ordered.model.legsInOrder(); }, 20000));
            step.edit(ordered);
            step.edit(shuffled);
            ASSERT_TRUE(ordered.settled());
            ASSERT_TRUE(shuffled.settled());
            EXPECT_EQ(ordered.legs(), shuffled.legs());
            EXPECT_EQ(ordered.legOutOfOrder(), std::nullopt);
            EXPECT_FALSE(shuffled.model.legsInOrder());
        }
        // Checked again on a worker after the edits; a deletion then keeps the legs known in order, so the next
        // edit still looks near its points.
        ASSERT_TRUE(waitUntil([&] { return ordered.model.legsInOrder(); }, 20000));
        ordered.model.deleteWaypoint(3000);
        ASSERT_TRUE(ordered.settled());
        EXPECT_TRUE(ordered.model.legsInOrder());
    }
}
