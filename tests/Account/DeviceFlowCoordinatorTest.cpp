// The device-code sign-in flow against a scripted loopback service, on virtual time: polling cadence, the 428
// answers, expiry, failures in the user's words, cancellation and the refusal to open an unsafe page.
#include "Orvex/Account/DeviceFlowCoordinator.h"

#include "Orvex/Platform/HttpSession.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;

namespace orvex {
namespace {

using State = DeviceFlowCoordinator::State;
const QByteArray kTokens = R"({"accessToken":"a","refreshToken":"r","expiresIn":3600,"tokenType":"Bearer"})";

class DeviceFlowTest : public ::testing::Test {
protected:
    DeviceFlowTest()
        : server([this](const LoopbackHttpServer::Request& request) {
              if (request.target == "/api/auth/device/start")
                  return LoopbackHttpServer::json(startStatus, startBody());
              pollTimes.push_back(clock.now());
              if (polls.empty())
                  return LoopbackHttpServer::json(428, "{}");
              auto reply = polls.front();
              polls.pop_front();
              return reply;
          })
    {
        coordinator = std::make_unique<DeviceFlowCoordinator>(
            AuthClient{&session, server.url(u"/api"_s), u"orvex-mac/1"_s},
            [this](AuthClient::TokenResponse tokens) -> QCoro::Task<> {
                received.push_back(tokens);
                // The state turns completed only after the hand-over has finished.
                stateDuringHandOver = coordinator->state();
                co_return;
            },
            [this](const QUrl& url) { opened.push_back(url); }, clock);
    }

    QByteArray startBody() const
    {
        return QJsonDocument(QJsonObject{{"deviceCode", "dc"},
                                         {"userCode", "WXYZ-1234"},
                                         {"verificationUriComplete", verification},
                                         {"expiresIn", expiresIn},
                                         {"interval", interval}})
            .toJson();
    }

    // Lets the flow run for `seconds` of virtual time in half-second steps; each request in flight is answered
    // before time moves on, so the virtual times of the polls are exact.
    void run(double seconds)
    {
        for (double left = seconds; left > 1e-9; left -= 0.5) {
            clock.advance(std::min(0.5, left));
            test::processEvents();
            EXPECT_TRUE(test::waitUntil([&] { return session.inFlightCount() == 0; }));
            test::processEvents();
        }
    }

    void startAndWaitForCode()
    {
        coordinator->start();
        ASSERT_EQ(coordinator->state().kind, State::Kind::starting);
        ASSERT_TRUE(test::waitUntil([&] { return coordinator->state().kind != State::Kind::starting; }));
    }

    VirtualClock clock;
    HttpSession session;
    int startStatus = 200;
    QString verification = u"https://site.example/device?code=WXYZ-1234"_s;
    qint64 expiresIn = 600;
    qint64 interval = 5;
    std::deque<LoopbackHttpServer::Reply> polls;
    std::vector<double> pollTimes;
    LoopbackHttpServer server;
    std::vector<AuthClient::TokenResponse> received;
    std::vector<QUrl> opened;
    State stateDuringHandOver;
    std::unique_ptr<DeviceFlowCoordinator> coordinator;
};

TEST_F(DeviceFlowTest, PollsAtTheIntervalThroughPendingAnswersUntilTheTokensArrive)
{
    polls = {LoopbackHttpServer::json(428, "ignored"), LoopbackHttpServer::json(428, "{}"),
             LoopbackHttpServer::json(400, R"({"code":"AUTHORIZATION_PENDING"})"),
             LoopbackHttpServer::json(200, kTokens)};
    const double started = clock.now();
    startAndWaitForCode();
    EXPECT_EQ(coordinator->state(), State::waiting(u"WXYZ-1234"_s, QUrl(verification)));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(verification)});

    run(4.5);
    EXPECT_TRUE(pollTimes.empty());
    run(30);
    ASSERT_EQ(pollTimes.size(), 4u);
    for (size_t i = 0; i < pollTimes.size(); ++i)
        EXPECT_NEAR(pollTimes[i] - started, 5.0 * double(i + 1), 0.51) << i;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].accessToken, u"a"_s);
    EXPECT_EQ(stateDuringHandOver.kind, State::Kind::waiting);
    EXPECT_EQ(coordinator->state(), State::completed());
    EXPECT_FALSE(coordinator->isRunning());
}

TEST_F(DeviceFlowTest, ServerNumbersAreClamped)
{
    struct Case {
        const char* name;
        qint64 interval;
        qint64 expiresIn;
        double run;
        size_t polls;
        State::Kind end;
    } cases[] = {
        {"interval 0 polls every second", 0, 600, 3.2, 3, State::Kind::waiting},
        {"negative interval polls every second", -3, 600, 3.2, 3, State::Kind::waiting},
        // Far beyond what a 64-bit nanosecond count holds: an hour apart, never a tight loop.
        {"absurd interval", 99999999999LL, 100000, 3601, 1, State::Kind::waiting},
        {"code already expired", 5, 0, 1, 0, State::Kind::expired},
        {"negative lifetime", 5, -10, 1, 0, State::Kind::expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        interval = c.interval;
        expiresIn = c.expiresIn;
        pollTimes.clear();
        startAndWaitForCode();
        run(c.run);
        EXPECT_EQ(pollTimes.size(), c.polls);
        EXPECT_EQ(coordinator->state().kind, c.end);
        coordinator->cancel();
        test::processEvents();
    }
}

TEST_F(DeviceFlowTest, EndsOfTheFlowInTheUsersWords)
{
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply poll;
        State end;
    } cases[] = {
        {"code expired", LoopbackHttpServer::json(400, R"({"code":"EXPIRED_TOKEN"})"), State::expired()},
        {"server error", LoopbackHttpServer::json(500, ""), State::failed(u"登入失敗（HTTP 500）：請稍後再試"_s)},
        {"server error with detail", LoopbackHttpServer::json(503, R"({"detail":"維護中"})"),
         State::failed(u"登入失敗（HTTP 503）：維護中"_s)},
        {"revoked", LoopbackHttpServer::json(403, R"({"code":"SESSION_REVOKED"})"),
         State::failed(u"您的帳號已在其他裝置登入。"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        polls = {c.poll};
        startAndWaitForCode();
        run(5.5);
        EXPECT_TRUE(test::waitUntil([&] { return !coordinator->isRunning(); }));
        EXPECT_EQ(coordinator->state(), c.end);
    }
    EXPECT_TRUE(received.empty());
}

TEST_F(DeviceFlowTest, StartFailuresAndAnUnsafePage)
{
    startStatus = 500;
    startAndWaitForCode();
    EXPECT_EQ(coordinator->state(), State::failed(u"登入失敗（HTTP 500）：請稍後再試"_s));

    startStatus = 200;
    verification = u"http://phish.example/device"_s;
    startAndWaitForCode();
    EXPECT_EQ(coordinator->state().kind, State::Kind::failed);
    EXPECT_TRUE(opened.empty());

    // No service listening: the cause in words, then the host and the network's own text, never a bare number.
    DeviceFlowCoordinator offline(AuthClient{&session, QUrl(u"http://127.0.0.1:1/api"_s), u"x"_s},
                                  [](AuthClient::TokenResponse) -> QCoro::Task<> { co_return; },
                                  [](const QUrl&) {}, clock);
    offline.start();
    ASSERT_TRUE(test::waitUntil([&] { return offline.state().kind == State::Kind::failed; }));
    EXPECT_EQ(offline.state().message, u"無法連上伺服器（http://127.0.0.1:1：Connection refused）；請確認網路後再試。"_s);
}

TEST_F(DeviceFlowTest, CancelRestartAndClosingTheDialogStopThePolling)
{
    startAndWaitForCode();
    run(5.5);
    EXPECT_EQ(pollTimes.size(), 1u);

    // Restart while waiting: the old flow stops, a new start request goes out.
    coordinator->start();
    EXPECT_EQ(coordinator->state(), State::starting());
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->state().kind == State::Kind::waiting; }));
    EXPECT_EQ(server.requestCount("/api/auth/device/start"), 2);

    coordinator->cancel();
    EXPECT_EQ(coordinator->state(), State::cancelled());
    run(20);
    EXPECT_EQ(pollTimes.size(), 1u);

    // Cancel in an end state changes nothing.
    for (const State& end : {State::idle(), State::completed(), State::failed(u"x"_s), State::expired()}) {
        coordinator->setState(end);
        coordinator->cancel();
        EXPECT_EQ(coordinator->state(), end);
    }

    // A cancellation right after the start reply: the browser is not opened.
    opened.clear();
    coordinator->start();
    coordinator->cancel();
    run(1);
    test::processEvents(10);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(coordinator->state(), State::cancelled());

    // The dialog goes away mid-flow: no more polls.
    startAndWaitForCode();
    const size_t before = pollTimes.size();
    coordinator.reset();
    run(20);
    EXPECT_EQ(pollTimes.size(), before);
}

} // namespace
} // namespace orvex
