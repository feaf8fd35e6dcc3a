// The window's map on a real widget, with every map service on a closed local port: a Ctrl-click teleports, a
// right click opens the map menu, "複製座標" copies the coordinate with a decimal point whatever the locale, and
// the legs of a car route are straight lines when the road service cannot be reached, and an open callout closes
// when another application takes the front. CTest also runs this suite on an X server.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapAreaView.h"
#include "Orvex/Map/MapScene.h"
#include "Orvex/Map/MapViewContainer.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include "tests/support/OfflineAppFolders.h"
#include "tests/support/TaskRunner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>

using namespace orvex;
using namespace orvex::test;

namespace {

class MapAreaGui : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new QTemporaryDir();
        useOfflineAppFolders(s_home->path());
    }

    void SetUp() override
    {
        container = std::make_unique<AppContainer>();
        window = std::make_unique<QMainWindow>();
        content = new MainWindowContent(*container, window.get());
        window->setCentralWidget(content->view());
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        canvas = content->mapArea()->canvas();
        ASSERT_TRUE(waitUntil([this] { return canvas->width() > 200 && canvas->height() > 200; }));
        processEvents(5);
    }

    void TearDown() override
    {
        window.reset();
        container.reset();
    }

    QPoint middle() const { return QPoint(canvas->width() / 2, canvas->height() / 2); }

    static QTemporaryDir* s_home;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<QMainWindow> window;
    MainWindowContent* content = nullptr;
    MapCanvas* canvas = nullptr;
};
QTemporaryDir* MapAreaGui::s_home = nullptr;

TEST_F(MapAreaGui, CtrlClickTeleportsToThePointUnderThePointer)
{
    const QPoint point = middle() + QPoint(40, -30);
    const LocationCoordinate expected = canvas->coordinateForPoint(point);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ControlModifier, point);
    ASSERT_TRUE(waitUntil([this] { return container->simulator().currentLocation().has_value(); }));
    const CodableCoordinate at = *container->simulator().currentLocation();
    EXPECT_NEAR(at.latitude, expected.latitude, 1e-9);
    EXPECT_NEAR(at.longitude, expected.longitude, 1e-9);
    // No device took it: the log says so, and the target pin is gone again.
    ASSERT_TRUE(waitUntil([this] {
        const auto& entries = container->logStore().entries();
        return std::any_of(entries.begin(), entries.end(), [](const LogEntry& e) {
            return e.plainText() == QStringLiteral("尚未連線設備，座標未傳送至裝置");
        });
    }));
    EXPECT_FALSE(container->mapViewModel().targetLocation());
}

TEST_F(MapAreaGui, RightClickOpensTheMapMenuAndCopiesTheCoordinateInTheCLocale)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QPoint point = middle() + QPoint(-60, 25);
    const LocationCoordinate under = canvas->coordinateForPoint(point);
    QTest::mouseClick(canvas, Qt::RightButton, Qt::NoModifier, point);
    ASSERT_TRUE(waitUntil([this] { return content->mapArea()->openMenu() && content->mapArea()->openMenu()->isVisible(); }));
    QMenu* menu = content->mapArea()->openMenu();
    EXPECT_EQ(menu->title(), QStringLiteral("地圖操作"));
    QStringList titles;
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->text() == QStringLiteral("複製座標"))
            copy = action;
    }
    EXPECT_EQ(titles, (QStringList{"標記此點", "瞬移到此點", "-", "儲存為標記", "複製座標", "-", "清除地圖"}));
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    menu->close();
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_EQ(text, formatCoordinate(under));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d{6}, -?\\d+\\.\\d{6}$")).match(text).hasMatch())
        << text.toStdString();
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}

TEST_F(MapAreaGui, CarLegsAreStraightWhenTheRoadServiceIsUnreachable)
{
    MapViewModel& map = container->mapViewModel();
    map.startRouteCreation(MovementMode::car);
    processEvents(5);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, middle() + QPoint(-150, 60));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, middle() + QPoint(150, -60));
    ASSERT_TRUE(waitUntil([&map] { return map.routeCreationWaypointCount() == 2; }));
    // The refused connection ends the road request and the leg is laid as the straight pair.
    ASSERT_TRUE(waitUntil([&map] { return !map.routeCreationSegments().isEmpty(); }, 20000));
    const QList<NavigationSegment> legs = map.routeCreationSegments();
    ASSERT_EQ(legs.size(), 1);
    EXPECT_EQ(legs[0].coordinates.size(), 2);
    ASSERT_TRUE(waitUntil([this] { return !canvas->lineIds().isEmpty(); }));
    EXPECT_EQ(canvas->line(canvas->lineIds().first())->coordinates.size(), 2);
    EXPECT_EQ(content->mapArea()->scene()->coordinator().routeWaypointPinIds().size(), 2);
}

} // namespace

namespace {

TEST_F(MapAreaGui, APlayingRouteShowsItsTravelledPartAndThePosition)
{
    Route route;
    route.id = QStringLiteral("01JAAAAAAAAAAAAAAAAAAAAAAA");
    route.name = QStringLiteral("河濱夜跑");
    route.movementMode = MovementMode::car;
    route.speed = 150;
    route.waypoints = {Waypoint{QStringLiteral("a"), {25.0478, 121.5170}, QStringLiteral("1"), WaypointType::waypoint},
                       Waypoint{QStringLiteral("b"), {25.0600, 121.5300}, QStringLiteral("2"), WaypointType::waypoint}};
    route.navigationSegments = {NavigationSegment{QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("b"),
                                                  {{25.0478, 121.5170}, {25.0530, 121.5230}, {25.0600, 121.5300}}}};
    container->mapViewModel().showRoute(route.waypoints, route.navigationSegments);
    content->scene().simulationViewModel().loadRoute(route);
    content->scene().simulationViewModel().play();
    MapViewCoordinator& coordinator = content->mapArea()->scene()->coordinator();
    ASSERT_TRUE(waitUntil([&] {
        const auto line = coordinator.traveledLineId() ? canvas->line(*coordinator.traveledLineId()) : std::nullopt;
        return line && line->coordinates.size() >= 2;
    }, 10000));
    ASSERT_TRUE(coordinator.simulatedPinId());
    const LocationCoordinate start{25.0478, 121.5170};
    // Some 60 m along at 150 km/h: the pin follows the simulated position.
    ASSERT_TRUE(waitUntil([&] { return distanceMeters(canvas->pin(*coordinator.simulatedPinId())->coordinate, start) > 60; },
                          20000));
    // The travelled line lies over the road line.
    const auto traveled = canvas->line(*coordinator.traveledLineId());
    const auto road = canvas->line(coordinator.navigationLineIds().first());
    EXPECT_GT(traveled->zPriority, road->zPriority);
    // Step after step (the window converts only each step's new points), and after a jump back, the travelled line
    // is the simulator's travelled path point for point.
    LocationSimulator& simulator = container->simulator();
    const auto shownMatchesSimulator = [&] {
        processEvents(3);
        const auto line = canvas->line(*coordinator.traveledLineId());
        const TraveledPath path = simulator.traveledCoordinates();
        if (!line || line->coordinates.size() != path.size())
            return false;
        for (qsizetype i = 0; i < path.size(); ++i)
            if (line->coordinates[i] != LocationCoordinate{path.at(i).latitude, path.at(i).longitude})
                return false;
        return true;
    };
    const qsizetype before = simulator.traveledCoordinates().size();
    ASSERT_TRUE(waitUntil([&] { return simulator.traveledCoordinates().size() > before; }, 20000));
    EXPECT_TRUE(waitUntil(shownMatchesSimulator, 2000));
    simulator.seek(0.05);
    EXPECT_TRUE(waitUntil(shownMatchesSimulator, 2000)) << "after a jump back";
    if (qEnvironmentVariableIsSet("ORVEX_MAP_SCREENSHOT")) {
        processEvents(10);
        window->grab().save(qEnvironmentVariable("ORVEX_MAP_SCREENSHOT"));
    }
}

TEST_F(MapAreaGui, AnOpenCalloutClosesWhenTheAppGoesToTheBackground)
{
    // The chosen target's pin carries a callout with the place's name.
    container->mapViewModel().setTargetLocation(CodableCoordinate{25.027, 121.576});
    container->mapViewModel().setTargetLocationName(QStringLiteral("象山步道"));
    MapViewCoordinator& coordinator = content->mapArea()->scene()->coordinator();
    std::optional<MapPinId> pinId;
    ASSERT_TRUE(waitUntil([&] {
        pinId = coordinator.targetPinId();
        const auto pin = pinId ? canvas->pin(*pinId) : std::nullopt;
        return pin && pin->showsCallout && pin->title == QStringLiteral("象山步道");
    }, 10000));

    // Becoming the front application leaves it open.
    canvas->selectPin(*pinId, false);
    ASSERT_EQ(canvas->selectedPin(), pinId);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    processEvents();
    EXPECT_EQ(canvas->selectedPin(), pinId);

    // Another application takes the front: the callout closes instead of waiting over the map for the return.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    processEvents();
    EXPECT_FALSE(canvas->selectedPin().has_value());

    // Hidden (another desktop, minimised) counts the same, and a later return does not bring it back.
    canvas->selectPin(*pinId, false);
    emit qApp->applicationStateChanged(Qt::ApplicationHidden);
    processEvents();
    EXPECT_FALSE(canvas->selectedPin().has_value());
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    processEvents();
    EXPECT_FALSE(canvas->selectedPin().has_value());
}

} // namespace
