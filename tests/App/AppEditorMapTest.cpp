// The route editor's map in the window the app builds, its roads from a loopback router: at every step of an edit
// (the editor opened and framed again, a pin dropped and its roads come in late, undo, redo, cancel with the log
// panel open, save) the map shows pixel for pixel what a map built afresh with the same pins and lines shows. And a
// route played before its roads came in goes on playing when they land.
// ORVEX_EDITOR_SCREENSHOTS=<folder> leaves a picture of the window at each step there.
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapScene.h"
#include "Orvex/Map/MapViewContainer.h"
#include "Orvex/Map/MapViewCoordinator.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/PlaybackHUD.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/MapPictures.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// Five points across Taipei, a zigzag whose legs are each a kilometre or two.
const QList<CodableCoordinate> kWalk{{25.030, 121.500}, {25.040, 121.515}, {25.032, 121.530}, {25.042, 121.545},
                                     {25.034, 121.560}};
// Where the third pin is dropped.
const CodableCoordinate kDropped{25.022, 121.534};

QString routerPath(const CodableCoordinate& from, const CodableCoordinate& to)
{
    const auto n = [](double v) { return QString::number(v, 'f', 7); };
    return QStringLiteral("/route/v1/foot/%1,%2;%3,%4").arg(n(from.longitude), n(from.latitude), n(to.longitude),
                                                           n(to.latitude));
}

// A road of its own for each leg: out to one side and back, so that no two legs' lines cover each other.
QByteArray roadBody(const CodableCoordinate& from, const CodableCoordinate& to)
{
    const double dLat = to.latitude - from.latitude, dLon = to.longitude - from.longitude;
    const QList<CodableCoordinate> road{from,
                                        {from.latitude + dLat * 0.3 + 0.004, from.longitude + dLon * 0.3},
                                        {from.latitude + dLat * 0.7 - 0.003, from.longitude + dLon * 0.7},
                                        to};
    QByteArray points;
    for (const CodableCoordinate& c : road)
        points += (points.isEmpty() ? "" : ",") + QStringLiteral("[%1,%2]").arg(c.longitude, 0, 'f', 7).arg(c.latitude, 0, 'f', 7).toUtf8();
    return R"({"code":"Ok","routes":[{"geometry":{"type":"LineString","coordinates":[)" + points + "]}}]}";
}

FakeGeoServer::Answer road(const CodableCoordinate& from, const CodableCoordinate& to, double delay = 0)
{
    return {routerPath(from, to), 200, roadBody(from, to), delay};
}

// The walk's roads, then the two roads of pin 2 dropped at `kDropped`, each after its delay. The pin lands within a
// hair of where it is dragged to: its roads are told by where they start.
QList<FakeGeoServer::Answer> walkThenDroppedPinRoads(double toDroppedDelay, double fromDroppedDelay)
{
    QList<FakeGeoServer::Answer> answers;
    for (qsizetype i = 0; i + 1 < kWalk.size(); ++i)
        answers.append(road(kWalk[i], kWalk[i + 1]));
    FakeGeoServer::Answer toDropped = road(kWalk[1], kDropped, toDroppedDelay);
    toDropped.path = routerPath(kWalk[1], kWalk[1]).section(';', 0, 0) + ';';
    FakeGeoServer::Answer fromDropped = road(kDropped, kWalk[3], fromDroppedDelay);
    fromDropped.path = QStringLiteral("/route/v1/foot/");
    answers += {toDropped, fromDropped};
    return answers;
}

// Presses a pin on the map, drags it to `to` and lets it go, as the mouse does.
void dragPin(MapCanvas& canvas, MapPinId pin, LocationCoordinate to)
{
    const QPointF anchor = canvas.pointForCoordinate(canvas.pin(pin)->coordinate);
    // A marker's balloon stands over its coordinate: it is taken by its body.
    const QPointF grab = anchor + QPointF(0, -12);
    ASSERT_EQ(canvas.pinAt(grab), pin);
    const QPointF drop = canvas.pointForCoordinate(to) + (grab - anchor);
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, canvas.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    };
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    for (int step = 1; step <= 8; ++step)
        send(QEvent::MouseMove, grab + (drop - grab) * step / 8.0, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, drop, Qt::NoButton);
}

class EditorMap : public testing::Test {
protected:
    void shoot(AppOverRouter& app, const QString& name)
    {
        const QString folder = qEnvironmentVariable("ORVEX_EDITOR_SCREENSHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        app.window().grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    // Once what the step set off has landed, the window's map shows what a map built now from the same state shows:
    // a new canvas of the same size and view under a new coordinator handed the window's map state.
    void expectAFreshMap(AppOverRouter& app, const char* step)
    {
        processEvents(5);
        MapCanvas& canvas = app.canvas();
        const MapViewContainer& state = app.content().mapArea()->scene()->coordinator().parent();
        MapCanvas fresh(canvas.tileStore());
        fresh.setAttribute(Qt::WA_DontShowOnScreen);
        fresh.resize(canvas.size());
        fresh.show();
        fresh.setShowsScale(canvas.showsScale());
        MapViewCoordinator built(fresh, state, {});
        built.update(state);
        // A drive's legs are joined into its line on a worker, which may wait behind the window's own work: the
        // fresh map is compared once its line is drawn.
        const MapViewCoordinator& shown = app.content().mapArea()->scene()->coordinator();
        // The window's lines of a long route are made on a worker after the step: the fresh map takes the state as
        // it is on each look, or it would be held to the lines of the moment it was built.
        EXPECT_TRUE(waitUntil([&] {
            built.update(state);
            return built.navigationLineIds().size() == shown.navigationLineIds().size();
        }, 20000))
            << step << ": " << built.navigationLineIds().size() << " lines, " << shown.navigationLineIds().size()
            << " on the window's map";
        int unlike = -1;
        const bool settled = waitUntil([&] {
            // The window's state may still take a change the step set off (a drive's lines are refreshed on a
            // turn of their own): the fresh map follows it as a map built now would.
            built.update(state);
            fresh.setCenter(canvas.viewport().centerCoordinate(), canvas.viewport().zoom());
            if (const auto selected = canvas.selectedPin()) {
                // The same pin chosen on both: the one at the same place with the same look.
                for (const MapPinId id : fresh.pinIds())
                    if (fresh.pin(id) == canvas.pin(*selected))
                        fresh.selectPin(id, false);
            }
            processEvents(2);
            const QImage shown = canvas.grab().toImage();
            const QImage expected = fresh.grab().toImage();
            unlike = shown.size() == expected.size() ? differingPixels(shown, expected) : -1;
            return unlike == 0;
        }, 10000);
        EXPECT_TRUE(settled) << step << ": " << unlike << " pixels unlike a fresh map (" << fresh.lineIds().size()
                             << " lines, " << (fresh.lineIds().isEmpty() ? 0 : fresh.line(fresh.lineIds().first())->coordinates.size())
                             << " points; shown " << canvas.lineIds().size() << " lines, "
                             << (canvas.lineIds().isEmpty() ? 0 : canvas.line(canvas.lineIds().first())->coordinates.size())
                             << " points; fresh drawing elsewhere " << fresh.isDrawingElsewhere() << ")";
        shoot(app, QString::fromLatin1(step));
        if (!settled && !qEnvironmentVariableIsEmpty("ORVEX_EDITOR_SCREENSHOTS")) {
            const QDir folder(qEnvironmentVariable("ORVEX_EDITOR_SCREENSHOTS"));
            fresh.grab().save(folder.filePath(QString::fromLatin1(step) + "-fresh.png"));
            canvas.grab().save(folder.filePath(QString::fromLatin1(step) + "-map.png"));
        }
    }
};

TEST_F(EditorMap, EveryStepOfAnEditShowsWhatAFreshMapShows)
{
    // The dropped pin's two roads come in late, one after the other.
    FakeGeoServer router(walkThenDroppedPinRoads(0.8, 1.4));
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    MapViewModel& map = app.container().mapViewModel();
    MainScene& scene = app.content().scene();
    MapViewCoordinator& coordinator = app.content().mapArea()->scene()->coordinator();
    MapCanvas& canvas = app.canvas();

    app.importRoute(QStringLiteral("Zigzag"), kWalk);
    const std::optional<Route> route = app.routeWithLegs(QStringLiteral("Zigzag"), 4, 20000, 4);
    ASSERT_TRUE(route) << router.requests().join('\n').toStdString();
    ASSERT_EQ(route->navigationSegments[1].coordinates.size(), 4)
        << "the router's road, not a straight leg: " << router.requests().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return coordinator.navigationLineIds().size() == 4; }));
    expectAFreshMap(app, "route shown");
    // Framed clear of the playback display floating over the bottom of the map.
    PlaybackHUD* playback = app.window().findChild<PlaybackHUD*>();
    ASSERT_TRUE(playback && playback->isVisible());
    const int hudTop = canvas.mapFromGlobal(playback->mapToGlobal(QPoint(0, 0))).y();
    for (const CodableCoordinate& point : kWalk) {
        const QPointF at = canvas.pointForCoordinate({point.latitude, point.longitude});
        EXPECT_LT(at.y(), hudTop) << point.latitude << ", " << point.longitude;
        EXPECT_GT(at.y(), 0);
    }

    // Cancelled with the log panel closed, then open; saved with it open.
    for (const int round : {0, 1, 2}) {
        const bool logOpen = round > 0, save = round == 2;
        SCOPED_TRACE(logOpen ? "log panel open" : "log panel closed");
        const QString prefix = QStringLiteral("%1-%2").arg(round).arg(logOpen ? "log" : "nolog");
        const auto step = [&](const char* name) { return (prefix + '-' + QLatin1String(name)).toStdString(); };
        scene.setDebugAreaExpanded(logOpen);
        processEvents(5);
        const Route stored = app.container().locationStorage().routes().first();
        app.panel().routeRow(stored).onEditRoute(stored);
        ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute() && coordinator.routeWaypointPinIds().size() == 5; }));
        expectAFreshMap(app, step("editor-opened").c_str());
        // Framed again on the region it shows, as a move the map is asked for lands: a hair away at most.
        canvas.setRegion(canvas.region(), true);
        expectAFreshMap(app, step("editor-framed-again").c_str());

        const qsizetype asked = router.requests().size();
        dragPin(canvas, coordinator.routeWaypointPinIds()[2], LocationCoordinate{kDropped.latitude, kDropped.longitude});
        const auto dropped = [&] {
            const CodableCoordinate at = map.routeCreationAllPoints()[2].coordinate;
            return std::abs(at.latitude - kDropped.latitude) < 1e-4 && std::abs(at.longitude - kDropped.longitude) < 1e-4;
        };
        ASSERT_TRUE(waitUntil(dropped)) << map.routeCreationAllPoints()[2].coordinate.latitude << ", "
                                        << map.routeCreationAllPoints()[2].coordinate.longitude;
        expectAFreshMap(app, step("pin-dropped").c_str());
        // The first road lands, then the second.
        const auto road = [&](qsizetype leg, const CodableCoordinate& start, const CodableCoordinate& end) {
            const QList<CodableCoordinate> line = map.routeCreationSegments()[leg].coordinates;
            const auto near = [](const CodableCoordinate& a, const CodableCoordinate& b) {
                return std::abs(a.latitude - b.latitude) < 1e-4 && std::abs(a.longitude - b.longitude) < 1e-4;
            };
            return line.size() == 4 && near(line.first(), start) && near(line.last(), end);
        };
        ASSERT_TRUE(waitUntil([&] { return road(1, kWalk[1], kDropped); }, 10000));
        expectAFreshMap(app, step("first-road-in").c_str());
        ASSERT_TRUE(waitUntil([&] { return road(2, kDropped, kWalk[3]); }, 10000));
        expectAFreshMap(app, step("both-roads-in").c_str());
        EXPECT_GE(router.requests().size(), asked + 2);

        map.undo();
        ASSERT_EQ(map.routeCreationAllPoints()[2].coordinate, kWalk[2]);
        expectAFreshMap(app, step("undone").c_str());
        map.redo();
        ASSERT_TRUE(dropped());
        expectAFreshMap(app, step("redone").c_str());

        RouteEditHUDView* hud = app.window().findChild<RouteEditHUDView*>();
        ASSERT_NE(hud, nullptr);
        if (!save) {
            hud->hud().onCancel();
            ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute() && coordinator.navigationLineIds().size() == 4; }));
            expectAFreshMap(app, step("cancelled").c_str());
            EXPECT_EQ(map.navigationRoutePolylines()[1], route->navigationSegments[1].coordinates);
        } else {
            hud->hud().onFinish();
            ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));
            expectAFreshMap(app, step("saved").c_str());
            const Route saved = app.container().locationStorage().routes().first();
            EXPECT_NEAR(saved.waypoints[2].coordinate.latitude, kDropped.latitude, 1e-4);
            EXPECT_NEAR(saved.waypoints[2].coordinate.longitude, kDropped.longitude, 1e-4);
            EXPECT_EQ(map.navigationRoutePolylines(), (QList<MapPolyline>{saved.navigationSegments[0].coordinates,
                                                                          saved.navigationSegments[1].coordinates,
                                                                          saved.navigationSegments[2].coordinates,
                                                                          saved.navigationSegments[3].coordinates}));
        }
    }
}

// The editor opened at once after an import, before the roads the import asked for have landed.
TEST_F(EditorMap, AnEditorOpenedBeforeTheImportsRoadsLandShowsWhatAFreshMapShows)
{
    QList<FakeGeoServer::Answer> answers;
    for (qsizetype i = 0; i + 1 < kWalk.size(); ++i)
        answers.append(road(kWalk[i], kWalk[i + 1], 1.0 + 0.3 * double(i)));
    FakeGeoServer router(answers);
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    MapViewModel& map = app.container().mapViewModel();
    MapViewCoordinator& coordinator = app.content().mapArea()->scene()->coordinator();
    LocationStorage& storage = app.container().locationStorage();

    app.importRoute(QStringLiteral("Zigzag"), kWalk);
    ASSERT_TRUE(waitUntil([&] { return storage.routes().size() == 1; }));
    const Route stored = storage.routes().first();
    app.panel().routeRow(stored).onEditRoute(stored);
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute() && coordinator.routeWaypointPinIds().size() == 5; }));
    expectAFreshMap(app, "early-editor-opened");
    const std::optional<Route> withRoads = app.routeWithLegs(QStringLiteral("Zigzag"), 4, 20000, 4);
    ASSERT_TRUE(withRoads);
    // The roads stored for the route reach the editor open on it: its line and its length are the route's.
    EXPECT_TRUE(waitUntil([&] {
        const QList<NavigationSegment> legs = map.routeCreationSegments();
        return legs.size() == 4 && std::all_of(legs.begin(), legs.end(), [](const NavigationSegment& leg) {
                   return leg.coordinates.size() == 4;
               });
    })) << map.routeCreationSegments().size() << " legs in the editor";
    EXPECT_TRUE(waitUntil([&] { return coordinator.navigationLineIds().size() == 4; }));
    EXPECT_TRUE(waitUntil([&] {
        return app.content().scene().routeEditTotalDistanceMeters() == storage.routes().first().totalDistanceMeters;
    })) << app.content().scene().routeEditTotalDistanceMeters() << " m shown, the route is "
        << storage.routes().first().totalDistanceMeters << " m";
    processEvents(10);
    expectAFreshMap(app, "early-roads-landed");
    app.window().findChild<RouteEditHUDView*>()->hud().onCancel();
    ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));
    expectAFreshMap(app, "early-cancelled");
}

// A recorded drive: its legs are drawn joined, as one line, and the editor hands that line the edited points. The
// stopover is a leg out and back with a sharp turn at the stop: it is painted whole as the stopover comes, goes and
// comes back.
TEST_F(EditorMap, ADriveEditedWithAStopoverShowsWhatAFreshMapShows)
{
    FakeGeoServer router({});
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    MapViewModel& map = app.container().mapViewModel();
    MapViewCoordinator& coordinator = app.content().mapArea()->scene()->coordinator();
    constexpr int kPoints = 25000;   // more legs than are drawn one by one, more points than are drawn on the window's thread
    QList<CodableCoordinate> drive;
    for (int i = 0; i < kPoints; ++i)
        drive.append({25.0 + i * 4e-6 + 0.004 * std::sin(i * 0.002), 121.45 + i * 5e-6});
    app.importRoute(QStringLiteral("Drive"), drive);
    const std::optional<Route> route = app.routeWithLegs(QStringLiteral("Drive"), kPoints - 1, 60000);
    ASSERT_TRUE(route);
    expectAFreshMap(app, "drive-shown");

    app.panel().routeRow(*route).onEditRoute(*route);
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute() && !coordinator.navigationLineIds().isEmpty(); }, 10000));
    expectAFreshMap(app, "drive-editor-opened");
    ASSERT_TRUE(map.createStopover(12000, {25.09, 121.49}));
    // Its two legs land once the copy of the drive's legs made for the undo step is ready.
    const auto stopoverLegsIn = [&] {
        const QList<NavigationSegment> legs = map.routeCreationSegments();
        return legs.size() == kPoints && !legs[12000].coordinates.isEmpty() && !legs[12001].coordinates.isEmpty();
    };
    ASSERT_TRUE(waitUntil(stopoverLegsIn, 20000));
    expectAFreshMap(app, "drive-stopover");
    {
        // The leg out to the stopover and back ends round under the stopover's dot, not in a point past it.
        MapCanvas& canvas = app.canvas();
        const QPointF stop = canvas.pointForCoordinate({25.09, 121.49});
        const QPointF turn = canvas.pointForCoordinate({drive[12000].latitude, drive[12000].longitude});
        const QPointF out = (stop - turn) / std::hypot(stop.x() - turn.x(), stop.y() - turn.y());
        const QImage shown = canvas.grab().toImage();
        for (const double past : {8.0, 10.0, 12.0}) {
            const QColor c = shown.pixelColor((stop + out * past).toPoint());
            EXPECT_FALSE(c.red() < 80 && c.blue() > 200) << past << " points past the stopover: " << c.name().toStdString();
        }
    }
    map.undo();
    expectAFreshMap(app, "drive-undone");
    map.redo();
    expectAFreshMap(app, "drive-redone");
    app.window().findChild<RouteEditHUDView*>()->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));
    // Stored once its legs are measured, when the editor's last measure was not of the very legs saved.
    ASSERT_TRUE(waitUntil([&] { return !app.content().scene().isRouteSaveWaiting(); }, 20000));
    expectAFreshMap(app, "drive-saved");

    // Opened again with the log panel open: the stopover taken off, then the edit cancelled.
    app.content().scene().setDebugAreaExpanded(true);
    processEvents(5);
    const Route saved = app.container().locationStorage().routes().first();
    app.panel().routeRow(saved).onEditRoute(saved);
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute() && !coordinator.navigationLineIds().isEmpty(); }, 10000));
    expectAFreshMap(app, "drive-log-editor-opened");
    const QList<Waypoint> points = map.routeCreationAllPoints();
    const auto stopover = std::find_if(points.cbegin(), points.cend(),
                                       [](const Waypoint& p) { return p.type == WaypointType::stopover; });
    ASSERT_NE(stopover, points.cend());
    map.deleteStopover(stopover->id);
    ASSERT_TRUE(waitUntil([&] { return map.routeCreationSegments().size() == kPoints - 1; }, 20000));
    expectAFreshMap(app, "drive-log-stopover-deleted");
    app.window().findChild<RouteEditHUDView*>()->hud().onCancel();
    ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));
    expectAFreshMap(app, "drive-log-cancelled");
    EXPECT_EQ(app.container().locationStorage().routes().first().waypoints.size(), kPoints + 1);
}

// A pin dropped and the drop undone before its roads come in: the roads that land meanwhile are not the undone
// route's (its pin is back where it was), and they are what a redo of the drop shows.
TEST_F(EditorMap, RoadsLandingAfterAnUndoGoToTheDropTheyWereAskedFor)
{
    constexpr double kRoadDelay = 0.6;
    FakeGeoServer router(walkThenDroppedPinRoads(kRoadDelay, kRoadDelay));
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    MapViewModel& map = app.container().mapViewModel();
    MapViewCoordinator& coordinator = app.content().mapArea()->scene()->coordinator();
    MapCanvas& canvas = app.canvas();

    app.importRoute(QStringLiteral("Zigzag"), kWalk);
    const std::optional<Route> route = app.routeWithLegs(QStringLiteral("Zigzag"), 4, 20000, 4);
    ASSERT_TRUE(route);
    app.panel().routeRow(*route).onEditRoute(*route);
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute() && coordinator.routeWaypointPinIds().size() == 5; }));
    const QList<NavigationSegment> before = map.routeCreationSegments();
    expectAFreshMap(app, "late-editor-opened");

    const qsizetype asked = router.requests().size();
    dragPin(canvas, coordinator.routeWaypointPinIds()[2], LocationCoordinate{kDropped.latitude, kDropped.longitude});
    ASSERT_TRUE(waitUntil([&] { return router.requests().size() >= asked + 2; }))
        << map.routeCreationAllPoints()[2].coordinate.latitude << ", " << map.routeCreationAllPoints()[2].coordinate.longitude
        << "\n" << router.requests().join('\n').toStdString();
    map.undo();
    ASSERT_EQ(map.routeCreationAllPoints()[2].coordinate, kWalk[2]);
    // The roads are answered while the drop is undone.
    QElapsedTimer answered;
    answered.start();
    while (answered.elapsed() < int(kRoadDelay * 1000) + 1000) {
        processEvents(1);
        ASSERT_EQ(map.routeCreationSegments()[1].coordinates, before[1].coordinates) << "a road to the undone drop";
        ASSERT_EQ(map.routeCreationSegments()[2].coordinates, before[2].coordinates) << "a road from the undone drop";
    }
    expectAFreshMap(app, "late-undone");

    map.redo();
    const auto near = [](const CodableCoordinate& a, const CodableCoordinate& b) {
        return std::abs(a.latitude - b.latitude) < 1e-4 && std::abs(a.longitude - b.longitude) < 1e-4;
    };
    const auto roads = [&] {
        const QList<NavigationSegment> legs = map.routeCreationSegments();
        return legs[1].coordinates.size() == 4 && near(legs[1].coordinates.last(), kDropped)
               && legs[2].coordinates.size() == 4 && near(legs[2].coordinates.first(), kDropped);
    };
    EXPECT_TRUE(waitUntil(roads, 10000)) << map.routeCreationSegments()[1].coordinates.size() << " and "
                                         << map.routeCreationSegments()[2].coordinates.size() << " points";
    expectAFreshMap(app, "late-redone");
    app.window().findChild<RouteEditHUDView*>()->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return !map.isCreatingRoute(); }));
    const Route saved = app.container().locationStorage().routes().first();
    ASSERT_EQ(saved.navigationSegments.size(), 4);
    EXPECT_EQ(saved.navigationSegments[1].coordinates.size(), 4);
    EXPECT_EQ(saved.navigationSegments[2].coordinates.size(), 4);
}

// Played before its roads came in: when they land, the route goes on playing along them from where it was, and
// the map shows the route being played from the moment play is pressed.
TEST_F(EditorMap, ARoutePlayedBeforeItsRoadsLandGoesOnPlaying)
{
    const QList<CodableCoordinate> other{{25.10, 121.60}, {25.11, 121.61}};
    QList<FakeGeoServer::Answer> answers{road(other[0], other[1])};
    for (qsizetype i = 0; i + 1 < kWalk.size(); ++i)
        answers.append(road(kWalk[i], kWalk[i + 1], 2.0));
    FakeGeoServer router(answers);
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url());
    MapViewModel& map = app.container().mapViewModel();
    SimulationViewModel& playback = app.content().scene().simulationViewModel();
    LocationSimulator& simulator = app.container().simulator();

    // Another route is shown first.
    app.importRoute(QStringLiteral("Other"), other);
    ASSERT_TRUE(app.routeWithLegs(QStringLiteral("Other"), 1, 20000, 4));
    ASSERT_TRUE(waitUntil([&] { return map.navigationRoutePolylines().size() == 1; }));

    app.importRoute(QStringLiteral("Zigzag"), kWalk);
    ASSERT_TRUE(waitUntil([&] {
        return playback.currentRoute() && playback.currentRoute()->name == QStringLiteral("Zigzag");
    }));
    playback.play();
    ASSERT_TRUE(playback.state().is(SimulationState::Case::navigating));
    processEvents(5);
    // The map shows the route played, not the one shown before.
    ASSERT_EQ(map.selectedRouteAllPoints().size(), kWalk.size());
    EXPECT_EQ(map.selectedRouteAllPoints().first().coordinate, kWalk.first());
    for (const MapPolyline& line : map.navigationRoutePolylines())
        EXPECT_NE(line.first(), other.first()) << "the route shown before is still on the map";

    const double straightKm = playback.totalDistance();
    ASSERT_TRUE(waitUntil([&] { return simulator.progress() > 0; }, 5000));
    ASSERT_TRUE(app.routeWithLegs(QStringLiteral("Zigzag"), 4, 20000, 4));
    processEvents(10);
    EXPECT_TRUE(playback.state().is(SimulationState::Case::navigating)) << "playback stopped when the roads landed";
    EXPECT_GT(playback.totalDistance(), straightKm) << "the played route is the one with its roads";
    EXPECT_GT(simulator.progress(), 0) << "it went back to the start";
    ASSERT_EQ(map.navigationRoutePolylines().size(), 4);
    EXPECT_EQ(map.navigationRoutePolylines()[0].size(), 4);
    // And it goes on.
    const double now = simulator.distanceTraveled();
    EXPECT_TRUE(waitUntil([&] { return simulator.distanceTraveled() > now; }, 5000));
}

} // namespace
