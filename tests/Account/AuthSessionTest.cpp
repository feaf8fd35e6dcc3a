// The signed-in session against a scripted account service on loopback (tokens signed with a key made at test
// time), the private keyring of the test run, and virtual time: restore at launch, sign-in, scheduled refresh,
// refusal and revocation, sign-out, and the rule that no token ever reaches a log.
#include "Orvex/Account/AuthSession.h"

#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TestJwtSigner.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;
using orvex::testsupport::TestJwtSigner;

namespace orvex {
namespace {

class AuthSessionTest : public ::testing::Test {
protected:
    // The session remembers in the settings whether the keyring holds the pair in use: the tests that lock the keyring
    // set that, so each test process keeps its settings to itself rather than in the run's shared folder.
    static void SetUpTestSuite()
    {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        KeychainTokenStore::remove();
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request& r) { return answer(r); });
        const QUrl api = server->url(u"/api"_s);
        auto jwks = std::make_shared<JWKSCache>(http, [this] { return server->url(u"/.well-known/jwks.json"_s); },
                                                clock);
        session = std::make_unique<AuthSession>(AuthClient{&http, api, u"orvex-mac/1"_s},
                                                JWTValidator{jwks, u"orvex-mac"_s, 60}, MeService{&http, api},
                                                AuthSession::Services{&clock, &refresher, &notifications});
        notifications.observe(AppNotification::sessionRevoked, &notifications,
                              [this](const QVariantMap&) { ++revokedPosts; });
    }
    void TearDown() override
    {
        session.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }

    QString issue(double lifetime, const QString& sub = u"user-0123456789"_s)
    {
        const double now = double(clock.currentDateTime().toSecsSinceEpoch());
        return signer.token(QJsonObject{{"sub", sub}, {"aud", "orvex-mac"}, {"iat", now}, {"exp", now + lifetime}});
    }

    LoopbackHttpServer::Reply answer(const LoopbackHttpServer::Request& request)
    {
        if (request.target == "/.well-known/jwks.json")
            return LoopbackHttpServer::json(200, signer.jwks());
        if (request.target == "/api/me") {
            if (request.header("Authorization") != "Bearer " + lastIssued.toUtf8())
                return LoopbackHttpServer::json(401, "{}");
            return LoopbackHttpServer::json(200, R"({"userId":"user-0123456789","email":"a@b.example",)"
                                                 R"("emailVerified":true,"createdAt":"2024-05-01T08:30:00.123Z"})");
        }
        if (request.target == "/api/auth/token/refresh") {
            if (lockKeyringAtRefresh) {
                EXPECT_TRUE(testsupport::PrivateSecretService::lock());
            }
            if (refreshReply)
                return *refreshReply;
            lastIssued = issue(refreshLifetime);
            return LoopbackHttpServer::json(
                200, QJsonDocument(QJsonObject{{"accessToken", lastIssued},
                                               {"refreshToken", u"refresh-%1"_s.arg(++refreshCount)},
                                               {"expiresIn", refreshLifetime},
                                               {"tokenType", "Bearer"}})
                         .toJson());
        }
        return LoopbackHttpServer::json(204, "");
    }

    int requests(const QByteArray& target) const { return server->requestCount(target); }

    // Virtual time in one-second steps, answering the requests each step starts.
    void run(double seconds)
    {
        for (double left = seconds; left > 1e-9; left -= 1) {
            clock.advance(std::min(1.0, left));
            test::processEvents();
            EXPECT_TRUE(test::waitUntil([&] { return http.inFlightCount() == 0 && !refresher.isRefreshing(); }));
            test::processEvents();
        }
    }

    AuthTokens storeTokens(double lifetime)
    {
        lastIssued = issue(lifetime);
        const AuthTokens tokens{lastIssued, u"refresh-start"_s, clock.currentDateTime().addSecs(qint64(lifetime))};
        KeychainTokenStore::save(tokens);
        return tokens;
    }

    void waitForProfile()
    {
        EXPECT_TRUE(test::waitUntil([&] { return session->profile().has_value(); }));
    }

    VirtualClock clock{QDateTime::currentDateTimeUtc()};
    TestJwtSigner signer{u"session-key"_s};
    HttpSession http;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<AuthSession> session;
    std::optional<LoopbackHttpServer::Reply> refreshReply;
    double refreshLifetime = 3600;
    int refreshCount = 0;
    QString lastIssued;
    int revokedPosts = 0;
    bool lockKeyringAtRefresh = false;
};

TEST_F(AuthSessionTest, SignInValidatesSchedulesLoadsTheProfileAndStores)
{
    lastIssued = issue(3600);
    test::runTask(session->completeLogin(AuthClient::TokenResponse{lastIssued, u"refresh-login"_s, 3600, u"Bearer"_s}));
    EXPECT_EQ(session->lastError(), std::nullopt);
    const auto stored = KeychainTokenStore::load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, u"refresh-login"_s);
    waitForProfile();
    EXPECT_EQ(session->profile()->email, u"a@b.example"_s);
    EXPECT_EQ(session->profile()->createdAt, QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0, 123), Qt::UTC));
    EXPECT_TRUE(session->hasScheduledRefresh());
    EXPECT_EQ(requests("/api/auth/token/refresh"), 0);

    // The timer wakes 60 s before expiry, not earlier; with exactly 60 s left the pair is kept and the next
    // look comes 5 s later.
    run(3539);
    EXPECT_EQ(requests("/api/auth/token/refresh"), 0);
    run(7);
    EXPECT_TRUE(test::waitUntil([&] { return requests("/api/auth/token/refresh") == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return KeychainTokenStore::load()->refreshToken == u"refresh-1"_s; }));
    // The new pair is stored before its claims are checked; the next refresh is scheduled after that.
    EXPECT_TRUE(test::waitUntil([&] { return session->hasScheduledRefresh(); }));
}

TEST_F(AuthSessionTest, ShortLivedSignInRefreshesFiveSecondsLater)
{
    lastIssued = issue(30);
    test::runTask(session->completeLogin(AuthClient::TokenResponse{lastIssued, u"refresh-login"_s, 30, u"Bearer"_s}));
    EXPECT_EQ(requests("/api/auth/token/refresh"), 0);
    run(4);
    EXPECT_EQ(requests("/api/auth/token/refresh"), 0);
    run(2);
    EXPECT_TRUE(test::waitUntil([&] { return requests("/api/auth/token/refresh") == 1; }));
}

TEST_F(AuthSessionTest, ATimedRefreshThatFailsLeavesNothingScheduled)
{
    lastIssued = issue(30);
    test::runTask(session->completeLogin(AuthClient::TokenResponse{lastIssued, u"refresh-login"_s, 30, u"Bearer"_s}));
    EXPECT_TRUE(session->hasScheduledRefresh());
    refreshReply = LoopbackHttpServer::json(500, "");
    run(6);
    EXPECT_TRUE(test::waitUntil([&] { return requests("/api/auth/token/refresh") == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return !session->hasScheduledRefresh(); }));
}

TEST_F(AuthSessionTest, SignInWithATokenThatDoesNotValidateStoresNothing)
{
    TestJwtSigner stranger(u"stranger"_s);
    const double now = double(clock.currentDateTime().toSecsSinceEpoch());
    const QString foreign = stranger.token(QJsonObject{{"sub", "x"}, {"exp", now + 3600}});
    test::runTask(session->completeLogin(AuthClient::TokenResponse{foreign, u"r"_s, 3600, u"Bearer"_s}));
    EXPECT_EQ(session->lastError(), AuthSession::storeFailedMessage);
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    EXPECT_FALSE(session->hasScheduledRefresh());
    EXPECT_EQ(requests("/api/me"), 0);
}

// A token the service has just issued can only be refused for its time by a clock that is off: the notice names the
// clock, in either direction, instead of leaving the window signed out without a word or blaming the storage.
TEST_F(AuthSessionTest, AFreshTokenRefusedForItsTimeNamesTheClock)
{
    const double now = double(clock.currentDateTime().toSecsSinceEpoch());
    const auto issuedAt = [&](double serviceNow) {
        return signer.token(QJsonObject{{"sub", "user-0123456789"}, {"aud", "orvex-mac"}, {"iat", serviceNow},
                                        {"exp", serviceNow + 3600}});
    };
    struct Case {
        const char* name;
        double serviceAhead; // how far the service's clock is ahead of this computer's
        const char* notice;
    } cases[] = {
        {"this clock two hours ahead", -7200,
         "服務剛簽發的存取權杖依此電腦的時鐘已過期，系統時鐘可能快了約 2 小時；請校正電腦的日期與時間（開啟自動校時）後再登入"},
        {"this clock 20 minutes behind", 1200, "存取權杖的簽發時間在未來，系統時鐘可能不準"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->setLastError(std::nullopt);
        test::runTask(session->completeLogin(
            AuthClient::TokenResponse{issuedAt(now + c.serviceAhead), u"r"_s, 3600, u"Bearer"_s}));
        EXPECT_EQ(session->lastError(), QString::fromUtf8(c.notice));
        EXPECT_FALSE(session->currentUser().has_value());
        EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    }

    // Restored at launch: still valid by the expiry kept at sign-in, expired by its own: the clock, again.
    session->setLastError(std::nullopt);
    KeychainTokenStore::save({issuedAt(now - 7200), u"refresh-start"_s, clock.currentDateTime().addSecs(3600)});
    test::runTask(session->bootstrap());
    ASSERT_TRUE(session->lastError().has_value());
    EXPECT_TRUE(session->lastError()->contains(u"系統時鐘可能快了約 2 小時"_s)) << session->lastError()->toStdString();

    // A token that is simply old is no clock fault: it is renewed, without a notice.
    session->setLastError(std::nullopt);
    storeTokens(-100);
    test::runTask(session->bootstrap());
    EXPECT_EQ(session->lastError(), std::nullopt);
    EXPECT_EQ(requests("/api/auth/token/refresh"), 1);
}

TEST_F(AuthSessionTest, BootstrapRestoresOrRefreshesAnExpiredToken)
{
    test::runTask(session->bootstrap());
    EXPECT_FALSE(session->hasScheduledRefresh());
    EXPECT_EQ(server->requests().size(), 0);

    storeTokens(-100); // expired while the app was closed
    test::runTask(session->bootstrap());
    EXPECT_EQ(requests("/api/auth/token/refresh"), 1);
    const auto stored = KeychainTokenStore::load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, u"refresh-1"_s);
    EXPECT_EQ(stored->accessToken, lastIssued);
    waitForProfile();
    EXPECT_TRUE(session->hasScheduledRefresh());
}

TEST_F(AuthSessionTest, CurrentUserComesFromTheValidatedTokenAndGoesWhenTheServiceRefusesIt)
{
    const double now = double(clock.currentDateTime().toSecsSinceEpoch());
    lastIssued = signer.token(QJsonObject{{"sub", "user-77"}, {"aud", "orvex-mac"}, {"iat", now}, {"exp", now + 70},
                                          {"email", "mei@example.com"}, {"name", "Mei"},
                                          {"picture", "https://cdn.example.com/a.png"}});
    int changes = 0;
    QObject::connect(session.get(), &AuthSession::currentUserChanged, [&] { ++changes; });
    test::runTask(session->completeLogin(AuthClient::TokenResponse{lastIssued, u"refresh-login"_s, 70, u"Bearer"_s}));
    EXPECT_EQ(session->currentUser(), (SignedInUser{u"user-77"_s, u"mei@example.com"_s, u"Mei"_s,
                                                    QUrl(u"https://cdn.example.com/a.png"_s)}));
    EXPECT_EQ(changes, 1);

    // The renewal 60 s before expiry is refused: nobody is signed in any more.
    refreshReply = LoopbackHttpServer::json(401, "");
    run(12);
    EXPECT_TRUE(test::waitUntil([&] { return !session->currentUser(); }));
    EXPECT_EQ(session->lastError(), AuthSession::expiredMessage);
    EXPECT_EQ(changes, 2);
}

TEST(SignedInUserTest, ClaimsGiveTheUserAndOnlyAUsablePictureAddress)
{
    struct Case {
        std::optional<QString> email;
        std::optional<QString> picture;
        QString expectedEmail;
        std::optional<QUrl> expectedAvatar;
    } cases[] = {
        {u"a@b.example"_s, u"https://cdn.example.com/p.png"_s, u"a@b.example"_s, QUrl(u"https://cdn.example.com/p.png"_s)},
        {std::nullopt, std::nullopt, QString(), std::nullopt},
        {u"a@b.example"_s, u"not a url at all"_s, u"a@b.example"_s, std::nullopt},
        {u"a@b.example"_s, u"/relative/p.png"_s, u"a@b.example"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        JWTPayload claims;
        claims.sub = u"user-1"_s;
        claims.email = c.email;
        claims.picture = c.picture;
        const SignedInUser user = signedInUserFromClaims(claims);
        EXPECT_EQ(user.userId, u"user-1"_s);
        EXPECT_EQ(user.email, c.expectedEmail);
        EXPECT_EQ(user.avatarUrl, c.expectedAvatar) << c.picture.value_or(u"-"_s).toStdString();
    }
}

TEST_F(AuthSessionTest, RefusedRefreshClearsTheSignIn)
{
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        std::optional<QString> lastError;
        int posts;
        bool keptTokens;
    } cases[] = {
        {"401 without code", LoopbackHttpServer::json(401, ""), AuthSession::expiredMessage, 1, false},
        {"403 revoked", LoopbackHttpServer::json(403, R"({"code":"SESSION_REVOKED"})"),
         AuthSession::revokedElsewhereMessage, 1, false},
        {"500 keeps everything", LoopbackHttpServer::json(500, ""), std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        revokedPosts = 0;
        session->setLastError(std::nullopt);
        session->setProfile(MeProfile{u"u"_s, u"e"_s, false, {}, {}, {}});
        const AuthTokens tokens = storeTokens(10);
        refreshReply = c.reply;
        SystemLogCapture log;
        test::runTask(session->bootstrap());
        EXPECT_EQ(session->lastError(), c.lastError);
        EXPECT_EQ(revokedPosts, c.posts);
        EXPECT_EQ(session->profile().has_value(), c.keptTokens);
        EXPECT_EQ(KeychainTokenStore::load().has_value(), c.keptTokens);
        EXPECT_EQ(log.contains(u"com.kestrand.Orvex.Account"_s, u"Bootstrap 失敗"_s), c.keptTokens);
        EXPECT_FALSE(session->hasScheduledRefresh());
        KeychainTokenStore::remove();
    }
}

// The keyring locks (a screen lock, its prompt dismissed) while the launch refresh is at the service. The service has
// retired the stored pair by then, so the new one is all there is: it is used for the run, the user is told it was
// not stored, and the next start, refused with the old pair, names that cause.
TEST_F(AuthSessionTest, ARenewedPairTheKeyringRefusesIsUsedForTheRunAndTold)
{
    const AuthTokens retired = storeTokens(10);
    lockKeyringAtRefresh = true;
    test::runTask(session->bootstrap());
    lockKeyringAtRefresh = false;
    EXPECT_TRUE(session->currentUser().has_value()) << "still signed in";
    EXPECT_EQ(session->lastError(), AuthSession::refreshStoreFailedMessage);
    waitForProfile();
    EXPECT_TRUE(session->hasScheduledRefresh());
    // Every reader of the store (the sharing and marketplace requests) gets the new pair for this run.
    const std::optional<AuthTokens> inUse = KeychainTokenStore::load();
    ASSERT_TRUE(inUse.has_value());
    EXPECT_EQ(inUse->refreshToken, u"refresh-1"_s);
    EXPECT_EQ(UserDefaults::standard().boolValue(AuthSession::unstoredPairKey), true);

    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    const std::optional<QByteArray> kept = SecretStore::lookup(KeychainTokenStore::service, KeychainTokenStore::account);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(authTokensFromJson(*kept), retired) << "the keyring kept the pair it had";

    // The next start: the keyring holds the retired pair (this process forgets the one it kept once a save goes
    // through), and the service refuses it.
    KeychainTokenStore::save(retired);
    refreshReply = LoopbackHttpServer::json(401, R"({"code":"REFRESH_REUSED"})");
    test::runTask(session->bootstrap());
    EXPECT_FALSE(session->currentUser().has_value());
    EXPECT_EQ(session->lastError(), AuthSession::unstoredExpiredMessage);
    EXPECT_FALSE(UserDefaults::standard().contains(AuthSession::unstoredPairKey));

    // Stored again, the next refusal is only an expiry.
    storeTokens(10);
    test::runTask(session->bootstrap());
    EXPECT_EQ(session->lastError(), AuthSession::expiredMessage);
}

// The keyring is locked when the timed renewal comes, its unlock prompt dismissed: the window says so, and the renewal
// looks again later without a prompt, until the keyring is unlocked; it then renews and the notice goes.
TEST_F(AuthSessionTest, ATimedRenewalThatFindsTheKeyringLockedSaysSoAndRenewsOnceUnlocked)
{
    struct UnlockAtEnd {
        ~UnlockAtEnd() { testsupport::PrivateSecretService::unlock(); }
    } unlockAtEnd;
    storeTokens(120);
    test::runTask(session->bootstrap());
    waitForProfile();
    ASSERT_TRUE(session->hasScheduledRefresh());
    ASSERT_TRUE(testsupport::PrivateSecretService::lock());
    const int refreshesBefore = requests("/api/auth/token/refresh");
    run(120 - AuthSession::refreshLeadSeconds + 1);
    EXPECT_TRUE(test::waitUntil([&] { return session->lastError() == AuthSession::renewalLockedMessage; }))
        << session->lastError().value_or(u"(none)"_s).toStdString();
    EXPECT_TRUE(session->hasScheduledRefresh()) << "renewing stopped for the rest of the run";
    // Still locked at the next look: no prompt, no renewal, the notice stays.
    run(TokenRefresher::heldPairFirstRetrySeconds + 1);
    QTest::qWait(300);
    EXPECT_EQ(session->lastError(), AuthSession::renewalLockedMessage);
    EXPECT_EQ(requests("/api/auth/token/refresh"), refreshesBefore);

    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    for (int i = 0; i < 4 && requests("/api/auth/token/refresh") == refreshesBefore; ++i) {
        run(TokenRefresher::heldPairFirstRetrySeconds * 2 + 1);
        test::waitUntil([&] { return requests("/api/auth/token/refresh") > refreshesBefore; }, 1000);
    }
    EXPECT_GT(requests("/api/auth/token/refresh"), refreshesBefore);
    EXPECT_TRUE(test::waitUntil([&] { return !session->lastError().has_value(); }));
    EXPECT_TRUE(session->currentUser().has_value());
}

// The keyring refused the renewed pair and is unlocked later in the run: the pair is stored without another renewal,
// by the next retry or by the quit, whichever comes first, and the notice and the remembered cause go with it. A retry
// that finds the keyring still locked leaves it locked (no prompt is opened) and tries again later.
TEST_F(AuthSessionTest, ARefusedPairIsStoredOnceTheKeyringIsUnlockedWithoutAnotherRenewal)
{
    const struct Case {
        const char* name;
        bool byQuit;
    } cases[] = {{"a later retry", false}, {"the quit", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeychainTokenStore::remove();
        const AuthTokens retired = storeTokens(10);
        const int refreshesBefore = requests("/api/auth/token/refresh");
        lockKeyringAtRefresh = true;
        test::runTask(session->bootstrap());
        lockKeyringAtRefresh = false;
        ASSERT_EQ(session->lastError(), AuthSession::refreshStoreFailedMessage);
        ASSERT_EQ(UserDefaults::standard().boolValue(AuthSession::unstoredPairKey), true);
        const AuthTokens renewed = *KeychainTokenStore::load();
        ASSERT_NE(renewed, retired);

        if (!c.byQuit) {
            // Still locked at the first retry: left so, and kept.
            run(TokenRefresher::heldPairFirstRetrySeconds);
            QTest::qWait(300);
            EXPECT_TRUE(SecretStore::isDefaultCollectionLocked());
            EXPECT_EQ(session->lastError(), AuthSession::refreshStoreFailedMessage);
        }
        QString why;
        ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
        ASSERT_EQ(authTokensFromJson(*SecretStore::lookup(KeychainTokenStore::service, KeychainTokenStore::account)),
                  retired);

        if (c.byQuit) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
            EXPECT_TRUE(QuitHolds::shared().isHeld()) << "the quit does not wait for the store";
        } else {
            run(TokenRefresher::heldPairFirstRetrySeconds * 2);
        }
        EXPECT_TRUE(test::waitUntil([&] { return !session->lastError().has_value(); }))
            << "the notice stayed after the pair was stored";
        EXPECT_FALSE(QuitHolds::shared().isHeld());
        const std::optional<QByteArray> kept =
            SecretStore::lookup(KeychainTokenStore::service, KeychainTokenStore::account);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(authTokensFromJson(*kept), renewed);
        EXPECT_FALSE(UserDefaults::standard().contains(AuthSession::unstoredPairKey));
        EXPECT_EQ(requests("/api/auth/token/refresh"), refreshesBefore + 1) << "stored by another renewal";

        // Nothing is held any more: later retries and quits store nothing over what comes next.
        KeychainTokenStore::save(retired);
        run(TokenRefresher::heldPairLongestRetrySeconds);
        EXPECT_EQ(authTokensFromJson(*SecretStore::lookup(KeychainTokenStore::service, KeychainTokenStore::account)),
                  retired);
    }
}

// A desktop that logs in without the keyring's password leaves it locked since its daemon started: the start says the
// sign-in is held back (not signed out without a word), offers no new sign-in, and looks again without a prompt.
class LockedKeyringStartTest : public AuthSessionTest {
protected:
    void TearDown() override
    {
        testsupport::PrivateSecretService::unlock();
        AuthSessionTest::TearDown();
    }

    void startLocked()
    {
        kept = storeTokens(3600);
        QString why;
        ASSERT_TRUE(testsupport::PrivateSecretService::restartKeyring(
            &why, testsupport::PrivateSecretService::KeyringStart::locked))
            << why.toStdString();
        QObject::connect(session.get(), &AuthSession::signInLockedAwayChanged, [this] { ++lockedChanges; });

        test::runTask(session->bootstrap());
        EXPECT_TRUE(session->isSignInLockedAway());
        EXPECT_EQ(session->lastError(), AuthSession::signInLockedAwayMessage);
        EXPECT_FALSE(session->currentUser().has_value());
        EXPECT_EQ(lockedChanges, 1);
        // Still locked at the next look: no prompt opened, no request sent, the notice stays.
        run(TokenRefresher::heldPairFirstRetrySeconds + 1);
        QTest::qWait(200);
        EXPECT_TRUE(session->isSignInLockedAway());
        EXPECT_EQ(server->requests().size(), 0);
    }

    // The same pair, not a new sign-in; nothing renewed for a token still good.
    void expectSignedInWithTheKeptPair()
    {
        EXPECT_TRUE(test::waitUntil([&] { return session->currentUser().has_value(); }));
        EXPECT_FALSE(session->isSignInLockedAway());
        EXPECT_EQ(session->lastError(), std::nullopt);
        EXPECT_EQ(lockedChanges, 2);
        EXPECT_EQ(KeychainTokenStore::load(), kept);
        EXPECT_EQ(requests("/api/auth/token/refresh"), 0);
    }

    AuthTokens kept;
    int lockedChanges = 0;
};

TEST_F(LockedKeyringStartTest, TheSignInIsPickedUpOnceTheKeyringIsUnlockedFromOutside)
{
    startLocked();
    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    run(60 + 1);
    expectSignedInWithTheKeptPair();
}

TEST_F(LockedKeyringStartTest, TheUsersUnlockOffersThePromptAndTheWaitGoesOnWhenItIsDismissed)
{
    startLocked();
    // The prompt is offered and fails here (no prompter), as one dismissed.
    test::runTask(session->unlockKeyring());
    EXPECT_TRUE(session->isSignInLockedAway());
    EXPECT_EQ(session->lastError(), AuthSession::signInLockedAwayMessage);
    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    test::runTask(session->unlockKeyring());
    expectSignedInWithTheKeptPair();
}

TEST_F(LockedKeyringStartTest, ASignOutEndsTheWaitAndFinishesOnceTheKeyringIsUnlocked)
{
    startLocked();
    test::runTask(session->logout());
    EXPECT_FALSE(session->isSignInLockedAway());
    EXPECT_TRUE(session->isSignOutPending());
    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    for (int i = 0; i < 8 && session->isSignOutPending(); ++i) {
        run(TokenRefresher::heldPairLongestRetrySeconds / 4);
        test::waitUntil([&] { return !session->isSignOutPending(); }, 500);
    }
    EXPECT_FALSE(session->isSignOutPending());
    // The kept pair is ended at the service, not left alive.
    EXPECT_EQ(requests("/api/auth/logout"), 1);
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    EXPECT_FALSE(session->currentUser().has_value());
}

TEST_F(AuthSessionTest, RevocationNoticesEachClearAndPost)
{
    storeTokens(3600);
    test::runTask(session->bootstrap());
    waitForProfile();
    session->handleSessionRevoked(AuthSession::revokedElsewhereMessage);
    session->handleSessionRevoked(AuthSession::revokedElsewhereMessage);
    EXPECT_EQ(revokedPosts, 2);
    EXPECT_EQ(session->profile(), std::nullopt);
    EXPECT_EQ(session->lastError(), AuthSession::revokedElsewhereMessage);
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    EXPECT_FALSE(session->hasScheduledRefresh());
    run(4000);
    EXPECT_EQ(requests("/api/auth/token/refresh"), 0);
}

TEST_F(AuthSessionTest, LogoutTellsTheServiceAndKeepsTheLastError)
{
    storeTokens(3600);
    test::runTask(session->bootstrap());
    waitForProfile();
    session->setLastError(u"earlier"_s);
    test::runTask(session->logout());
    EXPECT_EQ(requests("/api/auth/logout"), 1);
    EXPECT_EQ(server->requests().last().header("Authorization"), "Bearer " + lastIssued.toUtf8());
    EXPECT_EQ(session->profile(), std::nullopt);
    EXPECT_EQ(session->lastError(), u"earlier"_s);
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    EXPECT_FALSE(session->hasScheduledRefresh());

    // Nothing stored: no request.
    test::runTask(session->logout());
    EXPECT_EQ(requests("/api/auth/logout"), 1);
}

TEST_F(AuthSessionTest, NoTokenReachesTheLog)
{
    const QString canary = u"CANARY-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
    SystemLogCapture log;
    // A refresh answered with a token that does not validate, and refused refreshes, all logged.
    refreshReply = LoopbackHttpServer::json(
        200, QJsonDocument(QJsonObject{{"accessToken", canary + u".x.y"_s},
                                       {"refreshToken", canary},
                                       {"expiresIn", 3600},
                                       {"tokenType", "Bearer"}})
                 .toJson());
    KeychainTokenStore::save(AuthTokens{canary + u".a.b"_s, canary, clock.currentDateTime()});
    test::runTask(session->bootstrap());
    refreshReply = LoopbackHttpServer::json(400, R"({"code":"BAD","detail":"no"})");
    test::runTask(session->bootstrap());
    test::runTask(session->completeLogin(AuthClient::TokenResponse{canary, canary, 3600, u"Bearer"_s}));
    test::runTask(session->logout());
    ASSERT_FALSE(log.lines().isEmpty());
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.message.contains(u"CANARY"_s)) << line.message.toStdString();
}

} // namespace
} // namespace orvex
