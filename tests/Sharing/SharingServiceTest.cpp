// The sharing client against the app's fake web service (a separate process) with the tokens in a private Secret
// Service: the request forms, every retry rule (401 with one refresh, a revoked session, the 429 ladder), the
// error table and its texts, path segments that cannot be bent into another resource, and a revoked sign-in that
// aborts the sharing requests but nothing else on the same session.
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/SharingService.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Kind = SharingService::Error::Kind;

class SharingServiceTest : public ::testing::Test {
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
        service = makeService(nullptr);
    }
    void TearDown() override
    {
        service.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    std::unique_ptr<SharingService> makeService(HttpSession* session, std::optional<QUrl> base = std::nullopt)
    {
        AuthorizedRequestServices services;
        services.session = session;
        services.authClient = client;
        services.clock = &clock;
        services.refresher = &refresher;
        services.notifications = &notifications;
        services.sleeper = [this](double seconds, CancellationToken token) -> QCoro::Task<> {
            waits.push_back(seconds);
            if (cancelOnSleep)
                cancelOnSleep->cancel();
            token.throwIfCancelled();
            co_return;
        };
        return std::make_unique<SharingService>(base.value_or(web.url()), services);
    }

    void signIn(double secondsLeft = 3600, const QString& access = u"access-1"_s)
    {
        web.mergeState(u"account"_s, QJsonObject{{"currentRefresh", "refresh-1"}});
        KeychainTokenStore::save({access, u"refresh-1"_s, clock.currentDateTime().addMSecs(qint64(secondsLeft * 1000))});
    }

    void script(QJsonArray answers) { web.mergeState(u"sharing"_s, QJsonObject{{"answers", answers}}); }

    template<class T>
    SharingService::Error failureOf(QCoro::Task<T> task)
    {
        try {
            test::runTask(std::move(task));
        } catch (const SharingService::Error& error) {
            return error;
        }
        ADD_FAILURE() << "the operation did not fail with a sharing error";
        return SharingService::Error(Kind::decode);
    }

    int count(const QString& path) { return int(web.requests(path).size()); }
    QList<test::FakeWebService::Request> sharingRequests()
    {
        QList<test::FakeWebService::Request> result;
        for (const auto& request : web.requests())
            if (request.path.startsWith(u"/shared/"_s))
                result << request;
        return result;
    }

    CreateSharedPoiInput poi() const
    {
        CreateSharedPoiInput input;
        input.localId = u"01HZXLOCAL"_s;
        input.title = u"台北 101"_s;
        input.description = u"觀景台"_s;
        input.coordinate = {25.033964, 121.564468};
        input.categoryId = u"food"_s;
        input.tags = {u"夜景"_s};
        input.visibility = u"public"_s;
        return input;
    }

    test::FakeWebService web;
    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthClient client;
    std::unique_ptr<SharingService> service;
    std::vector<double> waits;
    std::optional<CancellationSource> cancelOnSleep;
    int detectedPosts = 0;
};

TEST_F(SharingServiceTest, PublishSendsTheBodyAndHeadersAndReadsTheConfirmation)
{
    signIn();
    const SharedPoiResponse reply = test::runTask(service->publishPoi(poi()));
    EXPECT_EQ(reply.localId, u"01HZXLOCAL"_s);
    EXPECT_EQ(reply.updatedAt, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));

    const auto requests = web.requests(u"/shared/pois"_s);
    ASSERT_EQ(requests.size(), 1);
    const auto& sent = requests.first();
    EXPECT_EQ(sent.method, u"POST"_s);
    EXPECT_EQ(sent.headers.value(u"authorization"_s), u"Bearer access-1"_s);
    EXPECT_EQ(sent.headers.value(u"content-type"_s), u"application/json"_s);
    EXPECT_EQ(sent.headers.value(u"accept"_s), u"application/json"_s);
    EXPECT_TRUE(sent.headers.value(u"x-client"_s).startsWith(u"orvex-mac/"_s));
    QStringList keys = sent.json.toObject().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{u"categoryId"_s, u"coordinate"_s, u"description"_s, u"localId"_s, u"tags"_s,
                                 u"title"_s, u"visibility"_s}));

    // The published place reads back, updates and goes away; a second delete finds nothing.
    const SharedPoiDetailDto detail = test::runTask(service->fetchOwnedPoi(reply.id));
    EXPECT_EQ(detail.title, u"台北 101"_s);
    EXPECT_EQ(detail.tags, QStringList{u"夜景"_s});
    UpdateSharedPoiInput update;
    update.title = u"新標題"_s;
    update.categoryId = u"food"_s;
    update.visibility = u"unlisted"_s;
    EXPECT_EQ(test::runTask(service->updatePoi(reply.id, update)).title, u"新標題"_s);
    EXPECT_EQ(web.requests().last().method, u"PUT"_s);
    EXPECT_FALSE(web.requests().last().headers.value(u"content-type"_s).isEmpty());
    test::runTask(service->deletePoi(reply.id));
    EXPECT_TRUE(web.requests().last().headers.value(u"content-type"_s).isEmpty());
    EXPECT_EQ(failureOf(service->deletePoi(reply.id)), SharingService::Error(Kind::notFound));
    EXPECT_EQ(count(u"/shared/pois/"_s + reply.id), 4);
}

TEST_F(SharingServiceTest, RouteOperationsUseTheirOwnPaths)
{
    signIn();
    CreateSharedRouteInput route;
    route.localId = u"R1"_s;
    route.name = u"河濱"_s;
    route.movementMode = u"walk"_s;
    route.speed = 5;
    route.waypoints = {WaypointDto{u"w1"_s, {25, 121}, u"起點"_s, u"waypoint"_s}};
    route.title = u"河濱散步"_s;
    route.coverImage = u"iVBOR"_s;
    route.visibility = u"public"_s;
    const SharedRouteResponse reply = test::runTask(service->publishRoute(route));
    EXPECT_EQ(web.requests(u"/shared/routes"_s).first().json.toObject().value("coverImage"_L1).toString(), u"iVBOR"_s);
    const SharedRouteDetailDto detail = test::runTask(service->fetchOwnedRoute(reply.id));
    EXPECT_EQ(detail.waypoints, route.waypoints);
    test::runTask(service->deleteRoute(reply.id));
    EXPECT_EQ(count(u"/shared/routes/"_s + reply.id), 2);
}

TEST_F(SharingServiceTest, AnIdIsOnePathSegmentAndDotSegmentsAreNeverSent)
{
    signIn();
    EXPECT_EQ(failureOf(service->fetchOwnedPoi(u"a/../b c"_s)), SharingService::Error(Kind::notFound));
    ASSERT_EQ(sharingRequests().size(), 1);
    EXPECT_EQ(sharingRequests().first().path, u"/shared/pois/a%2F..%2Fb%20c"_s);
    for (const QString& id : {u""_s, u"."_s, u".."_s})
        EXPECT_EQ(failureOf(service->deleteRoute(id)), SharingService::Error(Kind::invalidPayload));
    EXPECT_EQ(sharingRequests().size(), 1);
}

// Nobody signed in is told so whatever the keyring's state: a locked keyring that keeps no sign-in of ours is no
// reason to send the user to unlock it.
TEST_F(SharingServiceTest, NoSignInFailsBeforeAnyRequest)
{
    struct UnlockAtEnd {
        ~UnlockAtEnd() { testsupport::PrivateSecretService::unlock(); }
    } unlockAtEnd;
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "keyring locked" : "keyring unlocked");
        if (locked) {
            ASSERT_TRUE(testsupport::PrivateSecretService::lock());
        }
        const SharingService::Error error = failureOf(service->fetchOwnedPoi(u"p1"_s));
        EXPECT_EQ(error, SharingService::Error(Kind::unauthenticated));
        EXPECT_EQ(error.userMessage(), u"尚未登入。\n請至帳號選單登入後再試。"_s);
        EXPECT_TRUE(web.requests().isEmpty());
    }
}

TEST_F(SharingServiceTest, ATokenWithLessThanAMinuteLeftIsRenewedFirst)
{
    signIn(60);
    script({QJsonArray{404, QJsonObject{}}});
    failureOf(service->fetchOwnedPoi(u"p1"_s));
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 0);
    EXPECT_EQ(sharingRequests().last().headers.value(u"authorization"_s), u"Bearer access-1"_s);

    signIn(59.9);
    script({QJsonArray{404, QJsonObject{}}});
    failureOf(service->fetchOwnedPoi(u"p1"_s));
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    const auto stored = KeychainTokenStore::load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(sharingRequests().last().headers.value(u"authorization"_s), u"Bearer "_s + stored->accessToken);
    EXPECT_NE(stored->accessToken, u"access-1"_s);
}

TEST_F(SharingServiceTest, A401IsRefreshedOnceAndRepeatedOnce)
{
    signIn();
    SystemLogCapture log;
    web.mergeState(u"sharing"_s, QJsonObject{{"rejectTokens", QJsonArray{"access-1"}}});
    const SharedPoiResponse reply = test::runTask(service->publishPoi(poi()));
    EXPECT_FALSE(reply.id.isEmpty());
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    EXPECT_EQ(count(u"/shared/pois"_s), 2);

    // Refreshed, and refused again: no third request and no second refresh.
    web.clearRequests();
    const auto stored = KeychainTokenStore::load();
    ASSERT_TRUE(stored);
    web.mergeState(u"sharing"_s, QJsonObject{{"answers", QJsonArray{QJsonArray{401, QJsonObject{}}, QJsonArray{401, QJsonObject{}}}}});
    EXPECT_EQ(failureOf(service->publishPoi(poi())), SharingService::Error(Kind::unauthenticated));
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    EXPECT_EQ(count(u"/shared/pois"_s), 2);
    int infoLines = 0;
    for (const auto& line : log.lines())
        infoLines += line.message == u"shared/pois 收到 401，嘗試 refresh access token"_s;
    EXPECT_EQ(infoLines, 2);
    EXPECT_EQ(detectedPosts, 0);
}

TEST_F(SharingServiceTest, ARevokedSessionIsReportedWithoutARefresh)
{
    signIn();
    SystemLogCapture log;
    // The code may come as `title` when the service sends none.
    script({QJsonArray{401, QJsonObject{{"title", "SESSION_REVOKED"}}}});
    EXPECT_EQ(failureOf(service->fetchOwnedRoute(u"r1"_s)), SharingService::Error(Kind::unauthenticated));
    EXPECT_EQ(detectedPosts, 1);
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 0);
    EXPECT_EQ(sharingRequests().size(), 1);
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"業務 API 收到 SESSION_REVOKED；通知 AuthSession 處理"_s));
}

TEST_F(SharingServiceTest, ARefusedRefreshSignsOutAndARevokedOneIsReported)
{
    signIn();
    script({QJsonArray{401, QJsonObject{}}});
    web.mergeState(u"account"_s, QJsonObject{{"refreshAnswer", QJsonArray{401, QJsonObject{{"code", "INVALID"}}}}});
    const SharingService::Error refused = failureOf(service->fetchOwnedPoi(u"p1"_s));
    EXPECT_EQ(refused, SharingService::Error(Kind::unauthenticated));
    // The sheet says what the session's notice says: the sign-in expired, not that there never was one.
    EXPECT_EQ(refused.userMessage(), AuthSession::expiredMessage + u"\n請至帳號選單重新登入後再試。"_s);
    EXPECT_EQ(sharingRequests().size(), 1);
    EXPECT_FALSE(KeychainTokenStore::load().has_value());

    signIn();
    web.clearRequests();
    script({QJsonArray{401, QJsonObject{}}});
    web.mergeState(u"account"_s, QJsonObject{{"refreshAnswer", QJsonArray{403, QJsonObject{{"code", "SESSION_REVOKED"}}}}});
    const SharingService::Error revoked = failureOf(service->fetchOwnedPoi(u"p1"_s));
    EXPECT_EQ(revoked, SharingService::Error(Kind::unauthenticated));
    EXPECT_TRUE(revoked.userMessage().startsWith(AuthSession::revokedElsewhereMessage));
    EXPECT_EQ(detectedPosts, 1);

    // A refresh that never reached the service keeps the sign-in, and is told as the network's failure, not as
    // nobody signed in.
    signIn();
    script({QJsonArray{401, QJsonObject{}}});
    web.setState(u"account"_s, QJsonObject{{"currentRefresh", "refresh-1"}, {"_drop", true}});
    SystemLogCapture log;
    const SharingService::Error unanswered = failureOf(service->fetchOwnedPoi(u"p1"_s));
    EXPECT_EQ(unanswered, SharingService::Error(Kind::offline));
    EXPECT_TRUE(unanswered.userMessage().startsWith(u"連線中途中斷。\n"_s)) << unanswered.userMessage().toStdString();
    EXPECT_TRUE(KeychainTokenStore::load().has_value());
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"refresh 失敗：連線中途中斷（"_s));
}

TEST_F(SharingServiceTest, TooManyRequestsBackOffOneTwoFourThenGiveUp)
{
    signIn();
    const QJsonArray tooMany{429, QJsonObject{}};
    {
        SystemLogCapture log;
        script({tooMany, tooMany, tooMany});
        EXPECT_FALSE(test::runTask(service->publishPoi(poi())).id.isEmpty());
        EXPECT_EQ(waits, (std::vector<double>{1, 2, 4}));
        EXPECT_EQ(count(u"/shared/pois"_s), 4);
        for (const char* line : {"收到 429，第 1 次 retry 前等 1.000000s", "收到 429，第 2 次 retry 前等 2.000000s",
                                 "收到 429，第 3 次 retry 前等 4.000000s"})
            EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, QString::fromUtf8(line))) << line;
    }
    web.clearRequests();
    waits.clear();
    {
        SystemLogCapture log;
        script({tooMany, tooMany, tooMany, tooMany});
        EXPECT_EQ(failureOf(service->fetchOwnedPoi(u"p1"_s)), SharingService::Error(Kind::rateLimited));
        EXPECT_EQ(waits.size(), 3u);
        EXPECT_EQ(sharingRequests().size(), 4);
        EXPECT_FALSE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"第 4 次"_s));
    }
    // A 429, then a 401: one wait, one refresh, and the answer of the third request.
    web.clearRequests();
    waits.clear();
    script({tooMany, QJsonArray{401, QJsonObject{}}});
    EXPECT_FALSE(test::runTask(service->publishPoi(poi())).id.isEmpty());
    EXPECT_EQ(waits, std::vector<double>{1});
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    EXPECT_EQ(count(u"/shared/pois"_s), 3);
}

TEST_F(SharingServiceTest, CancellingDuringTheBackOffEndsWithTheCancellation)
{
    signIn();
    script({QJsonArray{429, QJsonObject{}}});
    cancelOnSleep.emplace();
    EXPECT_THROW(test::runTask(service->fetchOwnedPoi(u"p1"_s, cancelOnSleep->token())), CancelledError);
    EXPECT_EQ(sharingRequests().size(), 1);
}

TEST_F(SharingServiceTest, AClientDeletedWhileItsTokensAreReadEndsTheRequestAsCancelled)
{
    // The tokens are read on a worker; a window closed meanwhile takes its client with it before the read is back.
    signIn();
    auto pending = service->fetchOwnedPoi(u"p1"_s);
    service.reset();
    EXPECT_THROW(test::runTask(std::move(pending)), CancelledError);
    EXPECT_TRUE(sharingRequests().isEmpty());
}

TEST_F(SharingServiceTest, ErrorRepliesMapToTheirCasesAndTexts)
{
    signIn();
    struct Case {
        int status;
        QJsonValue body;
        SharingService::Error expected;
    };
    const Case cases[] = {
        {400, QJsonObject{{"code", "INVALID_CATEGORY"}}, SharingService::Error(Kind::invalidCategory)},
        {400, QJsonObject{{"title", "COVER_IMAGE_TOO_LARGE"}}, SharingService::Error(Kind::coverImageTooLarge)},
        {400, QJsonObject{{"code", "invalid_category"}}, SharingService::Error(Kind::invalidPayload)},
        {400, u"not json"_s, SharingService::Error(Kind::invalidPayload)},
        {409, QJsonObject{}, SharingService::Error(Kind::alreadyPublished)},
        {412, QJsonObject{}, SharingService::Error(Kind::preconditionFailed)},
        {413, QJsonObject{}, SharingService::Error(Kind::batchTooLarge)},
        {422, QJsonObject{{"code", "TITLE_TOO_LONG"}, {"detail", "標題過長"}},
         SharingService::Error::http(422, u"TITLE_TOO_LONG"_s, u"標題過長"_s)},
        {500, u"<html>oops</html>"_s, SharingService::Error::http(500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        script({QJsonArray{c.status, c.body}});
        EXPECT_EQ(failureOf(service->publishPoi(poi())), c.expected);
    }
    EXPECT_EQ(SharingService::Error::http(422, u"X"_s, u"D"_s).userMessage(),
              u"分享失敗：HTTP 422（X）。\nD\n請稍後再試或檢查網路狀態。"_s);
    EXPECT_EQ(SharingService::Error::http(500).userMessage(), u"分享失敗：HTTP 500。\n未知錯誤\n請稍後再試或檢查網路狀態。"_s);
    EXPECT_TRUE(SharingService::Error::http(-1).userMessage().startsWith(u"分享失敗：HTTP -1。\n"_s));
    EXPECT_EQ(SharingService::Error(Kind::unauthenticated).userMessage(), u"尚未登入。\n請至帳號選單登入後再試。"_s);
}

TEST_F(SharingServiceTest, AReplyThatDoesNotReadIsADecodeFailure)
{
    signIn();
    SystemLogCapture log;
    script({QJsonArray{201, QJsonObject{{"id", "p1"}, {"title", "t"}}}});
    EXPECT_EQ(failureOf(service->publishPoi(poi())), SharingService::Error(Kind::decode));
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s, u"publishPoi 解析失敗："_s));
    // Nothing of a token or a body reaches the log.
    for (const auto& line : log.lines()) {
        EXPECT_FALSE(line.message.contains(u"access-1"_s)) << line.message.toStdString();
        EXPECT_FALSE(line.message.contains(u"觀景台"_s)) << line.message.toStdString();
    }
}

TEST_F(SharingServiceTest, ARevokedSignInAbortsOnlyTheSharingRequests)
{
    signIn();
    auto onShared = makeService(&http);
    CategoryService categories(&http, web.url(), clock);
    web.mergeState(u"sharing"_s, QJsonObject{{"_delay", 1.5}});

    struct Outcome {
        std::optional<SharingService::Error> sharing;
        std::optional<int> categoryCount;
    };
    auto outcome = std::make_shared<Outcome>();
    auto share = [](SharingService* s, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        try {
            co_await s->fetchOwnedPoi(u"p1"_s);
        } catch (const SharingService::Error& error) {
            out->sharing = error;
        }
    };
    auto load = [](CategoryService* c, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
        out->categoryCount = int((co_await c->categories(true)).size());
    };
    share(onShared.get(), outcome);
    load(&categories, outcome);
    ASSERT_TRUE(test::waitUntil([&] { return http.inFlightCount() == 2; }));
    // The account session ends the sign-in as the app's does, with its notice.
    AuthSession session(client, std::nullopt, std::nullopt, AuthSessionServices{&clock, &refresher, &notifications});
    session.handleSessionRevoked(AuthSession::revokedElsewhereMessage);
    ASSERT_TRUE(test::waitUntil([&] { return outcome->sharing && outcome->categoryCount; }, 10000));
    EXPECT_EQ(*outcome->sharing, SharingService::Error(Kind::unauthenticated));
    EXPECT_EQ(outcome->sharing->userMessage(), AuthSession::revokedElsewhereMessage + u"\n請至帳號選單重新登入後再試。"_s);
    EXPECT_EQ(*outcome->categoryCount, 2);

    // Later requests (after signing in again) go out as usual.
    signIn();
    web.mergeState(u"sharing"_s, QJsonObject{{"_delay", 0}});
    EXPECT_EQ(failureOf(onShared->fetchOwnedPoi(u"p1"_s)), SharingService::Error(Kind::notFound));
}

// Each way a request can end without an answer reaches the sheet and the log as the layer saw it, never as "check
// the network" when the network is fine. The sheet's text is what SharingService::Error shows; the log line names
// the path and the same cause.
TEST_F(SharingServiceTest, ARequestWithoutAnAnswerTellsItsOwnCause)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int closedPort = closed.serverPort();
    closed.close();
    const QString origin = u"http://127.0.0.1:%1"_s.arg(web.port());
    const QString refusedOrigin = u"http://127.0.0.1:%1"_s.arg(closedPort);

    enum class Act { publish, publishThenEndSignIn, publishThenWait };
    struct Case {
        const char* name;
        QJsonObject sharingState;
        Act act;
        std::optional<QUrl> base;
        Kind kind;
        QString sheetStart; // the sheet's text starts with this
        QString sheetEnd;   // and ends with this
        QString logLine;    // an error line of the Sharing category starts with this
    };
    const Case cases[] = {
        {"connection refused", {}, Act::publish, QUrl(refusedOrigin), Kind::offline,
         u"無法連上伺服器。\n"_s + refusedOrigin + u"："_s, u"\n伺服器可能暫時無法使用，請稍後再試。"_s,
         u"shared/pois 連線失敗：無法連上伺服器（"_s + refusedOrigin + u"："_s},
        {"a create whose connection closed unanswered is not sent again", {{"_drop", true}}, Act::publish,
         std::nullopt, Kind::offline,
         u"連線中途中斷。\n"_s + origin + u"：伺服器沒有回應就關閉了連線，要求未再送出\n"_s,
         u"請再試一次；若持續發生，請確認網路連線。"_s,
         u"shared/pois 連線失敗：連線中途中斷（"_s + origin + u"：伺服器沒有回應就關閉了連線，要求未再送出）"_s},
        {"an answer cut short", {{"_cut", true}}, Act::publish, std::nullopt, Kind::offline,
         u"連線中途中斷。\n"_s + origin, u"\n請再試一次；若持續發生，請確認網路連線。"_s,
         u"shared/pois 連線失敗：連線中途中斷（"_s + origin},
        {"a redirect to another origin",
         {{"answers", QJsonArray{QJsonArray{307, "", QJsonObject{{"Location", u"http://localhost:%1/shared/pois"_s.arg(web.port())}}}}}},
         Act::publish, std::nullopt, Kind::offline,
         u"伺服器把要求轉向其他網站，已拒絕。\n"_s + origin + u"\n"_s, u"請稍後再試；若持續發生請回報。"_s,
         u"shared/pois 連線失敗：伺服器把要求轉向其他網站，已拒絕（"_s + origin + u"）"_s},
        {"no answer within the time-out", {{"_delay", 2}}, Act::publishThenWait, std::nullopt, Kind::offline,
         u"連線逾時，伺服器在時限內沒有回應。\n"_s + origin + u"\n"_s, u"請再試一次；若持續發生，請確認網路連線。"_s,
         u"shared/pois 連線失敗：連線逾時，伺服器在時限內沒有回應（"_s + origin + u"）"_s},
        {"the sign-in ended during the upload", {{"_delay", 2}}, Act::publishThenEndSignIn, std::nullopt,
         Kind::unauthenticated, AuthSession::expiredMessage + u"\n"_s, u"請至帳號選單重新登入後再試。"_s,
         u"shared/pois 已中止：登入已結束（"_s + AuthSession::expiredMessage + u"）"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn();
        web.setState(u"sharing"_s, c.sharingState);
        HttpSession own(HttpSession::Configuration{}, clock);
        auto client = makeService(&own, c.base);
        SystemLogCapture log;
        std::optional<SharingService::Error> failure;
        auto publish = [](SharingService* s, CreateSharedPoiInput input,
                          std::optional<SharingService::Error>* out) -> QCoro::Task<> {
            try {
                co_await s->publishPoi(std::move(input));
                ADD_FAILURE() << "published";
            } catch (const SharingService::Error& error) {
                *out = error;
            }
        };
        publish(client.get(), poi(), &failure);
        if (c.act == Act::publishThenWait) {
            ASSERT_TRUE(test::waitUntil([&] { return own.inFlightCount() == 1; }));
            clock.advance(AuthorizedRequestCore::kRequestTimeoutSeconds + 1);
        } else if (c.act == Act::publishThenEndSignIn) {
            ASSERT_TRUE(test::waitUntil([&] { return own.inFlightCount() == 1; }));
            AuthSession session(client->core().authClient(), std::nullopt, std::nullopt,
                                AuthSessionServices{&clock, &refresher, &notifications});
            session.handleSessionRevoked(AuthSession::expiredMessage);
        }
        ASSERT_TRUE(test::waitUntil([&] { return failure.has_value(); }, 10000));
        EXPECT_EQ(failure->kind(), c.kind);
        const QString sheet = failure->userMessage();
        EXPECT_TRUE(sheet.startsWith(c.sheetStart)) << sheet.toStdString();
        EXPECT_TRUE(sheet.endsWith(c.sheetEnd)) << sheet.toStdString();
        EXPECT_FALSE(sheet.contains(u"網路可能未連線"_s)) << sheet.toStdString();
        QStringList errors;
        for (const auto& line : log.lines())
            if (line.category == u"com.kestrand.Orvex.Sharing"_s && line.type == QtCriticalMsg)
                errors << line.message;
        EXPECT_EQ(errors.filter(c.logLine).size(), 1) << errors.join(u'\n').toStdString();
        EXPECT_TRUE(errors.first().startsWith(c.logLine)) << errors.join(u'\n').toStdString();
    }
}

} // namespace
} // namespace orvex
