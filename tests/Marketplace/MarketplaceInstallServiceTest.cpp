// The marketplace client against the app's fake web service (a separate process) with the tokens in a private
// Secret Service: the requests on the wire, the 401 and revoked-session rules, the error table and its texts, ids
// that cannot be bent into another path, and a revoked sign-in that aborts a pending request.
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Error = MarketplaceInstallService::Error;
using Kind = Error::Kind;

QJsonObject routeRecord(const QString& id)
{
    return {{"id", id},
            {"title", "河濱"},
            {"description", "晨跑"},
            {"movementMode", "walk"},
            {"speed", 5},
            {"isLooping", false},
            {"isReversed", false},
            {"isReturnToStart", false},
            {"tags", QJsonArray{"跑步"}},
            {"installCount", 1},
            {"averageRating", 4},
            {"ratingCount", 1},
            {"viewCount", 9},
            {"publishedAt", "2025-03-01T08:30:00Z"},
            {"owner", QJsonObject{{"id", "u1"}, {"displayName", "小明"}}},
            {"waypoints", QJsonArray{QJsonObject{{"id", "w1"}, {"latitude", 25.0}, {"longitude", 121.5}, {"type", "waypoint"}}}},
            {"navigationSegments", QJsonArray{}}};
}

QJsonObject poiRecord(const QString& id)
{
    return {{"id", id},          {"title", "象山"},     {"description", ""},     {"categoryId", "nature"},
            {"tags", QJsonArray{}}, {"averageRating", 5}, {"ratingCount", 1},      {"viewCount", 2},
            {"publishedAt", "2025-03-01T08:30:00Z"}, {"owner", QJsonObject{{"id", "u1"}, {"displayName", "小明"}}},
            {"latitude", 25.027}, {"longitude", 121.576}};
}

class MarketplaceInstallServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        KeychainTokenStore::remove();
        client = AuthClient{&http, web.url(), u"orvex-mac/1.0.0"_s};
        web.mergeState(u"account"_s, QJsonObject{{"now", double(clock.currentDateTime().toSecsSinceEpoch())}});
        web.mergeState(u"marketplace"_s, QJsonObject{{"routes", QJsonObject{{"rte_1", routeRecord(u"rte_1"_s)}}},
                                                     {"pois", QJsonObject{{"poi_1", poiRecord(u"poi_1"_s)}}}});
        notifications.observe(AppNotification::sessionRevokedDetected, &notifications,
                              [this](const QVariantMap&) { ++detectedPosts; });
        AuthorizedRequestServices services;
        services.authClient = client;
        services.clock = &clock;
        services.refresher = &refresher;
        services.notifications = &notifications;
        service = std::make_unique<MarketplaceInstallService>(web.url(), services);
    }
    void TearDown() override
    {
        service.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    void signIn(double secondsLeft = 3600)
    {
        web.mergeState(u"account"_s, QJsonObject{{"currentRefresh", "refresh-1"}});
        KeychainTokenStore::save({u"access-1"_s, u"refresh-1"_s, clock.currentDateTime().addMSecs(qint64(secondsLeft * 1000))});
    }
    void script(QJsonArray answers) { web.mergeState(u"marketplace"_s, QJsonObject{{"answers", answers}}); }

    template<class T>
    Error failureOf(QCoro::Task<T> task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "the operation did not fail with a marketplace error";
        return Error(Kind::decode);
    }
    QList<test::FakeWebService::Request> marketplaceRequests()
    {
        QList<test::FakeWebService::Request> result;
        for (const auto& request : web.requests())
            if (request.path.startsWith(u"/marketplace/"_s))
                result << request;
        return result;
    }

    test::FakeWebService web;
    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthClient client;
    std::unique_ptr<MarketplaceInstallService> service;
    int detectedPosts = 0;
};

TEST_F(MarketplaceInstallServiceTest, InstallIsAnEmptyPostWithTheBearerToken)
{
    signIn();
    // The id comes from a link as the user pasted it: trimmed, and prefixed.
    const auto reply = test::runTask(service->installRoute(u"  1\n"_s));
    EXPECT_EQ(reply.localCopyId, u"copy-rte_1"_s);
    EXPECT_EQ(reply.route.title, u"河濱"_s);
    EXPECT_EQ(reply.alreadyInstalled, false);

    const auto sent = marketplaceRequests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, u"POST"_s);
    EXPECT_EQ(sent[0].path, u"/marketplace/routes/rte_1/install"_s);
    EXPECT_TRUE(sent[0].body.isEmpty());
    EXPECT_FALSE(sent[0].headers.contains(u"content-type"_s));
    EXPECT_EQ(sent[0].headers.value(u"authorization"_s), u"Bearer access-1"_s);
    EXPECT_EQ(sent[0].headers.value(u"accept"_s), u"application/json"_s);
    EXPECT_FALSE(sent[0].headers.value(u"x-client"_s).isEmpty());

    EXPECT_EQ(test::runTask(service->fetchPoiDetail(u"poi_1"_s)).latitude, 25.027);
    EXPECT_EQ(test::runTask(service->installPoi(u"1"_s)).poi.id, u"poi_1"_s);
    EXPECT_EQ(marketplaceRequests().last().path, u"/marketplace/pois/poi_1/install"_s);
    EXPECT_EQ(test::runTask(service->fetchRouteDetail(u"rte_1"_s)).waypoints.size(), 1);
}

TEST_F(MarketplaceInstallServiceTest, IdsThatCannotNameAnItemSendNothing)
{
    signIn();
    EXPECT_EQ(failureOf(service->installRoute(u" \n"_s)), Error(Kind::invalidRouteId));
    EXPECT_EQ(failureOf(service->fetchPoiDetail(u""_s)), Error(Kind::invalidPoiId));
    EXPECT_EQ(failureOf(service->installPoi(u"ab\u0007cd"_s)), Error(Kind::invalidPoiId));
    EXPECT_TRUE(marketplaceRequests().isEmpty());

    // A slash or a dot-dot stays inside its one path segment.
    EXPECT_EQ(failureOf(service->fetchRouteDetail(u"../pois/poi_1"_s)), Error(Kind::routeNotFound));
    EXPECT_EQ(marketplaceRequests().last().path, u"/marketplace/routes/rte_..%2Fpois%2Fpoi_1"_s);

    KeychainTokenStore::remove();
    web.clearRequests();
    EXPECT_EQ(failureOf(service->installRoute(u"rte_1"_s)), Error(Kind::unauthenticated));
    EXPECT_TRUE(web.requests().isEmpty());
}

TEST_F(MarketplaceInstallServiceTest, ErrorRepliesMapByStatusAndKey)
{
    signIn();
    struct Case {
        QJsonArray answer;
        bool route;
        Error expected;
    };
    const std::vector<Case> cases{
        {{400, QJsonObject{{"code", "INVALID_ID"}}}, true, Error(Kind::invalidRouteId)},
        {{400, QJsonObject{{"code", "INVALID_ID"}}}, false, Error(Kind::invalidPoiId)},
        {{400, QJsonObject{{"code", "OTHER"}, {"detail", "壞了"}}}, true, Error::http(400, u"OTHER"_s, u"壞了"_s)},
        {{400, ""}, false, Error::http(400)},
        {{404, QJsonObject{}}, false, Error(Kind::poiNotFound)},
        {{404, QJsonObject{}}, true, Error(Kind::routeNotFound)},
        {{429, QJsonObject{{"title", "TOO_MANY"}}}, true, Error::http(429, u"TOO_MANY"_s)},
        {{503, ""}, true, Error::http(503)},
        {{200, QJsonObject{{"localCopyId", "x"}}}, true, Error(Kind::decode)},
    };
    for (const auto& c : cases) {
        script({c.answer});
        const Error error = c.route ? failureOf(service->installRoute(u"rte_1"_s)) : failureOf(service->installPoi(u"poi_1"_s));
        EXPECT_EQ(error, c.expected) << c.answer[0].toInt() << " " << error.userMessage().toStdString();
    }
    EXPECT_EQ(int(web.requests(u"/marketplace/routes/rte_1/install"_s).size()), 6); // 429 is not retried
}

TEST_F(MarketplaceInstallServiceTest, UnauthorizedRefreshesOnceAndRevokedDoesNot)
{
    signIn();
    SystemLogCapture log;
    script({QJsonArray{401, QJsonObject{}}});
    EXPECT_EQ(test::runTask(service->installRoute(u"rte_1"_s)).localCopyId, u"copy-rte_1"_s);
    EXPECT_EQ(int(web.requests(u"/auth/token/refresh"_s).size()), 1);
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s,
                             u"/marketplace/routes/install 收到 401，嘗試 refresh access token"_s));

    // 401, refresh, 401 again: signed out of this operation, with no second refresh.
    web.clearRequests();
    script({QJsonArray{401, QJsonObject{}}, QJsonArray{401, QJsonObject{}}});
    EXPECT_EQ(failureOf(service->fetchPoiDetail(u"poi_1"_s)), Error(Kind::unauthenticated));
    EXPECT_EQ(int(web.requests(u"/auth/token/refresh"_s).size()), 1);
    EXPECT_EQ(marketplaceRequests().size(), 2);

    web.clearRequests();
    script({QJsonArray{401, QJsonObject{{"code", "SESSION_REVOKED"}}}});
    EXPECT_EQ(failureOf(service->fetchRouteDetail(u"rte_1"_s)), Error(Kind::unauthenticated));
    EXPECT_EQ(detectedPosts, 1);
    EXPECT_TRUE(web.requests(u"/auth/token/refresh"_s).isEmpty());
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s,
                             u"/marketplace install/detail 收到 SESSION_REVOKED；通知 AuthSession 處理"_s));
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.message.contains(u"access-1"_s)) << line.message.toStdString();
}

TEST_F(MarketplaceInstallServiceTest, RevocationAbortsAPendingRequestInTheSessionsWords)
{
    signIn();
    web.mergeState(u"marketplace"_s, QJsonObject{{"_delay", 1.5}});
    auto outcome = std::make_shared<std::optional<Error>>();
    auto install = [](MarketplaceInstallService* s, std::shared_ptr<std::optional<Error>> out) -> QCoro::Task<> {
        try {
            co_await s->installRoute(u"rte_1"_s);
        } catch (const Error& error) {
            *out = error;
        }
    };
    install(service.get(), outcome);
    ASSERT_TRUE(test::waitUntil([&] { return !marketplaceRequests().isEmpty(); }, 10000));
    SystemLogCapture log;
    notifications.post(AppNotification::sessionRevoked,
                       {{AppNotification::sessionRevokedMessageKey, AuthSession::expiredMessage}});
    ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, 10000));
    EXPECT_EQ(**outcome, Error(Kind::unauthenticated));
    EXPECT_EQ((*outcome)->userMessage(), AuthSession::expiredMessage + u"\n請至帳號選單重新登入後再試。"_s);
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"/marketplace/routes/install 已中止：登入已結束（"_s));
}

// An install whose connection closed without an answer is told as such, not as a network to check.
TEST_F(MarketplaceInstallServiceTest, AnInstallWithoutAnAnswerTellsTheLayersCause)
{
    signIn();
    web.mergeState(u"marketplace"_s, QJsonObject{{"_drop", true}});
    SystemLogCapture log;
    const Error error = failureOf(service->installRoute(u"rte_1"_s));
    EXPECT_EQ(error, Error(Kind::offline));
    const QString origin = u"http://127.0.0.1:%1"_s.arg(web.port());
    EXPECT_TRUE(error.userMessage().startsWith(u"連線中途中斷。\n"_s + origin + u"："_s)) << error.userMessage().toStdString();
    EXPECT_TRUE(error.userMessage().endsWith(u"\n請再試一次；若持續發生，請確認網路連線。"_s)) << error.userMessage().toStdString();
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"/marketplace/routes/install 連線失敗：連線中途中斷（"_s + origin));
}

// Signed in, but the keyring's unlock prompt was dismissed when the download read the sign-in: the user is told the
// keyring was not unlocked and how to try again, not sent to sign in; nothing is sent to the service.
TEST_F(MarketplaceInstallServiceTest, ADownloadTheLockedKeyringKeptBackSaysSoNotSignIn)
{
    signIn();
    struct UnlockAtEnd {
        ~UnlockAtEnd() { testsupport::PrivateSecretService::unlock(); }
    } unlockAtEnd;
    ASSERT_TRUE(testsupport::PrivateSecretService::lock());
    const Error error = failureOf(service->installRoute(u"1"_s));
    EXPECT_EQ(error.kind(), Kind::unauthenticated);
    EXPECT_EQ(error.userMessage(), AuthSession::keyringNotUnlockedMessage);
    EXPECT_TRUE(marketplaceRequests().isEmpty());
}

TEST(MarketplaceInstallErrorTest, UserTexts)
{
    EXPECT_EQ(Error::http(503).userMessage(), u"下載失敗：HTTP 503。\n未知錯誤\n請稍後再試或檢查網路狀態。"_s);
    EXPECT_EQ(Error::http(-1, u"X"_s, u"壞了"_s).userMessage(), u"下載失敗：HTTP -1（X）。\n壞了\n請稍後再試或檢查網路狀態。"_s);
    EXPECT_EQ(Error(Kind::routeNotFound).userMessage(),
              u"找不到這條路線。\n路線可能已被作者下架或刪除。\n請回到網頁市集確認後再試。"_s);
    EXPECT_TRUE(Error(Kind::unauthenticated).userMessage().startsWith(u"尚未登入。\n"_s));
    EXPECT_EQ(normalizeMarketplaceId(u"poi_9"_s, MarketplaceItemKind::route), u"rte_poi_9"_s);
    EXPECT_EQ(normalizeMarketplaceId(u" rte_9 "_s, MarketplaceItemKind::route), u"rte_9"_s);
}

} // namespace
} // namespace orvex
