// The map query against the app's fake web service: the region checks that send nothing, one request per filter
// with its query items in order, the pages merged by id, the error table, and a revoked sign-in mid-query.
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Marketplace/MarketplaceMapClient.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Kind = MarketplaceMapError::Kind;
using Filter = MarketplaceMapService::CategoryFilter;

QJsonObject pin(const QString& id, const QString& category, double lat = 25.03)
{
    return {{"id", id}, {"title", id}, {"lat", lat}, {"lng", 121.56}, {"categoryId", category}};
}

QJsonObject page(QJsonArray pois, std::optional<QJsonArray> routes = std::nullopt)
{
    QJsonObject object{{"bbox", QJsonArray{}}, {"count", pois.size()}, {"truncated", false}, {"pois", pois}};
    if (routes)
        object.insert(u"routes"_s, *routes);
    return object;
}

const LocationCoordinate kTaipei{25.033, 121.565};
const CoordinateSpan kSmall{0.02, 0.04};

class MarketplaceMapClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        KeychainTokenStore::remove();
        client = AuthClient{&http, web.url(), u"orvex-mac/1.0.0"_s};
        web.mergeState(u"account"_s, QJsonObject{{"now", double(clock.currentDateTime().toSecsSinceEpoch())}});
        notifications.observe(AppNotification::sessionRevokedDetected, &notifications,
                              [this](const QVariantMap&) { ++detectedPosts; });
        AuthorizedRequestServices services;
        services.authClient = client;
        services.clock = &clock;
        services.refresher = &refresher;
        services.notifications = &notifications;
        service = std::make_unique<MarketplaceMapClient>(web.url(), services);
    }
    void TearDown() override
    {
        service.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    void signIn()
    {
        web.mergeState(u"account"_s, QJsonObject{{"currentRefresh", "refresh-1"}});
        KeychainTokenStore::save({u"access-1"_s, u"refresh-1"_s, clock.currentDateTime().addSecs(3600)});
    }
    void script(QJsonArray answers) { web.mergeState(u"marketplace"_s, QJsonObject{{"answers", answers}}); }

    MarketplaceMapError failureOf(QCoro::Task<MarketplaceMapService::MapItems> task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const MarketplaceMapError& error) {
            return error;
        }
        ADD_FAILURE() << "the query did not fail with a map error";
        return MarketplaceMapError(Kind::decode);
    }
    int mapRequests() { return int(web.requests(u"/marketplace/map"_s).size()); }

    test::FakeWebService web;
    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthClient client;
    std::unique_ptr<MarketplaceMapClient> service;
    int detectedPosts = 0;
};

TEST_F(MarketplaceMapClientTest, RegionsThatCannotBeAskedSendNothing)
{
    // No filters: nothing asked, not even the token store (nobody is signed in) and whatever the region's size.
    EXPECT_EQ(test::runTask(service->fetchMapItems(kTaipei, {40, 80}, {}, 500)), MarketplaceMapService::MapItems{});
    signIn();
    EXPECT_EQ(failureOf(service->fetchMapItems(kTaipei, {1, 1}, {Filter{u"food"_s, {}}}, 500)).kind(),
              Kind::bboxTooLarge);
    EXPECT_EQ(failureOf(service->fetchMapItems({0, 179.99}, {0.01, 0.04}, {Filter{u"food"_s, {}}}, 500)).kind(),
              Kind::bboxInvalid);
    EXPECT_EQ(mapRequests(), 0);
}

TEST_F(MarketplaceMapClientTest, OnePagePerFilterMergedById)
{
    signIn();
    web.mergeState(u"marketplace"_s,
                   QJsonObject{{"mapByCategory",
                                QJsonObject{{"food", page({pin(u"poi_a"_s, u"food"_s), pin(u"poi_shared"_s, u"food"_s)})},
                                            {"nature", page({pin(u"poi_shared"_s, u"food"_s), pin(u"poi_b"_s, u"nature"_s)},
                                                            QJsonArray{QJsonObject{{"id", "rte_1"}, {"name", "河濱"},
                                                                                   {"startLat", 25.0}, {"startLng", 121.5},
                                                                                   {"waypointCount", 3}}})}}}});
    const auto items = test::runTask(service->fetchMapItems(
        kTaipei, kSmall, {Filter{u"food"_s, {}}, Filter{u"nature"_s, u"park & lake"_s}}, 500));
    QStringList ids;
    for (const auto& poi : items.pois)
        ids << poi.id;
    ids.sort();
    EXPECT_EQ(ids, (QStringList{u"poi_a"_s, u"poi_b"_s, u"poi_shared"_s}));
    ASSERT_EQ(items.routes.size(), 1);
    EXPECT_EQ(items.routes[0].waypointCount, 3);

    auto requests = web.requests(u"/marketplace/map"_s);
    ASSERT_EQ(requests.size(), 2);
    std::sort(requests.begin(), requests.end(),
              [](const auto& a, const auto& b) { return a.query.value(u"categoryId"_s) < b.query.value(u"categoryId"_s); });
    EXPECT_EQ(requests[0].query, (QMap<QString, QString>{{u"bbox"_s, u"121.545000,25.023000,121.585000,25.043000"_s},
                                                         {u"categoryId"_s, u"food"_s},
                                                         {u"limit"_s, u"500"_s}}));
    EXPECT_EQ(requests[1].query.value(u"subcategoryId"_s), u"park & lake"_s);
    EXPECT_EQ(requests[1].headers.value(u"authorization"_s), u"Bearer access-1"_s);
}

TEST_F(MarketplaceMapClientTest, ErrorRepliesByStatusAndKey)
{
    signIn();
    struct Case {
        QJsonArray answer;
        Kind expected;
    };
    const std::vector<Case> cases{
        {{400, QJsonObject{{"code", "INVALID_PARAMETER"}, {"detail", "bbox larger than 50 km"}}}, Kind::bboxTooLarge},
        {{400, QJsonObject{{"title", "INVALID_PARAMETER"}}}, Kind::bboxInvalid},
        {{400, QJsonObject{{"code", "OTHER"}}}, Kind::http},
        {{200, QJsonObject{{"pois", QJsonArray{}}}}, Kind::decode},
        {{401, QJsonObject{{"code", "SESSION_REVOKED"}}}, Kind::unauthenticated},
    };
    for (const auto& c : cases) {
        script({c.answer});
        EXPECT_EQ(failureOf(service->fetchMapItems(kTaipei, kSmall, {Filter{u"food"_s, {}}}, 500)).kind(), c.expected)
            << c.answer[0].toInt();
    }
    EXPECT_EQ(detectedPosts, 1);

    // A 404 on one of two pages fails the whole query with its status and key.
    script({QJsonArray{404, QJsonObject{{"code", "NOPE"}, {"detail", "gone"}}}});
    try {
        test::runTask(service->fetchMapItems(kTaipei, kSmall, {Filter{u"food"_s, {}}, Filter{u"nature"_s, {}}}, 500));
        ADD_FAILURE() << "a failed page must fail the query";
    } catch (const MarketplaceMapHttpError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.code(), u"NOPE"_s);
        EXPECT_EQ(error.detail(), u"gone"_s);
    }

    // 401, one refresh, 401 again: signed out, with no second refresh.
    web.clearRequests();
    SystemLogCapture log;
    script({QJsonArray{401, QJsonObject{}}, QJsonArray{401, QJsonObject{}}});
    EXPECT_EQ(failureOf(service->fetchMapItems(kTaipei, kSmall, {Filter{u"food"_s, {}}}, 500)).kind(),
              Kind::unauthenticated);
    EXPECT_EQ(int(web.requests(u"/auth/token/refresh"_s).size()), 1);
    EXPECT_EQ(mapRequests(), 2);
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"/marketplace/map 收到 401，嘗試 refresh access token"_s));
}

// The end of the sign-in ends the query as such (not as a network failure): the map's corner then has nothing to
// tell about the connection.
TEST_F(MarketplaceMapClientTest, RevocationDuringAQueryEndsItAsSignedOut)
{
    signIn();
    web.mergeState(u"marketplace"_s, QJsonObject{{"_delay", 1.5}});
    auto outcome = std::make_shared<std::optional<Kind>>();
    auto query = [](MarketplaceMapClient* s, std::shared_ptr<std::optional<Kind>> out) -> QCoro::Task<> {
        try {
            const QList<Filter> filters{Filter{u"food"_s, {}}, Filter{u"nature"_s, {}}};
            auto fetching = s->fetchMapItems(kTaipei, kSmall, filters, 500);
            co_await std::move(fetching);
        } catch (const MarketplaceMapError& error) {
            *out = error.kind();
        }
    };
    query(service.get(), outcome);
    ASSERT_TRUE(test::waitUntil([&] { return mapRequests() == 2; }, 10000));
    notifications.post(AppNotification::sessionRevoked);
    ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }, 10000));
    EXPECT_EQ(**outcome, Kind::unauthenticated);
}

} // namespace
} // namespace orvex
