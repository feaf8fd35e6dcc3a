// Where the app finds its web service: addresses from the information dictionary with their fallbacks, the
// environment named by the web host, the client identifier, and the warm-up request.
#include "Orvex/Account/AuthEndpoints.h"

#include "Orvex/Platform/BundleInfo.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;

namespace orvex {
namespace {

class AuthEndpointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BundleInfo::reset();
        BundleInfo::removeValue(u"OrvexWebBaseURL"_s);
        BundleInfo::removeValue(u"OrvexWebApiBaseURL"_s);
    }
    void TearDown() override { BundleInfo::reset(); }
};

TEST_F(AuthEndpointsTest, AddressesFallBackKeyByKey)
{
    const QString site = AuthEndpoints::defaultWebBaseURL().toString();
    struct Case {
        const char* name;
        QVariant web; // invalid: key absent
        QVariant api;
        QString expectedWeb;
        QString expectedApi;
        AuthEndpoints::Environment environment;
    } cases[] = {
        {"neither key", {}, {}, site, site + u"/api"_s, AuthEndpoints::Environment::prod},
        {"local web base only", u"http://localhost:8080"_s, {}, u"http://localhost:8080"_s,
         u"http://localhost:8080/api"_s, AuthEndpoints::Environment::dev},
        {"web base path kept", u"https://staging.example.com/root/"_s, {}, u"https://staging.example.com/root/"_s,
         u"https://staging.example.com/root/api"_s, AuthEndpoints::Environment::staging},
        {"api only", {}, u"https://api.example.com/v2"_s, site, u"https://api.example.com/v2"_s,
         AuthEndpoints::Environment::prod},
        {"api as a number", {}, 42, site, site + u"/api"_s, AuthEndpoints::Environment::prod},
        {"api empty", {}, u""_s, site, site + u"/api"_s, AuthEndpoints::Environment::prod},
        {"web base not an address", u"::not a url::"_s, {}, site, site + u"/api"_s,
         AuthEndpoints::Environment::prod},
        {"file address", u"file:///tmp/site"_s, {}, site, site + u"/api"_s, AuthEndpoints::Environment::prod},
        // Plain http is for a developer's own machine only: elsewhere it would carry tokens in the clear.
        {"plain http elsewhere", u"http://10.0.0.5:3000"_s, u"http://api.example.com"_s, site, site + u"/api"_s,
         AuthEndpoints::Environment::prod},
        {"loopback api over http", {}, u"http://127.0.0.1:9000/api"_s, site, u"http://127.0.0.1:9000/api"_s,
         AuthEndpoints::Environment::prod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.web.isValid())
            BundleInfo::setValue(u"OrvexWebBaseURL"_s, c.web);
        if (c.api.isValid())
            BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, c.api);
        EXPECT_EQ(AuthEndpoints::webBaseURL().toString(), c.expectedWeb);
        EXPECT_EQ(AuthEndpoints::apiBaseURL().toString(), c.expectedApi);
        EXPECT_EQ(AuthEndpoints::environment(), c.environment);
    }
    EXPECT_EQ(AuthEndpoints::appending(QUrl(u"https://h.example/api"_s), u"auth/device/start"_s).toString(),
              u"https://h.example/api/auth/device/start"_s);
    EXPECT_EQ(AuthEndpoints::appending(QUrl(u"https://h.example"_s), u".well-known/jwks.json"_s).toString(),
              u"https://h.example/.well-known/jwks.json"_s);
}

TEST_F(AuthEndpointsTest, EnvironmentFromTheWebHost)
{
    using E = AuthEndpoints::Environment;
    struct Case {
        const char* host;
        E environment;
    } cases[] = {
        {"localhost", E::dev},          {"127.0.0.1", E::dev},          {"192.168.1.20", E::dev},
        {"10.0.0.2", E::dev},           {"100.64.0.1", E::prod},        {"172.16.0.5", E::dev},
        {"172.31.255.1", E::dev},       {"172.15.0.1", E::prod},        {"172.32.0.1", E::prod},
        {"172..20.1", E::dev},          {"172.x.0.1", E::prod},         {"STAGING.example.com", E::staging},
        {"test.example.com", E::staging}, {"dev.example.com", E::dev},  {"example.com", E::prod},
        {"", E::prod},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthEndpoints::environmentForHost(QString::fromLatin1(c.host)), c.environment) << c.host;

    EXPECT_EQ(authEnvironmentFromRaw(u"staging"_s), E::staging);
    EXPECT_EQ(authEnvironmentFromRaw(u"Prod"_s), std::nullopt);
    EXPECT_EQ(toRaw(E::dev), u"dev"_s);
}

TEST_F(AuthEndpointsTest, ClientIdentifierCarriesTheShortVersion)
{
    BundleInfo::setValue(BundleInfo::shortVersionKey, u"2.4.1"_s);
    EXPECT_EQ(AuthEndpoints::clientIdentifier(), u"orvex-mac/2.4.1"_s);
    BundleInfo::setValue(BundleInfo::shortVersionKey, 3);
    EXPECT_EQ(AuthEndpoints::clientIdentifier(), u"orvex-mac/1.0.0"_s);
    BundleInfo::clear();
    EXPECT_EQ(AuthEndpoints::clientIdentifier(), u"orvex-mac/1.0.0"_s);
}

TEST_F(AuthEndpointsTest, PrewarmSendsOneGetAndIgnoresEveryOutcome)
{
    BundleInfo::setValue(BundleInfo::shortVersionKey, u"2.4.1"_s);
    LoopbackHttpServer server([](const auto&) { return LoopbackHttpServer::json(500, "oops"); });
    BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, server.url(u"/api"_s).toString());
    test::runTask(AuthEndpoints::prewarm());
    ASSERT_EQ(server.requests().size(), 1);
    const auto& request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/marketplace/featured");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("X-Client"), "orvex-mac/2.4.1");
    EXPECT_FALSE(request.hasHeader("Authorization"));

    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, u"http://127.0.0.1:%1/api"_s.arg(closedPort));
    EXPECT_NO_THROW(test::runTask(AuthEndpoints::prewarm()));
}

} // namespace
} // namespace orvex
