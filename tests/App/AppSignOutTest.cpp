// Signing out as the app composes it (its session, the process-wide token refresher, the private keyring and the fake
// web service): a sign-out is final whatever renewal is still at the service, and one that cannot finish says so,
// finishes by itself, and leaves the next start signed out.
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/App/AppContainer.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Sharing/SharingService.h"

#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using namespace Qt::StringLiterals;

namespace {

class AppSignOutTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new QTemporaryDir();
        qputenv("XDG_DATA_HOME", QFile::encodeName(s_home->path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(s_home->path() + "/config"));
        UserDefaults::standard().setBool("autoDetectSimulators", false);
        UserDefaults::standard().setBool("autoDetectPhysicalDevices", false);
    }

    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << why.toStdString();
        if (!web.start(&why))
            GTEST_SKIP() << why.toStdString();
        BundleInfo::setValue("OrvexWebBaseURL", web.url().toString());
        BundleInfo::setValue("OrvexWebApiBaseURL", web.url().toString());
        KeychainTokenStore::remove();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        testsupport::PrivateSecretService::unlock();
        KeychainTokenStore::endSignOut();
        KeychainTokenStore::remove();
        UserDefaults::standard().remove(AuthSession::signOutPendingKey);
        BundleInfo::removeValue("OrvexWebBaseURL");
        BundleInfo::removeValue("OrvexWebApiBaseURL");
    }

    // A pair the service honours, with less than a minute left: the next use renews it.
    void storeDuePair()
    {
        web.mergeState("account", {{"currentRefresh", "refresh-start"}});
        KeychainTokenStore::save({"access-start", "refresh-start", QDateTime::currentDateTimeUtc().addSecs(20)});
    }

    std::optional<QByteArray> keyringItem()
    {
        return SecretStore::lookup(KeychainTokenStore::service, KeychainTokenStore::account);
    }

    QStringList paths()
    {
        QStringList out;
        for (const FakeWebService::Request& request : web.requests())
            out.append(request.method + u' ' + request.path);
        return out;
    }

    // What a start after this one finds: a session of its own that restores from the keyring and the settings.
    bool nextStartSignedIn()
    {
        AuthSession next;
        runTask(next.bootstrap());
        return next.currentUser().has_value();
    }

    static QTemporaryDir* s_home;
    FakeWebService web;
};
QTemporaryDir* AppSignOutTest::s_home = nullptr;

// The renewal is at the service when the user signs out, started by the session's own timer, by a share or by an
// install. When its answer comes it is not stored or applied, the request that asked for it does not go on, and the
// pair the service renewed is signed out too.
TEST_F(AppSignOutTest, ASignOutDuringARenewalIsFinalWhoeverStartedTheRenewal)
{
    enum class Starter { session, share, install };
    const struct Case {
        const char* name;
        Starter starter;
    } cases[] = {{"the session", Starter::session}, {"a share", Starter::share}, {"an install", Starter::install}};
    AppContainer container;
    AuthSession& session = container.authSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.reset();
        storeDuePair();
        web.mergeState("account", {{"refreshDelay", 1.5}});
        web.mergeState("sharing", {{"answers", QJsonArray{}}});

        SharingService sharing;
        MarketplaceInstallService install;
        bool requestEnded = false;
        bool requestFailed = false;
        auto run = [&]() -> QCoro::Task<> {
            try {
                if (c.starter == Starter::session)
                    co_await session.bootstrap();
                else if (c.starter == Starter::share)
                    co_await sharing.fetchOwnedRoute(u"cloud-1"_s);
                else
                    co_await install.installRoute(u"route-1"_s);
            } catch (...) {
                requestFailed = true;
            }
            requestEnded = true;
        };
        auto running = run();
        ASSERT_TRUE(waitUntil([&] { return !web.requests("/auth/token/refresh").isEmpty(); }));

        runTask(session.logout());
        EXPECT_FALSE(session.currentUser().has_value());
        EXPECT_FALSE(session.isSignOutPending());
        ASSERT_TRUE(waitUntil([&] { return requestEnded; }, 15000));
        runTask(std::move(running));
        if (c.starter != Starter::session)
            EXPECT_TRUE(requestFailed) << "the request went on after the sign-out";
        // The renewed pair is signed out on a request of its own, sent once the renewal's answer came.
        EXPECT_TRUE(waitUntil([&] { return web.state("account").value("loggedOutTokens").toArray().size() >= 2; },
                              10000));
        processEvents(200);

        EXPECT_FALSE(keyringItem().has_value()) << "the renewed pair reached the keyring";
        EXPECT_FALSE(session.currentUser().has_value()) << "the late renewal signed the user in again";
        EXPECT_FALSE(session.hasScheduledRefresh());
        const QStringList seen = paths();
        const qsizetype signedOutAt = seen.indexOf(u"POST /auth/logout"_s);
        ASSERT_GE(signedOutAt, 0) << seen.join(u", ").toStdString();
        for (qsizetype i = signedOutAt + 1; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], u"POST /auth/logout"_s) << "a request after the sign-out: " << seen.join(u", ").toStdString();
        // The first sign-out ends the pair it found; the one the service renewed meanwhile is ended as well.
        const QJsonArray ended = web.state("account").value("loggedOutTokens").toArray();
        ASSERT_EQ(ended.size(), 2) << seen.join(u", ").toStdString();
        EXPECT_EQ(ended[0].toString(), u"access-start"_s);
        EXPECT_NE(ended[1].toString(), u"access-start"_s);
        EXPECT_FALSE(nextStartSignedIn());
    }
}

// The keyring is locked when the user signs out: nothing could be read or removed, so nothing is told as done. The
// window says why, the app uses the pair no more, a start in between stays signed out, and once the keyring is unlocked
// the sign-out ends by itself: the service is told and the pair is gone.
TEST_F(AppSignOutTest, ASignOutWithTheKeyringLockedSaysSoAndEndsOnceItIsUnlocked)
{
    AppContainer container;
    AuthSession& session = container.authSession();
    web.mergeState("account", {{"currentRefresh", "refresh-start"}});
    KeychainTokenStore::save({"access-start", "refresh-start", QDateTime::currentDateTimeUtc().addSecs(3600)});
    session.setProfile(MeProfile{"user-1", "a@b.example", true, {}, {}, {}});
    ASSERT_TRUE(testsupport::PrivateSecretService::lock());

    runTask(session.logout());
    EXPECT_TRUE(session.isSignOutPending());
    EXPECT_EQ(session.lastError(), AuthSession::signOutLockedMessage);
    EXPECT_TRUE(session.profile().has_value()) << "the menu said signed out before the sign-out was complete";
    EXPECT_TRUE(web.requests("/auth/logout").isEmpty());
    // Nothing reads the pair as a sign-in meanwhile: the services' requests and a start in between.
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    SharingService sharing;
    EXPECT_THROW(runTask(sharing.fetchOwnedRoute(u"cloud-1"_s)), SharingService::Error);
    EXPECT_TRUE(web.requests("/shared/routes/cloud-1").isEmpty());
    // The refusal names the sign-out under way: the account menu offers only 登出 until it ends.
    MarketplaceInstallService install;
    try {
        runTask(install.installRoute(u"route-1"_s));
        ADD_FAILURE() << "an install went ahead during the sign-out";
    } catch (const MarketplaceInstallService::Error& error) {
        EXPECT_TRUE(error.userMessage().contains(u"登出尚未完成"_s)) << error.userMessage().toStdString();
        EXPECT_FALSE(error.userMessage().contains(u"請至帳號選單登入後再試"_s));
    }
    EXPECT_EQ(UserDefaults::standard().boolValue(AuthSession::signOutPendingKey), true);

    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    ASSERT_TRUE(keyringItem().has_value()) << "the locked keyring kept the pair";
    EXPECT_FALSE(nextStartSignedIn()) << "a start before the sign-out ended restored the sign-in";

    // The first retry comes 10 s after the failure, on the session's own clock.
    ASSERT_TRUE(waitUntil([&] { return !session.isSignOutPending(); }, 20000));
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_FALSE(session.profile().has_value());
    EXPECT_EQ(web.requests("/auth/logout").size(), 1);
    EXPECT_FALSE(keyringItem().has_value());
    EXPECT_FALSE(UserDefaults::standard().contains(AuthSession::signOutPendingKey));
    EXPECT_FALSE(nextStartSignedIn());
}

// The service cannot be reached when the user signs out: the pair stays until it can, the window says so, and a start
// before then goes on with the sign-out instead of restoring the sign-in.
TEST_F(AppSignOutTest, ASignOutTheServiceDidNotHearIsSentAgainAndNeverUndone)
{
    web.mergeState("account", {{"_drop", true}});
    KeychainTokenStore::save({"access-start", "refresh-start", QDateTime::currentDateTimeUtc().addSecs(3600)});
    {
        AppContainer container;
        AuthSession& session = container.authSession();
        runTask(session.logout());
        EXPECT_TRUE(session.isSignOutPending());
        EXPECT_EQ(session.lastError(), AuthSession::signOutUnreachedMessage);
        EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    }
    // The next start, with the service back: it ends the sign-out and is signed out.
    web.mergeState("account", {{"_drop", false}});
    AuthSession next;
    runTask(next.bootstrap());
    EXPECT_FALSE(next.currentUser().has_value());
    EXPECT_FALSE(next.isSignOutPending());
    EXPECT_FALSE(keyringItem().has_value());
    const QJsonArray ended = web.state("account").value("loggedOutTokens").toArray();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].toString(), u"access-start"_s);
}

// Two sign-ins and two sign-outs with the keyring locked throughout, each in a run of its own: the first sign-out
// cannot end, the next run signs in another person whose pair the keyring refuses, and signs out. A start after the
// keyring is unlocked is signed out, and the service has ended the first pair, which it never heard of before.
TEST_F(AppSignOutTest, ASignInOverAPendingSignOutLeavesTheNextStartSignedOut)
{
    web.mergeState("account", {{"currentRefresh", "refresh-start"}});
    KeychainTokenStore::save({"access-start", "refresh-start", QDateTime::currentDateTimeUtc().addSecs(3600)});
    ASSERT_TRUE(testsupport::PrivateSecretService::lock());
    {
        AppContainer container;
        runTask(container.authSession().logout());
        ASSERT_EQ(container.authSession().lastError(), AuthSession::signOutLockedMessage);
    }
    KeychainTokenStore::endSignOut(); // what a new process starts with
    {
        AppContainer container;
        AuthSession& session = container.authSession();
        runTask(session.bootstrap());
        ASSERT_TRUE(session.isSignOutPending());

        web.mergeState("account", {{"subject", "user-second"}, {"pendingPolls", 0}});
        const AuthClient client = session.authClient();
        const AuthClient::DeviceStartResponse start = runTask(client.startDeviceFlow());
        const std::optional<AuthClient::TokenResponse> tokens = runTask(client.pollToken(start.deviceCode));
        ASSERT_TRUE(tokens);
        runTask(session.completeLogin(*tokens));
        ASSERT_TRUE(session.currentUser().has_value());
        EXPECT_EQ(session.lastError(), AuthSession::storeLockedMessage);
        EXPECT_EQ(KeychainTokenStore::load()->accessToken, tokens->accessToken) << "the new sign-in is not the one in use";
        EXPECT_EQ(UserDefaults::standard().boolValue(AuthSession::signOutPendingKey), true)
            << "the first sign-out was given up before the new pair was stored";

        runTask(session.logout());
        EXPECT_TRUE(session.isSignOutPending()) << "signed out while the first pair is still in the keyring";
        EXPECT_EQ(session.lastError(), AuthSession::signOutLockedMessage);
        EXPECT_TRUE(session.currentUser().has_value());
        // The second pair, held in memory only, is ended at once.
        const QJsonArray ended = web.state("account").value("loggedOutTokens").toArray();
        ASSERT_EQ(ended.size(), 1);
        EXPECT_EQ(ended[0].toString(), tokens->accessToken);
        EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    }
    KeychainTokenStore::endSignOut();
    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::unlock(&why)) << why.toStdString();
    EXPECT_FALSE(nextStartSignedIn());
    EXPECT_FALSE(keyringItem().has_value());
    EXPECT_FALSE(UserDefaults::standard().contains(AuthSession::signOutPendingKey));
    QStringList ended;
    for (const QJsonValue& token : web.state("account").value("loggedOutTokens").toArray())
        ended.append(token.toString());
    EXPECT_TRUE(ended.contains(u"access-start"_s)) << "the first pair was never ended at the service";
}

// The same two sign-ins with the keyring open: the new sign-in ends the pending sign-out's pair first, then stores
// its own, and the next start is signed in as the new person.
TEST_F(AppSignOutTest, ASignInOverAPendingSignOutEndsTheOldPairThenStoresItsOwn)
{
    web.mergeState("account", {{"currentRefresh", "refresh-start"}, {"_drop", true}});
    KeychainTokenStore::save({"access-start", "refresh-start", QDateTime::currentDateTimeUtc().addSecs(3600)});
    AppContainer container;
    AuthSession& session = container.authSession();
    runTask(session.logout());
    ASSERT_EQ(session.lastError(), AuthSession::signOutUnreachedMessage);
    web.mergeState("account", {{"_drop", false}, {"subject", "user-second"}, {"pendingPolls", 0}});

    const AuthClient client = session.authClient();
    const AuthClient::DeviceStartResponse start = runTask(client.startDeviceFlow());
    const std::optional<AuthClient::TokenResponse> tokens = runTask(client.pollToken(start.deviceCode));
    ASSERT_TRUE(tokens);
    runTask(session.completeLogin(*tokens));
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_FALSE(session.isSignOutPending());
    EXPECT_FALSE(UserDefaults::standard().contains(AuthSession::signOutPendingKey));
    const QJsonArray ended = web.state("account").value("loggedOutTokens").toArray();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].toString(), u"access-start"_s);
    ASSERT_TRUE(keyringItem().has_value());
    EXPECT_EQ(authTokensFromJson(*keyringItem()).accessToken, tokens->accessToken);
    EXPECT_TRUE(nextStartSignedIn());
}

// The keyring daemon restarts while a sign-out waits for it to be unlocked: the new daemon (unlocked) is reached in the
// same run, and the sign-out ends there.
TEST_F(AppSignOutTest, ASignOutPendingAcrossAKeyringRestartFinishesInTheRun)
{
    AppContainer container;
    AuthSession& session = container.authSession();
    web.mergeState("account", {{"currentRefresh", "refresh-start"}});
    KeychainTokenStore::save({"access-start", "refresh-start", QDateTime::currentDateTimeUtc().addSecs(3600)});
    ASSERT_TRUE(keyringItem().has_value());
    ASSERT_TRUE(testsupport::PrivateSecretService::lock());
    runTask(session.logout());
    ASSERT_EQ(session.lastError(), AuthSession::signOutLockedMessage);

    QString why;
    ASSERT_TRUE(testsupport::PrivateSecretService::restartKeyring(&why)) << why.toStdString();
    // The first retry comes 10 s after the failure, on the session's own clock.
    ASSERT_TRUE(waitUntil([&] { return !session.isSignOutPending(); }, 30000)) << "the sign-out never reached the new daemon";
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_EQ(web.requests("/auth/logout").size(), 1);
    EXPECT_FALSE(keyringItem().has_value());
    // Every keyring call of the run reaches the new daemon: a store and a read.
    KeychainTokenStore::save({"access-next", "refresh-next", QDateTime::currentDateTimeUtc().addSecs(3600)});
    EXPECT_EQ(KeychainTokenStore::load()->accessToken, u"access-next"_s);
}

} // namespace
