// The token store against a real Secret Service (a private gnome-keyring on a private bus).
#include "Orvex/Account/KeychainTokenStore.h"

#include "Orvex/Platform/SecretStore.h"

#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace orvex
