// The window as small as it goes: in every state that puts controls over the map, each of them (the playback
// display with its play button, the direction pad and its notice, the editor panels) stays whole inside the map and
// clear of the others, and the toolbar keeps all its buttons out of its overflow.
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/PlaybackHUD.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// The controls over the map that take clicks, in the map's own coordinates, by name.
QList<std::pair<QString, QRect>> mapControls(QWidget* mapHost)
{
    QList<std::pair<QString, QRect>> controls;
    const auto collect = [&](QWidget* parent) {
        for (QObject* child : parent->children()) {
            auto* widget = qobject_cast<QWidget*>(child);
            if (!widget || !widget->isVisible() || widget->testAttribute(Qt::WA_TransparentForMouseEvents)
                || QStringList{"mapArea", "mapCanvas", "mapStandIn"}.contains(widget->objectName()))
                continue;
            controls.append({widget->objectName(), QRect(widget->mapTo(mapHost, QPoint(0, 0)), widget->size())});
        }
    };
    collect(mapHost);
    if (QWidget* area = mapHost->findChild<QWidget*>(QStringLiteral("mapArea")))
        collect(area);
    return controls;
}

} // namespace

TEST(WindowMinimumSize, EveryControlOverTheMapStaysOnScreenAtTheSmallestWindow)
{
    AppOverRouter app(QStringLiteral("http://127.0.0.1:9"));
    MainScene& scene = app.content().scene();
    InspectorPanel& panel = app.panel();
    QMainWindow& window = app.window();
    auto* view = window.findChild<MainSceneView*>();
    ASSERT_NE(view, nullptr);
    QWidget* mapHost = window.findChild<QWidget*>(QStringLiteral("mapHost"));
    ASSERT_NE(mapHost, nullptr);
    app.importRoute(QStringLiteral("河堤"), {{25.03, 121.56}, {25.04, 121.57}});
    const std::optional<Route> route = app.routeWithLegs(QStringLiteral("河堤"), 1);
    ASSERT_TRUE(route);

    struct Step {
        const char* state;
        std::function<void()> enter;
        QStringList expected;  // controls that must be on the map in this state
    };
    const Step steps[] = {
        {"a route chosen, the log panel open",
         [&] {
             scene.setDebugAreaExpanded(true);
             panel.selectRoute(*route);
         },
         {QStringLiteral("playbackHUD")}},
        {"teleported with the route still chosen, outside the 路線 tab: the display beside the pad",
         [&] {
             scene.mapViewModel().setTarget(CodableCoordinate{25.0, 121.5}, std::nullopt, std::nullopt);
             scene.teleportToTarget();
             waitUntil([&] { return scene.simulator().state().is(SimulationState::Case::teleported); });
             panel.selectTab(InspectorTab::devices);
             scene.simulationViewModel().setLostDeviceNotice(QStringLiteral("「iPhone」連線中斷，請重新連接"));
         },
         {QStringLiteral("playbackHUD"), QStringLiteral("directionPad")}},
        {"a place being added over the pad, the panel at its widest",
         [&] {
             scene.resizeInspector(-1000);
             // Letting go of the route ends the teleported state: a second teleport brings the pad back.
             scene.setSelectedRouteId(std::nullopt);
             processEvents(5);
             scene.mapViewModel().setTarget(CodableCoordinate{25.0, 121.5}, std::nullopt, std::nullopt);
             scene.teleportToTarget();
             waitUntil([&] { return scene.simulator().state().is(SimulationState::Case::teleported); });
             scene.simulationViewModel().setLostDeviceNotice(QStringLiteral("「iPhone」連線中斷，請重新連接"));
             scene.mapViewModel().setTarget(CodableCoordinate{25.01, 121.51}, std::nullopt, std::nullopt);
             panel.selectTab(InspectorTab::bookmarks);
             scene.beginAddingBookmark();
         },
         {QStringLiteral("directionPad"), QStringLiteral("lostDeviceBanner"), QStringLiteral("bookmarkEditHUD")}},
        {"a route in the editor",
         [&] {
             scene.cancelBookmarkEditing();
             panel.selectTab(InspectorTab::routes);
             scene.beginEditingRoute(*route);
         },
         {QStringLiteral("routeEditHUD")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        step.enter();
        processEvents(5);
        window.resize(1, 1);
        processEvents(5);
        EXPECT_EQ(window.size(), window.minimumSize());
        EXPECT_GT(window.minimumWidth(), 400) << "the window has no minimum";

        const QRect map = mapHost->rect();
        const QList<std::pair<QString, QRect>> controls = mapControls(mapHost);
        QStringList names;
        for (const auto& [name, rect] : controls) {
            names << name;
            EXPECT_TRUE(map.contains(rect)) << name.toStdString() << " leaves the map";
        }
        for (const QString& name : step.expected)
            EXPECT_TRUE(names.contains(name)) << name.toStdString() << " is not on the map";
        for (qsizetype i = 0; i < controls.size(); ++i)
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i].second.intersects(controls[j].second))
                    << controls[i].first.toStdString() << " covers " << controls[j].first.toStdString();

        if (view->playbackHUD()->isVisible()) {
            QAbstractButton* play = view->playbackHUD()->findChild<QAbstractButton*>(QStringLiteral("playButton"));
            ASSERT_NE(play, nullptr);
            EXPECT_TRUE(map.contains(QRect(play->mapTo(mapHost, QPoint(0, 0)), play->size())));
        }
        // Every toolbar button is laid out in the bar, none behind its overflow.
        for (const char* name : {"teleportButton", "clearMapButton", "debugAreaToggle", "inspectorToggle"}) {
            auto* button = view->toolbar()->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            EXPECT_TRUE(view->toolbar()->rect().contains(QRect(button->mapTo(view->toolbar(), QPoint(0, 0)),
                                                               button->size())))
                << name;
        }
    }
}
