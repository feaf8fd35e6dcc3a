// The control menu on the window as the app builds it: each entry is enabled exactly when the window's own control
// for it is (the toolbar's 瞬移 and 清除地圖, the playback display's buttons), through every state a user walks.
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/TaskRunner.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

struct Enabled {
    bool teleport, play, pause, stop, clearMap;
    bool operator==(const Enabled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Enabled& e)
{
    return out << "瞬移 " << e.teleport << ", 播放 " << e.play << ", 暫停 " << e.pause << ", 停止模擬 " << e.stop
               << ", 清除地圖 " << e.clearMap;
}

class WindowCommands : public testing::Test {
protected:
    AppOverRouter app{QStringLiteral("http://127.0.0.1:9")};

    QAction* menuEntry(const char* name)
    {
        QMenu* menu = app.window().menuBar()->findChild<QMenu*>(QStringLiteral("controlMenu"));
        return menu ? menu->findChild<QAction*>(QString::fromLatin1(name)) : nullptr;
    }
    QAbstractButton* control(const char* name)
    {
        return app.window().findChild<QAbstractButton*>(QString::fromLatin1(name));
    }

    Enabled menu()
    {
        return {menuEntry("teleportAction")->isEnabled(), menuEntry("playAction")->isEnabled(),
                menuEntry("pauseAction")->isEnabled(), menuEntry("stopAction")->isEnabled(),
                menuEntry("clearMapAction")->isEnabled()};
    }
    // The window's own controls; the playback display's only count while it is on screen.
    Enabled window()
    {
        const auto shown = [this](const char* name) {
            QAbstractButton* button = control(name);
            return button && button->isVisibleTo(&app.window()) && button->isEnabled();
        };
        return {control("teleportButton")->isEnabled(), shown("playButton"), shown("pauseButton"), shown("stopButton"),
                control("clearMapButton")->isEnabled()};
    }
};

} // namespace

TEST_F(WindowCommands, MenuEntriesAreEnabledExactlyWhenTheWindowsControlsAre)
{
    for (const char* name : {"teleportAction", "playAction", "pauseAction", "stopAction", "clearMapAction"})
        ASSERT_NE(menuEntry(name), nullptr) << name;
    MainScene& scene = app.content().scene();
    LocationSimulator& simulator = scene.simulator();
    std::optional<Route> route;

    struct Step {
        const char* state;
        std::function<void()> enter;
        Enabled expected;
    };
    const Step steps[] = {
        {"nothing chosen", [] {}, {false, false, false, false, true}},
        {"a target on the map",
         [&] { scene.mapViewModel().setTarget(CodableCoordinate{25.0, 121.5}, std::nullopt, std::nullopt); },
         {true, false, false, false, true}},
        {"a route imported and chosen",
         [&] {
             scene.clearMap();
             app.importRoute(QStringLiteral("河堤"), {{25.03, 121.56}, {25.04, 121.57}});
             route = app.routeWithLegs(QStringLiteral("河堤"), 1);
             ASSERT_TRUE(route);
             app.panel().selectRoute(*route);
             waitUntil([&] { return scene.simulationViewModel().currentRoute().has_value(); });
         },
         {false, true, false, false, true}},
        {"playing, started from the menu", [&] { menuEntry("playAction")->trigger(); }, {false, false, true, true, false}},
        {"a target set while playing",
         [&] { scene.mapViewModel().setTarget(CodableCoordinate{25.0, 121.5}, std::nullopt, std::nullopt); },
         {false, false, true, true, false}},
        {"paused from the menu", [&] { menuEntry("pauseAction")->trigger(); }, {false, true, false, true, false}},
        {"resumed from the playback display", [&] { control("playButton")->click(); }, {false, false, true, true, false}},
        {"stopped from the menu", [&] { menuEntry("stopAction")->trigger(); }, {true, true, false, false, true}},
        {"teleported from the menu",
         [&] {
             menuEntry("teleportAction")->trigger();
             waitUntil([&] { return simulator.state().is(SimulationState::Case::teleported); });
         },
         {false, true, false, true, true}},
        {"map cleared from the menu", [&] { menuEntry("clearMapAction")->trigger(); },
         {false, false, false, false, true}},
        {"a new route in the editor",
         [&] {
             simulator.stopSimulation();
             app.panel().selectTab(InspectorTab::routes);
             scene.beginNewRoute();
         },
         {false, false, false, false, true}},
        {"editing a stored route",
         [&] {
             scene.cancelRouteEditing();
             processEvents(5);
             app.panel().selectRoute(*route);
             waitUntil([&] { return scene.simulationViewModel().currentRoute().has_value(); });
             scene.beginEditingRoute(*route);
         },
         {false, false, false, false, true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        step.enter();
        processEvents(5);
        EXPECT_EQ(menu(), step.expected);
        EXPECT_EQ(window(), step.expected);
    }
}
