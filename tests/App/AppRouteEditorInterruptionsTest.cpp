// The route editor in the window the app builds, when something happens in the middle of an edit: the route deleted
// from the list under the open editor, a save while the roads of the last edits are still on their way.
#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Simulation/MovementEngine.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/App/AppQuit.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/TaskRunner.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// A road for any walking leg: three points, none of them a leg's end.
const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";

// The road the router gives, slowly, for the legs an edit asks for.
const QByteArray kSlowRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.4,24.9],[121.45,24.95]]}}]})";
const QList<CodableCoordinate> kSlowRoadPoints{{24.9, 121.4}, {24.95, 121.45}};

const QList<CodableCoordinate> kWalk{{25.0, 121.5}, {25.01, 121.51}, {25.02, 121.52}, {25.03, 121.53}};

// The app over `router` with one imported walk whose roads have come in, and its editor open.
class AppEditingAWalk : public AppOverRouter {
public:
    explicit AppEditingAWalk(FakeGeoServer& router) : AppOverRouter(router.url())
    {
        importRoute(QStringLiteral("散步"), kWalk);
        const std::optional<Route> imported = routeWithLegs(QStringLiteral("散步"), kWalk.size() - 1);
        if (!imported) {
            ADD_FAILURE() << "the walk's roads never came in";
            return;
        }
        route = *imported;
        panel().routeRow(route).onEditRoute(route);
        if (!waitUntil([&] { return hud() != nullptr; }))
            ADD_FAILURE() << "the editor did not open";
    }

    MapViewModel& map() { return container().mapViewModel(); }
    LocationStorage& storage() { return container().locationStorage(); }
    RouteEditHUDView* hud() { return window().findChild<RouteEditHUDView*>(); }
    Route stored()
    {
        for (const Route& r : storage().routes())
            if (r.id == route.id)
                return r;
        return {};
    }

    Route route;
};

} // namespace

// Deleting the route whose editor is open closes the editor: the panel's new-route and import actions are not held
// by an editor of a route that no longer exists, and its pins leave the map.
TEST(AppRouteEditorInterruptions, DeletingTheEditedRouteFromTheListClosesItsEditor)
{
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppEditingAWalk app(router);
    ASSERT_NE(app.hud(), nullptr);
    app.map().moveWaypoint(1, {25.2, 121.7});
    ASSERT_FALSE(app.panel().areRouteFooterButtonsEnabled());

    app.panel().routeRow(app.route).onDelete(app.route);
    ASSERT_TRUE(waitUntil([&] { return !app.map().isCreatingRoute(); })) << "the editor stays open";
    EXPECT_TRUE(waitUntil([&] { return app.hud() == nullptr; }));
    EXPECT_TRUE(app.panel().areRouteFooterButtonsEnabled());
    EXPECT_TRUE(app.map().routeCreationAllPoints().isEmpty());
    EXPECT_TRUE(app.storage().routes().isEmpty());

    // The panel works again: a new route starts its own editor.
    app.panel().requestNewRoute();
    EXPECT_TRUE(waitUntil([&] { return app.map().isCreatingRoute() && app.hud() != nullptr; }));
}

// A save while the roads of the last edit are still on their way: the saved route joins every point it shows (those
// legs straight, never a line to where a dragged point was, nor a leg without a line), then gets the roads by
// itself, and its length is that of its legs at each step.
TEST(AppRouteEditorInterruptions, ASaveBeforeTheEditsRoadsCameStoresAWholeRouteThatGetsThemLater)
{
    const struct Case {
        const char* name;
        QList<QString> slowLegs;  // the router's path prefixes of the legs the edit asks for
        std::function<void(MapViewModel&)> edit;
        QList<qsizetype> editedLegs;  // the saved route's legs the edit made
    } cases[] = {
        {"a waypoint dragged",
         {"/route/v1/foot/121.5000000,25.0000000;121.7000000,25.3000000",
          "/route/v1/foot/121.7000000,25.3000000;121.5200000,25.0200000"},
         [](MapViewModel& map) { map.moveWaypoint(1, {25.3, 121.7}); },
         {0, 1}},
        {"a stopover put on the line",
         {"/route/v1/foot/121.5100000,25.0100000;121.8000000,25.4000000",
          "/route/v1/foot/121.8000000,25.4000000;121.5200000,25.0200000"},
         [](MapViewModel& map) { map.createStopover(1, {25.4, 121.8}); },
         {1, 2}},
        {"a waypoint deleted", {"/route/v1/foot/121.5000000,25.0000000;121.5200000,25.0200000"},
         [](MapViewModel& map) { map.deleteWaypoint(1); },
         {0}},
        {"the start of a route back to its start dragged",
         {"/route/v1/foot/121.6000000,24.9000000;", "/route/v1/foot/121.5300000,25.0300000;121.6000000,24.9000000"},
         [](MapViewModel& map) {
             map.setIsReturnToStart(true);
             ASSERT_TRUE(waitUntil([&] { return map.routeCreationSegments().size() == kWalk.size(); }));
             map.moveWaypoint(0, {24.9, 121.6});
         },
         {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<FakeGeoServer::Answer> answers;
        for (const QString& prefix : c.slowLegs)
            answers.append({prefix, 200, kSlowRoad, 1.5});
        answers.append({QStringLiteral("/route/v1/foot/"), 200, kFootRoad});
        FakeGeoServer router(answers);
        ASSERT_TRUE(router.running());
        AppEditingAWalk app(router);
        ASSERT_NE(app.hud(), nullptr);

        c.edit(app.map());
        app.hud()->hud().onFinish();
        ASSERT_TRUE(waitUntil([&] { return !app.map().isCreatingRoute(); }));
        const Route saved = app.stored();
        const QList<Waypoint>& points = saved.waypoints;
        const qsizetype legCount = points.size() - 1 + (saved.isReturnToStart ? 1 : 0);
        ASSERT_EQ(saved.navigationSegments.size(), legCount);
        for (qsizetype i = 0; i < legCount; ++i) {
            const NavigationSegment& leg = saved.navigationSegments[i];
            const Waypoint& end = i + 1 < points.size() ? points[i + 1] : points.front();
            EXPECT_EQ(leg.fromWaypointId, points[i].id) << "leg " << i;
            EXPECT_EQ(leg.toWaypointId, end.id) << "leg " << i;
            if (c.editedLegs.contains(i))
                EXPECT_EQ(leg.coordinates, (QList<CodableCoordinate>{points[i].coordinate, end.coordinate}))
                    << "leg " << i << " is not the straight line between its points";
        }
        EXPECT_DOUBLE_EQ(saved.totalDistanceMeters, MovementEngine(saved).length());

        const auto withRoads = [&] {
            const Route route = app.stored();
            for (qsizetype i : c.editedLegs)
                if (route.navigationSegments.value(i).coordinates != kSlowRoadPoints)
                    return false;
            return true;
        };
        ASSERT_TRUE(waitUntil(withRoads, 15000)) << "the roads of the edit never reached the saved route";
        const Route final = app.stored();
        EXPECT_EQ(final.waypoints.size(), points.size());
        EXPECT_DOUBLE_EQ(final.totalDistanceMeters, MovementEngine(final).length());
        for (qsizetype i = 0; i < final.navigationSegments.size(); ++i)
            if (!c.editedLegs.contains(i))
                EXPECT_EQ(final.navigationSegments[i].coordinates.size(), 3) << "leg " << i << " lost its road";
        // The file holds what the list holds.
        ASSERT_TRUE(waitUntil([&] {
            QFile file(app.storage().routesFilePath());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("24.95");
        })) << "the roads were not written";
    }
}

// The quit command, and the window's close button alike, with unsaved changes in the route editor ask first: saving
// quits once the file holds the route, not saving quits with the stored route as it was, and calling it off leaves
// the editor open with its changes.
TEST(AppRouteEditorInterruptions, EveryQuitAsksAboutTheEditorsUnsavedChanges)
{
    const struct Case {
        const char* button;
        bool quits;
        bool stored;  // the added waypoint is in the stored route
    } answers[] = {{"儲存", true, true}, {"不儲存", true, false}, {"取消", false, false}};
    struct Way {
        const char* name;
        bool closeButton;
    };
    for (const Way way : {Way{"the quit command", false}, Way{"the window's close button", true}})
    for (const Case& c : answers) {
        SCOPED_TRACE(way.name);
        SCOPED_TRACE(c.button);
        FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
        ASSERT_TRUE(router.running());
        AppEditingAWalk app(router);
        ASSERT_NE(app.hud(), nullptr);
        app.map().addRouteWaypoint({25.0777, 121.5777});
        ASSERT_TRUE(waitUntil([&] { return app.map().routeCreationSegments().size() == kWalk.size(); }));

        QAction* quit = app.window().findChild<QAction*>(QStringLiteral("quitAction"));
        ASSERT_NE(quit, nullptr);
        if (way.closeButton)
            EXPECT_FALSE(app.window().close()) << "the window closed before the answer";
        else
            quit->trigger();
        ASSERT_TRUE(waitUntil([&] { return unsavedEditsAlert() != nullptr; })) << "the quit did not ask";
        QMessageBox* box = unsavedEditsAlert();
        EXPECT_EQ(box->text(), QStringLiteral("要在結束前儲存路線「散步」的變更嗎？"));
        EXPECT_TRUE(app.map().isCreatingRoute()) << "the editor closed before the answer";
        QPushButton* button = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QString::fromUtf8(c.button))
                button = qobject_cast<QPushButton*>(b);
        ASSERT_NE(button, nullptr);
        QTimer::singleShot(0, button, &QPushButton::click);
        EXPECT_EQ(quitsWithin(c.quits ? 5000 : 1000), c.quits);

        const Route stored = app.stored();
        EXPECT_EQ(stored.waypoints.size(), kWalk.size() + (c.stored ? 1 : 0));
        QFile file(app.storage().routesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().contains("25.0777"), c.stored);
        if (!c.quits) {
            EXPECT_TRUE(app.map().isCreatingRoute());
            EXPECT_EQ(app.map().routeCreationWaypointCount(), kWalk.size() + 1) << "the editor lost its changes";
        }
    }
}

// Saving at the quit on a disk that is gone: the app stays open and says why (the save's own alert); the edit is kept
// in the list, and the next quit, with the disk back, writes it.
TEST(AppRouteEditorInterruptions, ASaveAtTheQuitThatFailsKeepsTheAppOpen)
{
    QTemporaryDir home;
    const QString disk = home.filePath(QStringLiteral("disk"));
    const QString unmounted = home.filePath(QStringLiteral("unmounted"));
    ASSERT_TRUE(QDir().mkpath(disk) && QDir().mkpath(home.filePath(QStringLiteral("data"))));
    ASSERT_TRUE(QFile::link(disk, home.filePath(QStringLiteral("data/com.kestrand.Orvex"))));
    FakeGeoServer router({{"/route/v1/foot/", 200, kFootRoad}});
    ASSERT_TRUE(router.running());
    AppOverRouter app(router.url(), home.path());
    app.importRoute(QStringLiteral("散步"), kWalk);
    std::optional<Route> route = app.routeWithLegs(QStringLiteral("散步"), kWalk.size() - 1);
    ASSERT_TRUE(route.has_value());
    app.panel().routeRow(*route).onEditRoute(*route);
    MapViewModel& map = app.container().mapViewModel();
    ASSERT_TRUE(waitUntil([&] { return map.isCreatingRoute(); }));
    map.addRouteWaypoint({25.0777, 121.5777});
    ASSERT_TRUE(waitUntil([&] { return map.routeCreationSegments().size() == kWalk.size(); }));

    ASSERT_TRUE(QDir().rename(disk, unmounted));
    QAction* quit = app.window().findChild<QAction*>(QStringLiteral("quitAction"));
    quit->trigger();
    ASSERT_TRUE(waitUntil([&] { return unsavedEditsAlert() != nullptr; }));
    QTimer::singleShot(0, unsavedEditsAlert(), [] {
        for (QAbstractButton* b : unsavedEditsAlert()->buttons())
            if (b->text() == QStringLiteral("儲存"))
                b->click();
    });
    EXPECT_FALSE(quitsWithin(1500)) << "the app quit with its save undone";
    // The scene's alert goes to the window's alert presenter: the log panel carries the same words.
    const auto logged = [&] {
        for (const LogEntry& entry : app.container().logStore().entries())
            if (entry.plainText().startsWith(QStringLiteral("無法儲存路線 「散步」")))
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(logged)) << "the user was not told";
    EXPECT_FALSE(map.isCreatingRoute());
    Route kept;
    for (const Route& r : app.container().locationStorage().routes())
        if (r.id == route->id)
            kept = r;
    EXPECT_EQ(kept.waypoints.size(), kWalk.size() + 1) << "the edit is not kept for this run";

    ASSERT_TRUE(QDir().rename(unmounted, disk));
    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_TRUE(quitsWithin(5000));
    QFile file(QDir(disk).filePath(LocationStorage::routesFileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("25.0777")) << "the quit did not write the kept edit";
}
