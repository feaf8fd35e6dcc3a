// The playback widgets: which buttons each state allows, the times, distances and laps they show, the speed
// slider's scales, the mode-change speed limit, and the direction pad's steps and push coalescing.
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/DirectionPad.h"
#include "Orvex/Simulation/PlaybackControl.h"
#include "Orvex/Simulation/PlaybackHUD.h"
#include "Orvex/Simulation/SimulationViewModel.h"
#include "Orvex/Simulation/SpeedControl.h"
#include "Orvex/Simulation/SquareIconButton.h"
#include "Orvex/Simulation/SymbolGlyph.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "tests/Simulation/FakeDeviceHub.h"
#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QRawFont>
#include <QToolButton>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace orvex;
using namespace orvex::test;

namespace {

using Case = SimulationState::Case;

struct Harness {
    QTemporaryDir temp;
    VirtualClock clock;
    FakeDeviceHub hub{clock};
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    UserPreferences preferences{defaults};
    LocationSimulator sim{clock};
    SimulationViewModel vm{sim, &hub, preferences, nullptr};

    Harness()
    {
        hub.devices = {{QStringLiteral("iPhone")}};
        sim.setDeviceManager(&hub);
    }
};

Route loopRoute(bool returnToStart)
{
    Route route;
    route.id = route.name = QStringLiteral("環");
    route.speed = 36;
    route.isReturnToStart = returnToStart;
    route.waypoints = {Waypoint{"A", CodableCoordinate{0, 0}, "A", WaypointType::waypoint},
                       Waypoint{"B", CodableCoordinate{0, 0.01}, "B", WaypointType::waypoint}};
    return route;
}

} // namespace

TEST(PlaybackControlTest, EachStateEnablesItsButtons)
{
    struct Row {
        SimulationState state;
        PlaybackControl::Enabled enabled;
    };
    const Row rows[] = {
        {Case::idle, {true, false, false}},       {Case::teleported, {true, false, true}},
        {Case::navigating, {false, true, true}},  {Case::paused, {true, false, true}},
        {Case::connecting, {false, false, false}}, {SimulationState::error("x"), {false, false, false}},
        {Case::completed, {true, false, false}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PlaybackControl::enabledButtons(row.state), row.enabled) << int(row.state.kind());

    // Play has nothing to start until a route is chosen, and is offered as soon as one is.
    Harness h;
    PlaybackControl control(h.vm);
    EXPECT_FALSE(control.playButton()->isEnabled());
    EXPECT_FALSE(h.vm.playbackCommands().play);
    // Clicks reach the model: play starts the loaded route, pause pauses, stop stops.
    h.vm.loadRoute(loopRoute(false));
    EXPECT_TRUE(control.playButton()->isEnabled());
    EXPECT_FALSE(control.pauseButton()->isEnabled());
    QTest::mouseClick(control.playButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(h.sim.state(), Case::navigating);
    EXPECT_FALSE(control.playButton()->isEnabled());
    QTest::mouseClick(control.pauseButton(), Qt::LeftButton);
    EXPECT_EQ(h.sim.state(), Case::paused);
    QTest::mouseClick(control.stopButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(h.sim.state(), Case::idle);
}

TEST(PlaybackHUDTest, TimesDistancesAndLapsReadAsShown)
{
    const std::pair<double, const char*> times[] = {
        {59.4, "00:59"}, {59.5, "01:00"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"},
        {-5, "00:00"},  {std::nan(""), "00:00"}, {1e300, "00:00"},
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(PlaybackHUD::formatTime(seconds), QString::fromLatin1(text)) << seconds;

    EXPECT_EQ(PlaybackHUD::formatDistance(0, 0), QStringLiteral("-- km"));
    EXPECT_EQ(PlaybackHUD::formatDistance(0.5, 12.3456), QStringLiteral("0.50 km"));
    EXPECT_EQ(PlaybackHUD::formatDistance(12.3456, 12.3456), QStringLiteral("12.35 km"));

    EXPECT_EQ(PlaybackHUD::formatTime(PlaybackHUD::expectedTotalTime(Case::idle, 0, 0, 3, 0, 6)), "30:00");
    EXPECT_EQ(PlaybackHUD::formatTime(PlaybackHUD::expectedTotalTime(Case::idle, 0, 0, 3, 0, 12)), "15:00");
    EXPECT_EQ(PlaybackHUD::expectedTotalTime(Case::paused, 42, 0, 3, 1, 0), 42.0) << "no speed: the elapsed time";
    EXPECT_EQ(PlaybackHUD::expectedTotalTime(Case::navigating, 10, 20, 3, 1, 6), 30.0);

    EXPECT_EQ(PlaybackHUD::lapBadgeText(7), QStringLiteral("7"));
    EXPECT_EQ(PlaybackHUD::lapBadgeText(99), QStringLiteral("99"));
    EXPECT_EQ(PlaybackHUD::lapBadgeText(150), QStringLiteral("99+"));
}

// At the display's own width, every reading of a long route is shown whole: a 1,128 km route, the 1,128 hours it
// takes at 1 km/h, and speeds of thousands of km/h a stored or imported route may carry.
TEST(PlaybackHUDTest, TheReadingsOfALongRouteFitTheirLabels)
{
    struct Case {
        const char* name;
        std::optional<MovementMode> transientMode;
        double speed;
    } cases[] = {
        {"stored route at 1 km/h", std::nullopt, 1},
        {"stored route at 1,000 km/h", std::nullopt, 1000},
        {"stored route at 99,999 km/h", std::nullopt, 99999},
        {"unsaved route at 12,345 km/h", MovementMode::direct, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        PlaybackHUD hud(h.vm);
        hud.setTransientMovementMode(c.transientMode);
        hud.setSaveTransientEnabled(c.transientMode.has_value());
        hud.show();
        Route route = loopRoute(false);
        route.waypoints[1].coordinate = CodableCoordinate{0, 10.15};
        route.speed = c.speed;
        h.vm.loadRoute(route);
        h.vm.setCurrentSpeed(c.speed);
        processEvents();
        ASSERT_GT(h.vm.totalDistance(), 1000);
        EXPECT_GE(hud.width(), hud.minimumSizeHint().width()) << "the bar squeezes what it holds";
        int numbers = 0;
        for (QLabel* label : hud.findChildren<QLabel*>()) {
            const QString text = label->text();
            const bool reading = text.contains(QLatin1Char(':')) || text.contains(QStringLiteral("km"));
            if (!label->isVisible() || !reading)
                continue;
            ++numbers;
            EXPECT_FALSE(text.contains(QChar(0x2026))) << text.toStdString();
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(text)) << text.toStdString();
        }
        EXPECT_GE(numbers, 5);
        const QString speed = hud.findChild<SpeedControl*>()->label()->text();
        EXPECT_EQ(speed, QStringLiteral("%1 km/h").arg(qint64(c.speed))) << speed.toStdString();
    }

    // Past what the labels are sized for, a reading is shortened visibly and whole in its tool tip, never cut.
    SpeedControl control;
    control.setSpeed(123456789);
    EXPECT_TRUE(control.label()->text().endsWith(QChar(0x2026))) << control.label()->text().toStdString();
    EXPECT_EQ(control.label()->toolTip(), QStringLiteral("123456789 km/h"));
    control.setSpeed(60);
    EXPECT_EQ(control.label()->text(), QStringLiteral("60 km/h"));
    EXPECT_TRUE(control.label()->toolTip().isEmpty());
}

// Every symbol the playback widgets draw has a glyph in the fonts the install provides: the icon font's where it
// has the symbol, and a text stand-in that the Noto fonts draw for a system without it.
TEST(PlaybackSymbolsTest, EverySymbolHasAGlyphInTheInstalledFonts)
{
    ASSERT_TRUE(SymbolIcons::fontAvailable()) << "fonts-material-design-icons-iconfont is not installed";
    QList<QRawFont> fonts;
    for (const char* family : {"Noto Sans CJK TC", "Noto Color Emoji"}) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(family)))
            << family << " is not installed (scripts/install-deps)";
        fonts.append(QRawFont::fromFont(QFont(QString::fromLatin1(family))));
    }
    // Not the application's font: that is whatever the machine prefers, which a user's may not have.
    const QStringList names = symbolGlyphNames();
    ASSERT_GE(names.size(), 15);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(SymbolIcons::canDraw(name)) << "no icon-font glyph for " << name.toStdString();
        const QString standIn = symbolGlyph(name);
        EXPECT_NE(standIn, name);
        for (const uint character : standIn.toUcs4()) {
            if (character == 0xFE0F)
                continue; // the emoji presentation selector draws nothing of its own
            const bool drawn = std::any_of(fonts.begin(), fonts.end(),
                                           [character](const QRawFont& font) { return font.supportsCharacter(character); });
            EXPECT_TRUE(drawn) << "U+" << QString::number(character, 16).toUpper().toStdString();
        }
    }

    // The single trip's mode buttons draw the icon font's glyphs, "直線" included.
    Harness h;
    PlaybackHUD hud(h.vm);
    hud.setTransientMovementMode(MovementMode::direct);
    hud.show();
    const QList<QToolButton*> modes = hud.modePicker()->findChildren<QToolButton*>();
    ASSERT_EQ(modes.size(), 3);
    for (QToolButton* button : modes) {
        SCOPED_TRACE(button->toolTip().toStdString());
        EXPECT_FALSE(button->icon().isNull());
        const QImage image = button->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        EXPECT_GT(inked, 16);
    }
}

TEST(PlaybackHUDTest, LoopNeedsAClosedRouteAndAModeChangeLowersOnlyTooHighSpeeds)
{
    Harness h;
    PlaybackHUD hud(h.vm);
    hud.show();
    h.vm.loadRoute(loopRoute(false));
    EXPECT_FALSE(hud.loopButton()->isEnabled());
    EXPECT_EQ(hud.loopButton()->toolTip(), QStringLiteral("僅環形路線（回起點）可循環播放"));
    EXPECT_FALSE(hud.progressSlider()->isEnabled()) << "idle: nothing to seek";
    // 360 wide, or what the fonts in use need beyond it.
    EXPECT_EQ(hud.width(), std::max(360, hud.minimumSizeHint().width()));
    EXPECT_FALSE(hud.modePicker()->isVisible());

    h.vm.loadRoute(loopRoute(true));
    EXPECT_TRUE(hud.loopButton()->isEnabled());
    QTest::mouseClick(hud.loopButton(), Qt::LeftButton);
    EXPECT_TRUE(h.vm.isLooping());
    EXPECT_TRUE(hud.loopButton()->isActive());
    EXPECT_FALSE(hud.lapBadge()->isVisible()) << "no badge before the first lap";

    hud.setMovementMode(MovementMode::car);
    h.vm.setCurrentSpeed(60);
    hud.setMovementMode(MovementMode::walk);
    EXPECT_EQ(h.vm.currentSpeed(), 15.0);
    h.vm.setCurrentSpeed(10);
    hud.setMovementMode(MovementMode::car);
    EXPECT_EQ(h.vm.currentSpeed(), 10.0);

    hud.setTransientMovementMode(MovementMode::direct);
    EXPECT_EQ(hud.width(), std::max(460, hud.minimumSizeHint().width()));
    EXPECT_TRUE(hud.modePicker()->isVisible());
    EXPECT_FALSE(hud.saveButton()->isVisible());
    hud.setSaveTransientEnabled(true);
    EXPECT_TRUE(hud.saveButton()->isVisible());
    QSignalSpy save(&hud, &PlaybackHUD::saveTransientRequested);
    QTest::mouseClick(hud.saveButton(), Qt::LeftButton);
    EXPECT_EQ(save.count(), 1);

    h.vm.setLostDeviceNotice(QStringLiteral("<b>iPhone</b> 連線中斷"));
    EXPECT_TRUE(hud.noticeRow()->isVisible());
    auto* close = hud.findChild<QWidget*>(QStringLiteral("closeNoticeButton"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(h.vm.lostDeviceNotice(), std::nullopt);
    EXPECT_FALSE(hud.noticeRow()->isVisible());
}

// The time line reads like the slider above it: where the position is along the route and the route's whole time,
// at the speed on the slider. A seek moves the first and leaves the second (it read "00:13 / 05:13", the time played
// and the time left, once a seek had skipped part of the route).
TEST(PlaybackHUDTest, TheTimeLineReadsThePositionAndTheRoutesTimeAcrossASeek)
{
    Harness h;
    PlaybackHUD hud(h.vm);
    hud.show();
    h.vm.loadRoute(loopRoute(false));   // 1,113 m at 36 km/h: 111 s
    // Out of use until the route plays, and it looks it.
    const auto sliderOpacity = [&] {
        const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(hud.progressSlider()->graphicsEffect());
        return fade ? fade->opacity() : 1.0;
    };
    EXPECT_FALSE(hud.progressSlider()->isEnabled());
    EXPECT_EQ(sliderOpacity(), PlaybackHUD::kDisabledOpacity);
    EXPECT_EQ(hud.elapsedLabel()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(hud.totalTimeLabel()->text(), QStringLiteral("01:51"));
    h.vm.play();
    advanceAndSettle(h.clock, 3);
    ASSERT_EQ(h.sim.state(), Case::navigating);
    EXPECT_TRUE(hud.progressSlider()->isEnabled());
    EXPECT_EQ(sliderOpacity(), 1.0);
    EXPECT_EQ(hud.elapsedLabel()->text(), QStringLiteral("00:03"));
    EXPECT_EQ(hud.totalTimeLabel()->text(), QStringLiteral("01:51"));
    h.vm.beginScrubbing();
    h.vm.endScrubbing(0.5);
    processEvents();
    EXPECT_EQ(hud.elapsedLabel()->text(), QStringLiteral("00:56"));
    EXPECT_EQ(hud.totalTimeLabel()->text(), QStringLiteral("01:51"));
    // Twice the speed: half the time, for both.
    h.vm.setCurrentSpeed(72);
    processEvents();
    EXPECT_EQ(hud.elapsedLabel()->text(), QStringLiteral("00:28"));
    EXPECT_EQ(hud.totalTimeLabel()->text(), QStringLiteral("00:56"));

    EXPECT_EQ(PlaybackHUD::timeReadings(Case::idle, 0, 0, 3, 0, 6).total, 1800.0);
    EXPECT_EQ(PlaybackHUD::timeReadings(Case::paused, 42, 0, 3, 1, 0).position, 42.0) << "no speed: the time played";
    EXPECT_EQ(PlaybackHUD::timeReadings(Case::paused, 42, 0, 3, 1, 0).total, 42.0);
}

// The window tells the display a route's mode when the route is announced, before the route's own speed is set:
// a car route turned into a walk at 40 km/h still comes down to the walk's 15.
TEST(PlaybackHUDTest, ARouteThatBecameAWalkComesDownToTheWalksTopSpeed)
{
    Harness h;
    PlaybackHUD hud(h.vm);
    hud.show();
    Route car = loopRoute(false);
    car.movementMode = MovementMode::car;
    car.speed = 40;
    hud.setMovementMode(MovementMode::car);
    h.vm.loadRoute(car);
    EXPECT_EQ(h.vm.currentSpeed(), 40.0);

    Route walk = car;
    walk.movementMode = MovementMode::walk;
    QObject::connect(&h.vm, &SimulationViewModel::currentRouteChanged, &hud, [&] {
        hud.setMovementMode(h.vm.currentRoute()->movementMode);
    });
    h.vm.loadRoute(walk);
    processEvents();
    EXPECT_EQ(h.vm.currentSpeed(), 15.0);
    EXPECT_EQ(hud.speedControl()->speed(), 15.0);
}

TEST(SpeedControlTest, ScalesMapSpeedsToTheSliderAndReportEveryChange)
{
    EXPECT_DOUBLE_EQ(SpeedControl::sliderFraction(1, MovementMode::car, true), 0.0);
    EXPECT_DOUBLE_EQ(SpeedControl::sliderFraction(200, MovementMode::car, true), 1.0);
    EXPECT_DOUBLE_EQ(SpeedControl::sliderFraction(0.5, MovementMode::car, true), 0.0);
    EXPECT_NEAR(SpeedControl::speedAtFraction(0.5, MovementMode::car, true), 14.142, 1e-3);
    EXPECT_DOUBLE_EQ(SpeedControl::speedAtFraction(0, MovementMode::walk, false), 1.0);
    EXPECT_DOUBLE_EQ(SpeedControl::speedAtFraction(1, MovementMode::walk, false), 15.0);

    SpeedControl control;
    QSignalSpy changed(&control, &SpeedControl::speedChanged);
    QSignalSpy committed(&control, &SpeedControl::speedCommitted);
    control.setMovementMode(MovementMode::car);
    control.setSpeed(14.142);
    EXPECT_EQ(control.label()->text(), QStringLiteral("14 km/h"));
    EXPECT_EQ(changed.count(), 1) << "an owner's change is reported too";
    control.setMovementMode(MovementMode::walk);
    control.setSpeed(120);
    EXPECT_EQ(control.label()->text(), QStringLiteral("120 km/h")) << "never clamped";
    EXPECT_EQ(control.slider()->value(), control.slider()->maximum());
    control.slider()->setValue(0);
    EXPECT_DOUBLE_EQ(control.speed(), 1.0);
    EXPECT_EQ(committed.count(), 0);
    Q_EMIT control.slider()->sliderReleased();
    EXPECT_EQ(committed.count(), 1);
}

TEST(SquareIconButtonTest, FillFollowsActiveAndPressed)
{
    EXPECT_EQ(SquareIconButton::fillOpacity(true, false), 1.0);
    EXPECT_EQ(SquareIconButton::fillOpacity(true, true), 0.85);
    EXPECT_EQ(SquareIconButton::fillOpacity(false, false), 0.10);
    EXPECT_EQ(SquareIconButton::fillOpacity(false, true), 0.18);
}

TEST(DirectionPadTest, StepsFollowTheMapsRotationAndStayFiniteAtThePoles)
{
    using D = DirectionPad::Direction;
    const CodableCoordinate up = DirectionPad::step({0, 0}, D::up, 0, 2);
    EXPECT_NEAR(up.latitude, 2 / 111320.0, 1e-12);
    EXPECT_EQ(up.longitude, 0);
    const CodableCoordinate right = DirectionPad::step({60, 0}, D::right, 0, 2);
    EXPECT_NEAR(right.longitude, 2 / 55660.0, 1e-9);
    const CodableCoordinate rotatedUp = DirectionPad::step({0, 0}, D::up, 90, 2);
    EXPECT_NEAR(rotatedUp.longitude, 2 / 111320.0, 1e-12) << "heading 90: up goes east";
    EXPECT_NEAR(rotatedUp.latitude, 0, 1e-12);
    const CodableCoordinate rotatedRight = DirectionPad::step({0, 0}, D::right, 90, 2);
    EXPECT_NEAR(rotatedRight.latitude, -2 / 111320.0, 1e-12) << "and right goes south";
    const CodableCoordinate pole = DirectionPad::step({89.9999, 0}, D::right, 0, 2);
    EXPECT_NEAR(pole.longitude, 2.0, 1e-9) << "the divisor stops at 1";
}

TEST(DirectionPadTest, MovesOnlyAfterATeleportAndSendsTheFirstAndNewestOfABurst)
{
    Harness h;
    bool connected = true;
    double heading = 0;
    DirectionPad pad(h.sim, [&] { return heading; }, [&] { return connected; });
    pad.show();
    pad.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&pad));

    pad.move(DirectionPad::Direction::up);
    EXPECT_TRUE(h.hub.broadcasts.isEmpty()) << "idle: no step";

    runTask(h.sim.teleport(10, 20));
    ASSERT_EQ(h.hub.broadcasts.size(), 1);
    h.hub.delaySeconds = 1.0;
    for (int i = 0; i < 10; ++i)
        pad.move(DirectionPad::Direction::up);
    EXPECT_NEAR(h.sim.currentLocation()->latitude, 10 + 10 * 2 / 111320.0, 1e-9) << "the map shows every step";
    advanceAndSettle(h.clock, 3);
    ASSERT_EQ(h.hub.broadcasts.size(), 3) << "the first step, then only the newest";
    EXPECT_NEAR(h.hub.broadcasts[1].latitude, 10 + 2 / 111320.0, 1e-9);
    EXPECT_NEAR(h.hub.broadcasts[2].latitude, 10 + 10 * 2 / 111320.0, 1e-9);

    // Arrow keys step and are taken; with a modifier they are left alone.
    QTest::keyClick(&pad, Qt::Key_Right);
    EXPECT_NEAR(h.sim.currentLocation()->longitude, 20 + 2 / (111320.0 * std::cos(10.0 * 3.141592653589793 / 180)),
                1e-9);
    const CodableCoordinate before = *h.sim.currentLocation();
    QTest::keyClick(&pad, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(*h.sim.currentLocation(), before);

    // Without a connected device the pad dims and presses do nothing.
    connected = false;
    pad.refreshAvailability();
    EXPECT_EQ(pad.toolTip(), QStringLiteral("尚無已連線設備，請先在「設備」面板連接"));
    pad.move(DirectionPad::Direction::down);
    EXPECT_EQ(*h.sim.currentLocation(), before);

    // Hiding mid-burst: what is under way finishes, nothing after it is sent.
    connected = true;
    advanceAndSettle(h.clock, 2);
    const qsizetype sent = h.hub.broadcasts.size();
    pad.move(DirectionPad::Direction::up);
    pad.move(DirectionPad::Direction::up);
    pad.hide();
    advanceAndSettle(h.clock, 3);
    EXPECT_EQ(h.hub.broadcasts.size(), sent + 1);
}

TEST(DirectionPadTest, TakesArrowsOnlyWhileItsWindowHasTheKeyboard)
{
    Harness h;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    list->addItems({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")});
    column->addWidget(list);
    auto* pad = new DirectionPad(h.sim, [] { return 0.0; }, [] { return true; }, 2.0, &window);
    column->addWidget(pad);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    runTask(h.sim.teleport(10, 20));
    list->setFocus();
    list->setCurrentRow(0);

    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_LT(h.sim.currentLocation()->latitude, 10) << "in the pad's active window the arrows walk the position";
    EXPECT_EQ(list->currentRow(), 0);

    // A menu open over the window keeps its arrows: Down moves its highlight.
    CodableCoordinate before = *h.sim.currentLocation();
    QMenu menu(&window);
    QAction* first = menu.addAction(QStringLiteral("第一項"));
    QAction* second = menu.addAction(QStringLiteral("第二項"));
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(first);
    QTest::keyClick(&menu, Qt::Key_Down);
    EXPECT_EQ(menu.activeAction(), second);
    EXPECT_EQ(*h.sim.currentLocation(), before);
    menu.close();

    // Another window with the keyboard keeps its arrows too.
    QListWidget other;
    other.addItems({QStringLiteral("甲"), QStringLiteral("乙")});
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    other.setCurrentRow(0);
    QTest::keyClick(&other, Qt::Key_Down);
    EXPECT_EQ(other.currentRow(), 1);
    EXPECT_EQ(*h.sim.currentLocation(), before);
    other.close();

    // Once the pad is hidden the window's own widgets get every arrow.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pad->hide();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(*h.sim.currentLocation(), before);
}
