// The route editor in the window the app builds, when something happens in the middle of an edit: the route deleted
// from the list under the open editor, a save while the roads of the last edits are still on their way.
#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Simulation/MovementEngine.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/TaskRunner.h"

#include <QMainWindow>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// A road for any walking leg: three points, none of them a leg's end.
const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";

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
