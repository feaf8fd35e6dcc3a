// The token store against a real Secret Service (a private gnome-keyring on a private bus).
#include "Orvex/Account/KeychainTokenStore.h"

#include "Orvex/Platform/SecretStore.h"

#include "tests/support/PrivateDBusSession.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/PromptingSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <thread>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

class KeychainTokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!testsupport::PrivateSecretService::ensureRunning(&why))
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();
        KeychainTokenStore::remove();
    }
    void TearDown() override
    {
        if (!IsSkipped())
            KeychainTokenStore::remove();
    }
};

TEST_F(KeychainTokenStoreTest, SaveReplacesLoadReturnsDeleteClears)
{
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    EXPECT_NO_THROW(KeychainTokenStore::remove());

    const AuthTokens first{u"access-1"_s, u"refresh-1"_s,
                           QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)};
    const AuthTokens second{u"access-2"_s, u"refresh-2"_s,
                            QDateTime::fromMSecsSinceEpoch(1700003600500, Qt::UTC)};
    KeychainTokenStore::save(first);
    EXPECT_EQ(KeychainTokenStore::load(), first);
    test::runTask(KeychainTokenStore::saveAsync(second));
    EXPECT_EQ(test::runTask(KeychainTokenStore::loadAsync()), second);

    // One item under the service and account, holding the JSON form with seconds since 1970.
    const auto raw = SecretStore::lookup(u"com.kestrand.Orvex.auth"_s, u"current"_s);
    ASSERT_TRUE(raw.has_value());
    EXPECT_TRUE(raw->contains(R"("accessExpiresAt":1700003600.5)")) << raw->toStdString();
    EXPECT_TRUE(SecretStore::remove(u"com.kestrand.Orvex.auth"_s, u"current"_s));
    EXPECT_FALSE(SecretStore::remove(u"com.kestrand.Orvex.auth"_s, u"current"_s));

    KeychainTokenStore::save(first);
    test::runTask(KeychainTokenStore::removeAsync());
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, DataThatDoesNotDecodeFailsUntilReplaced)
{
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"no refresh token", R"({"accessToken":"a","accessExpiresAt":1})"},
        {"expiry as text", R"({"accessToken":"a","refreshToken":"r","accessExpiresAt":"1"})"},
        {"not JSON", "garbage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecretStore::store(u"com.kestrand.Orvex.auth"_s, u"current"_s, c.data, u"test"_s);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                KeychainTokenStore::load();
                ADD_FAILURE() << "loaded";
            } catch (const KeychainTokenStore::Error& error) {
                EXPECT_EQ(error.kind(), KeychainTokenStore::Error::Kind::decodeFailed);
            }
        }
    }
    const AuthTokens tokens{u"a"_s, u"r"_s, QDateTime::fromSecsSinceEpoch(5, Qt::UTC)};
    KeychainTokenStore::save(tokens);
    EXPECT_EQ(KeychainTokenStore::load(), tokens);
    // Other keys are ignored.
    SecretStore::store(u"com.kestrand.Orvex.auth"_s, u"current"_s,
                       R"({"accessToken":"a","refreshToken":"r","accessExpiresAt":5,"extra":true})", u"test"_s);
    EXPECT_EQ(KeychainTokenStore::load(), tokens);
}

// A renewed pair whose store waits on the keyring's unlock prompt: every reader already gets it (the item still holds
// the pair the service retired), and a sign-out begun meanwhile ends the wait, so the sign-out's removal is not held
// behind a prompt the user may leave open.
TEST(KeychainTokenStorePromptTest, AStoreWaitingOnAPromptIsReadAndEndedByASignOut)
{
    if (qEnvironmentVariable("ORVEX_TOKEN_STORE_CHILD") == QLatin1String("prompt")) {
        const AuthTokens renewed{u"access-new"_s, u"refresh-new"_s, QDateTime::fromSecsSinceEpoch(9, Qt::UTC)};
        auto saving = std::async(std::launch::async, [&] { KeychainTokenStore::save(renewed); });
        // The test says when the prompt is up.
        std::string line;
        std::getline(std::cin, line);
        if (KeychainTokenStore::load() != renewed)
            ::_exit(3);
        KeychainTokenStore::beginSignOut();
        if (saving.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            ::_exit(4);
        try {
            saving.get();
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            ::_exit(5);
        }
        ::_exit(0);
    }

    test::PrivateDBusSession bus;
    if (!bus.isRunning())
        GTEST_SKIP() << bus.whyNot().toStdString();
    QDBusConnection connection = bus.connect(u"prompting-secrets"_s);
    test::PromptingSecretService keyring(false);
    ASSERT_TRUE(connection.registerVirtualObject(u"/"_s, &keyring, QDBusConnection::SubPath));
    ASSERT_TRUE(connection.registerService(u"org.freedesktop.secrets"_s));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"ORVEX_TOKEN_STORE_CHILD"_s, u"prompt"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=KeychainTokenStorePromptTest.*"_s});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return keyring.prompts > 0; }, 20000))
        << child.readAllStandardError().toStdString();
    child.write("prompt up\n");
    ASSERT_TRUE(test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 20000))
        << "the store still waits on the prompt after the sign-out";
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    connection.unregisterService(u"org.freedesktop.secrets"_s);
    connection.unregisterObject(u"/"_s, QDBusConnection::UnregisterTree);
}

} // namespace
} // namespace orvex
