// The main window's model: layout settings, menu commands and import notices, lost devices, and the flows behind
// the window's buttons (teleports, places, routes, legs and the single-trip draft).
#include "Orvex/Platform/Async.h"
#include "Orvex/Simulation/MovementEngine.h"
#include "tests/MainWindow/MainWindowHarness.h"

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

using Case = SimulationState::Case;

LogSegment seg(const QString& text, LogSegmentRole role = LogSegmentRole::plain)
{
    return LogSegment{text, role};
}

} // namespace

TEST(MainSceneLayout, InspectorWidthIsClampedAndDragsStoreOnlyValuesInRange)
{
    struct Row {
        std::optional<double> stored;
        double translation; // 0: no drag
        double shown;
        std::optional<double> storedAfter;
    };
    const Row rows[] = {
        {std::nullopt, 0, 300, std::nullopt},
        {1000, 0, 520, 1000},  // shown clamped, the stored value left alone without a drag
        {100, 0, 220, 100},
        {300, -50, 350, 350},  // dragging left widens
        {300, -400, 520, 520},
        {300, 400, 220, 220},
        {1000, 10, 510, 510},  // a drag starts from the clamped width
    };
    for (const Row& row : rows) {
        MainWindowHarness h;
        if (row.stored)
            h.defaults.setDouble(QStringLiteral("inspector.panelWidth"), *row.stored);
        if (row.translation != 0)
            h.scene->resizeInspector(row.translation);
        EXPECT_EQ(h.scene->clampedInspectorWidth(), row.shown) << row.stored.value_or(-1) << " " << row.translation;
        EXPECT_EQ(h.defaults.doubleValue(QStringLiteral("inspector.panelWidth")), row.storedAfter);
    }

    MainWindowHarness h;
    EXPECT_TRUE(h.scene->isInspectorVisible());
    EXPECT_FALSE(h.scene->isDebugAreaExpanded());
    h.scene->toggleInspector();
    h.scene->toggleDebugArea();
    EXPECT_EQ(h.defaults.boolValue(QStringLiteral("inspector.visible")), false);
    EXPECT_EQ(h.defaults.boolValue(QStringLiteral("debugArea.expanded")), true);
}

TEST(MainSceneCommands, ImportsSelectTheItemAndANewerToastGetsItsFullTime)
{
    MainWindowHarness h;
    h.addRoutes({storedRoute("R1", "河濱", {point("a", 25, 121), point("b", 25.01, 121)})});
    h.scene->toggleInspector(); // hidden: an import shows it again
    h.scene->setSelectedBookmarkId(QStringLiteral("old"));

    h.notifications.post(AppNotification::importedRouteDidSave, {{QStringLiteral("routeId"), QStringLiteral("R1")}});
    EXPECT_TRUE(h.scene->isInspectorVisible());
    EXPECT_EQ(h.scene->inspectorTab(), InspectorTab::routes);
    EXPECT_EQ(h.scene->selectedBookmarkId(), std::nullopt);
    EXPECT_EQ(h.scene->selectedRouteId(), QStringLiteral("R1"));
    EXPECT_EQ(h.map.selectedRouteAllPoints().size(), 2) << "the imported route is shown";
    EXPECT_EQ(h.scene->importToastMessage(), QStringLiteral("已匯入路線：河濱"));
    processEvents();
    EXPECT_EQ(h.playback().currentRoute()->id, QStringLiteral("R1")) << "and loaded for playback";

    h.clock.advance(1.0);
    h.notifications.post(AppNotification::importedPoiDidSave, {{QStringLiteral("bookmarkId"), QStringLiteral("P1")},
                                                               {QStringLiteral("title"), 42}});
    EXPECT_EQ(h.scene->inspectorTab(), InspectorTab::bookmarks);
    EXPECT_EQ(h.scene->selectedRouteId(), std::nullopt);
    EXPECT_EQ(h.scene->selectedBookmarkId(), QStringLiteral("P1"));
    EXPECT_EQ(h.scene->importToastMessage(), QStringLiteral("已收藏地點：地點")) << "a title that is no text";
    h.clock.advance(2.5);
    EXPECT_TRUE(h.scene->importToastMessage().has_value()) << "the first toast's dismissal never clears the second";
    h.clock.advance(0.5);
    EXPECT_EQ(h.scene->importToastMessage(), std::nullopt);

    // Without an id (or with one that is no text) nothing happens; an unknown route id still selects it.
    h.notifications.post(AppNotification::importedRouteDidSave, {{QStringLiteral("routeId"), 7}});
    h.notifications.post(AppNotification::importedPoiDidSave, {});
    EXPECT_EQ(h.scene->selectedBookmarkId(), QStringLiteral("P1"));
    h.notifications.post(AppNotification::importedRouteDidSave, {{QStringLiteral("routeId"), QStringLiteral("gone")}});
    EXPECT_EQ(h.scene->selectedRouteId(), QStringLiteral("gone"));
    EXPECT_EQ(h.scene->importToastMessage(), QStringLiteral("已匯入路線：路線"));
}

TEST(MainSceneCommands, PlayingRouteBlocksClearAndTeleportAndALostDevicePausesIt)
{
    MainWindowHarness h;
    h.hub.devices = {{QStringLiteral("iPhone")}};
    const Route route = storedRoute("R1", "長路", {point("a", 0, 0), point("b", 0, 0.1)});
    h.addRoutes({route});
    h.scene->setSelectedRouteId(QStringLiteral("R1"));
    processEvents();
    h.map.setTarget(CodableCoordinate{1, 1}, QStringLiteral("目標"), std::nullopt);

    h.notifications.post(AppNotification::playbackPlay);
    processEvents();
    ASSERT_EQ(h.simulator.state(), Case::navigating);
    EXPECT_TRUE(h.scene->isRoutePlaying());

    h.notifications.post(AppNotification::clearMap);
    h.notifications.post(AppNotification::teleport);
    h.scene->selectSearchResult();
    processEvents();
    EXPECT_TRUE(h.map.targetLocation().has_value()) << "neither clears nor teleports while playing";
    EXPECT_EQ(h.scene->selectedRouteId(), QStringLiteral("R1")) << "a search result keeps the playing route";
    EXPECT_EQ(h.hub.broadcasts.size(), 1) << "only the route's first position went out";

    Q_EMIT h.hub.deviceLost({QStringLiteral("<b>iPhone</b>"), QStringLiteral("逾時")});
    EXPECT_EQ(h.simulator.state(), Case::paused);
    ASSERT_FALSE(h.logStore.entries().isEmpty());
    const LogEntry lost = h.logStore.entries().back();
    EXPECT_EQ(lost.level, LogLevel::warn);
    EXPECT_EQ(lost.segments, (QList<LogSegment>{seg("「<b>iPhone</b>」", LogSegmentRole::name),
                                                seg(" 連線中斷（逾時),路線模擬已暫停")}));
    // Paused still counts as playing: a second loss pauses again (no change) and logs again.
    Q_EMIT h.hub.deviceLost({QStringLiteral("iPad"), QStringLiteral("拔除")});
    EXPECT_EQ(h.logStore.entries().size(), 2);

    h.notifications.post(AppNotification::playbackStop);
    processEvents();
    EXPECT_FALSE(h.scene->isRoutePlaying());
    const qsizetype before = h.logStore.entries().size();
    Q_EMIT h.hub.deviceLost({QStringLiteral("iPad"), QStringLiteral("拔除")});
    EXPECT_EQ(h.logStore.entries().size(), before) << "a loss while nothing plays is left alone";

    h.notifications.post(AppNotification::clearMap);
    EXPECT_FALSE(h.map.targetLocation().has_value());
    EXPECT_EQ(h.scene->selectedRouteId(), std::nullopt);
}

// The log lines that count a route's waypoints read alike: the count in full-width parentheses after the name, as
// the saved single trip's line has it.
TEST(MainSceneRoutes, ChoosingARouteCountsItsWaypointsInFullWidthParentheses)
{
    MainWindowHarness h;
    h.defaults.setBool(QStringLiteral("verboseLogging"), true);  // the choice is a debug line
    h.scene->selectRoute(storedRoute("R", "河濱", {point("a", 0, 0), point("b", 0, 1), point("c", 0, 2)}));
    ASSERT_FALSE(h.logStore.entries().isEmpty());
    EXPECT_EQ(h.logStore.entries().back().level, LogLevel::debug);
    EXPECT_EQ(h.lines().back(), (QList<LogSegment>{seg("選擇路線 "), seg("「河濱」", LogSegmentRole::name),
                                                   seg("（3 個必經點）")}));
}

TEST(MainSceneTeleport, LogsTheTargetAndWarnsWhenNoDeviceTookIt)
{
    using Phones = QList<test::FakeDeviceHub::FakeDevice>;
    struct Row {
        std::optional<QString> name;
        Phones devices;
        QList<QList<LogSegment>> lines;
    };
    const QString at = QStringLiteral("25.047800, 121.517000");
    const Phones iPhone{{QStringLiteral("iPhone")}};
    // Both connected, both lost on the way: named with why, never "no device".
    const Phones bothLost{{QStringLiteral("A 手機"), true}, {QStringLiteral("B 手機"), true}};
    const Row rows[] = {
        {QStringLiteral("台北車站"), iPhone,
         {{seg("瞬移至 "), seg("「台北車站」", LogSegmentRole::name), seg(" " + at, LogSegmentRole::coordinate)}}},
        {QString(), iPhone,
         {{seg("瞬移至 "), seg("「」", LogSegmentRole::name), seg(" " + at, LogSegmentRole::coordinate)}}},
        {std::nullopt, {},
         {{seg("瞬移至 "), seg(at, LogSegmentRole::coordinate)}, {seg("尚未連線設備，座標未傳送至裝置")}}},
        {std::nullopt, bothLost,
         {{seg("瞬移至 "), seg(at, LogSegmentRole::coordinate)},
          {seg("座標未傳送至裝置："), seg("A 手機", LogSegmentRole::name), seg("（裝置無回應）"), seg("、"),
           seg("B 手機", LogSegmentRole::name), seg("（裝置無回應）")}}},
    };
    for (const Row& row : rows) {
        MainWindowHarness h;
        h.hub.devices = row.devices;
        h.map.setTarget(CodableCoordinate{25.0478, 121.517}, row.name, std::nullopt);
        h.map.setDraftRoute(storedRoute("draft", "draft", {point("a", 0, 0), point("b", 0, 1)}));
        processEvents();
        h.scene->teleportToTarget();
        processEvents();
        EXPECT_EQ(h.lines(), row.lines) << row.name.value_or("(none)").toStdString();
        EXPECT_EQ(h.simulator.state(), Case::teleported);
        EXPECT_FALSE(h.map.targetLocation().has_value()) << "the pin goes after a teleport";
        EXPECT_FALSE(h.map.draftRoute().has_value());
        EXPECT_EQ(h.map.centerCoordinate(), (CodableCoordinate{25.0478, 121.517}));
    }

    MainWindowHarness h;
    h.hub.devices = {{QStringLiteral("iPhone")}};
    h.play(storedRoute("R", "R", {point("a", 0, 0), point("b", 0, 1)}));
    LocationBookmark place;
    place.id = QStringLiteral("P");
    place.title = QStringLiteral("家");
    h.scene->teleportToBookmark(place);
    processEvents();
    EXPECT_EQ(h.simulator.state(), Case::navigating) << "no teleport to a place while a route plays";
    h.simulator.pauseSimulation();
    h.scene->teleportToBookmark(place);
    processEvents();
    EXPECT_EQ(h.simulator.state(), Case::paused);
    EXPECT_TRUE(h.logStore.entries().isEmpty());
}

TEST(MainScenePlaces, CommitStoresNewAndEditedPlacesWithTheRightLines)
{
    MainWindowHarness h;
    // A new place with a blank title is stored as "新位置".
    h.map.beginAddingBookmark(QStringLiteral("x"), QStringLiteral("star"), CodableCoordinate{1, 2});
    h.map.setEditingBookmarkTitle(QStringLiteral(" \t\u3000"));
    const QFuture<bool> added = h.scene->commitBookmarkEditing();
    ASSERT_EQ(h.storage.bookmarks().size(), 1);
    const LocationBookmark created = h.storage.bookmarks().front();
    EXPECT_EQ(created.title, QStringLiteral("新位置"));
    EXPECT_EQ(created.symbolName, QStringLiteral("star"));
    EXPECT_EQ(h.scene->selectedBookmarkId(), created.id);
    EXPECT_EQ(h.map.targetLocationName(), QStringLiteral("新位置"));
    EXPECT_EQ(h.map.resolvedBookmarkIds(), QStringList{created.id});
    // Said once the file holds it.
    ASSERT_TRUE(waitUntil([&] { return added.isFinished(); }));
    EXPECT_TRUE(waitUntil([&] { return h.plainLines().value(0) == QStringLiteral("新增位置 「新位置」 1.000000, 2.000000"); }))
        << h.plainLines().join('\n').toStdString();

    struct Row {
        const char* what;
        QString title;
        CodableCoordinate coordinate;
        std::optional<QString> symbol;
        QStringList lines;
        bool lookedUpAgain;
    };
    const Row rows[] = {
        {"unchanged", "家", {1, 2}, QStringLiteral("house"), {}, false},
        {"symbol only", "家", {1, 2}, QStringLiteral("star"), {"位置 「家」 圖示已更新"}, false},
        {"moved with a new symbol", "家", {1, 3}, QStringLiteral("star"), {"位置 「家」 座標更新為 1.000000, 3.000000"}, true},
        {"renamed and moved", " 老家 ", {1, 3}, QStringLiteral("house"),
         {"位置重新命名 「家」 → 「 老家 」", "位置 「 老家 」 座標更新為 1.000000, 3.000000"}, true},
        {"renamed with a new symbol", "老家", {1, 2}, QStringLiteral("star"), {"位置重新命名 「家」 → 「老家」"}, false},
    };
    for (const Row& row : rows) {
        MainWindowHarness h;
        LocationBookmark place;
        place.id = QStringLiteral("P");
        place.title = QStringLiteral("家");
        place.coordinate = {1, 2};
        place.symbolName = QStringLiteral("house");
        place.countryCode = QStringLiteral("TW");
        place.nearbyPOIName = QStringLiteral("公園");
        place.createdAt = QDateTime::fromSecsSinceEpoch(1000);
        h.storage.setBookmarks({place});
        h.scene->beginEditingBookmark(place);
        h.map.setEditingBookmarkTitle(row.title);
        h.map.setEditingBookmarkCoordinate(row.coordinate);
        h.map.setEditingBookmarkSymbolName(row.symbol);
        const QFuture<bool> saved = h.scene->commitBookmarkEditing();
        ASSERT_TRUE(waitUntil([&] { return saved.isFinished(); }));
        processEvents();

        const LocationBookmark stored = h.storage.bookmarks().front();
        EXPECT_EQ(h.plainLines(), row.lines) << row.what;
        EXPECT_EQ(stored.title, row.title) << row.what;
        EXPECT_EQ(stored.createdAt, place.createdAt);
        EXPECT_EQ(stored.updatedAt, h.clock.currentDateTime()) << row.what << ": always saved";
        EXPECT_EQ(stored.countryCode.has_value(), !row.lookedUpAgain) << row.what;
        EXPECT_EQ(h.map.resolvedBookmarkIds().contains(QStringLiteral("P")), row.lookedUpAgain) << row.what;
        EXPECT_EQ(h.scene->selectedBookmarkId(), QStringLiteral("P"));
        EXPECT_EQ(h.map.targetLocationName(), row.title);
    }
}

TEST(MainScenePlaces, CancelRestoresTheSelectedPlaceOrClearsTheMap)
{
    MainWindowHarness h;
    h.map.setTarget(CodableCoordinate{5, 5}, QStringLiteral("點"), std::nullopt);
    h.scene->beginAddingBookmark();
    EXPECT_EQ(h.scene->inspectorTab(), InspectorTab::bookmarks);
    EXPECT_TRUE(h.map.isEditingBookmark());
    h.scene->cancelBookmarkEditing();
    EXPECT_FALSE(h.map.isEditingBookmark());
    EXPECT_FALSE(h.map.targetLocation().has_value());
    EXPECT_EQ(h.plainLines(), QStringList{"取消新增位置"});

    LocationBookmark place;
    place.id = QStringLiteral("P");
    place.title = QStringLiteral("家");
    place.coordinate = {1, 2};
    h.storage.setBookmarks({place});
    h.scene->beginEditingBookmark(place);
    h.map.setEditingBookmarkCoordinate(CodableCoordinate{9, 9});
    h.scene->cancelBookmarkEditing();
    EXPECT_EQ(h.map.targetLocation(), (CodableCoordinate{1, 2})) << "the pin goes back to the stored place";
    EXPECT_EQ(h.plainLines().back(), QStringLiteral("取消編輯位置"));

    h.scene->beginEditingBookmark(place);
    h.storage.setBookmarks({}); // deleted meanwhile
    h.scene->cancelBookmarkEditing();
    EXPECT_FALSE(h.map.targetLocation().has_value());
    EXPECT_EQ(h.logStore.entries().size(), 2);
}

TEST(MainSceneRoutes, NewRouteIsStoredAtOnceAndCancelOrTooFewPointsBehave)
{
    MainWindowHarness h;
    h.scene->setSelectedMode(MovementMode::car);
    h.scene->beginNewRoute();
    ASSERT_EQ(h.storage.routes().size(), 1);
    const Route placeholder = h.storage.routes().front();
    EXPECT_EQ(placeholder.name, QStringLiteral("新路線"));
    EXPECT_EQ(placeholder.speed, 10.0);
    EXPECT_EQ(h.scene->newRouteId(), placeholder.id);
    EXPECT_EQ(h.map.routeCreationMovementMode(), MovementMode::car);
    EXPECT_EQ(h.scene->editingRoute()->id, placeholder.id);
    EXPECT_EQ(h.plainLines().back(), QStringLiteral("開始建立路線 「新路線」，請在地圖上點選必經點"));

    h.scene->cancelRouteEditing();
    EXPECT_EQ(h.storage.routes().size(), 1) << "cancel acts on a later turn";
    processEvents();
    EXPECT_TRUE(h.storage.routes().isEmpty());
    EXPECT_FALSE(h.map.isCreatingRoute());
    EXPECT_EQ(h.scene->newRouteId(), std::nullopt);
    EXPECT_EQ(h.plainLines().back(), QStringLiteral("取消新增路線"));

    // One waypoint and a stopover: only the warning, and the placeholder stays.
    h.scene->beginNewRoute();
    const QString id = *h.scene->newRouteId();
    h.map.addRouteWaypoint({0, 0});
    EXPECT_GT(h.scene->routeEditTotalDistanceMeters(), -1);
    EXPECT_EQ(h.scene->routeEditTotalDistanceMeters(), 0) << "under two points";
    h.scene->finishRouteEditing();
    EXPECT_EQ(h.plainLines().back(), QStringLiteral("路線至少需要 2 個必經點"));
    EXPECT_TRUE(h.route(id)->waypoints.isEmpty());
    EXPECT_FALSE(h.map.isCreatingRoute());
}

TEST(MainSceneRoutes, FinishingAnEditKeepsTheRouteIdentityAndLoadsItForPlayback)
{
    MainWindowHarness h;
    Route route = storedRoute("R", "山路", {point("a", 0, 0), point("b", 0, 0.01)});
    route.speed = 42;
    route.createdAt = QDateTime::fromSecsSinceEpoch(100);
    route.cloudId = QStringLiteral("cloud-1");
    route.isShared = true;
    h.addRoutes({route});
    h.scene->setSelectedRouteId(QStringLiteral("R"));
    processEvents();

    h.scene->beginEditingRoute(route);
    EXPECT_TRUE(h.scene->isEditingExistingRoute());
    EXPECT_FALSE(h.scene->showsPlaybackHUD()) << "no playback display while editing";
    h.map.addRouteWaypoint({0.01, 0.01});
    h.scene->setRouteEditReturnToStart(true);
    h.scene->setRouteEditTransportMode(MovementMode::walk); // already walking: no undo step
    processEvents();
    EXPECT_TRUE(h.map.isReturnToStart());
    EXPECT_GT(h.scene->routeEditTotalDistanceMeters(), 2000);
    h.scene->renameEditingRoute(QStringLiteral("新山路"));
    EXPECT_TRUE(waitUntil([&] { return h.plainLines().contains(QStringLiteral("路線重新命名 「山路」 → 「新山路」")); }))
        << h.plainLines().join('\n').toStdString();

    h.scene->finishRouteEditing();
    const Route saved = *h.route("R");
    EXPECT_EQ(saved.waypoints.size(), 3);
    EXPECT_TRUE(saved.isReturnToStart);
    EXPECT_EQ(saved.name, QStringLiteral("新山路"));
    EXPECT_EQ(saved.speed, 42);
    EXPECT_EQ(saved.createdAt, route.createdAt);
    EXPECT_EQ(saved.cloudId, route.cloudId);
    EXPECT_TRUE(saved.isShared);
    EXPECT_GT(saved.totalDistanceMeters, 2200);
    EXPECT_EQ(saved.totalDistanceMeters, MovementEngine(saved).length()) << "the length of what was saved";
    EXPECT_EQ(h.playback().currentRoute(), saved) << "the selected route is reloaded";
    // Said once the file holds it.
    EXPECT_TRUE(waitUntil([&] { return h.plainLines().back() == QStringLiteral("路線 「新山路」 已儲存，共 3 個必經點"); }))
        << h.plainLines().back().toStdString();

    // Cancelling an edit of a stored route deselects it, then selects it again on a later turn.
    h.scene->beginEditingRoute(saved);
    h.scene->cancelRouteEditing();
    processEvents(1);
    processEvents();
    EXPECT_EQ(h.scene->selectedRouteId(), QStringLiteral("R"));
    EXPECT_EQ(h.map.selectedRouteAllPoints().size(), 3);
    EXPECT_EQ(h.route("R")->waypoints.size(), 3) << "a cancelled edit leaves the stored route";
    EXPECT_TRUE(h.plainLines().contains(QStringLiteral("取消編輯路線")));
}

TEST(MainSceneRoutes, LegsAreStoredInLegOrderAndOnlyForTheRouteTheyWereAskedFor)
{
    MainWindowHarness h;
    const QList<Waypoint> points{point("a", 0, 0), point("b", 0, 0.01), point("c", 0.01, 0.01)};
    h.addRoutes({storedRoute("R", "環", points, MovementMode::car, true),
                 storedRoute("D", "直", points, MovementMode::direct, true),
                 storedRoute("S", "同點", {point("a", 0, 0), point("b", 0, 0.01), point("a", 0, 0)},
                             MovementMode::direct, true)});
    // Three legs with the return leg; the answers come back last-first. The route was stored without legs (an
    // import the app was quit in): choosing it asks for them, once.
    h.directions.delays = {3, 2, 1};
    h.scene->setSelectedRouteId(QStringLiteral("R"));
    processEvents();
    EXPECT_TRUE(h.scene->computingSegmentRouteIds().contains(QStringLiteral("R")));
    h.scene->selectRoute(*h.route("R"));
    advanceAndSettle(h.clock, 3.5);
    EXPECT_EQ(h.directions.requests, 3);
    const Route computed = *h.route("R");
    ASSERT_EQ(computed.navigationSegments.size(), 3);
    const QStringList expected[] = {{"a", "b"}, {"b", "c"}, {"c", "a"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(computed.navigationSegments[i].fromWaypointId, expected[i][0]);
        EXPECT_EQ(computed.navigationSegments[i].toWaypointId, expected[i][1]);
        EXPECT_EQ(computed.navigationSegments[i].coordinates[1].latitude, 50.0 + i) << "leg " << i;
    }
    EXPECT_GT(computed.totalDistanceMeters, 3 * 2 * 50 * 110000.0);
    EXPECT_FALSE(h.scene->computingSegmentRouteIds().contains(QStringLiteral("R")));
    EXPECT_EQ(h.playback().currentRoute()->navigationSegments.size(), 3) << "the selected route is reloaded";

    // Direct legs need no request; a route whose first and last points share an id gets no return leg.
    h.scene->requestComputeSegments(QStringLiteral("D"));
    h.scene->requestComputeSegments(QStringLiteral("S"));
    processEvents();
    EXPECT_EQ(h.directions.requests, 3);
    EXPECT_EQ(h.route("D")->navigationSegments.size(), 3);
    EXPECT_EQ(h.route("D")->navigationSegments[0].coordinates.size(), 2);
    EXPECT_EQ(h.route("S")->navigationSegments.size(), 2);
    EXPECT_TRUE(h.scene->computingSegmentRouteIds().isEmpty());
}

// A recorded track (more legs than a directions service should be asked for) gets straight legs at once, with one
// line saying so; a drive long enough is measured on a worker, and a route chosen meanwhile wins over it.
TEST(MainSceneRoutes, ARecordedTrackGetsStraightLegsAndALongDriveIsMeasuredAside)
{
    MainWindowHarness h;
    const auto track = [](const QString& prefix, int count) {
        QList<Waypoint> points;
        for (int i = 0; i < count; ++i)
            points.append(point(prefix + QString::number(i), 25.0 + i * 1e-5, 121.0 + i * 1e-5));
        return points;
    };
    const int drivePoints = int(MainScene::measureInBackgroundPoints) + 10;
    h.addRoutes({storedRoute("T", "軌跡", track("t", int(MainScene::maxRoutedLegs) + 2), MovementMode::car),
                 storedRoute("L", "長途", track("l", drivePoints), MovementMode::walk),
                 storedRoute("S", "短", {point("a", 0, 0), point("b", 0, 0.01)}, MovementMode::direct)});

    h.scene->requestComputeSegments(QStringLiteral("T"));
    ASSERT_TRUE(waitUntil([&] { return h.scene->computingSegmentRouteIds().isEmpty(); }));
    EXPECT_EQ(h.directions.requests, 0);
    const Route track1 = *h.route("T");
    ASSERT_EQ(track1.navigationSegments.size(), track1.waypoints.size() - 1);
    EXPECT_EQ(track1.navigationSegments[5].coordinates,
              (QList<CodableCoordinate>{track1.waypoints[5].coordinate, track1.waypoints[6].coordinate}));
    EXPECT_GT(track1.totalDistanceMeters, 1000 * 1.4);
    EXPECT_EQ(h.plainLines().filter(QStringLiteral("視為已記錄的軌跡")).size(), 1);

    // The long drive's legs and measure come from a worker; the window's thread only stores them.
    h.scene->requestComputeSegments(QStringLiteral("L"));
    ASSERT_TRUE(waitUntil([&] { return h.scene->computingSegmentRouteIds().isEmpty(); }, 30000));
    EXPECT_EQ(h.route("L")->navigationSegments.size(), drivePoints - 1);
    EXPECT_EQ(h.directions.requests, 0);

    // Chosen, the drive is loaded for playback once measured.
    h.scene->setSelectedRouteId(QStringLiteral("L"));
    ASSERT_TRUE(waitUntil([&] { return h.playback().currentRoute() && h.playback().currentRoute()->id == "L"; }, 30000));
    EXPECT_NEAR(h.simulator.totalDistance() * 1000, h.route("L")->totalDistanceMeters, 1e-6);

    // Chosen and at once replaced by a short route: the drive's late measure does not load it over the short one.
    h.scene->setSelectedRouteId(QStringLiteral("T"));
    processEvents();
    h.scene->setSelectedRouteId(QStringLiteral("L"));
    processEvents();
    h.scene->setSelectedRouteId(QStringLiteral("S"));
    processEvents();
    backgroundPool()->waitForDone();
    processEvents(10);
    ASSERT_TRUE(h.playback().currentRoute());
    EXPECT_EQ(h.playback().currentRoute()->id, QStringLiteral("S"));
}

TEST(MainSceneRoutes, OverlappingAndStaleLegComputationsNeverOverwriteNewerState)
{
    MainWindowHarness h;
    const QList<Waypoint> points{point("a", 0, 0), point("b", 0, 0.01)};
    h.addRoutes({storedRoute("R", "路", points, MovementMode::walk)});

    // The first computation answers after the second: its legs must not land over the newer ones.
    h.directions.delays = {5, 1};
    h.scene->requestComputeSegments(QStringLiteral("R"));
    h.scene->requestComputeSegments(QStringLiteral("R"));
    advanceAndSettle(h.clock, 2);
    EXPECT_EQ(h.route("R")->navigationSegments.front().coordinates[1].latitude, 51.0);
    EXPECT_TRUE(h.scene->computingSegmentRouteIds().contains(QStringLiteral("R")))
        << "still computing while the first one runs";
    advanceAndSettle(h.clock, 4);
    EXPECT_EQ(h.route("R")->navigationSegments.front().coordinates[1].latitude, 51.0);
    EXPECT_TRUE(h.scene->computingSegmentRouteIds().isEmpty()) << "cleared when the last one ends";

    // The route is edited while its legs are computed: the answer belongs to the old points and is dropped.
    h.directions.delays = {0, 0, 3};
    h.scene->requestComputeSegments(QStringLiteral("R"));
    QList<Route> routes = h.storage.routes();
    routes[0].waypoints.append(point("c", 0.01, 0.01));
    routes[0].navigationSegments.clear();
    h.storage.setRoutes(routes);
    advanceAndSettle(h.clock, 4);
    EXPECT_TRUE(h.route("R")->navigationSegments.isEmpty());
    EXPECT_TRUE(h.scene->computingSegmentRouteIds().isEmpty());

    // A failed answer is a straight line; a route deleted meanwhile stores nothing and stops computing.
    h.directions.failAll = true;
    h.directions.delays.clear();
    h.scene->requestComputeSegments(QStringLiteral("R"));
    processEvents();
    EXPECT_EQ(h.route("R")->navigationSegments[1].coordinates,
              (QList<CodableCoordinate>{{0, 0.01}, {0.01, 0.01}}));
    h.directions.delays = {0, 0, 0, 0, 0, 1};
    h.scene->requestComputeSegments(QStringLiteral("R"));
    h.storage.setRoutes({});
    advanceAndSettle(h.clock, 2);
    EXPECT_TRUE(h.storage.routes().isEmpty());
    EXPECT_TRUE(h.scene->computingSegmentRouteIds().isEmpty());
}

TEST(MainSceneDraft, SavingTheDraftUsesWhatWasShownEvenWhenTheTripEndsDuringThePrompt)
{
    MainWindowHarness h;
    h.hub.devices = {{QStringLiteral("iPhone")}};
    Route draft = storedRoute("draft", "單次行進", {point("a", 0, 0), point("b", 0, 0.0001)}, MovementMode::car);
    draft.isTransient = true;
    h.map.setDraftRoute(draft);
    processEvents();
    EXPECT_EQ(h.playback().currentRoute(), draft) << "a new draft is loaded for playback";
    h.playback().play();
    processEvents();
    ASSERT_EQ(h.simulator.state(), Case::navigating);

    // The prompt stays open while the trip ends; the user then confirms.
    std::optional<QString> proposed;
    h.scene->setRouteNamePrompt([&](QString text) -> QCoro::Task<std::optional<QString>> {
        proposed = text;
        co_await h.clock.sleep(30);
        co_return QStringLiteral("  上班路 ");
    });
    detachTask(h.scene->saveTransientRoute(), "test");
    advanceAndSettle(h.clock, 20, 0.1);
    ASSERT_TRUE(proposed.has_value());
    EXPECT_TRUE(proposed->startsWith(QStringLiteral("單次行進 ")));
    EXPECT_EQ(h.simulator.state(), Case::teleported) << "a finished single trip stands at its end";
    EXPECT_FALSE(h.map.draftRoute().has_value());
    EXPECT_EQ(h.playback().currentRoute(), std::nullopt);
    advanceAndSettle(h.clock, 11, 0.1);

    ASSERT_EQ(h.storage.routes().size(), 1) << "the save survived the end of the trip";
    const Route saved = h.storage.routes().front();
    EXPECT_EQ(saved.name, QStringLiteral("上班路"));
    EXPECT_EQ(saved.speed, 60.0);
    EXPECT_FALSE(saved.isTransient);
    EXPECT_EQ(saved.waypoints, draft.waypoints);
    EXPECT_EQ(h.scene->selectedRouteId(), saved.id);
    EXPECT_EQ(h.playback().currentRoute(), saved) << "and is ready to play";
    EXPECT_EQ(h.scene->inspectorTab(), InspectorTab::routes);
    // Said once the file holds it.
    EXPECT_TRUE(waitUntil([&] { return h.plainLines().contains(QStringLiteral("已儲存路線 「上班路」（2 個必經點）")); }))
        << h.plainLines().join('\n').toStdString();
    EXPECT_EQ(h.scene->importToastMessage(), QStringLiteral("已儲存路線：上班路"));
}

TEST(MainSceneDraft, SavingWhilePlayingKeepsTheDraftAndBlankNamesSaveNothing)
{
    MainWindowHarness h;
    h.hub.devices = {{QStringLiteral("iPhone")}};
    Route draft = storedRoute("draft", "d", {point("a", 0, 0), point("b", 0, 0.1)}, MovementMode::walk);
    draft.isTransient = true;
    h.map.setDraftRoute(draft);
    processEvents();
    h.playback().play();
    processEvents();

    h.scene->setRouteNamePrompt([](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral(" \t "); });
    runTask(h.scene->saveTransientRoute());
    EXPECT_TRUE(h.storage.routes().isEmpty());

    h.scene->setRouteNamePrompt([](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("散步"); });
    runTask(h.scene->saveTransientRoute());
    ASSERT_EQ(h.storage.routes().size(), 1);
    EXPECT_EQ(h.storage.routes().front().speed, 5.0);
    EXPECT_TRUE(h.map.draftRoute().has_value()) << "the draft keeps playing";
    EXPECT_EQ(h.scene->selectedRouteId(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] {
        return h.plainLines().contains(QStringLiteral("已儲存路線 「散步」（2 個必經點）（暫時路線仍在播放）"));
    })) << h.plainLines().join('\n').toStdString();
    EXPECT_EQ(h.scene->importToastMessage(), QStringLiteral("已儲存路線：散步（暫時路線仍在播放）"));

    // Switching to the routes tab while the draft plays leaves it alone.
    h.scene->setInspectorTab(InspectorTab::routes);
    processEvents();
    EXPECT_TRUE(h.map.draftRoute().has_value());
}

TEST(MainSceneDraft, DeselectingARouteStopsPlaybackAndTheRoutesTabClearsTheMapTarget)
{
    MainWindowHarness h;
    h.hub.devices = {{QStringLiteral("iPhone")}};
    h.addRoutes({storedRoute("R", "R", {point("a", 0, 0), point("b", 0, 0.1)})});
    h.scene->setSelectedRouteId(QStringLiteral("R"));
    processEvents();
    h.playback().play();
    processEvents();
    ASSERT_TRUE(h.scene->isRoutePlaying());
    h.scene->setSelectedRouteId(std::nullopt);
    processEvents();
    EXPECT_FALSE(h.scene->isRoutePlaying());
    EXPECT_EQ(h.playback().currentRoute(), std::nullopt);

    h.map.setTarget(CodableCoordinate{1, 1}, std::nullopt, std::nullopt);
    h.scene->setSelectedBookmarkId(QStringLiteral("P"));
    h.scene->setInspectorTab(InspectorTab::routes);
    processEvents();
    EXPECT_FALSE(h.map.targetLocation().has_value());
    EXPECT_EQ(h.scene->selectedBookmarkId(), std::nullopt);
}

TEST(MainSceneDraft, RouteFromDraftTrimsTheNameAndNeedsTwoPoints)
{
    Route draft = storedRoute("d", "d", {point("a", 0, 0), point("b", 0, 1)}, MovementMode::direct);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(5000);
    EXPECT_EQ(routeFromDraft(draft, QStringLiteral("\u3000"), now), std::nullopt);
    EXPECT_EQ(routeFromDraft(draft, QStringLiteral(" a\nb\t"), now)->name, QStringLiteral("a\nb"));
    const Route made = *routeFromDraft(draft, QStringLiteral("x"), now);
    EXPECT_EQ(made.speed, 60.0);
    EXPECT_EQ(made.createdAt, now);
    EXPECT_NE(made.id, draft.id);
    EXPECT_GT(made.totalDistanceMeters, 110000);
    draft.waypoints.removeLast();
    EXPECT_EQ(routeFromDraft(draft, QStringLiteral("x"), now), std::nullopt);
}

// Data files the start could not use are said in the window, once each: which file, where the copy is and what to do;
// the settings reset with them brings the first-run guide back, and the alert says why. A start with nothing set
// aside says nothing.
TEST(MainSceneNotices, DataFilesTheStartCouldNotUseAreSaidInTheWindowOnce)
{
    const QByteArray damaged("[{\"name\":\"\0\\\\\"}]", 16);
    MainWindowHarness h({{QStringLiteral("defaults.json"), QByteArray("{not json")},
                         {QStringLiteral("store/routes.json"), damaged},
                         {QStringLiteral("store/locations.json"), damaged}});
    QStringList said;
    h.scene->setAlert([&said](QString message, QString informative) { said << message + u'\n' + informative; });
    h.scene->tellUnusableDataFiles();
    h.scene->tellUnusableDataFiles();
    ASSERT_EQ(said.size(), 3) << said.join(u'\n').toStdString();
    const struct {
        QString file;
        QString copy;
        QString what;
    } expected[] = {
        {QStringLiteral("defaults.json"), h.defaults.damagedFileAtStart()->copyPath, QStringLiteral("首次使用引導")},
        {QStringLiteral("locations.json"), h.storage.setAsideFiles().value(0).copyPath, QStringLiteral("地點清單從空白開始")},
        {QStringLiteral("routes.json"), h.storage.setAsideFiles().value(1).copyPath, QStringLiteral("路線清單從空白開始")},
    };
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].file.toStdString());
        EXPECT_TRUE(said[i].startsWith(expected[i].file) || said[i].contains(QStringLiteral("設定檔 ") + expected[i].file));
        EXPECT_FALSE(expected[i].copy.isEmpty());
        EXPECT_TRUE(QFile::exists(expected[i].copy));
        EXPECT_TRUE(said[i].contains(expected[i].copy)) << said[i].toStdString();
        EXPECT_TRUE(said[i].contains(expected[i].what)) << said[i].toStdString();
        EXPECT_TRUE(said[i].contains(QStringLiteral("解決方式："))) << said[i].toStdString();
    }

    MainWindowHarness clean;
    QStringList nothing;
    clean.scene->setAlert([&nothing](QString message, QString) { nothing << message; });
    clean.scene->tellUnusableDataFiles();
    EXPECT_TRUE(nothing.isEmpty()) << nothing.join(u'\n').toStdString();
}
