// The map controller against the recording map: what each new state touches on the map, how clicks are routed by
// modifier and mode, and the two context menus.
#include "Orvex/Map/MapViewCoordinator.h"
#include "Orvex/Map/MapAnnotations.h"

#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapPinGeometry.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "tests/support/RecordingGeoServices.h"
#include "tests/support/RecordingMapSurface.h"
#include "tests/support/TaskRunner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace orvex;
using namespace orvex::test;
using Op = RecordingMapSurface::Operation::Kind;

namespace {

const LocationCoordinate kCenter{25.033964, 121.564468};

MapViewContainer baseState()
{
    MapViewContainer c;
    c.centerCoordinate = kCenter;
    c.zoomLevel = {0.01, 0.01};
    return c;
}

Waypoint stopover(const QString& id, LocationCoordinate at, const QString& name = QStringLiteral("1A"))
{
    return Waypoint{id, {at.latitude, at.longitude}, name, WaypointType::stopover};
}

MapRouteLine lineOf(QList<LocationCoordinate> points)
{
    MapRouteLine line;
    for (LocationCoordinate p : points)
        line.append({p.latitude, p.longitude});
    return line;
}

// A travelled path of these points, as the simulator hands one over.
TraveledPath pathOf(QList<LocationCoordinate> points)
{
    return TraveledPath(lineOf(points), points.size(), std::nullopt);
}

// What the closures of a state heard.
struct Heard {
    QStringList calls;
    QList<LocationCoordinate> coordinates;
    QList<int> indexes;
    QStringList ids;
    std::optional<MapItem> selectedPOI;
};

void listen(MapViewContainer& c, Heard& heard)
{
    c.onSingleClick = [&heard](LocationCoordinate p) { heard.calls << "singleClick"; heard.coordinates << p; };
    c.onTeleport = [&heard](LocationCoordinate p) { heard.calls << "teleport"; heard.coordinates << p; };
    c.onMarkLocation = [&heard](LocationCoordinate p) { heard.calls << "mark"; heard.coordinates << p; };
    c.onSaveAsBookmark = [&heard](LocationCoordinate p) { heard.calls << "save"; heard.coordinates << p; };
    c.onCopyCoordinate = [&heard](LocationCoordinate p) { heard.calls << "copy"; heard.coordinates << p; };
    c.onClearMarkers = [&heard] { heard.calls << "clear"; };
    c.onAppendPendingTarget = [&heard](LocationCoordinate p) { heard.calls << "append"; heard.coordinates << p; };
    c.onRemovePendingTarget = [&heard](int i) { heard.calls << "remove"; heard.indexes << i; };
    c.onPOISelected = [&heard](const MapItem&) { heard.calls << "poi"; };
    c.onPOIFoundDuringRelocate = [&heard](const MapItem&) { heard.calls << "relocateFound"; };
    c.onPOIMissDuringRelocate = [&heard] { heard.calls << "relocateMiss"; };
    c.onDeleteWaypoint = [&heard](int i) { heard.calls << "deleteWaypoint"; heard.indexes << i; };
    c.onDeleteStopover = [&heard](const QString& id) { heard.calls << "deleteStopover"; heard.ids << id; };
    c.onCreateStopover = [&heard](LocationCoordinate p, int i) {
        heard.calls << "createStopover"; heard.coordinates << p; heard.indexes << i;
    };
    c.onMoveWaypoint = [&heard](int i, LocationCoordinate p) { heard.calls << "moveWaypoint"; heard.indexes << i; heard.coordinates << p; };
    c.onMoveStopover = [&heard](const QString& id, LocationCoordinate) { heard.calls << "moveStopover"; heard.ids << id; };
    c.onCloudPOISelected = [&heard](const QString& id) { heard.calls << "cloudPOI"; heard.ids << id; };
    c.onCloudRouteSelected = [&heard](const QString& id) { heard.calls << "cloudRoute"; heard.ids << id; };
    c.setSelectedPOI = [&heard](std::optional<MapItem> item) { heard.selectedPOI = item; };
}

class MapViewCoordinatorTest : public testing::Test {
protected:
    MapViewCoordinatorTest() : coordinator(surface, baseState(), services())
    {
        coordinator.setMenuPresenter([this](const MapViewCoordinator::Menu& menu, QPointF) { menus.append(menu); });
        processEvents();
        surface.clearOperations();
    }

    MapViewCoordinator::Services services()
    {
        MapViewCoordinator::Services s;
        s.pointsOfInterest = &pois;
        return s;
    }

    void apply(const MapViewContainer& c)
    {
        coordinator.update(c);
        processEvents();
    }

    QPointF pointOf(LocationCoordinate c) const { return surface.pointForCoordinate(c); }
    // The coordinate `dx` screen points east of `c`.
    LocationCoordinate eastOf(LocationCoordinate c, double dx) const
    {
        return surface.coordinateForPoint(pointOf(c) + QPointF(dx, 0));
    }

    QStringList titles(const MapViewCoordinator::Menu& menu) const
    {
        QStringList out;
        for (const auto& item : menu.items)
            out << (item.title.isEmpty() ? QStringLiteral("-") : item.title);
        return out;
    }

    void choose(const QString& title)
    {
        ASSERT_FALSE(menus.isEmpty());
        for (const auto& item : menus.last().items) {
            if (item.title == title) {
                item.action();
                return;
            }
        }
        FAIL() << "no item " << title.toStdString();
    }

    RecordingMapSurface surface;
    RecordingPointOfInterestSearch pois;
    MapViewCoordinator coordinator;
    QList<MapViewCoordinator::Menu> menus;
};

TEST_F(MapViewCoordinatorTest, AnUnchangedStateTouchesNothing)
{
    MapViewContainer c = baseState();
    c.simulatedLocation = kCenter;
    c.targetLocation = LocationCoordinate{25.04, 121.56};
    c.pendingTeleportTargets = {{25.05, 121.57}, {25.06, 121.58}};
    c.routeCreationWaypoints = {{25.0, 121.5}, {25.1, 121.6}};
    c.routeWaypointIds = {"w1", "w2"};
    c.navigationRoutePolylines = {lineOf({{25.0, 121.5}, {25.1, 121.6}})};
    c.playbackTraveledCoordinates = pathOf({{25.0, 121.5}, {25.05, 121.55}});
    c.stopoverAnnotationData = {stopover("s1", {25.02, 121.52})};
    c.cloudPOIAnnotationData = {{"p1", "Cafe", 25.03, 121.53, {"a"}}};
    c.cloudRouteAnnotationData = {{"r1", "Loop", 25.04, 121.54, 5, {}}};
    apply(c);
    EXPECT_EQ(surface.pinIds().size(), 9);
    EXPECT_EQ(surface.lineIds().size(), 2);

    surface.clearOperations();
    apply(c);
    EXPECT_TRUE(surface.operations().isEmpty());

    // The travelled line is drawn over the route's line, not under it.
    const auto traveled = surface.line(*coordinator.traveledLineId());
    const auto road = surface.line(coordinator.navigationLineIds().first());
    EXPECT_GT(traveled->zPriority, road->zPriority);
    EXPECT_EQ(traveled->style.width, road->style.width);
}

TEST_F(MapViewCoordinatorTest, PinsMoveInPlaceOnlyFromOneTenMillionthOfADegree)
{
    MapViewContainer c = baseState();
    c.simulatedLocation = LocationCoordinate{25.0, 121.0};
    apply(c);
    const MapPinId pin = *coordinator.simulatedPinId();

    surface.clearOperations();
    c.simulatedLocation = LocationCoordinate{25.0 + 0.5e-7, 121.0};
    apply(c);
    EXPECT_EQ(surface.countOf(Op::movePin), 0);
    EXPECT_EQ(surface.pin(pin)->coordinate.latitude, 25.0);

    c.simulatedLocation = LocationCoordinate{25.0 + 1e-7, 121.0};
    apply(c);
    EXPECT_EQ(surface.countOf(Op::movePin), 1);
    EXPECT_EQ(surface.countOf(Op::addPin), 0);
    EXPECT_EQ(*coordinator.simulatedPinId(), pin);
}

TEST_F(MapViewCoordinatorTest, TargetPinIsRetitledForANameReplacedForASymbolAndHiddenByAPickedPlace)
{
    MapViewContainer c = baseState();
    c.targetLocation = LocationCoordinate{25.04, 121.56};
    apply(c);
    const MapPinId first = *coordinator.targetPinId();
    EXPECT_EQ(surface.pin(first)->title, QStringLiteral("目標位置"));

    c.targetLocationName = QStringLiteral("台北101");
    apply(c);
    EXPECT_EQ(*coordinator.targetPinId(), first);
    EXPECT_EQ(surface.pin(first)->title, QStringLiteral("台北101"));

    c.targetLocationSymbolName = QStringLiteral("star.fill");
    apply(c);
    ASSERT_TRUE(coordinator.targetPinId());
    EXPECT_NE(*coordinator.targetPinId(), first);
    EXPECT_FALSE(surface.pin(first));

    c.selectedPOI = MapItem{QStringLiteral("Park"), {25.04, 121.56}, std::nullopt};
    apply(c);
    EXPECT_FALSE(coordinator.targetPinId());
    c.selectedPOI.reset();
    apply(c);
    EXPECT_TRUE(coordinator.targetPinId());
}

TEST_F(MapViewCoordinatorTest, QueuedTargetsMoveByPositionAndAreRebuiltWhenTheirNumberChanges)
{
    MapViewContainer c = baseState();
    c.pendingTeleportTargets = {{25.05, 121.57}, {25.06, 121.58}};
    apply(c);
    surface.clearOperations();

    c.pendingTeleportTargets[1] = {25.07, 121.58};
    apply(c);
    EXPECT_EQ(surface.countOf(Op::movePin), 1);
    EXPECT_EQ(surface.countOf(Op::addPin), 0);

    surface.clearOperations();
    c.pendingTeleportTargets.append({25.08, 121.59});
    apply(c);
    EXPECT_EQ(surface.countOf(Op::removePin), 2);
    EXPECT_EQ(surface.countOf(Op::addPin), 3);
}

TEST_F(MapViewCoordinatorTest, WaypointPinsFollowTheirOrderAndIds)
{
    MapViewContainer c = baseState();
    c.isCreatingRoute = true;
    c.routeCreationWaypoints = {{25.0, 121.5}, {25.1, 121.6}, {25.2, 121.7}};
    c.routeWaypointIds = {"w1", "w2", "w3"};
    apply(c);
    QList<MapPinId> pins = coordinator.routeWaypointPinIds();
    ASSERT_EQ(pins.size(), 3);
    EXPECT_EQ(surface.pin(pins[0])->title, QStringLiteral("必經點1"));
    EXPECT_EQ(surface.pin(pins[0])->glyphText, QStringLiteral("1"));
    EXPECT_TRUE(surface.pin(pins[0])->draggable);

    // The first waypoint deleted: the pin of the former second one now reads 1.
    c.routeCreationWaypoints.removeFirst();
    c.routeWaypointIds.removeFirst();
    apply(c);
    pins = coordinator.routeWaypointPinIds();
    ASSERT_EQ(pins.size(), 2);
    EXPECT_EQ(surface.pin(pins[0])->title, QStringLiteral("必經點1"));
    EXPECT_EQ(surface.pin(pins[0])->coordinate, (LocationCoordinate{25.1, 121.6}));

    // Passed during playback: grey; outside route building they cannot be dragged.
    surface.clearOperations();
    c.isCreatingRoute = false;
    c.traveledWaypointIds = {"w2"};
    apply(c);
    EXPECT_EQ(surface.countOf(Op::updatePin), 2);
    EXPECT_EQ(surface.pin(pins[0])->tint, MapColors::grey);
    EXPECT_EQ(surface.pin(pins[1])->tint, MapColors::orange);
    EXPECT_FALSE(surface.pin(pins[0])->draggable);

    // Ids that do not match the points: fresh pins, replaced again once they agree.
    c.routeWaypointIds = {"w2"};
    apply(c);
    const QList<MapPinId> unmatched = coordinator.routeWaypointPinIds();
    EXPECT_NE(unmatched, pins);
    c.routeWaypointIds = {"w2", "w3"};
    apply(c);
    EXPECT_NE(coordinator.routeWaypointPinIds(), unmatched);
}

// A drive played step by step and the same drive sought to the same place (from further on) show the same map: the
// travelled line point for point, and every waypoint pin passed or not alike.
TEST_F(MapViewCoordinatorTest, AStepByStepPlayAndASeekThereLeaveTheSameMap)
{
    constexpr int kPoints = 60;
    MapViewContainer c = baseState();
    MapRouteLine drive;
    QList<WaypointDistance> order;
    for (int i = 0; i < kPoints; ++i) {
        const LocationCoordinate p{kCenter.latitude - 0.004 + i * 1.3e-4, kCenter.longitude + 0.002 * std::sin(i * 0.3)};
        c.routeCreationWaypoints.append(p);
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
        drive.append({p.latitude, p.longitude});
        order.append({c.routeWaypointIds.last(), double(i)});
    }
    c.navigationRoutePolylines = {drive};
    const auto marks = std::make_shared<const TraveledWaypointIds::Order>(order);
    const auto at = [&](int passed, double t) {
        MapViewContainer state = c;
        const CodableCoordinate a = drive.at(passed - 1), b = drive.at(passed);
        state.playbackTraveledCoordinates = TraveledPath(
            drive, passed, CodableCoordinate{a.latitude + (b.latitude - a.latitude) * t, a.longitude + (b.longitude - a.longitude) * t});
        state.traveledWaypointIds = TraveledWaypointIds(marks, passed);
        return state;
    };
    for (int passed = 1; passed <= 40; ++passed)
        for (const double t : {0.25, 0.75})
            apply(at(passed, t));

    RecordingMapSurface soughtSurface;
    MapViewCoordinator sought(soughtSurface, baseState(), services());
    sought.update(at(55, 0.5));
    sought.update(at(3, 0.5));
    sought.update(at(40, 0.75));
    processEvents();

    ASSERT_TRUE(coordinator.traveledLineId() && sought.traveledLineId());
    EXPECT_EQ(surface.line(*coordinator.traveledLineId())->coordinates,
              soughtSurface.line(*sought.traveledLineId())->coordinates);
    EXPECT_EQ(surface.line(*coordinator.traveledLineId())->coordinates.size(), 41);
    const QList<MapPinId> played = coordinator.routeWaypointPinIds(), jumped = sought.routeWaypointPinIds();
    ASSERT_EQ(played.size(), jumped.size());
    int grey = 0;
    for (qsizetype i = 0; i < played.size(); ++i) {
        EXPECT_EQ(surface.pin(played[i]), soughtSurface.pin(jumped[i])) << i;
        grey += surface.pin(played[i])->tint == MapColors::grey;
    }
    EXPECT_GT(grey, 0);
    EXPECT_LT(grey, played.size());
}

// At street zoom on a long drive the pins carry six-digit numbers, wider than the balloon: neighbours side by side
// stand apart by their numbers' width, so two numbers never run into one.
TEST_F(MapViewCoordinatorTest, NeighbouringSixDigitNumbersNeverTouchAtStreetZoom)
{
    MapViewContainer c = baseState();
    c.zoomLevel = {0.002, 0.002};
    // An east-bound road with gentle bends through the view, about 0.1 m a point.
    for (int i = 0; i < 220'000; ++i) {
        c.routeCreationWaypoints.append({kCenter.latitude + 2e-4 * std::sin(i * 4e-5), kCenter.longitude + (i - 200'000) * 1e-6});
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
    }
    apply(c);
    struct Label {
        QPointF tip;
        double half;
    };
    QList<Label> labels;
    const QRectF view(QPointF(0, 0), surface.viewSize());
    for (MapPinId id : coordinator.routeWaypointPinIds()) {
        const MapPin pin = *surface.pin(id);
        const QPointF tip = pointOf(pin.coordinate);
        // A bold digit of the label font is never wider than 0.8 of its 10-pixel size.
        if (view.contains(tip))
            labels.append({tip, pin.glyphText.size() * 0.4 * 10});
    }
    const auto sixDigits = std::count_if(labels.cbegin(), labels.cend(), [](const Label& l) { return l.half >= 24; });
    ASSERT_GT(sixDigits, 10);
    for (qsizetype a = 0; a < labels.size(); ++a)
        for (qsizetype b = a + 1; b < labels.size(); ++b) {
            const QPointF d = labels[a].tip - labels[b].tip;
            if (std::abs(d.y()) < kMarkerHeadDiameter)
                EXPECT_GE(std::abs(d.x()), labels[a].half + labels[b].half) << labels[a].tip.x() << " " << labels[b].tip.x();
        }
}

// A recorded drive of a hundred thousand points: at most one pin per cell of the screen, the first and last points
// always; a pan keeps the choice, a zoom makes another, the travelled marks touch only the pins shown, and hit tests
// answer for the pins shown.
TEST_F(MapViewCoordinatorTest, AHundredThousandWaypointsShowAtMostAPinPerCell)
{
    constexpr int kPoints = 100'000;
    MapViewContainer c = baseState();
    // A wandering track about 0.15 m a step, well beyond the view on both sides.
    for (int i = 0; i < kPoints; ++i) {
        c.routeCreationWaypoints.append({kCenter.latitude - 0.05 + i * 1e-6, kCenter.longitude - 0.05 + i * 1e-6 + 1e-4 * std::sin(i * 1e-3)});
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
    }
    apply(c);

    const auto shownIndexes = [&] {
        QList<int> indexes;
        for (MapPinId id : coordinator.routeWaypointPinIds())
            indexes.append(surface.pin(id)->glyphText.toInt() - 1);
        return indexes;
    };
    const auto checkCells = [&](const QString& when) {
        const QList<MapPinId> pins = coordinator.routeWaypointPinIds();
        const QSizeF view = surface.viewSize();
        const double cells = (std::ceil(3 * view.width() / MapViewCoordinator::kWaypointCellPoints) + 2)
                             * (std::ceil(3 * view.height() / MapViewCoordinator::kWaypointCellPoints) + 2);
        EXPECT_LE(pins.size(), cells + 2) << when.toStdString();
        EXPECT_GT(pins.size(), 2) << when.toStdString();
        // Apart from the first and last points, no two pins are closer than a cell on both axes' grid.
        QSet<std::pair<qint64, qint64>> seen;
        const double scale = [&] {
            MapViewport v(view);
            v.setRegion(surface.region());
            return v.pointsPerMapPoint();
        }();
        const double cell = MapViewCoordinator::kWaypointCellPoints / scale;
        const QList<int> indexes = shownIndexes();
        EXPECT_EQ(indexes.first(), 0) << when.toStdString();
        EXPECT_EQ(indexes.last(), kPoints - 1) << when.toStdString();
        for (const int i : indexes) {
            if (i == 0 || i == kPoints - 1)
                continue;
            const MapPoint p = mapPointForCoordinate(c.routeCreationWaypoints[i]);
            const std::pair<qint64, qint64> key{qint64(std::floor(p.x / cell)), qint64(std::floor(p.y / cell))};
            EXPECT_FALSE(seen.contains(key)) << when.toStdString() << ": two pins in one cell at " << i;
            seen.insert(key);
        }
        // Nor do two pins cover each other.
        for (qsizetype a = 0; a + 1 < indexes.size(); ++a) {
            const QPointF p = surface.pointForCoordinate(c.routeCreationWaypoints[indexes[a]]);
            for (qsizetype b = a + 1; b < indexes.size() && b < a + 8; ++b) {
                const QPointF q = surface.pointForCoordinate(c.routeCreationWaypoints[indexes[b]]);
                EXPECT_FALSE(std::abs(p.x() - q.x()) < MapViewCoordinator::kWaypointSeparationPoints - 1e-6
                             && std::abs(p.y() - q.y()) < MapViewCoordinator::kWaypointSeparationPoints - 1e-6)
                    << when.toStdString() << ": pins " << indexes[a] << " and " << indexes[b] << " overlap";
            }
        }
    };
    checkCells(QStringLiteral("at first"));
    const QList<int> first = shownIndexes();

    // An unchanged state, or one that only marks waypoints passed far from any pin shown, adds and removes nothing.
    surface.clearOperations();
    apply(c);
    EXPECT_TRUE(surface.operations().isEmpty());
    const int shownSecond = first[1];
    c.traveledWaypointIds = {QStringLiteral("w%1").arg(shownSecond), QStringLiteral("w%1").arg(shownSecond + 1)};
    apply(c);
    EXPECT_EQ(surface.countOf(Op::updatePin), 1) << "only the pin shown turns grey";
    EXPECT_EQ(surface.countOf(Op::addPin) + surface.countOf(Op::removePin), 0);

    // A pan of half a view keeps the cells and so the pins.
    surface.clearOperations();
    const QPointF middle(surface.viewSize().width() / 2, surface.viewSize().height() / 2);
    // Sideways: a move north would change the latitude span's zoom on this projection.
    surface.userMoveTo({surface.coordinateForPoint(middle + QPointF(300, 0)), surface.region().span});
    processEvents();
    EXPECT_EQ(shownIndexes(), first);
    EXPECT_EQ(surface.countOf(Op::addPin) + surface.countOf(Op::removePin), 0);

    // Zoomed in four times: other points stand for the smaller cells.
    CoordinateRegion closer = surface.region();
    closer.span = {closer.span.latitudeDelta / 4, closer.span.longitudeDelta / 4};
    surface.userMoveTo(closer);
    processEvents();
    checkCells(QStringLiteral("zoomed in"));
    EXPECT_NE(shownIndexes(), first);

    // A click on a pin shown finds its waypoint; a click on a hidden waypoint finds a pin shown within reach (on
    // the pin drawn there, or near its tip), or none.
    const QList<int> indexes = shownIndexes();
    const int some = indexes[indexes.size() / 2];
    const int next = indexes[indexes.size() / 2 + 1];
    EXPECT_EQ(coordinator.hitTestRouteWaypoint(pointOf(c.routeCreationWaypoints[some])), some);
    for (int i = some + 1; i < next; ++i) {
        const QPointF at = pointOf(c.routeCreationWaypoints[i]);
        if (const std::optional<int> hit = coordinator.hitTestRouteWaypoint(at)) {
            ASSERT_TRUE(indexes.contains(*hit)) << i << " found hidden waypoint " << *hit;
            const QPointF tip = pointOf(c.routeCreationWaypoints[*hit]);
            EXPECT_TRUE(QLineF(at, tip).length() <= MapViewCoordinator::kRouteWaypointHitPoints + 1e-6
                        || pinRect(routeWaypointPin(*hit, c.routeCreationWaypoints[*hit], false, false), tip).contains(at))
                << i << " found waypoint " << *hit << " out of its reach";
        }
    }
}

// While a route is built, the waypoint the user drops among a crowd of others (more than the editor shows pins
// for) keeps its pin, even where its neighbour would stand for the cell.
TEST_F(MapViewCoordinatorTest, AWaypointDroppedAmongOthersKeepsItsPin)
{
    MapViewContainer c = baseState();
    c.isCreatingRoute = true;
    const int crowd = int(MapViewCoordinator::kEditorPinsShownUpTo) + 500;
    for (int i = 0; i < crowd; ++i) {
        c.routeCreationWaypoints.append(eastOf(kCenter, i * 0.05));
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
    }
    apply(c);
    QList<MapPinId> pins = coordinator.routeWaypointPinIds();
    ASSERT_LT(pins.size(), 10);
    ASSERT_GE(pins.size(), 3);
    const MapPinId middle = pins[1];
    const int index = surface.pin(middle)->glyphText.toInt() - 1;
    ASSERT_TRUE(surface.dragPin(middle, c.routeCreationWaypoints[1]));
    c.routeCreationWaypoints[index] = c.routeCreationWaypoints[1];   // the model takes the move
    apply(c);
    bool shown = false;
    for (MapPinId id : coordinator.routeWaypointPinIds())
        shown = shown || surface.pin(id)->glyphText == QString::number(index + 1);
    EXPECT_TRUE(shown);
}

// In the editor of a small route every pin stands, however close its neighbour, and the whole pin is the
// waypoint's: a right click on its round head offers to delete it, not a stopover on the line under the head.
TEST_F(MapViewCoordinatorTest, TheEditorShowsEveryPinOfASmallRouteAndItsHeadIsItsOwn)
{
    Heard heard;
    MapViewContainer c = baseState();
    const QPointF middle = pointOf(kCenter);
    // The third waypoint 45 points from the second, diagonally; the leg after it runs north, through its head.
    const QList<QPointF> at = {middle + QPointF(-300, 0), middle, middle + QPointF(32, 32), middle + QPointF(32, -200),
                               middle + QPointF(300, -200)};
    MapRouteLine line;
    for (qsizetype i = 0; i < at.size(); ++i) {
        c.routeCreationWaypoints.append(surface.coordinateForPoint(at[i]));
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
        if (i > 0)
            c.navigationRoutePolylines.append(lineOf({c.routeCreationWaypoints[i - 1], c.routeCreationWaypoints[i]}));
    }
    listen(c, heard);
    // Shown, not edited, the route is thinned as before: the close pin stands down.
    apply(c);
    EXPECT_EQ(coordinator.routeWaypointPinIds().size(), 4);

    c.isCreatingRoute = true;
    apply(c);
    const QList<MapPinId> pins = coordinator.routeWaypointPinIds();
    ASSERT_EQ(pins.size(), 5) << "every pin of the route being edited is shown";
    const QPointF head = at[2] - QPointF(0, kMarkerHeight - kMarkerHeadDiameter / 2);
    EXPECT_EQ(surface.pinAt(head), pins[2]) << "its head is where it is grabbed";
    EXPECT_TRUE(surface.pin(pins[2])->draggable);

    const auto rightClick = [&](QPointF point) {
        menus.clear();
        surface.click(point, Qt::RightButton);
        return menus.isEmpty() ? QStringList{} : titles(menus.last());
    };
    EXPECT_EQ(rightClick(head), QStringList{"刪除必經點"});
    choose(QStringLiteral("刪除必經點"));
    EXPECT_EQ(heard.indexes, QList<int>{2});
    EXPECT_EQ(rightClick(at[2] + QPointF(0, 8)), QStringList{"刪除必經點"}) << "and around its tip as before";
    EXPECT_EQ(rightClick(at[2] + QPointF(0, -100)), QStringList{"建立停靠點"}) << "the line above the pin is the line's";
}

// Editing a long recorded track: the editor opens on the route shown (its points handed on again as other lists, its
// legs joined instead of one line) and each drop changes a point or two. After every step the pins shown and the
// line drawn are those a map showing the same state afresh has, and the line shown stays the same line.
TEST_F(MapViewCoordinatorTest, ALongTrackEditedStepByStepShowsWhatAFreshMapShows)
{
    constexpr int kPoints = 5000;
    MapViewContainer c = baseState();
    QList<CodableCoordinate> track;
    for (int i = 0; i < kPoints; ++i) {
        const LocationCoordinate p{kCenter.latitude - 0.01 + i * 4e-6, kCenter.longitude - 0.01 + i * 4e-6 + 2e-4 * std::sin(i * 0.01)};
        c.routeCreationWaypoints.append(p);
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
        track.append({p.latitude, p.longitude});
    }
    c.navigationRoutePolylines = {track};
    apply(c);
    ASSERT_EQ(coordinator.navigationLineIds().size(), 1);
    const MapLineId line = coordinator.navigationLineIds().first();

    const auto legsOf = [](const QList<LocationCoordinate>& points) {
        QList<MapRouteLine> legs;
        for (qsizetype i = 0; i + 1 < points.size(); ++i)
            legs.append({{points[i].latitude, points[i].longitude}, {points[i + 1].latitude, points[i + 1].longitude}});
        return legs;
    };
    const auto pinsOf = [](const MapViewCoordinator& map, const RecordingMapSurface& on) {
        QList<std::pair<QString, LocationCoordinate>> pins;
        for (const MapPinId id : map.routeWaypointPinIds())
            pins.append({on.pin(id)->glyphText, on.pin(id)->coordinate});
        return pins;
    };
    const auto expectAsFresh = [&](const char* step) {
        const QList<MapLineId> lines = coordinator.navigationLineIds();
        ASSERT_EQ(lines, QList<MapLineId>{line}) << step << ": the line shown takes the change in place";
        ASSERT_TRUE(waitUntil([&] { return surface.line(line)->coordinates == c.routeCreationWaypoints; })) << step;
        RecordingMapSurface freshSurface;
        MapViewCoordinator fresh(freshSurface, c, services());
        freshSurface.setRegion(surface.region(), false);
        fresh.update(c);
        EXPECT_EQ(pinsOf(coordinator, surface), pinsOf(fresh, freshSurface)) << step;
        EXPECT_GT(pinsOf(coordinator, surface).size(), 2) << step;
    };

    // The editor opens: the same points as new lists, drawn as the track's legs joined.
    c.isCreatingRoute = true;
    c.routeCreationWaypoints = QList<LocationCoordinate>(c.routeCreationWaypoints.cbegin(), c.routeCreationWaypoints.cend());
    c.routeWaypointIds = QStringList(c.routeWaypointIds.cbegin(), c.routeWaypointIds.cend());
    c.navigationRoutePolylines = legsOf(c.routeCreationWaypoints);
    apply(c);
    expectAsFresh("opened");

    const struct {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"a point in view moved", [&] { c.routeCreationWaypoints[2500] = eastOf(c.routeCreationWaypoints[2500], 60); }},
        {"the first point moved", [&] { c.routeCreationWaypoints[0] = eastOf(c.routeCreationWaypoints[0], -30); }},
        {"a point added", [&] {
             c.routeCreationWaypoints.insert(1200, eastOf(c.routeCreationWaypoints[1200], 25));
             c.routeWaypointIds.insert(1200, QStringLiteral("added"));
         }},
        {"a point taken away", [&] {
             c.routeCreationWaypoints.removeAt(3000);
             c.routeWaypointIds.removeAt(3000);
         }},
        {"the last point moved", [&] { c.routeCreationWaypoints.last() = eastOf(c.routeCreationWaypoints.last(), 40); }},
    };
    for (const auto& step : steps) {
        step.edit();
        c.navigationRoutePolylines = legsOf(c.routeCreationWaypoints);
        apply(c);
        expectAsFresh(step.name);
    }
}

TEST_F(MapViewCoordinatorTest, RouteLinesAreComparedByIdentityAndTheTravelledLineFollowsTheFirst)
{
    const MapRouteLine a = lineOf({{25.0, 121.5}, {25.1, 121.6}});
    const MapRouteLine b = lineOf({{25.1, 121.6}, {25.2, 121.7}});
    MapViewContainer c = baseState();
    c.navigationRoutePolylines = {a, b};
    c.playbackTraveledCoordinates = pathOf({{25.0, 121.5}});
    apply(c);
    ASSERT_TRUE(coordinator.traveledLineId());
    const MapLineId traveled = *coordinator.traveledLineId();
    // One travelled point draws nothing yet.
    EXPECT_TRUE(surface.line(traveled)->coordinates.isEmpty());

    surface.clearOperations();
    c.playbackTraveledCoordinates = pathOf({{25.0, 121.5}, {25.05, 121.55}});
    apply(c);
    EXPECT_EQ(surface.operations(), (QList<RecordingMapSurface::Operation>{{Op::setLineCoordinates, traveled}}));

    // An equal-looking new line is a new line: it takes the old one's place on the map (its points handed over, not
    // a line removed and added), and the travelled line is rebuilt over the new first one.
    const QList<MapLineId> routeLines = coordinator.navigationLineIds();
    surface.clearOperations();
    c.navigationRoutePolylines = {lineOf({{25.0, 121.5}, {25.1, 121.6}}), b};
    apply(c);
    EXPECT_EQ(coordinator.navigationLineIds(), routeLines);
    EXPECT_TRUE(surface.operations().contains(RecordingMapSurface::Operation{Op::setLineCoordinates, routeLines.first()}));
    EXPECT_EQ(surface.line(routeLines.first())->coordinates, (QList<LocationCoordinate>{{25.0, 121.5}, {25.1, 121.6}}));
    EXPECT_EQ(surface.countOf(Op::removeLine), 1);
    EXPECT_EQ(surface.countOf(Op::addLine), 1);
    EXPECT_NE(*coordinator.traveledLineId(), traveled);

    // No route lines: no travelled line; no travelled points: none either.
    c.navigationRoutePolylines.clear();
    apply(c);
    EXPECT_FALSE(coordinator.traveledLineId());
    EXPECT_TRUE(surface.lineIds().isEmpty());
}

TEST_F(MapViewCoordinatorTest, StopoversAndMarketplacePinsAreDiffedById)
{
    MapViewContainer c = baseState();
    c.stopoverAnnotationData = {stopover("s1", {25.02, 121.52}, "1A"), stopover("s2", {25.03, 121.53}, "1B")};
    c.cloudPOIAnnotationData = {{"p1", "Cafe", 25.03, 121.53, {}}};
    apply(c);
    surface.clearOperations();

    c.stopoverAnnotationData.removeFirst();
    c.stopoverAnnotationData.append(stopover("s3", {25.04, 121.54}, "1C"));
    // A renamed marketplace place keeps its pin and title until it leaves the area.
    c.cloudPOIAnnotationData = {{"p1", "Renamed", 25.03, 121.53, {}}};
    apply(c);
    EXPECT_EQ(surface.countOf(Op::removePin), 1);
    EXPECT_EQ(surface.countOf(Op::addPin), 1);
    QStringList titles;
    for (MapPinId id : surface.pinIds())
        titles << surface.pin(id)->title;
    EXPECT_TRUE(titles.contains(QStringLiteral("Cafe")));
    EXPECT_TRUE(titles.contains(QStringLiteral("停靠點_1C")));
}

TEST_F(MapViewCoordinatorTest, MoveAndZoomCountersActOncePerNewValueWithinTheSpanLimits)
{
    MapViewContainer c = baseState();
    c.navigateAction = 1;
    c.centerCoordinate = {35.0, 139.0};
    apply(c);
    apply(c);
    EXPECT_EQ(surface.countOf(Op::setRegion), 1);
    EXPECT_NEAR(surface.region().center.latitude, 35.0, 1e-6);

    surface.clearOperations();
    for (int zoom : {1, 1, 0, 1})
        c.zoomAction = zoom, apply(c);
    EXPECT_EQ(surface.countOf(Op::setRegion), 2);

    // However far the steps go, the span stays within what the map can show.
    for (int i = 2; i < 40; ++i)
        c.zoomAction = -i, apply(c);
    EXPECT_LE(surface.region().span.latitudeDelta, 180.0);
    EXPECT_LE(surface.region().span.longitudeDelta, 360.0);
}

TEST_F(MapViewCoordinatorTest, LeftClicksAreRoutedByModifierAndMode)
{
    const LocationCoordinate queued{25.05, 121.57};
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        std::function<void(MapViewContainer&)> mode;
        double eastPoints;       // where the click lands, east of the queued target
        QStringList expected;
    };
    const QList<Case> cases = {
        {"ctrl teleports", Qt::ControlModifier, [](MapViewContainer&) {}, 100, {"teleport"}},
        {"ctrl without teleport is a plain click while building", Qt::ControlModifier,
         [](MapViewContainer& c) { c.onTeleport = nullptr; c.isCreatingRoute = true; }, 100, {"singleClick"}},
        {"shift on a queued target removes it", Qt::ShiftModifier,
         [](MapViewContainer& c) { c.isBookmarkTeleportMode = true; }, 20, {"remove"}},
        {"shift away from the targets queues one", Qt::ShiftModifier,
         [](MapViewContainer& c) { c.isBookmarkTeleportMode = true; }, 30, {"append"}},
        {"shift outside teleport mode is a plain click", Qt::ShiftModifier,
         [](MapViewContainer& c) { c.isRelocatingBookmark = true; }, 100, {"singleClick", "relocateMiss"}},
        {"building a route adds a waypoint", Qt::NoModifier,
         [](MapViewContainer& c) { c.isCreatingRoute = true; }, 100, {"singleClick"}},
        {"relocating moves the place and looks for a place there", Qt::NoModifier,
         [](MapViewContainer& c) { c.isRelocatingBookmark = true; }, 100, {"singleClick", "relocateMiss"}},
        {"suppressed plain clicks do nothing", Qt::NoModifier,
         [](MapViewContainer& c) { c.suppressMapInteraction = true; }, 100, {}},
        {"a plain click without a place near sets the target", Qt::NoModifier, [](MapViewContainer&) {}, 100,
         {"singleClick"}},
    };
    pois.requests.autoAnswer = [](const PointsOfInterestRequest&) { return QList<MapItem>{}; };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Heard heard;
        MapViewContainer c = baseState();
        c.centerCoordinate = queued;
        c.pendingTeleportTargets = {queued, eastOf(queued, 200)};
        listen(c, heard);
        test.mode(c);
        apply(c);
        surface.click(pointOf(queued) + QPointF(test.eastPoints, 0), Qt::LeftButton, test.modifiers);
        processEvents();
        EXPECT_EQ(heard.calls, test.expected);
    }
}

TEST_F(MapViewCoordinatorTest, TheNearestTwoQueuedTargetsWinsAShiftClick)
{
    Heard heard;
    MapViewContainer c = baseState();
    c.isBookmarkTeleportMode = true;
    c.pendingTeleportTargets = {eastOf(kCenter, -20), eastOf(kCenter, 10)};
    listen(c, heard);
    apply(c);
    surface.click(pointOf(kCenter), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(heard.indexes, QList<int>{1});
}

TEST_F(MapViewCoordinatorTest, WhileBuildingAClickOnTheRouteLineAddsNoWaypoint)
{
    Heard heard;
    MapViewContainer c = baseState();
    c.isCreatingRoute = true;
    c.navigationRoutePolylines = {lineOf({eastOf(kCenter, -300), eastOf(kCenter, 300)})};
    listen(c, heard);
    apply(c);
    surface.click(pointOf(kCenter) + QPointF(0, 10));
    EXPECT_TRUE(heard.calls.isEmpty());
    surface.click(pointOf(kCenter) + QPointF(0, 40));
    EXPECT_EQ(heard.calls, QStringList{"singleClick"});
}

TEST_F(MapViewCoordinatorTest, APlainClickPicksAPlaceWithinTenMetres)
{
    // About 8 m and 12 m north of the click.
    const LocationCoordinate near{kCenter.latitude + 8 / 111000.0, kCenter.longitude};
    const LocationCoordinate far{kCenter.latitude + 12 / 111000.0, kCenter.longitude};
    for (const auto& [place, expected] : {std::pair{near, QStringList{"poi"}}, std::pair{far, QStringList{"singleClick"}}}) {
        Heard heard;
        MapViewContainer c = baseState();
        c.visiblePOICategoryRawValues = QSet<QString>{QStringLiteral("MKPOICategoryPark")};
        listen(c, heard);
        apply(c);
        pois.requests.autoAnswer = [place = place](const PointsOfInterestRequest&) {
            return QList<MapItem>{{QStringLiteral("Park"), place, QStringLiteral("MKPOICategoryPark")}};
        };
        surface.click(pointOf(kCenter));
        ASSERT_TRUE(waitUntil([&] { return !heard.calls.isEmpty(); }));
        EXPECT_EQ(heard.calls, expected);
        EXPECT_EQ(heard.selectedPOI.has_value(), expected == QStringList{"poi"});
        EXPECT_EQ(coordinator.poiPinId().has_value(), expected == QStringList{"poi"});
        ASSERT_FALSE(pois.requests.requests().isEmpty());
        EXPECT_EQ(pois.requests.requests().last().radiusMeters, 50);
        EXPECT_EQ(pois.requests.requests().last().categories, QStringList{"MKPOICategoryPark"});
    }

    // No category shown: no search at all, the click sets the target at once.
    const int searches = pois.requests.count();
    Heard heard;
    MapViewContainer c = baseState();
    c.visiblePOICategoryRawValues = QSet<QString>{};
    listen(c, heard);
    apply(c);
    surface.click(pointOf(kCenter));
    processEvents();
    EXPECT_EQ(heard.calls, QStringList{"singleClick"});
    EXPECT_EQ(pois.requests.count(), searches);
}

TEST_F(MapViewCoordinatorTest, TheMapMenuOffersItsItemsOnlyWhenTeleportingIsPossible)
{
    Heard heard;
    MapViewContainer c = baseState();
    listen(c, heard);
    apply(c);
    surface.click(pointOf(kCenter), Qt::RightButton);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0].title, QStringLiteral("地圖操作"));
    EXPECT_EQ(titles(menus[0]),
              (QStringList{"標記此點", "瞬移到此點", "-", "儲存為標記", "複製座標", "-", "清除地圖"}));
    choose(QStringLiteral("瞬移到此點"));
    choose(QStringLiteral("清除地圖"));
    EXPECT_EQ(heard.calls, (QStringList{"teleport", "clear"}));

    c.suppressMapInteraction = true;
    apply(c);
    surface.click(pointOf(kCenter), Qt::RightButton);
    c.suppressMapInteraction = false;
    c.onTeleport = nullptr;
    apply(c);
    surface.click(pointOf(kCenter), Qt::RightButton);
    EXPECT_EQ(menus.size(), 1);
}

TEST_F(MapViewCoordinatorTest, CopyingACoordinateWritesSixDecimalsWithADotWhateverTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    Heard heard;
    MapViewContainer c = baseState();
    c.centerCoordinate = {-33.8688, 151.2093};
    listen(c, heard);
    apply(c);
    surface.userMoveTo({{-33.8688, 151.2093}, {0.01, 0.01}});
    processEvents();
    for (const auto& [at, text] : {std::pair{LocationCoordinate{-33.8688, 151.2093}, QStringLiteral("-33.868800, 151.209300")},
                                   std::pair{LocationCoordinate{-33.869, 151.21}, QStringLiteral("-33.869000, 151.210000")}}) {
        menus.clear();
        surface.clickAt(at, Qt::RightButton);
        ASSERT_EQ(menus.size(), 1);
        // The menu carries the coordinate under the pointer; read it back the same way.
        const LocationCoordinate under = surface.coordinateForPoint(surface.pointForCoordinate(at));
        choose(QStringLiteral("複製座標"));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), formatCoordinate(under));
        EXPECT_EQ(formatCoordinate(at), text);
    }
    EXPECT_EQ(heard.calls, (QStringList{"copy", "copy"}));
    setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

TEST_F(MapViewCoordinatorTest, TheRouteMenuPrefersWaypointsThenStopoversThenTheLine)
{
    Heard heard;
    MapViewContainer c = baseState();
    c.isCreatingRoute = true;
    const LocationCoordinate w0 = eastOf(kCenter, -200), w1 = eastOf(kCenter, 200);
    c.routeCreationWaypoints = {w0, w1};
    c.routeWaypointIds = {"w0", "w1"};
    c.stopoverAnnotationData = {stopover("s1", eastOf(w0, 10)), stopover("s2", kCenter)};
    c.navigationRoutePolylines = {lineOf({w0, w1})};
    listen(c, heard);
    apply(c);

    const auto rightClick = [&](LocationCoordinate at) {
        menus.clear();
        surface.clickAt(at, Qt::RightButton);
        return menus.isEmpty() ? QStringList{} : titles(menus.last());
    };
    // A waypoint that also lies within reach of a stopover offers only its own deletion.
    EXPECT_EQ(rightClick(w0), QStringList{"刪除必經點"});
    EXPECT_EQ(rightClick(kCenter), QStringList{"刪除停靠點"});
    EXPECT_EQ(rightClick(eastOf(kCenter, 100)), QStringList{"建立停靠點"});
    choose(QStringLiteral("建立停靠點"));
    EXPECT_EQ(heard.indexes, QList<int>{0});
    EXPECT_NEAR(heard.coordinates.last().latitude, kCenter.latitude, 1e-4);
    EXPECT_TRUE(rightClick(surface.coordinateForPoint(pointOf(kCenter) + QPointF(0, 200))).isEmpty());
    EXPECT_EQ(menus.size(), 0);
}

// A click passes over the lines far from it by their coordinates before projecting any: wherever the map is, a leg
// within reach of the click, on either side of it, is still found, and one just out of reach is not.
TEST_F(MapViewCoordinatorTest, ALegWithinReachIsFoundAtEveryLatitude)
{
    for (const double latitude : {0.0, -45.0, 70.0, 84.0}) {
        SCOPED_TRACE(latitude);
        Heard heard;
        MapViewContainer c = baseState();
        c.centerCoordinate = {latitude, 10.0};
        c.isCreatingRoute = true;
        listen(c, heard);
        apply(c);
        surface.userMoveTo({{latitude, 10.0}, {0.01, 0.01}});
        processEvents();
        const QPointF middle = pointOf({latitude, 10.0});
        const auto at = [&](double dx, double dy) { return surface.coordinateForPoint(middle + QPointF(dx, dy)); };
        // A far leg the click must pass over, a north-south leg and an east-west one: a click beside either lies
        // outside its span of longitudes or latitudes.
        c.routeCreationWaypoints = {at(0, 100), at(0, -100), at(100, 60)};
        c.routeWaypointIds = {"w0", "w1", "w2"};
        c.navigationRoutePolylines = {lineOf({{latitude - 1, 20.0}, {latitude - 1, 20.001}}),
                                      lineOf({at(0, 100), at(0, -100)}), lineOf({at(40, 60), at(100, 60)})};
        apply(c);
        const auto rightClick = [&](double dx, double dy) {
            menus.clear();
            surface.clickAt(at(dx, dy), Qt::RightButton);
            return menus.isEmpty() ? QStringList{} : titles(menus.last());
        };
        const double near = MapViewCoordinator::kRouteLineHitPoints * 0.6;
        const struct Beside {
            double dx, dy;
            int leg;
        } clicks[] = {{near, -30, 1}, {-near, -30, 1}, {70, 60 - near, 2}, {70, 60 + near, 2}};
        for (const Beside& click : clicks) {
            ASSERT_EQ(rightClick(click.dx, click.dy), QStringList{"建立停靠點"}) << click.dx << "," << click.dy;
            choose(QStringLiteral("建立停靠點"));
            EXPECT_EQ(heard.indexes.last(), click.leg);
        }
        EXPECT_TRUE(rightClick(3 * MapViewCoordinator::kRouteLineHitPoints, -30).isEmpty());
    }
}

// A leg across the 180th meridian offers a stopover on either side of it, where the leg is drawn; half a world
// away, where plain map points would put the line, nothing is offered.
TEST_F(MapViewCoordinatorTest, AStopoverCanBeMadeOnALegAcrossTheDateLine)
{
    Heard heard;
    MapViewContainer c = baseState();
    const LocationCoordinate west{-17.0, 179.996}, east{-17.0, -179.996};
    c.centerCoordinate = {-17.0, 180.0};
    c.isCreatingRoute = true;
    c.routeCreationWaypoints = {west, east};
    c.routeWaypointIds = {"w0", "w1"};
    c.navigationRoutePolylines = {lineOf({west, east})};
    listen(c, heard);
    apply(c);
    surface.userMoveTo({{-17.0, 180.0}, {0.01, 0.01}});
    processEvents();

    const auto rightClick = [&](LocationCoordinate at) {
        menus.clear();
        surface.clickAt(at, Qt::RightButton);
        return menus.isEmpty() ? QStringList{} : titles(menus.last());
    };
    for (const double longitude : {179.999, -179.999}) {
        ASSERT_EQ(rightClick({-17.0, longitude}), QStringList{"建立停靠點"}) << longitude;
        choose(QStringLiteral("建立停靠點"));
        EXPECT_EQ(heard.indexes.last(), 0);
        EXPECT_NEAR(heard.coordinates.last().latitude, -17.0, 1e-6);
        EXPECT_NEAR(std::remainder(heard.coordinates.last().longitude - longitude, 360.0), 0, 1e-4);
    }
    surface.userMoveTo({{-17.0, 0.0}, {0.01, 0.01}});
    processEvents();
    EXPECT_TRUE(rightClick({-17.0, 0.0}).isEmpty());
}

TEST_F(MapViewCoordinatorTest, DropsSelectionsAndRegionsReachTheirClosures)
{
    Heard heard;
    QList<CoordinateRegion> regions;
    MapViewContainer c = baseState();
    c.isCreatingRoute = true;
    c.routeCreationWaypoints = {{25.0, 121.5}};
    c.routeWaypointIds = {"w0"};
    c.stopoverAnnotationData = {stopover("s1", {25.01, 121.51})};
    c.cloudRouteAnnotationData = {{"r1", "Loop", 25.04, 121.54, 5, {}}};
    listen(c, heard);
    c.onRegionChanged = [&regions](const CoordinateRegion& r) { regions << r; };
    apply(c);

    const MapPinId waypoint = coordinator.routeWaypointPinIds().first();
    ASSERT_TRUE(surface.dragPin(waypoint, {25.005, 121.505}));
    EXPECT_TRUE(surface.cancelPinDrag(waypoint));
    MapPinId stopoverPin = 0, cloudPin = 0;
    for (MapPinId id : surface.pinIds()) {
        if (surface.pin(id)->title.startsWith(QStringLiteral("停靠點_")))
            stopoverPin = id;
        if (surface.pin(id)->title == QStringLiteral("Loop"))
            cloudPin = id;
    }
    ASSERT_TRUE(surface.dragPin(stopoverPin, {25.02, 121.52}));
    EXPECT_EQ(heard.calls, (QStringList{"moveWaypoint", "moveStopover"}));

    // A marketplace pin opens again with the next click: it never stays selected.
    surface.selectPin(cloudPin, true);
    processEvents();
    EXPECT_FALSE(surface.selectedPin());
    surface.selectPin(cloudPin, true);
    EXPECT_EQ(heard.ids, (QStringList{"s1", "r1", "r1"}));

    surface.userMoveTo({{35.0, 139.0}, {0.1, 0.1}});
    processEvents();
    ASSERT_FALSE(regions.isEmpty());
    EXPECT_NEAR(regions.last().center.latitude, 35.0, 1e-6);
}

// The same drive on the map widget itself: what is drawn fits the screen, and the selected pin looks as it does
// alone on the map, drawn above every other.
TEST(RouteWaypointPinsOnTheMap, AHundredThousandWaypointsDrawWhatFitsAndTheSelectedPinAsAlone)
{
    QTemporaryDir cache;
    MapServiceSettings settings;
    settings.standardTilesURL = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    settings.offline = true;
    TileStore tiles(settings, cache.path());
    const auto makeCanvas = [&] {
        auto canvas = std::make_unique<MapCanvas>(&tiles);
        canvas->resize(1280, 800);
        canvas->show();
        canvas->setCenter(kCenter, 15);
        return canvas;
    };
    auto canvas = makeCanvas();
    MapViewContainer c = baseState();
    c.centerCoordinate = kCenter;
    c.zoomLevel = canvas->region().span;
    for (int i = 0; i < 100'000; ++i) {
        c.routeCreationWaypoints.append({kCenter.latitude - 0.05 + i * 1e-6, kCenter.longitude - 0.05 + i * 1e-6});
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
    }
    MapViewCoordinator coordinator(*canvas, c, {});
    coordinator.update(c);
    QCoreApplication::processEvents();

    const QList<MapPinId> pins = coordinator.routeWaypointPinIds();
    const double cellsAcross = 3 * 1280 / MapViewCoordinator::kWaypointCellPoints + 2;
    const double cellsDown = 3 * 800 / MapViewCoordinator::kWaypointCellPoints + 2;
    EXPECT_LE(pins.size(), cellsAcross * cellsDown + 2);
    EXPECT_EQ(canvas->pinIds().size(), pins.size());

    // A pin in the middle of the view, selected.
    MapPinId chosen = 0;
    double nearest = 1e9;
    for (MapPinId id : pins) {
        const double d = QLineF(canvas->pointForCoordinate(canvas->pin(id)->coordinate), QPointF(640, 400)).length();
        if (d < nearest) {
            nearest = d;
            chosen = id;
        }
    }
    ASSERT_LT(nearest, 100);
    canvas->selectPin(chosen, false);
    QCoreApplication::processEvents();
    const QImage crowded = canvas->grab().toImage();

    auto alone = makeCanvas();
    const MapPinId only = alone->addPin(*canvas->pin(chosen));
    alone->selectPin(only, false);
    QCoreApplication::processEvents();
    const QImage single = alone->grab().toImage();

    // Inside the selected marker's head every pixel is the selected pin's own.
    const QPointF tip = canvas->pointForCoordinate(canvas->pin(chosen)->coordinate);
    const QPointF head = tip - QPointF(0, (kMarkerHeight - kMarkerHeadDiameter / 2) * 1.15);
    const double radius = kMarkerHeadDiameter / 2 * 1.15 - 2;
    int compared = 0;
    for (int y = int(head.y() - radius); y <= int(head.y() + radius); ++y)
        for (int x = int(head.x() - radius); x <= int(head.x() + radius); ++x) {
            if (QLineF(QPointF(x + 0.5, y + 0.5), head).length() > radius)
                continue;
            ++compared;
            EXPECT_EQ(crowded.pixel(x, y), single.pixel(x, y)) << x << "," << y;
        }
    EXPECT_GT(compared, 400);
}

} // namespace
