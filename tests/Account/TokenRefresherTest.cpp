// One refresh at a time for the whole process: concurrent callers share one request, a caller holding an
// already-renewed pair gets the stored one without a request, and a failure reaches every waiter.
#include "Orvex/Account/TokenRefresher.h"

#include "Orvex/Platform/HttpSession.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;

namespace orvex {
namespace {

class TokenRefresherTest : public ::testing::Test {
protected:
    TokenRefresherTest()
        : server([this](const LoopbackHttpServer::Request& request) {
              ++issued;
              const QString presented = QJsonDocument::fromJson(request.body).object().value("refreshToken").toString();
              if (failWith)
                  return LoopbackHttpServer::json(failWith, R"({"code":"NOPE"})");
              // Rotating refresh tokens: only the newest one is honoured.
              if (presented != currentRefresh)
                  return LoopbackHttpServer::json(401, R"({"code":"REFRESH_REUSED"})");
              currentRefresh = u"refresh-%1"_s.arg(issued);
              return LoopbackHttpServer::json(
                  200, QJsonDocument(QJsonObject{{"accessToken", u"access-%1"_s.arg(issued)},
                                                 {"refreshToken", currentRefresh},
                                                 {"expiresIn", expiresIn},
                                                 {"tokenType", "Bearer"}})
                           .toJson());
          }),
          refresher(clock, TokenRefresher::Store{[this]() -> QCoro::Task<std::optional<AuthTokens>> {
                                                     ++loads;
                                                     // A copy: GCC 12 moves from a member named in co_return.
                                                     co_return std::optional<AuthTokens>(stored);
                                                 },
                                                 [this](AuthTokens tokens) -> QCoro::Task<> {
                                                     ++saves;
                                                     stored = tokens;
                                                     co_return;
                                                 }})
    {
        client = AuthClient{&session, server.url(u"/api"_s), u"orvex-mac/1"_s};
        stored = stale;
    }

    int refreshRequests() const { return server.requestCount("/api/auth/token/refresh"); }

    VirtualClock clock{QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC)};
    int issued = 0;
    int failWith = 0;
    qint64 expiresIn = 3600;
    QString currentRefresh = u"refresh-0"_s;
    LoopbackHttpServer server;
    HttpSession session;
    AuthClient client;
    const AuthTokens stale{u"access-0"_s, u"refresh-0"_s, clock.currentDateTime().addSecs(30)};
    std::optional<AuthTokens> stored;
    int loads = 0;
    int saves = 0;
    TokenRefresher refresher;
};

TEST_F(TokenRefresherTest, ConcurrentCallersShareOneRequest)
{
    std::vector<AuthTokens> results;
    int finished = 0;
    auto caller = [&]() -> QCoro::Task<> {
        results.push_back(co_await refresher.refresh(client, stale));
        ++finished;
    };
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 5; ++i)
        tasks.push_back(caller());
    ASSERT_TRUE(test::waitUntil([&] { return finished == 5; }));
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_EQ(saves, 1);
    for (const AuthTokens& tokens : results)
        EXPECT_EQ(tokens, stored);
    EXPECT_EQ(stored->accessToken, u"access-1"_s);
    EXPECT_EQ(stored->accessExpiresAt, clock.currentDateTime().addSecs(3600));

    // A caller that still holds the old pair gets the renewed one, without a request that would present a
    // refresh token the service has already retired.
    EXPECT_EQ(test::runTask(refresher.refresh(client, stale)), stored);
    EXPECT_EQ(refreshRequests(), 1);

    // Asked again with the current pair, it does renew.
    const AuthTokens current = *stored;
    EXPECT_EQ(test::runTask(refresher.refresh(client, current)).accessToken, u"access-2"_s);
    EXPECT_EQ(refreshRequests(), 2);
}

TEST_F(TokenRefresherTest, AFailureReachesEveryWaiterAndTheNextCallStartsAfresh)
{
    failWith = 500;
    int failures = 0;
    auto caller = [&]() -> QCoro::Task<> {
        try {
            co_await refresher.refresh(client, stale);
        } catch (const AuthClient::Error& error) {
            failures += error.kind() == AuthClient::Error::Kind::http && error.status() == 500;
        }
    };
    auto a = caller();
    auto b = caller();
    auto c = caller();
    ASSERT_TRUE(test::waitUntil([&] { return failures == 3; }));
    EXPECT_EQ(refreshRequests(), 1);
    EXPECT_EQ(stored, stale);
    EXPECT_FALSE(refresher.isRefreshing());

    failWith = 0;
    EXPECT_EQ(test::runTask(refresher.refresh(client, stale)).accessToken, u"access-2"_s);

    // Signed out meanwhile: no refresh brings the sign-in back.
    stored.reset();
    EXPECT_THROW(test::runTask(refresher.refresh(client, stale)), TokenRefresher::SignedOut);
    EXPECT_EQ(refreshRequests(), 2);
    EXPECT_EQ(stored, std::nullopt);
}

TEST_F(TokenRefresherTest, CurrentTokensRenewOnlyInTheLastMinute)
{
    stored = AuthTokens{u"access-0"_s, u"refresh-0"_s, clock.currentDateTime().addSecs(61)};
    EXPECT_EQ(test::runTask(refresher.currentTokens(client))->accessToken, u"access-0"_s);
    EXPECT_EQ(refreshRequests(), 0);
    clock.advance(2);
    EXPECT_EQ(test::runTask(refresher.currentTokens(client))->accessToken, u"access-1"_s);
    EXPECT_EQ(refreshRequests(), 1);
    stored.reset();
    EXPECT_EQ(test::runTask(refresher.currentTokens(client)), std::nullopt);

    // A lifetime from the service is kept within bounds.
    EXPECT_EQ(refresher.expiryFor(-5), clock.currentDateTime());
    EXPECT_EQ(refresher.expiryFor(std::numeric_limits<qint64>::max()),
              clock.currentDateTime().addSecs(TokenRefresher::maxLifetimeSeconds));
}

} // namespace
} // namespace orvex
