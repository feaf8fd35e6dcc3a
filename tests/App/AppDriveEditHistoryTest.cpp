// A recorded drive edited in the window the app builds, its roads from a loopback router: the editor's lines and the
// map's pins are made away from the window's thread for a route this long, and still, once each step has landed,
// they are those of the points and legs the editor holds; undo and redo give back exactly the route before and after
// each edit, and the save keeps what was shown.
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapScene.h"
#include "Orvex/Map/MapViewContainer.h"
#include "Orvex/Map/MapViewCoordinator.h"
#include "Orvex/Map/MapViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/App/AppQuit.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/HeldWorkers.h"
#include "tests/support/TaskRunner.h"

#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/UnixSignalWatcher.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace orvex;
using namespace orvex::test;

namespace {

// The router's one answer for every walking leg.
const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";

// More points than the map's lists and the editor's lines are made of on the window's thread.
constexpr int kPoints = 25000;

QList<CodableCoordinate> drive()
{
    QList<CodableCoordinate> points;
    for (int i = 0; i < kPoints; ++i)
        points.append({25.0 + i * 4e-6, 121.45 + i * 5e-6});
    return points;
}

struct Edited {
    QList<Waypoint> points;
    QList<NavigationSegment> segments;
};

class DriveEditHistory : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(router.running());
        app = std::make_unique<AppOverRouter>(router.url());
        app->importRoute(QStringLiteral("Drive"), drive());
        const std::optional<Route> route = app->routeWithLegs(QStringLiteral("Drive"), kPoints - 1, 60000);
        ASSERT_TRUE(route);
        app->panel().routeRow(*route).onEditRoute(*route);
        ASSERT_TRUE(waitUntil([&] { return map().isCreatingRoute(); }));
        ASSERT_TRUE(settled()) << "the editor opened";
    }

    MapViewModel& map() { return app->container().mapViewModel(); }
    const MapViewContainer& shown() { return app->content().mapArea()->scene()->coordinator().parent(); }
    Edited edited() { return {map().routeCreationAllPoints(), map().routeCreationSegments()}; }

    static QList<Waypoint> waypointsOf(const QList<Waypoint>& points)
    {
        QList<Waypoint> waypoints;
        for (const Waypoint& p : points)
            if (p.type == WaypointType::waypoint)
                waypoints.append(p);
        return waypoints;
    }

    // The map shows the editor's route as it is now: a line per leg, the leg's own points, and a pin per waypoint
    // with its id, where it is.
    bool mapMatchesEditor()
    {
        const Edited now = edited();
        const QList<MapPolyline> lines = map().navigationRoutePolylines();
        if (lines.size() != now.segments.size())
            return false;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i] != now.segments[i].coordinates)
                return false;
        const QList<Waypoint> waypoints = waypointsOf(now.points);
        const MapViewContainer& state = shown();
        if (state.routeCreationWaypoints.size() != waypoints.size() || state.routeWaypointIds.size() != waypoints.size())
            return false;
        for (qsizetype i = 0; i < waypoints.size(); ++i)
            if (state.routeWaypointIds[i] != waypoints[i].id
                || !(state.routeCreationWaypoints[i]
                     == LocationCoordinate{waypoints[i].coordinate.latitude, waypoints[i].coordinate.longitude}))
                return false;
        return true;
    }

    // Once what the step asked of the router has come in, been laid (a road may wait for copies of the drive's
    // lists) and been drawn.
    bool settled()
    {
        QTest::qWait(300);
        return waitUntil(
            [&] { return !map().isRecomputingSegments() && !map().hasEditsWaiting() && mapMatchesEditor(); }, 20000);
    }

    FakeGeoServer router{{{"/route/v1/foot/", 200, kFootRoad}}};
    std::unique_ptr<AppOverRouter> app;
};

} // namespace

// Every kind of edit, undone and done again in a mixed order: each history step gives back exactly the points and
// legs the route had, the map follows, and the save stores what the editor shows.
TEST_F(DriveEditHistory, UndoAndRedoGiveBackEachStepAndTheMapFollows)
{
    QList<Edited> states{edited()};
    const struct Step {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"a waypoint deleted", [&] { map().deleteWaypoint(20000); }},
        {"a stopover on a leg", [&] { ASSERT_TRUE(map().createStopover(5000, {25.03, 121.47})); }},
        {"a waypoint moved", [&] { map().moveWaypoint(12000, {25.06, 121.49}); }},
        {"a waypoint deleted beside the stopover", [&] { map().deleteWaypoint(5001); }},
    };
    for (const Step& step : edits) {
        step.edit();
        ASSERT_TRUE(settled()) << step.name;
        states.append(edited());
    }
    ASSERT_EQ(waypointsOf(states.last().points).size(), kPoints - 2);

    // Back to the opened route, forward two, back one: every state is the one recorded for it.
    const struct HistoryStep {
        bool undo;
        qsizetype expected;
    } history[] = {{true, 3}, {true, 2}, {true, 1}, {true, 0}, {false, 1}, {false, 2}, {true, 1}, {false, 2}};
    for (const HistoryStep& step : history) {
        step.undo ? map().undo() : map().redo();
        const Edited now = edited();
        EXPECT_EQ(now.points, states[step.expected].points) << (step.undo ? "undo" : "redo") << " to " << step.expected;
        EXPECT_EQ(now.segments, states[step.expected].segments) << (step.undo ? "undo" : "redo") << " to "
                                                                << step.expected;
        EXPECT_TRUE(settled()) << "the map after the " << (step.undo ? "undo" : "redo") << " to " << step.expected;
    }

    // A new edit after undo drops what could be done again.
    map().deleteWaypoint(100);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(map().canRedo());
    map().undo();
    EXPECT_EQ(edited().points, states[2].points);
    ASSERT_TRUE(settled());

    const Edited kept = edited();
    app->window().findChild<RouteEditHUDView*>()->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return !map().isCreatingRoute(); }));
    // A drive whose saved legs were not measured as saved is stored once a worker has measured them.
    ASSERT_TRUE(waitUntil([&] { return !app->content().scene().isRouteSaveWaiting(); }, 20000));
    const Route saved = app->container().locationStorage().routes().first();
    EXPECT_EQ(saved.waypoints, kept.points);
    EXPECT_EQ(saved.navigationSegments, kept.segments);
}

// A pin acted on before the map has taken the last edit (its pins are made again on a worker) is still the
// waypoint the user sees under it, not the one now at its number.
TEST_F(DriveEditHistory, APinActedOnBeforeTheMapCaughtUpIsTheWaypointShown)
{
    const MapViewContainer before = shown();
    ASSERT_EQ(before.routeWaypointIds.size(), kPoints);
    map().deleteWaypoint(10);
    // The map still shows the pins from before the deletion: the twenty-first of them is now the twentieth waypoint.
    ASSERT_TRUE(before.onDeleteWaypoint);
    before.onDeleteWaypoint(20);
    const CodableCoordinate dropped{25.02, 121.46};
    before.onMoveWaypoint(30, {dropped.latitude, dropped.longitude});
    // The edits after the first may wait for copies of the drive's lists made on a worker.
    ASSERT_TRUE(waitUntil([&] { return !map().hasEditsWaiting(); }, 20000));
    QStringList ids;
    for (const Waypoint& w : waypointsOf(map().routeCreationAllPoints()))
        ids.append(w.id);
    EXPECT_EQ(ids.size(), kPoints - 2);
    EXPECT_FALSE(ids.contains(before.routeWaypointIds[10]));
    EXPECT_FALSE(ids.contains(before.routeWaypointIds[20]));
    EXPECT_TRUE(ids.contains(before.routeWaypointIds[19]));
    EXPECT_TRUE(ids.contains(before.routeWaypointIds[21]));
    for (const Waypoint& w : waypointsOf(map().routeCreationAllPoints())) {
        if (w.id == before.routeWaypointIds[30]) {
            EXPECT_EQ(w.coordinate, dropped);
        }
    }
    EXPECT_TRUE(settled());
}

// On a loaded machine the copies of the drive's lists an edit waits for come late: a pin dropped and the check mark
// pressed before they came, or as they come, still saves the route with the pin where it was dropped.
TEST_F(DriveEditHistory, ADropSavedBeforeTheWorkersCameIsStored)
{
    const auto finish = [&] {
        auto* hud = app->window().findChild<RouteEditHUDView*>();
        ASSERT_TRUE(hud && hud->hud().onFinish);
        hud->hud().onFinish();
    };
    const auto open = [&] {
        const Route stored = app->container().locationStorage().routes().first();
        app->panel().routeRow(stored).onEditRoute(stored);
        ASSERT_TRUE(waitUntil([&] {
            auto* hud = app->window().findChild<RouteEditHUDView*>();
            return map().isCreatingRoute() && hud && hud->hud().onFinish;
        }));
    };
    const struct Case {
        const char* name;
        bool reopened;        // the editor opened while the workers were held: none of its copies is made
        int savedAfterMs;     // after the drop, with the workers still held (-1: once they were let go)
    } cases[] = {
        {"opened, copies made", false, 0},
        {"opened, copies made, saved later", false, 600},
        {"opened while held", true, 0},
        {"opened while held, saved later", true, 600},
        {"opened while held, saved once let go", true, -1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodableCoordinate dropped{25.02 + 0.001 * ++round, 121.46};
        const int index = kPoints / 2 + round;
        if (!c.reopened && !map().isCreatingRoute()) {
            open();
            ASSERT_TRUE(settled());
        }
        {
            HeldWorkers workers;
            workers.hold();
            if (c.reopened) {
                open();
            } else {
                // The copies made when the editor opened go to this drop: the next waits for new ones.
                map().moveWaypoint(100, dropped);
            }
            map().moveWaypoint(index, dropped);
            EXPECT_TRUE(map().hasEditsWaiting()) << "the drop waits for copies of the lists";
            if (c.savedAfterMs >= 0) {
                QTest::qWait(c.savedAfterMs);
                finish();
                QTest::qWait(100);
            }
            workers.letGo();
            if (c.savedAfterMs < 0)
                finish();
            ASSERT_TRUE(waitUntil([&] { return !map().isCreatingRoute() && !map().hasEditsWaiting(); }, 20000));
        }
        // Still there a moment later, once whatever the save set going has landed.
        QTest::qWait(1000);
        const Route saved = app->container().locationStorage().routes().first();
        ASSERT_EQ(saved.waypoints.size(), kPoints);
        EXPECT_EQ(saved.waypoints[index].coordinate, dropped);
    }
}

// The check mark clicked while the last drop still waits for copies of the drive's lists: the editor stays, saving,
// until the drop is in, and whatever the user does next (a click on the map, the same route opened again from its
// row, the editor's cancel) neither loses the drop nor saves into a closed editor.
TEST_F(DriveEditHistory, ACheckMarkWhoseSaveWaitsKeepsTheEditorUntilTheDropIsIn)
{
    LocationStorage& storage = app->container().locationStorage();
    RouteEditHUDView* hud = nullptr;
    const auto hudShown = [&] {
        hud = app->window().findChild<RouteEditHUDView*>();
        return hud && hud->isVisible() && hud->hud().onFinish;
    };
    const struct Case {
        const char* name;
        std::function<void()> next;
    } cases[] = {
        {"then a click on the map", [&] { app->content().mapArea()->scene()->handleSingleClick({25.2, 121.7}); }},
        {"then the same route opened from its row", [&] {
             const Route row = storage.routes().first();
             app->panel().routeRow(row).onEditRoute(row);
         }},
        {"then the editor's cancel", [&] {
             ASSERT_TRUE(hudShown());
             hud->hud().onCancel();
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!map().isCreatingRoute()) {
            const Route stored = storage.routes().first();
            app->panel().routeRow(stored).onEditRoute(stored);
            ASSERT_TRUE(waitUntil([&] { return map().isCreatingRoute(); }));
            ASSERT_TRUE(settled());
        }
        const CodableCoordinate dropped{25.03 + 0.001 * ++round, 121.47};
        const int index = kPoints / 3 + round;
        {
            HeldWorkers workers;
            workers.hold();
            map().moveWaypoint(100, {25.0004, 121.4505});
            map().moveWaypoint(index, dropped);
            ASSERT_TRUE(map().hasEditsWaiting());
            ASSERT_TRUE(hudShown());
            hud->hud().onFinish();
            QTest::qWait(100);
            EXPECT_TRUE(map().isCreatingRoute()) << "the editor waits for the drop";
            EXPECT_TRUE(app->content().scene().newRouteId().has_value());
            c.next();
            QTest::qWait(100);
            workers.letGo();
        }
        ASSERT_TRUE(waitUntil([&] { return !map().hasEditsWaiting(); }, 20000));
        QTest::qWait(500);
        // Opened again, the editor shows the route with the drop; whatever is open now is finished as it is.
        if (map().isCreatingRoute()) {
            EXPECT_EQ(map().routeCreationAllPoints().value(index).coordinate, dropped) << "opened on the stored route";
            ASSERT_TRUE(hudShown());
            hud->hud().onFinish();
            ASSERT_TRUE(waitUntil([&] { return !map().isCreatingRoute(); }, 20000));
            QTest::qWait(300);
        }
        // A drive whose saved legs were not measured as saved is stored once a worker has measured them.
        ASSERT_TRUE(waitUntil([&] { return !app->content().scene().isRouteSaveWaiting(); }, 20000));
        const Route saved = storage.routes().first();
        ASSERT_GE(saved.waypoints.size(), kPoints);
        EXPECT_EQ(saved.waypoints[index].coordinate, dropped);
        EXPECT_FALSE(app->content().scene().newRouteId().has_value());
    }
}

// ✓ on a round trip just after an undo, whose lists the history and the map share: the anchor is not taken off a
// copy made on the window's thread; the editor waits for the worker's copies, then closes with the round trip stored,
// its leg back ending at the first waypoint. A quit meanwhile stores it at once, without asking.
class RoundTripSavedAfterAnUndo : public DriveEditHistory, public testing::WithParamInterface<bool> {};

TEST_P(RoundTripSavedAfterAnUndo, WaitsForCopiesOfItsListsAndStoresItsLegBackToTheStart)
{
    const bool quitMeanwhile = GetParam();
    const auto hud = [&] { return app->window().findChild<RouteEditHUDView*>(); };
    QCheckBox* const returnBox = hud() ? hud()->findChild<QCheckBox*>(QStringLiteral("returnToStart")) : nullptr;
    ASSERT_TRUE(returnBox);
    returnBox->click();
    ASSERT_TRUE(settled());
    map().moveWaypoint(100, {25.0004, 121.4505});
    ASSERT_TRUE(settled());
    {
        HeldWorkers workers;
        workers.hold();
        map().undo();
        ASSERT_FALSE(map().hasEditsWaiting());
        hud()->hud().onFinish();
        QTest::qWait(200);
        EXPECT_TRUE(map().isCreatingRoute()) << "finished without copies of the shared lists";
        EXPECT_TRUE(map().hasEditsWaiting());
        // The check mark shows it was taken, and the panel's buttons wait with the save.
        ASSERT_TRUE(hud());
        EXPECT_EQ(hud()->statusLabel()->text(), QStringLiteral("正在儲存路線..."));
        for (QToolButton* button : {hud()->finishButton(), hud()->undoButton(), hud()->modeButton(MovementMode::walk)})
            EXPECT_FALSE(button->isEnabled()) << button->toolTip().toStdString();
        // The drive stays drawn until the saved one's lines replace it.
        bool linesGone = false;
        const QMetaObject::Connection watching = QObject::connect(
            &map(), &MapViewModel::navigationRoutePolylinesChanged, &map(), [&] {
            linesGone = linesGone || map().navigationRoutePolylines().isEmpty();
        });
        if (quitMeanwhile) {
            QTimer::singleShot(0, app->window().findChild<QAction*>(QStringLiteral("quitAction")), &QAction::trigger);
            ASSERT_TRUE(quitsWithin(10000)) << "the quit asked or waited for the workers";
            EXPECT_EQ(unsavedEditsAlert(), nullptr);
        } else {
            workers.letGo();
            ASSERT_TRUE(waitUntil([&] { return !map().isCreatingRoute(); }, 20000));
            ASSERT_TRUE(waitUntil([&] { return !app->content().scene().isRouteSaveWaiting(); }, 20000));
            EXPECT_FALSE(linesGone) << "the map showed no route between the editor and the saved drive";
        }
        QObject::disconnect(watching);
    }
    if (quitMeanwhile) {
        SerialFileWriter::flushAll(std::chrono::steady_clock::now() + std::chrono::minutes(2));
        EXPECT_EQ(app->app().reportUnkeptWorkAtExit(), QString());
    }
    ASSERT_TRUE(waitUntil([&] { return !app->content().scene().isRouteSaveWaiting(); }, 20000));
    const Route saved = app->container().locationStorage().routes().first();
    EXPECT_TRUE(saved.isReturnToStart);
    ASSERT_EQ(saved.waypoints.size(), kPoints);
    for (const Waypoint& point : saved.waypoints)
        ASSERT_EQ(point.type, WaypointType::waypoint) << "the anchor was stored";
    EXPECT_EQ(saved.waypoints[100].coordinate, drive()[100]) << "the undone move was stored";
    ASSERT_EQ(saved.navigationSegments.size(), kPoints);
    EXPECT_EQ(saved.navigationSegments.last().fromWaypointId, saved.waypoints.last().id);
    EXPECT_EQ(saved.navigationSegments.last().toWaypointId, saved.waypoints.first().id);
}

INSTANTIATE_TEST_SUITE_P(AndAfter, RoundTripSavedAfterAnUndo, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "AQuit" : "TheCopies");
});

// The editor's own settings clicked quickly while an earlier change still waits for copies of the drive's lists: the
// display shows each click at once, each click acts on what the display shows, and the route ends as last clicked,
// in the editor and in the file.
TEST_F(DriveEditHistory, QuickClicksOnTheSettingsEndAsLastClicked)
{
    const auto hud = [&] { return app->window().findChild<RouteEditHUDView*>(); };
    const auto returnBox = [&]() -> QCheckBox* {
        return hud() ? hud()->findChild<QCheckBox*>(QStringLiteral("returnToStart")) : nullptr;
    };
    {
        HeldWorkers workers;
        workers.hold();
        // On, off, on: the first takes the copies made when the editor opened, the others wait for new ones.
        for (const bool expected : {true, false, true}) {
            ASSERT_TRUE(returnBox());
            returnBox()->click();
            QTest::qWait(100);
            EXPECT_EQ(returnBox()->isChecked(), expected) << "the box does not show the click";
        }
        EXPECT_TRUE(map().hasEditsWaiting());
        workers.letGo();
        ASSERT_TRUE(waitUntil([&] { return !map().hasEditsWaiting(); }, 20000));
    }
    EXPECT_TRUE(map().isReturnToStart());
    QTest::qWait(100);
    EXPECT_TRUE(returnBox()->isChecked());
    const Route stored = app->container().locationStorage().routes().first();
    hud()->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return !map().isCreatingRoute(); }, 20000));
    // A drive saved as a round trip is stored once its legs back to the start are measured.
    ASSERT_TRUE(waitUntil([&] { return !app->content().scene().isRouteSaveWaiting(); }, 20000));
    EXPECT_TRUE(app->container().locationStorage().routes().first().isReturnToStart);
    EXPECT_TRUE(waitUntil([&] {
        QFile file(app->container().locationStorage().routesFilePath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"isReturnToStart\":true");
    })) << "the file does not hold the return leg";

    // Two mode changes after a drop that waits: the second is not taken for the mode the route had before them.
    app->panel().routeRow(stored).onEditRoute(stored);
    ASSERT_TRUE(waitUntil([&] { return map().isCreatingRoute() && hud() && hud()->hud().setSelectedTransportMode; }));
    ASSERT_TRUE(settled());
    ASSERT_EQ(map().routeCreationMovementMode(), MovementMode::walk);
    {
        HeldWorkers workers;
        workers.hold();
        map().moveWaypoint(100, {25.0004, 121.4505});
        map().moveWaypoint(200, {25.0008, 121.4510});
        ASSERT_TRUE(map().hasEditsWaiting());
        for (const MovementMode mode : {MovementMode::car, MovementMode::walk}) {
            hud()->hud().setSelectedTransportMode(mode);
            QTest::qWait(100);
            EXPECT_EQ(hud()->hud().selectedTransportMode, mode) << "the display does not show the mode chosen";
        }
        workers.letGo();
        ASSERT_TRUE(waitUntil([&] { return !map().hasEditsWaiting(); }, 20000));
    }
    EXPECT_EQ(map().routeCreationMovementMode(), MovementMode::walk);
    // The undo steps of the two changes are there, the first giving back the car.
    map().undo();
    EXPECT_EQ(map().routeCreationMovementMode(), MovementMode::car);
    hud()->hud().onCancel();
    ASSERT_TRUE(waitUntil([&] { return !map().isCreatingRoute(); }));
}

// The check mark clicked, then the app ended before the drop's copies came: the drop is in the file, nothing is
// asked (the user asked to save) and nothing is reported lost.
class DriveSaveAtTheEnd : public DriveEditHistory, public testing::WithParamInterface<int> {};

TEST_P(DriveSaveAtTheEnd, TheDropWaitingForItsCopiesIsWrittenBeforeTheAppEnds)
{
    const CodableCoordinate dropped{25.0461, 121.4733};
    const int index = kPoints / 2;
    std::unique_ptr<UnixSignalWatcher> watcher;
    {
        HeldWorkers workers;
        workers.hold();
        map().moveWaypoint(100, {25.0004, 121.4505});
        map().moveWaypoint(index, dropped);
        ASSERT_TRUE(map().hasEditsWaiting());
        auto* hud = app->window().findChild<RouteEditHUDView*>();
        ASSERT_TRUE(hud && hud->hud().onFinish);
        hud->hud().onFinish();
        switch (GetParam()) {
        case 0:
            QTimer::singleShot(0, app->window().findChild<QAction*>(QStringLiteral("quitAction")), &QAction::trigger);
            break;
        case 1:
            QTimer::singleShot(0, &app->window(), [this] { app->window().close(); });
            break;
        default:
            watcher = std::make_unique<UnixSignalWatcher>();
            app->app().endOnSignalsOf(*watcher);
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            break;
        }
        ASSERT_TRUE(quitsWithin(10000)) << "the quit asked or waited for the workers";
        EXPECT_EQ(unsavedEditsAlert(), nullptr);
    }
    SerialFileWriter::flushAll(std::chrono::steady_clock::now() + std::chrono::minutes(2));
    EXPECT_EQ(app->app().reportUnkeptWorkAtExit(), QString());
    EXPECT_EQ(app->container().locationStorage().routes().first().waypoints[index].coordinate, dropped);
    QFile file(app->container().locationStorage().routesFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("121.4733")) << "the file holds the drop";
}

INSTANTIATE_TEST_SUITE_P(WaysOut, DriveSaveAtTheEnd, testing::Values(0, 1, 2), [](const auto& info) {
    return std::string(info.param == 0 ? "QuitCommand" : info.param == 1 ? "CloseButton" : "Signal");
});

// A drive opened in the editor before its legs were made (stored without them by a run that ended during its import,
// or the edit button clicked right after the import on a slow machine) and saved once they came: the legs the editor
// lacks are the drive's straight lines, not roads to ask for.
TEST(DriveOpenedEarly, ItsMissingLegsAreSavedStraightAndAskForNoRoad)
{
    FakeGeoServer router{{{"/route/v1/foot/", 200, kFootRoad}}};
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    LocationStorage& storage = app.container().locationStorage();
    MapViewModel& map = app.container().mapViewModel();
    Route early;
    early.id = QStringLiteral("01JAAAAAAAAAAAAAAAAAAAAAAD");
    early.name = QStringLiteral("Drive");
    early.movementMode = MovementMode::walk;
    const QList<CodableCoordinate> points = drive();
    for (qsizetype i = 0; i < points.size(); ++i)
        early.waypoints.append({QStringLiteral("01JAAAAAAAAAAAAAAAA%1").arg(i, 7, 10, QLatin1Char('0')), points[i],
                                QString::number(i + 1), WaypointType::waypoint});
    storage.setRoutes({early});
    {
        // The legs are made on a worker when the route is opened: held until the editor is open.
        HeldWorkers workers;
        workers.hold();
        app.panel().routeRow(early).onEditRoute(early);
        ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute(); }));
        EXPECT_TRUE(map.routeCreationSegments().isEmpty());
        workers.letGo();
    }
    ASSERT_TRUE(waitUntil([&] { return storage.routes().first().navigationSegments.size() == kPoints - 1; }, 20000));
    auto* hud = app.window().findChild<RouteEditHUDView*>();
    ASSERT_TRUE(hud && hud->hud().onFinish);
    hud->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !app.content().scene().isRouteSaveWaiting(); }, 20000));
    QTest::qWait(500);
    const Route saved = storage.routes().first();
    ASSERT_EQ(saved.navigationSegments.size(), kPoints - 1);
    EXPECT_TRUE(std::none_of(saved.navigationSegments.cbegin(), saved.navigationSegments.cend(),
                             [](const NavigationSegment& leg) { return leg.awaitsRoad; }));
    EXPECT_EQ(router.requests().size(), 0) << "no road is asked for a recorded drive's legs";
}
