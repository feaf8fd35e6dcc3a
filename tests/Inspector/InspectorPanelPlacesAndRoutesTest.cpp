// The side panel's place and route tabs: searching, selecting, renaming and deleting, the share sheets' results
// and the GPX export and import.
#include "tests/Inspector/InspectorPanelFixture.h"
#include "tests/support/HeldWorkers.h"

#include <QDir>

namespace orvex::test {
namespace {

// ---- place tab ----

TEST_F(InspectorPanelTest, PlaceSearchMatchesTitlesAndTheSixDecimalCoordinateText)
{
    storage->setBookmarks({makePlace("P1", "Taipei 101", 25.0339639, 121.5644722),
                           makePlace("P2", "台北車站", 25.047924, 121.517081),
                           makePlace("P3", "Home", -33.8688, 151.2093)});
    struct Case {
        const char* query;
        QStringList ids;
    } cases[] = {
        {"", {"P1", "P2", "P3"}},
        {" \t ", {"P1", "P2", "P3"}},
        {"TAIPEI", {"P1"}},
        {"  101\t", {"P1"}},
        {"台北", {"P2"}},
        {"25.033964", {"P1"}},
        {"25.0339639", {}},
        {"964, 121.56", {"P1"}},
        {"-33.868800", {"P3"}},
        {"121.5", {"P1", "P2"}},
        {"nowhere", {}},
    };
    for (const Case& c : cases) {
        panel->setBookmarkSearchText(QString::fromUtf8(c.query));
        EXPECT_EQ(bookmarkIds(panel->filteredBookmarks()), c.ids) << c.query;
    }
    // The index follows a change of the list.
    storage->setBookmarks({makePlace("P4", "Taipei Zoo", 24.99, 121.58)});
    panel->setBookmarkSearchText(QStringLiteral("taipei"));
    EXPECT_EQ(bookmarkIds(panel->filteredBookmarks()), QStringList{"P4"});
}

TEST_F(InspectorPanelTest, PlaceEmptyTextLooksAtTheUntrimmedSearch)
{
    EXPECT_EQ(panel->bookmarkEmptyText(), QStringLiteral("尚無標記"));
    panel->setBookmarkSearchText(QStringLiteral(" "));
    EXPECT_EQ(panel->bookmarkEmptyText(), QStringLiteral("無符合的標記"));
    EXPECT_EQ(panel->routeEmptyText(), QStringLiteral("尚無路線"));
    panel->setRouteSearchText(QStringLiteral(" "));
    EXPECT_EQ(panel->routeEmptyText(), QStringLiteral("無符合的路線"));
}

TEST_F(InspectorPanelTest, SelectingAPlaceLocatesItAndKeepsThePlayingRoute)
{
    const LocationBookmark place = makePlace("P1", "公司", 25.0, 121.5);
    window.routeId = QStringLiteral("R1");
    panel->selectBookmark(place);
    EXPECT_EQ(window.bookmarkId, QStringLiteral("P1"));
    EXPECT_EQ(window.routeId, std::nullopt);
    EXPECT_EQ(window.calls, (QStringList{"clearMarkers", "locate:P1"}));

    // Clicking it again does nothing at all.
    window.calls.clear();
    panel->selectBookmark(place);
    EXPECT_TRUE(window.calls.isEmpty());

    // While a route plays, the route and the markers stay.
    window.bookmarkId.reset();
    window.routeId = QStringLiteral("R1");
    window.playing = true;
    panel->selectBookmark(place);
    EXPECT_EQ(window.routeId, QStringLiteral("R1"));
    EXPECT_EQ(window.calls, QStringList{"locate:P1"});
}

TEST_F(InspectorPanelTest, CopyingAPlacePutsTheCoordinateTextOnTheClipboard)
{
    panel->copyCoordinates(makePlace("P1", "公司", 25.0339639, -121.5));
    EXPECT_EQ(Pasteboard::plainText(), QStringLiteral("25.033964, -121.500000"));
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已複製 "), plain},
                                        {QStringLiteral("「公司」"), name},
                                        {QStringLiteral(" 座標 "), plain},
                                        {QStringLiteral("25.033964, -121.500000"), LogSegmentRole::coordinate},
                                        {QStringLiteral(" 至剪貼簿"), plain}}));
}

TEST_F(InspectorPanelTest, DeletingAPlaceRemovesEveryCopyAndClearsTheMapOnlyWhenItWasSelected)
{
    storage->setBookmarks({makePlace("P1", "A", 1, 1), makePlace("P2", "B", 2, 2), makePlace("P1", "A again", 3, 3)});
    window.bookmarkId = QStringLiteral("P2");
    panel->deleteBookmark(makePlace("P1", "A", 1, 1));
    EXPECT_EQ(bookmarkIds(storage->bookmarks()), QStringList{"P2"});
    EXPECT_EQ(bookmarkIds(LocationStorage::decodeBookmarks(
                  [&] { storage->flushWrites(); QFile f(storage->bookmarksFilePath()); f.open(QIODevice::ReadOnly); return f.readAll(); }())),
              QStringList{"P2"});
    EXPECT_EQ(window.bookmarkId, QStringLiteral("P2"));
    EXPECT_TRUE(window.calls.isEmpty());
    // Said once the file holds it.
    EXPECT_TRUE(waitUntil([&] {
        return lastSegments() == Segments{{QStringLiteral("刪除位置 "), plain}, {QStringLiteral("「A」"), name}};
    }));

    panel->deleteBookmark(makePlace("P2", "B", 2, 2));
    EXPECT_EQ(window.bookmarkId, std::nullopt);
    EXPECT_EQ(window.calls, (QStringList{"targetName:none", "clearMarkers"}));

    // A place no longer stored still logs.
    panel->deleteBookmark(makePlace("P9", "Gone", 0, 0));
    EXPECT_TRUE(waitUntil([&] { return lastSegments().value(1).text == QStringLiteral("「Gone」"); }));
}

TEST_F(InspectorPanelTest, PlaceRowsPassTheirActionsToTheWindowAndTheShareSheets)
{
    const LocationBookmark place = makePlace("P1", "公司", 25.0, 121.5);
    window.bookmarkId = QStringLiteral("P1");
    BookmarkRow row = panel->bookmarkRow(place);
    EXPECT_TRUE(row.isSelected);
    row.onTeleport(place);
    row.onEditBookmark(place);
    row.onAppearResolveDescriptor(place);
    EXPECT_EQ(window.calls, (QStringList{"teleport:P1", "editPlace:P1", "resolve:P1"}));
    row.onShare(place);
    EXPECT_EQ(panel->sharingBookmark(), place);
    row.onEditShare(place);
    EXPECT_EQ(panel->editingSharedBookmark(), place);

    // The save button follows the map target.
    panel->requestCreateBookmark();
    EXPECT_FALSE(panel->canCreateBookmark());
    window.mapTarget = true;
    panel->requestCreateBookmark();
    EXPECT_EQ(window.calls.constLast(), QStringLiteral("createPlace"));
}

// ---- route tab ----

TEST_F(InspectorPanelTest, RoutesAreListedByCreationDateStablyAndSearchedByName)
{
    storage->setRoutes({makeRoute("R3", "Evening Walk", 300), makeRoute("R1", "Morning run", 100),
                        makeRoute("R2a", "Same time first", 200), makeRoute("R2b", "same time second", 200)});
    EXPECT_EQ(routeIds(panel->filteredRoutes()), (QStringList{"R1", "R2a", "R2b", "R3"}));
    struct Case {
        const char* query;
        QStringList ids;
    } cases[] = {
        {"SAME", {"R2a", "R2b"}},
        {" walk\t", {"R3"}},
        {"ing", {"R1", "R3"}},
        {"  ", {"R1", "R2a", "R2b", "R3"}},
        {"2", {}},  // never dates or waypoints
    };
    for (const Case& c : cases) {
        panel->setRouteSearchText(QString::fromUtf8(c.query));
        EXPECT_EQ(routeIds(panel->filteredRoutes()), c.ids) << c.query;
    }
    // A rename changes the name, not the place in the list.
    panel->setRouteSearchText({});
    panel->renameRoute(storage->routes()[1], QStringLiteral("Zzz"));
    EXPECT_EQ(routeIds(panel->filteredRoutes()), (QStringList{"R1", "R2a", "R2b", "R3"}));
}

TEST_F(InspectorPanelTest, SelectingARouteIsRefusedWhileOneIsEditedOrAlreadySelected)
{
    const Route route = makeRoute("R1", "Walk", 100);
    window.bookmarkId = QStringLiteral("P1");
    window.editingRouteId = QStringLiteral("R9");
    panel->selectRoute(route);
    EXPECT_EQ(window.routeId, std::nullopt);
    EXPECT_FALSE(panel->areRouteFooterButtonsEnabled());
    panel->requestNewRoute();
    EXPECT_TRUE(window.calls.isEmpty());

    window.editingRouteId.reset();
    panel->selectRoute(route);
    EXPECT_EQ(window.routeId, QStringLiteral("R1"));
    EXPECT_EQ(window.bookmarkId, std::nullopt);
    EXPECT_EQ(window.calls, (QStringList{"clearMarkers", "selectRoute:R1"}));
    panel->selectRoute(route);
    EXPECT_EQ(window.calls.size(), 2);
}

TEST_F(InspectorPanelTest, RenameReplacesTheFirstCopyAndDeleteRemovesEveryCopy)
{
    storage->setRoutes({makeRoute("R1", "Old", 100), makeRoute("R2", "Other", 200), makeRoute("R1", "Twin", 300)});
    panel->renameRoute(storage->routes()[0], QStringLiteral("  New  "));
    EXPECT_EQ(storage->routes()[0].name, QStringLiteral("  New  "));
    EXPECT_EQ(storage->routes()[2].name, QStringLiteral("Twin"));
    EXPECT_GT(storage->routes()[0].updatedAt, storage->routes()[2].updatedAt);
    EXPECT_TRUE(waitUntil([&] {
        return lastSegments() == Segments{{QStringLiteral("路線重新命名 "), plain}, {QStringLiteral("「Old」"), name},
                                          {QStringLiteral(" → "), plain}, {QStringLiteral("「  New  」"), name}};
    }));
    // A route no longer stored: nothing stored, still logged.
    panel->renameRoute(makeRoute("R9", "Ghost", 1), QStringLiteral("Spirit"));
    EXPECT_EQ(storage->routes().size(), 3);
    EXPECT_TRUE(waitUntil([&] { return lastSegments().value(3).text == QStringLiteral("「Spirit」"); }));

    window.routeId = QStringLiteral("R2");
    panel->deleteRoute(makeRoute("R1", "Old", 100));
    EXPECT_EQ(routeIds(storage->routes()), QStringList{"R2"});
    EXPECT_EQ(routeIds(LocationStorage::decodeRoutes(
                  [&] { storage->flushWrites(); QFile f(storage->routesFilePath()); f.open(QIODevice::ReadOnly); return f.readAll(); }())),
              QStringList{"R2"});
    EXPECT_EQ(window.routeId, QStringLiteral("R2"));
    EXPECT_EQ(window.calls, QStringList{"clearMarkers"});  // cleared even when not selected
    panel->deleteRoute(makeRoute("R2", "Other", 200));
    EXPECT_EQ(window.routeId, std::nullopt);
    EXPECT_TRUE(waitUntil([&] {
        return lastSegments() == Segments{{QStringLiteral("刪除路線 "), plain}, {QStringLiteral("「Other」"), name}};
    }));
}

TEST_F(InspectorPanelTest, RouteRowsFollowTheWindowsSelectionEditingPlaybackAndComputation)
{
    const Route route = makeRoute("R1", "Walk", 100);
    window.routeId = QStringLiteral("R1");
    window.editingRouteId = QStringLiteral("R1");
    window.computing = {QStringLiteral("R1")};
    window.playing = true;
    RouteRow row = panel->routeRow(route);
    EXPECT_TRUE(row.isSelected && row.isActive && row.isComputingSegments && row.isInteractionLocked);
    EXPECT_FALSE(row.onStartSimulation);
    row.onEditRoute(route);
    EXPECT_EQ(window.calls, QStringList{"editRoute:R1"});
    row.onShare(route);
    EXPECT_TRUE(panel->sharingRoute());
    QStringList started;
    panel->setStartSimulation([&](const Route& r) { started << r.id; });
    panel->routeRow(route).onStartSimulation(route);
    EXPECT_EQ(started, QStringList{"R1"});
}

// A row's summary is counted once per point list: the same list reads the same, a changed route (same id, new
// points or length) reads anew.
TEST_F(InspectorPanelTest, RouteRowSummariesFollowTheRoutesPointsAndLength)
{
    Route route = makeRoute("R1", "Walk", 100, 3);
    EXPECT_EQ(panel->routeRow(route).summaryText(), QStringLiteral("3 個必經點"));
    EXPECT_EQ(panel->routeRow(route).summaryText(), QStringLiteral("3 個必經點"));
    route.waypoints.append(route.waypoints.first());
    route.waypoints.last().type = WaypointType::stopover;
    EXPECT_EQ(panel->routeRow(route).summaryText(), QStringLiteral("3 個必經點、1 個停靠點"));
    route.totalDistanceMeters = 1500;
    EXPECT_EQ(panel->routeRow(route).summaryText(), QStringLiteral("3 個必經點、1 個停靠點、1.50 km"));
    storage->setRoutes({route});
    EXPECT_EQ(panel->routeRow(storage->routes().first()).summaryText(), routeSummaryText(route));
}

// ---- cloud-share results ----

TEST_F(InspectorPanelTest, ShareResultsAreWrittenIntoTheStoredItemLoggedAndCloseTheSheet)
{
    LocationBookmark place = makePlace("P1", "舊名", 25, 121);
    place.coverImageUrl = QStringLiteral("https://old/cover.jpg");
    storage->setBookmarks({place, makePlace("P1", "duplicate", 0, 0)});
    panel->setSharingBookmark(place);

    SharePoiSheetResult result;
    result.response.id = QStringLiteral("ABCDEFGHIJKL");
    result.title = QStringLiteral("新名");
    result.description = QStringLiteral("說明");
    result.symbolName = QStringLiteral("star.fill");
    result.categoryId = QStringLiteral("food");
    panel->bookmarkShareCallbacks(false).onPublished(result);
    LocationBookmark stored = storage->bookmarks()[0];
    EXPECT_TRUE(stored.isShared);
    EXPECT_EQ(stored.cloudId, QStringLiteral("ABCDEFGHIJKL"));
    EXPECT_EQ(stored.title, QStringLiteral("新名"));
    EXPECT_EQ(stored.coverImageUrl, std::nullopt);  // an absent value clears the field
    EXPECT_EQ(storage->bookmarks()[1].title, QStringLiteral("duplicate"));
    EXPECT_FALSE(panel->sharingBookmark());
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已分享地點 "), plain},
                                        {QStringLiteral("「新名」"), name},
                                        {QStringLiteral(" 至雲端（cloudId=ABCDEFGH…）"), plain}}));

    // An update keeps the share's identity even when the answer names another id.
    panel->setEditingSharedBookmark(stored);
    result.response.id = QStringLiteral("OTHER");
    result.title = QStringLiteral("更新");
    panel->bookmarkShareCallbacks(true).onPublished(result);
    EXPECT_EQ(storage->bookmarks()[0].cloudId, QStringLiteral("ABCDEFGHIJKL"));
    EXPECT_EQ(storage->bookmarks()[0].title, QStringLiteral("更新"));
    EXPECT_FALSE(panel->editingSharedBookmark());

    // A withdrawal logs the title the place had when the sheet opened.
    panel->setEditingSharedBookmark(storage->bookmarks()[0]);
    auto callbacks = panel->bookmarkShareCallbacks(true);
    callbacks.onUnshared();
    EXPECT_FALSE(storage->bookmarks()[0].isShared);
    EXPECT_EQ(storage->bookmarks()[0].cloudId, std::nullopt);
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已取消分享 "), plain}, {QStringLiteral("「更新」"), name}}));

    // Routes store the new name only; a short cloud id is logged whole.
    storage->setRoutes({makeRoute("R1", "舊路線", 100)});
    panel->setSharingRoute(storage->routes()[0]);
    ShareRouteSheetResult routeResult;
    routeResult.response.id = QStringLiteral("abc");
    routeResult.name = QStringLiteral("新路線");
    routeResult.title = QStringLiteral("標題");
    panel->routeShareCallbacks(false).onPublished(routeResult);
    EXPECT_TRUE(storage->routes()[0].isShared);
    EXPECT_EQ(storage->routes()[0].name, QStringLiteral("新路線"));
    EXPECT_EQ(lastSegments().value(2).text, QStringLiteral(" 至雲端（cloudId=abc…）"));

    // An item deleted while its sheet was open is not recreated, yet the sheet closes and the log says so.
    panel->setEditingSharedRoute(makeRoute("R9", "已刪除", 1));
    panel->routeShareCallbacks(true).onUnshared();
    EXPECT_EQ(routeIds(storage->routes()), QStringList{"R1"});
    EXPECT_FALSE(panel->editingSharedRoute());
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已取消分享路線 "), plain}, {QStringLiteral("「已刪除」"), name}}));

    // Closing without a result only closes; edit mode without a cloud id opens in create mode.
    panel->setSharingRoute(storage->routes()[0]);
    panel->routeShareCallbacks(false).onClose();
    EXPECT_FALSE(panel->sharingRoute());
    EXPECT_EQ(InspectorPanel::shareMode(true, std::nullopt), ShareSheetMode::create());
    EXPECT_EQ(InspectorPanel::shareMode(true, QStringLiteral("C1")), ShareSheetMode::edit(QStringLiteral("C1")));
}

// ---- GPX ----

class GPXPanelTest : public InspectorPanelTest {
protected:
    void SetUp() override
    {
        InspectorPanelTest::SetUp();
        InspectorPanel::FileDialogs dialogs;
        dialogs.save = [this](QString title, QString proposed, std::function<void(std::optional<QString>)> done) {
            dialogCalls << title + u'|' + proposed;
            done(saveAnswer);
        };
        dialogs.open = [this](QString title, std::function<void(std::optional<QString>)> done) {
            dialogCalls << title;
            done(openAnswer);
        };
        dialogs.alert = [this](QString message, QString informative) { alerts << message + u'|' + informative; };
        panel->setFileDialogs(std::move(dialogs));
    }
    // Export and import run on a worker; the test waits for them as the window's event loop would.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([this] { return !panel->isWorkingOnGPX(); }, 60000)); }
    void exportGPX(const Route& route)
    {
        panel->exportGPX(route);
        settle();
    }
    void importGPX()
    {
        panel->importGPX();
        settle();
        // An import is announced once the route file holds it.
        storage->flushWrites();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    static QString fixture(const char* file)
    {
        return QStringLiteral(ORVEX_SOURCE_DIR "/tests/Inspector/fixtures/") + QString::fromUtf8(file);
    }

    std::optional<QString> saveAnswer;
    std::optional<QString> openAnswer;
    QStringList dialogCalls;
    QStringList alerts;
};

TEST_F(GPXPanelTest, ExportWritesTheDocumentAndLogsOnlyTheFileName)
{
    Route route = makeRoute("R1", "Trip", 100, 1);
    saveAnswer = dir.filePath(QStringLiteral("Trip.gpx"));
    exportGPX(route);
    EXPECT_EQ(dialogCalls, QStringList{"匯出路線 GPX|Trip.gpx"});
    QFile file(dir.filePath(QStringLiteral("Trip.gpx")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), makeGPXDocument(route).toUtf8());
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("路線 "), plain},
                                        {QStringLiteral("「Trip」"), name},
                                        {QStringLiteral(" 已匯出至 Trip.gpx"), plain}}));

    // No waypoints: a warning and no panel.
    dialogCalls.clear();
    exportGPX(makeRoute("R2", "Empty", 100, 0));
    EXPECT_TRUE(dialogCalls.isEmpty());
    EXPECT_EQ(lastLine(), QStringLiteral("路線「Empty」沒有必經點，無法匯出"));
    EXPECT_EQ(logStore->entries().constLast().level, LogLevel::warn);

    // Cancelled: nothing. A folder in the way: the failure is logged.
    const qsizetype before = logStore->entries().size();
    saveAnswer.reset();
    exportGPX(route);
    EXPECT_EQ(logStore->entries().size(), before);
    EXPECT_TRUE(alerts.isEmpty());
    saveAnswer = dir.path();
    exportGPX(route);
    EXPECT_TRUE(lastLine().startsWith(QStringLiteral("匯出 GPX 失敗："))) << lastLine().toStdString();
    // The file dialog closed as if it worked: the window says it did not, as an import's does, with the cause.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("無法匯出 ") + QFileInfo(dir.path()).fileName() + QStringLiteral("|路線「Trip」沒有匯出")))
        << alerts[0].toStdString();
    saveAnswer = dir.filePath(QStringLiteral("unplugged/Trip.gpx"));
    exportGPX(route);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts[1].startsWith(QStringLiteral("無法匯出 Trip.gpx|"))) << alerts[1].toStdString();
    EXPECT_TRUE(alerts[1].contains(QStringLiteral("可能原因：資料夾不存在"))) << alerts[1].toStdString();
    EXPECT_FALSE(lastLine().contains(QStringLiteral("已匯出")));
}

TEST_F(GPXPanelTest, ImportStoresSelectsLogsAndAsksForTheRoadSegments)
{
    storage->setRoutes({makeRoute("R0", "Existing", 100)});
    openAnswer = fixture("two-stops.gpx");
    importGPX();
    EXPECT_EQ(dialogCalls, QStringList{"匯入路線 GPX"});
    ASSERT_EQ(storage->routes().size(), 2);
    const Route imported = storage->routes()[1];
    EXPECT_EQ(window.routeId, imported.id);
    // Chosen as a click on its row chooses it (the map shows it at once), then its legs are asked for.
    EXPECT_EQ(window.calls, (QStringList{QStringLiteral("clearMarkers"), QStringLiteral("selectRoute:") + imported.id,
                                         QStringLiteral("compute:") + imported.id}));
    // The name from the file keeps its line break in the route but the log entry stays on one line.
    EXPECT_EQ(imported.name, QStringLiteral("河濱\n散步"));
    EXPECT_EQ(lastSegments(), (Segments{{QStringLiteral("已匯入路線 "), plain},
                                        {QStringLiteral("「河濱 散步」"), name},
                                        {QStringLiteral("（3 個必經點、2 個停靠點）自 two-stops.gpx"), plain}}));
    EXPECT_TRUE(alerts.isEmpty());

    // Importing the same file again adds a second route with its own id.
    importGPX();
    ASSERT_EQ(storage->routes().size(), 3);
    EXPECT_NE(storage->routes()[2].id, imported.id);
}

TEST_F(GPXPanelTest, FailedImportsLogAlertAndStoreNothing)
{
    const QString big = dir.filePath(QStringLiteral("huge.gpx"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(InspectorPanel::gpxImportSizeLimit + 1));  // sparse: no real bytes written
    }
    struct Case {
        QString file;
        QString logPrefix;
        QString informativePrefix;
    } cases[] = {
        {fixture("track-only.gpx"), "匯入 GPX 失敗：GPX 檔案內找不到 <rte> 路線元素。", "GPX 檔案內找不到 <rte> 路線元素。"},
        {fixture("empty-route.gpx"), "匯入 GPX 失敗：GPX 路線內沒有任何必經點", "GPX 路線內沒有任何必經點"},
        {fixture("malformed.gpx"), "匯入 GPX 失敗：GPX 檔案不是合法的 XML：", "GPX 檔案不是合法的 XML："},
        {dir.filePath(QStringLiteral("missing.gpx")), "讀取 GPX 檔案失敗：", "GPX 檔案不是合法的 XML："},
        {big, "讀取 GPX 檔案失敗：檔案過大（超過 1024 MB）", "GPX 檔案過大（超過 1024 MB）。"},
        {QStringLiteral("/dev/zero"), "讀取 GPX 檔案失敗：不是一般檔案", "GPX 檔案不是合法的 XML：不是一般檔案"},
    };
    window.routeId = QStringLiteral("R0");
    for (const Case& c : cases) {
        alerts.clear();
        openAnswer = c.file;
        importGPX();
        EXPECT_TRUE(lastLine().startsWith(c.logPrefix)) << lastLine().toStdString();
        EXPECT_EQ(logStore->entries().constLast().level, LogLevel::error);
        ASSERT_EQ(alerts.size(), 1);
        const QString expectedTitle = QStringLiteral("無法匯入 ") + QFileInfo(c.file).fileName();
        EXPECT_TRUE(alerts[0].startsWith(expectedTitle + u'|' + c.informativePrefix)) << alerts[0].toStdString();
        EXPECT_TRUE(storage->routes().isEmpty());
        EXPECT_EQ(window.routeId, QStringLiteral("R0"));
    }
    EXPECT_TRUE(window.calls.isEmpty());
}

// A long recorded drive exported by the panel imports back through the panel with the same points, though its file
// is larger than any fixed cap a "route file" was once thought to stay under; its route fits the library.
TEST_F(GPXPanelTest, ALongDriveExportedImportsBackWithTheSamePoints)
{
    constexpr int kPoints = 220000;
    Route drive = makeRoute("D", "Drive", 100, 0);
    drive.waypoints.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i)
        drive.waypoints.append({QStringLiteral("D%1").arg(i), {24.5 + i * 1.3e-5, 121.0 + i * 0.7e-5},
                                QStringLiteral("P%1").arg(i),
                                i % 1000 == 999 ? WaypointType::stopover : WaypointType::waypoint});
    drive.totalDistanceMeters = 98765;
    saveAnswer = dir.filePath(QStringLiteral("Drive.gpx"));
    exportGPX(drive);
    ASSERT_GT(QFileInfo(*saveAnswer).size(), qint64(32) << 20) << "not past the old cap";

    openAnswer = saveAnswer;
    importGPX();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('\n').toStdString();
    ASSERT_EQ(storage->routes().size(), 1);
    const Route imported = storage->routes().first();
    ASSERT_EQ(imported.waypoints.size(), kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const Waypoint& a = drive.waypoints[i];
        const Waypoint& b = imported.waypoints[i];
        ASSERT_NEAR(a.coordinate.latitude, b.coordinate.latitude, 5e-7) << i;
        ASSERT_NEAR(a.coordinate.longitude, b.coordinate.longitude, 5e-7) << i;
        ASSERT_EQ(a.name, b.name) << i;
        ASSERT_EQ(a.type, b.type) << i;
    }
    EXPECT_EQ(imported.totalDistanceMeters, drive.totalDistanceMeters);
    EXPECT_EQ(window.calls, (QStringList{QStringLiteral("clearMarkers"), QStringLiteral("selectRoute:") + imported.id,
                                         QStringLiteral("compute:") + imported.id}));
}

TEST_F(GPXPanelTest, ALargeImportRunsOffTheGuiThreadAndCanBeCancelled)
{
    // A day's drive: a million route points, near the size cap.
    const QString large = dir.filePath(QStringLiteral("drive.gpx"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><rte>)");
        const QByteArray point = R"(<rtept lat="25.0339" lon="121.5644"/>)";
        QByteArray chunk;
        for (int i = 0; i < 10000; ++i)
            chunk += point;
        for (int i = 0; i < 80; ++i)
            file.write(chunk);
        file.write("</rte></gpx>");
    }
    openAnswer = large;
    panel->importGPX();
    // The GUI thread is back at once; the cancel reaches the worker long before it is through the file.
    EXPECT_TRUE(panel->isWorkingOnGPX());
    // A second file chosen meanwhile waits for the first; a cancel stops both.
    panel->importGPX();
    EXPECT_EQ(lastLine(), QStringLiteral("「drive.gpx」將在目前的 GPX 匯入完成後匯入"));
    ASSERT_EQ(panel->gpxWorkInFlight().size(), 2);
    EXPECT_EQ(panel->gpxWorkInFlight()[1].stage, InspectorPanel::GPXWork::Stage::queued);
    panel->cancelGPXImport();
    settle();
    EXPECT_TRUE(storage->routes().isEmpty());
    EXPECT_EQ(lastLine(), QStringLiteral("已取消匯入 GPX：drive.gpx"));
    EXPECT_EQ(logStore->entries().size() >= 2 ? logStore->entries()[logStore->entries().size() - 2].plainText() : QString(),
              QStringLiteral("已取消匯入 GPX：drive.gpx"));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(panel->gpxImportProgress(), std::nullopt);

    // Run to the end, it is stored whole; a progress shown on the way is gone afterwards.
    importGPX();
    ASSERT_EQ(storage->routes().size(), 1);
    EXPECT_EQ(storage->routes()[0].waypoints.size(), 800000);
    EXPECT_EQ(panel->gpxImportProgress(), std::nullopt);
}

// Files chosen while an import runs are imported after it, one at a time, in the order they were chosen; each is
// ended in the account only once the library file holds its route.
TEST_F(GPXPanelTest, FilesChosenWhileAnImportRunsAreImportedInTurn)
{
    QList<InspectorPanel::GPXWorkEnd> ends;
    QObject::connect(panel.get(), &InspectorPanel::gpxWorkEnded,
                     [&ends](const InspectorPanel::GPXWorkEnd& end) { ends << end; });
    openAnswer = fixture("two-stops.gpx");
    for (int i = 0; i < 3; ++i)
        panel->importGPX();
    const QList<InspectorPanel::GPXWork> work = panel->gpxWorkInFlight();
    ASSERT_EQ(work.size(), 3);
    EXPECT_NE(work[0].stage, InspectorPanel::GPXWork::Stage::queued);
    EXPECT_EQ(work[1].stage, InspectorPanel::GPXWork::Stage::queued);
    EXPECT_EQ(work[2].stage, InspectorPanel::GPXWork::Stage::queued);
    settle();
    ASSERT_EQ(ends.size(), 3);
    for (qsizetype i = 0; i < ends.size(); ++i) {
        EXPECT_EQ(ends[i].work.id, work[i].id);
        EXPECT_EQ(ends[i].outcome, InspectorPanel::GPXWorkEnd::Outcome::done);
    }
    EXPECT_EQ(storage->routes().size(), 3);
    EXPECT_EQ(LocationStorage::decodeRoutes([this] {
                  QFile file(storage->routesFilePath());
                  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
              }()).size(),
              3);
    EXPECT_TRUE(alerts.isEmpty());
}

// An import whose route the library could not hold beside the routes already stored is refused before it is added:
// the file keeps what the next start reads, and the alert names the size it would have had, the bound and what helps.
// With room for it, the same file is imported.
TEST_F(GPXPanelTest, AnImportTheLibraryCouldNotHoldIsRefusedWithItsSize)
{
    storage->setRoutes({makeRoute("R0", "Existing", 100)});
    ASSERT_TRUE(storage->saveRoutes().result());
    const QByteArray before = [this] {
        QFile file(storage->routesFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Room for the file as it is and a few bytes: not for the two-stop route with its legs.
    const qint64 limit = before.size() + 200;
    storage->setFileSizeLimitForTesting(limit);
    openAnswer = fixture("two-stops.gpx");
    importGPX();
    ASSERT_EQ(storage->routes().size(), 1) << "added though the next start could not read it";
    QFile file(storage->routesFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("無法匯入 two-stops.gpx|路線「河濱\n散步」沒有匯入"))
                || alerts[0].startsWith(QStringLiteral("無法匯入 two-stops.gpx|路線「河濱 散步」沒有匯入")))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("超過 Orvex 啟動時能讀取的 ") + LocationStorage::sizeText(limit)))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("現有的路線已佔 ") + LocationStorage::sizeText(before.size())))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("匯出成 GPX 後從清單刪除"))) << alerts[0].toStdString();
    EXPECT_TRUE(window.calls.isEmpty()) << "a refused route was chosen or sent for its legs";
    EXPECT_TRUE(lastLine().startsWith(QStringLiteral("未匯入路線 「河濱 散步」：加入後 routes.json 會有 ")))
        << lastLine().toStdString();

    storage->setFileSizeLimitForTesting(LocationStorage::kFileSizeLimit);
    alerts.clear();
    importGPX();
    EXPECT_EQ(storage->routes().size(), 2);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

// An export the quit stops leaves nothing in the chosen folder and says nothing afterwards; one left running writes
// its file. While it runs it is named for the quit's question.
TEST_F(GPXPanelTest, AStoppedExportLeavesNothingInTheFolder)
{
    const Route route = makeRoute("R1", "Trip", 100, 3);
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    saveAnswer = dir.filePath(QStringLiteral("out/Trip.gpx"));
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "left to run");
        const qsizetype lines = logStore->entries().size();
        HeldWorkers workers;
        workers.hold();
        panel->exportGPX(route);
        EXPECT_EQ(panel->runningGPXExport(), QStringLiteral("Trip.gpx"));
        EXPECT_EQ(panel->runningGPXExports(), QStringList{QStringLiteral("Trip.gpx")});
        if (stop)
            panel->cancelGPXExports();
        EXPECT_EQ(panel->runningGPXExport().has_value(), !stop);
        workers.letGo();
        // A stopped export is no longer waited for by the panel: the pool is, as the quit waits for it.
        ASSERT_TRUE(finishBackgroundWork(30));
        settle();
        QCoreApplication::processEvents();
        const QStringList left = QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left, stop ? QStringList{} : QStringList{QStringLiteral("Trip.gpx")});
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        EXPECT_EQ(logStore->entries().size(), lines + (stop ? 0 : 1));
        QFile::remove(saveAnswer.value());
    }
}

} // namespace
} // namespace orvex::test
