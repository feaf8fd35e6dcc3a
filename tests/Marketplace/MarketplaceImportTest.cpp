// Links of the app's scheme read into commands, and the route and place imports end to end against the fake web
// service: into routes.json and locations.json (read back by a fresh store), one notification and one log entry
// each, the sign-in check and the cancel that send nothing, and a failed save that is reported, not announced.
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/PoiImportCoordinator.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Marketplace/URLSchemeHandler.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"

#include "tests/Marketplace/MarketplaceFixture.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Command = URLSchemeHandler::Command;
using CK = Command::Kind;
using test::MarketplaceFixture;
using test::poiRecord;
using test::routeRecord;

TEST(URLSchemeHandlerTest, LinkTable)
{
    const std::vector<std::pair<QString, std::optional<Command>>> cases{
        {u"VANTREL-ORVEX://Install/ROUTE/AbC123"_s, Command{CK::importRoute, u"AbC123"_s}},
        {u"vantrel-orvex://install/poi/%20%E3%80%80p1%09"_s, Command{CK::importPoi, u"p1"_s}},
        {u"vantrel-orvex://install//route//x1//"_s, Command{CK::importRoute, u"x1"_s}},
        {u"vantrel-orvex://install/route/x1/more"_s, Command{CK::invalid, u"install 需要 type 與 id：install/route/x1/more"_s}},
        {u"vantrel-orvex://install/zone/%20"_s, Command{CK::invalid, u"install 缺少 id"_s}},
        {u"vantrel-orvex://install/Zone/z1"_s, Command{CK::invalid, u"install 不支援的型別：zone"_s}},
        {u"vantrel-orvex://route/import?rid=%20r1%20"_s, Command{CK::importRoute, u" r1 "_s}},
        {u"vantrel-orvex://route/import?RID=r1"_s, Command{CK::invalid, u"缺少 rid 參數"_s}},
        {u"vantrel-orvex://route/import?rid"_s, Command{CK::invalid, u"缺少 rid 參數"_s}},
        {u"vantrel-orvex://route/import?rid=&rid=r2"_s, Command{CK::invalid, u"缺少 rid 參數"_s}},
        {u"vantrel-orvex://poi/import?pid=p%26q"_s, Command{CK::importPoi, u"p&q"_s}},
        {u"vantrel-orvex://poi/import"_s, Command{CK::invalid, u"缺少 pid 參數"_s}},
        {u"vantrel-orvex://route/import/?rid=r1"_s, Command{CK::invalid, u"未知的指令：route/import/"_s}},
        {u"vantrel-orvex://route/Import?rid=r1"_s, Command{CK::invalid, u"未知的指令：route/Import"_s}},
        {u"vantrel-orvex:install/route/r1"_s, Command{CK::invalid, u"未知的指令：install/route/r1"_s}},
        {u"https://install/route/r1"_s, std::nullopt},
        {u"install/route/r1"_s, std::nullopt},
    };
    for (const auto& [link, expected] : cases) {
        const auto command = URLSchemeHandler::parse(QUrl(link));
        EXPECT_EQ(command.has_value(), expected.has_value()) << link.toStdString();
        if (command && expected)
            EXPECT_EQ(*command, *expected) << link.toStdString() << " → " << command->text.toStdString();
    }
}

class MarketplaceImportTest : public test::MarketplaceFixture {};

TEST_F(MarketplaceImportTest, RouteFromALinkLandsInTheLibraryFile)
{
    Route existing;
    existing.id = u"R0"_s;
    existing.name = u"河濱"_s;
    existing.createdAt = existing.updatedAt = QDateTime::currentDateTimeUtc();
    storage->setRoutes({existing});
    ASSERT_TRUE(storage->saveRoutes().result());

    test::runTask(routes->importRoute(u"walk01"_s));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, u"要下載這條路線嗎？"_s);
    EXPECT_TRUE(alerts.shown[0].informative.contains(u"路線編號：…walk01"_s));
    EXPECT_EQ(web.requests().last().path, u"/marketplace/routes/rte_walk01/install"_s);

    const auto reloaded = makeStorage();
    ASSERT_EQ(reloaded->routes().size(), 2);
    const Route& route = reloaded->routes().last();
    EXPECT_EQ(route.name, u"河濱 (2)"_s);
    EXPECT_EQ(route.cloudId, u"rte_walk01"_s);
    EXPECT_EQ(route.movementMode, MovementMode::car);
    EXPECT_DOUBLE_EQ(route.speed, 12.5);
    EXPECT_TRUE(route.isLooping);
    ASSERT_EQ(route.waypoints.size(), 2);
    EXPECT_EQ(route.waypoints[0].name, u""_s);
    EXPECT_EQ(route.waypoints[1].type, WaypointType::waypoint); // "Stopover" is not a raw value
    EXPECT_NEAR(route.totalDistanceMeters, 1109, 5);

    ASSERT_EQ(routePosts.size(), 1);
    EXPECT_EQ(routePosts[0].value(u"routeId"_s).toString(), route.id);
    EXPECT_EQ(entriesContaining(u"路線 「河濱 (2)」 已從市集下載"_s), 1);
    EXPECT_EQ(entriesContaining(u"從 Orvex 雲端下載路線中…"_s), 1);
}

TEST_F(MarketplaceImportTest, SignedOutOrCancelledSendsNothing)
{
    signedIn = false;
    const qsizetype entriesBefore = logStore->entries().size();
    test::runTask(routes->importRoute(u"walk01"_s));
    test::runTask(pois->importPoi(u"hill01"_s));
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[0].message, u"請先登入後再下載路線"_s);
    EXPECT_EQ(alerts.shown[1].message, u"請先登入後再收藏地點"_s);
    // The account button is the toolbar's first control, at the window's top left.
    EXPECT_EQ(alerts.shown[0].informative, u"下載市集路線需要先登入帳號。\n"
                                           "您可以按視窗左上角工具列上的帳號按鈕（人像圖示）登入或註冊，再重新點擊連結。"_s);
    EXPECT_EQ(alerts.shown[1].informative, u"從市集收藏地點需要先登入帳號。\n"
                                           "您可以按視窗左上角工具列上的帳號按鈕（人像圖示）登入或註冊，再重新點擊連結。"_s);

    signedIn = true;
    alerts.answer = 1;
    test::runTask(routes->importRoute(u"walk01"_s));
    test::runTask(pois->importPoi(u"hill01"_s));
    EXPECT_EQ(alerts.shown.size(), 4);
    EXPECT_EQ(marketplaceRequests(), 0);
    EXPECT_TRUE(storage->routes().isEmpty());
    EXPECT_EQ(logStore->entries().size(), entriesBefore);
    EXPECT_TRUE(routePosts.isEmpty());
}

// A sign-in the locked keyring holds back is still a sign-in: the link says so, as the window does, and offers the
// unlock instead of a second sign-in; once unlocked it goes on, and otherwise the link can be clicked again.
TEST_F(MarketplaceImportTest, ALinkWhileTheKeyringHoldsTheSignInBackOffersTheUnlock)
{
    enum class Unlock { opensTheKeyring, leavesItLocked, opensItButTheSignInIsGone };
    struct Case {
        const char* name;
        int answer;
        Unlock unlock;
        QStringList alertsShown;
        bool imported;
    };
    const Case cases[] = {
        {"unlocked", 0, Unlock::opensTheKeyring,
         {u"鑰匙圈沒有解鎖，無法下載路線"_s, u"要下載這條路線嗎？"_s}, true},
        {"still locked", 0, Unlock::leavesItLocked,
         {u"鑰匙圈沒有解鎖，無法下載路線"_s, u"鑰匙圈仍未解鎖，未下載路線"_s}, false},
        {"unlocked, sign-in gone", 0, Unlock::opensItButTheSignInIsGone,
         {u"鑰匙圈沒有解鎖，無法下載路線"_s, u"請先登入後再下載路線"_s}, false},
        {"declined", 1, Unlock::opensTheKeyring, {u"鑰匙圈沒有解鎖，無法下載路線"_s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage->setRoutes({});
        alerts.shown.clear();
        unlocks = 0;
        signedIn = false;
        heldBack = true;
        alerts.answer = c.answer;
        unlock = [this, how = c.unlock] {
            heldBack = how == Unlock::leavesItLocked;
            signedIn = how == Unlock::opensTheKeyring;
        };
        test::runTask(routes->importRoute(u"walk01"_s));
        QStringList shown;
        for (const MarketplaceAlert& alert : alerts.shown)
            shown << alert.message;
        EXPECT_EQ(shown, c.alertsShown);
        ASSERT_FALSE(alerts.shown.isEmpty());
        const MarketplaceAlert& offer = alerts.shown.first();
        EXPECT_EQ(offer.buttons, (QStringList{u"解鎖鑰匙圈"_s, u"取消"_s}));
        EXPECT_TRUE(offer.informative.contains(u"仍然是登入狀態"_s)) << offer.informative.toStdString();
        EXPECT_FALSE(offer.informative.contains(u"登入或註冊"_s)) << offer.informative.toStdString();
        EXPECT_EQ(unlocks, c.answer == 0 ? 1 : 0);
        EXPECT_EQ(storage->routes().size(), c.imported ? 1 : 0);
        if (c.imported)
            continue;
        // Nothing keeps the link from a second click once the sign-in can be read.
        signedIn = true;
        heldBack = false;
        alerts.answer = 0;
        test::runTask(routes->importRoute(u"walk01"_s));
        EXPECT_EQ(storage->routes().size(), 1);
    }
    signedIn = false;
    heldBack = true;
    alerts.shown.clear();
    alerts.answer = 1;
    test::runTask(pois->importPoi(u"hill01"_s));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, u"鑰匙圈沒有解鎖，無法收藏地點"_s);
    EXPECT_TRUE(storage->bookmarks().isEmpty());
}

TEST_F(MarketplaceImportTest, FailuresAreShownAndNothingIsWritten)
{
    test::runTask(routes->importRoute(u"missing"_s));
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[1].message, u"下載路線失敗"_s);
    EXPECT_EQ(alerts.shown[1].informative,
              MarketplaceInstallService::Error(MarketplaceInstallService::Error::Kind::routeNotFound).userMessage());

    // A library that cannot be written: reported as a failure, the list left as on disk, nothing announced.
    alerts.shown.clear();
    const QString folder = temp.filePath(u"store"_s);
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::runTask(pois->importPoi(u"hill01"_s));
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(alerts.shown[1].message, u"收藏地點失敗"_s);
    EXPECT_TRUE(storage->bookmarks().isEmpty());
    EXPECT_TRUE(poiPosts.isEmpty());
    EXPECT_EQ(entriesContaining(u"已從市集下載"_s), 0);
    EXPECT_TRUE(routePosts.isEmpty());
}

TEST_F(MarketplaceImportTest, PlaceFromTheDetailSheet)
{
    const LocationBookmark bookmark =
        test::runTask(pois->installFromDetail(MarketplaceJson::poiDetail(poiRecord())));
    EXPECT_EQ(bookmark.cloudId, u"poi_hill01"_s);
    EXPECT_FALSE(bookmark.symbolName);
    EXPECT_FALSE(bookmark.countryCode);
    EXPECT_FALSE(bookmark.isFavorite);
    EXPECT_EQ(makeStorage()->bookmarks().size(), 1);
    ASSERT_EQ(poiPosts.size(), 1);
    EXPECT_EQ(poiPosts[0].value(u"title"_s).toString(), u"象山"_s);
    EXPECT_EQ(entriesContaining(u"從 Orvex 雲端下載地點中…"_s), 0);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(MarketplaceImportTest, HandlerStartsImportsAndExplainsBadLinks)
{
    URLSchemeHandler handler(routes.get(), pois.get(), &alerts);
    handler.handle(QUrl(u"https://example.invalid/x"_s));
    EXPECT_EQ(alerts.activations, 0);
    EXPECT_TRUE(alerts.shown.isEmpty());

    handler.handle(QUrl(u"vantrel-orvex://nope"_s));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, u"無法處理此連結"_s);
    EXPECT_EQ(alerts.shown[0].informative, u"未知的指令：nope\n請確認連結來源後再試，或更新到最新版 Orvex。"_s);

    handler.handle(QUrl(u"vantrel-orvex://route/import?rid=walk01"_s));
    ASSERT_TRUE(test::waitUntil([&] { return routePosts.size() == 1; }, 10000));
    EXPECT_EQ(alerts.activations, 2);
}

} // namespace
} // namespace orvex
