// The account services against the app's fake web service (a separate process whose tokens PyJWT signs with a key
// made at start): the whole device sign-in, launch restore with an expired token, refusals and revocation by a
// service that rotates refresh tokens, one request for many concurrent refreshes, and no token ever on stderr,
// in the system log or in the daily log files.
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/DeviceFlowCoordinator.h"
#include "Orvex/Account/TokenRefresher.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SecretStore.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

class AccountServiceTest : public ::testing::Test {
protected:
    // A sign-out notes in the settings that it is under way until it is complete: each test process keeps its
    // settings to itself, so that one never reaches a session of another test running beside it.
    static void SetUpTestSuite()
    {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        KeychainTokenStore::remove();
        client = AuthClient{&http, web.url(), u"orvex-mac/1.0.0"_s};
        auto jwks = std::make_shared<JWKSCache>(http, [this] { return web.url(u"/.well-known/jwks.json"_s); }, clock);
        session = std::make_unique<AuthSession>(client, JWTValidator{jwks, u"orvex-mac"_s, 60},
                                                MeService{&http, web.url()},
                                                AuthSessionServices{&clock, &refresher, &notifications});
        notifications.observe(AppNotification::sessionRevoked, &notifications,
                              [this](const QVariantMap&) { ++revokedPosts; });
        syncServiceClock();
    }
    void TearDown() override
    {
        session.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    // The service signs with the test's virtual time, so issued tokens are current on it.
    void syncServiceClock()
    {
        web.mergeState(u"account"_s, QJsonObject{{"now", double(clock.currentDateTime().toSecsSinceEpoch())}});
    }

    int count(const QString& path) { return int(web.requests(path).size()); }

    // Virtual time in half-second steps; each request started is answered before time moves on.
    void run(double seconds)
    {
        for (double left = seconds; left > 1e-9; left -= 0.5) {
            clock.advance(std::min(0.5, left));
            test::processEvents();
            EXPECT_TRUE(test::waitUntil([&] { return http.inFlightCount() == 0 && !refresher.isRefreshing(); }));
            test::processEvents();
        }
    }

    AuthTokens storeExpiredPair(const QString& refreshToken)
    {
        web.mergeState(u"account"_s, QJsonObject{{"currentRefresh", refreshToken}});
        const AuthTokens tokens{u"stale.access.token"_s, refreshToken, clock.currentDateTime().addSecs(-300)};
        KeychainTokenStore::save(tokens);
        return tokens;
    }

    test::FakeWebService web;
    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthClient client;
    std::unique_ptr<AuthSession> session;
    int revokedPosts = 0;
};

TEST_F(AccountServiceTest, DeviceSignInThroughPendingPollsToAValidatedStoredSession)
{
    web.mergeState(u"account"_s, QJsonObject{{"pendingPolls", 3}, {"interval", 5}});
    std::vector<QUrl> opened;
    AuthSession* signedIn = session.get();
    DeviceFlowCoordinator flow(
        client,
        [signedIn](AuthClient::TokenResponse tokens) -> QCoro::Task<> { co_await signedIn->completeLogin(tokens); },
        [&](const QUrl& url) { opened.push_back(url); }, clock);
    flow.start();
    ASSERT_TRUE(test::waitUntil([&] { return flow.state().kind == DeviceFlowCoordinator::State::Kind::waiting; }));
    EXPECT_EQ(flow.state().userCode, u"ABCD-EFGH"_s);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(u"https://example.com/device?code=ABCD-EFGH"_s)});

    // The interval is kept: one poll per 5 s, three answered 428, the fourth with the tokens.
    for (int poll = 1; poll <= 4; ++poll) {
        run(4.5);
        EXPECT_EQ(count(u"/auth/device/poll"_s), poll - 1);
        run(0.5);
        EXPECT_EQ(count(u"/auth/device/poll"_s), poll);
    }
    ASSERT_TRUE(test::waitUntil([&] { return flow.state() == DeviceFlowCoordinator::State::completed(); }));
    ASSERT_TRUE(test::waitUntil([&] { return session->profile().has_value(); }));
    EXPECT_EQ(session->profile()->userId, u"user-0123456789"_s);
    EXPECT_EQ(session->lastError(), std::nullopt);
    const auto stored = KeychainTokenStore::load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, web.state(u"account"_s).value("currentRefresh").toString());
    EXPECT_EQ(count(u"/.well-known/jwks.json"_s), 1);
    EXPECT_EQ(web.requests(u"/me"_s).first().headers.value(u"authorization"_s), u"Bearer "_s + stored->accessToken);
    EXPECT_EQ(web.requests(u"/auth/device/start"_s).first().headers.value(u"x-client"_s), u"orvex-mac/1.0.0"_s);
}

TEST_F(AccountServiceTest, LaunchWithAnExpiredTokenRefreshesThenValidatesAndSchedules)
{
    storeExpiredPair(u"refresh-launch"_s);
    test::runTask(session->bootstrap());
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    const auto stored = KeychainTokenStore::load();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->refreshToken, u"refresh-launch"_s);
    EXPECT_EQ(stored->accessExpiresAt, clock.currentDateTime().addSecs(3600));
    EXPECT_TRUE(session->hasScheduledRefresh());
    ASSERT_TRUE(test::waitUntil([&] { return session->profile().has_value(); }));

    // The next renewal comes 60 s before the new expiry, with the rotated refresh token.
    run(3539);
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    syncServiceClock();
    run(7);
    EXPECT_TRUE(test::waitUntil([&] { return count(u"/auth/token/refresh"_s) == 2; }));
    EXPECT_EQ(web.requests(u"/auth/token/refresh"_s).last().json.toObject().value("refreshToken").toString(),
              stored->refreshToken);
    EXPECT_EQ(session->lastError(), std::nullopt);
}

// The scheduled renewal is at the service when the user signs out. Its answer lands after the sign-out: the pair is
// neither stored nor applied, the log tells no error of the cancelled renewal, and a start afterwards is signed out.
TEST_F(AccountServiceTest, ASignOutDuringTheTimedRenewalIsNotUndoneByItsAnswer)
{
    storeExpiredPair(u"refresh-launch"_s);
    test::runTask(session->bootstrap());
    ASSERT_TRUE(session->currentUser().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return session->profile().has_value(); }));
    web.mergeState(u"account"_s, QJsonObject{{"refreshDelay", 1.5}});
    syncServiceClock();

    // The timer fires; the renewal waits at the service.
    clock.advance(3541);
    ASSERT_TRUE(test::waitUntil([&] { return count(u"/auth/token/refresh"_s) == 2; }));
    test::runTask(session->logout());
    EXPECT_FALSE(session->currentUser().has_value());
    EXPECT_FALSE(session->isSignOutPending());
    EXPECT_EQ(count(u"/auth/logout"_s), 1);

    ASSERT_TRUE(test::waitUntil([&] { return count(u"/auth/logout"_s) == 2 && !refresher.isRefreshing(); }, 10000))
        << "the pair renewed after the sign-out was not ended at the service";
    test::processEvents(100);
    EXPECT_EQ(SecretStore::lookup(KeychainTokenStore::service, KeychainTokenStore::account), std::nullopt);
    EXPECT_FALSE(session->currentUser().has_value());
    EXPECT_FALSE(session->profile().has_value());
    EXPECT_FALSE(session->hasScheduledRefresh());
    EXPECT_EQ(session->lastError(), std::nullopt);
    test::runTask(session->bootstrap());
    EXPECT_FALSE(session->currentUser().has_value()) << "the next start was signed in";
}

TEST_F(AccountServiceTest, RefusedAndRevokedRefreshesClearTheSignIn)
{
    struct Case {
        const char* name;
        QJsonObject state;
        QString lastError;
    } cases[] = {
        // A refresh token the rotating service has already retired.
        {"retired refresh token (401)", {{"currentRefresh", "refresh-newer"}}, AuthSession::expiredMessage},
        {"revoked elsewhere (403)", {{"revoked", true}}, AuthSession::revokedElsewhereMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.setState(u"account"_s, {});
        syncServiceClock();
        revokedPosts = 0;
        storeExpiredPair(u"refresh-old"_s);
        web.mergeState(u"account"_s, c.state);
        test::runTask(session->bootstrap());
        EXPECT_EQ(session->lastError(), c.lastError);
        EXPECT_EQ(revokedPosts, 1);
        EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
        EXPECT_EQ(session->profile(), std::nullopt);
        EXPECT_FALSE(session->hasScheduledRefresh());
    }
}

TEST_F(AccountServiceTest, ConcurrentRefreshesMakeOneRequestAndNobodyIsSignedOut)
{
    const AuthTokens stale = storeExpiredPair(u"refresh-shared"_s);
    std::vector<AuthTokens> results;
    int failures = 0;
    auto caller = [&]() -> QCoro::Task<> {
        try {
            results.push_back(co_await refresher.refresh(client, stale));
        } catch (...) {
            ++failures;
        }
    };
    std::vector<QCoro::Task<>> callers;
    for (int i = 0; i < 6; ++i)
        callers.push_back(caller());
    ASSERT_TRUE(test::waitUntil([&] { return results.size() + size_t(failures) == 6; }));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
    for (const AuthTokens& tokens : results)
        EXPECT_EQ(tokens, results.front());
    EXPECT_EQ(KeychainTokenStore::load(), results.front());

    // Latecomers with the old pair get the stored one: the retired refresh token is never presented again.
    EXPECT_EQ(test::runTask(refresher.refresh(client, stale)), results.front());
    EXPECT_EQ(count(u"/auth/token/refresh"_s), 1);
}

// Captures what this process writes to its stderr (where the system log goes) while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        m_file.open();
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { release(); }
    QByteArray release()
    {
        if (m_saved >= 0) {
            fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return reader.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

TEST_F(AccountServiceTest, NoTokenReachesStderrTheSystemLogOrTheLogFiles)
{
    // Every account line goes to stderr here, whatever the journal set-up of the machine.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    QLoggingCategory::setFilterRules(u"com.kestrand.Orvex.*=true"_s);
    const QString canary = u"CANARY%1"_s.arg(QDateTime::currentMSecsSinceEpoch());
    QStringList secrets{canary};
    StderrCapture capture;

    // Launch restore with a canary refresh token, a sign-in, refused and failing refreshes, the profile, sign-out.
    storeExpiredPair(canary);
    test::runTask(session->bootstrap());
    ASSERT_TRUE(test::waitUntil([&] { return !session->isProfileLoading(); }));
    if (const auto stored = KeychainTokenStore::load())
        secrets << stored->accessToken << stored->refreshToken;
    web.mergeState(u"account"_s, QJsonObject{{"refreshAnswer", QJsonArray{500, QJsonObject{{"detail", "boom"}}}}});
    KeychainTokenStore::save(AuthTokens{canary + u".a.b"_s, canary, clock.currentDateTime()});
    test::runTask(session->refreshNow());
    test::runTask(session->completeLogin(AuthClient::TokenResponse{canary, canary, 3600, u"Bearer"_s}));
    DeviceFlowCoordinator flow(client, [](AuthClient::TokenResponse) -> QCoro::Task<> { co_return; },
                               [](const QUrl&) {}, clock);
    web.mergeState(u"account"_s, QJsonObject{{"pendingPolls", 0}, {"interval", 1}});
    flow.start();
    ASSERT_TRUE(test::waitUntil([&] { return flow.state().kind == DeviceFlowCoordinator::State::Kind::waiting; }));
    run(1);
    ASSERT_TRUE(test::waitUntil([&] { return flow.state() == DeviceFlowCoordinator::State::completed(); }));
    test::runTask(session->logout());
    const QByteArray written = capture.release();

    EXPECT_TRUE(written.contains("com.kestrand.Orvex.Account") || written.contains("refreshNow")) << written.toStdString();
    for (const QString& secret : secrets)
        EXPECT_FALSE(written.contains(secret.toUtf8())) << "a token reached stderr";
    QDirIterator logs(AppPaths::subdirectory(u"logs"_s), QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        QFile file(logs.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        for (const QString& secret : secrets)
            EXPECT_FALSE(content.contains(secret.toUtf8())) << file.fileName().toStdString();
    }
}

} // namespace
} // namespace orvex
