// The account REST client against a loopback server: what each request looks like, and the mapping of failed
// replies to errors that every authenticated service relies on.
#include "Orvex/Account/AuthClient.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Platform/BundleInfo.h"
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

const QByteArray kTokenBody = R"({"accessToken":"a","refreshToken":"r","expiresIn":3600,"tokenType":"Bearer"})";

class AuthClientTest : public ::testing::Test {
protected:
    AuthClientTest()
        : server([this](const LoopbackHttpServer::Request&) {
              LoopbackHttpServer::Reply reply = LoopbackHttpServer::json(status, body);
              return reply;
          })
    {
        client = AuthClient{&session, server.url(u"/api"_s), u"orvex-mac/9.9"_s};
    }

    int status = 200;
    QByteArray body;
    LoopbackHttpServer server;
    HttpSession session;
    AuthClient client;
};

TEST_F(AuthClientTest, RequestsCarryTheirPathBodyAndHeaders)
{
    BundleInfo::setValue(BundleInfo::shortVersionKey, u"9.9"_s);
    body = R"({"deviceCode":"dc","userCode":"ABCD-EFGH","verificationUriComplete":"https://site.example/device?c=ABCD",)"
           R"("expiresIn":600,"interval":5})";
    const auto start = test::runTask(client.startDeviceFlow());
    EXPECT_EQ(start.userCode, u"ABCD-EFGH"_s);
    EXPECT_EQ(start.verificationUri, std::nullopt);
    EXPECT_EQ(start.interval, 5);

    body = kTokenBody;
    test::runTask(client.refresh(u"refresh-1"_s));
    test::runTask(client.logout(u"access-1"_s));

    ASSERT_EQ(server.requests().size(), 3);
    struct Expect {
        QByteArray target;
        QJsonObject body;
        QByteArray authorization;
    } expected[] = {
        {"/api/auth/device/start",
         {{"client", "orvex-mac"}, {"version", "9.9"}, {"deviceLabel", AuthClient::deviceLabel()}},
         {}},
        {"/api/auth/token/refresh", {{"refreshToken", "refresh-1"}}, {}},
        {"/api/auth/logout", {}, "Bearer access-1"},
    };
    for (int i = 0; i < 3; ++i) {
        const auto& request = server.requests()[i];
        SCOPED_TRACE(request.target.toStdString());
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, expected[i].target);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("X-Client"), "orvex-mac/9.9");
        EXPECT_EQ(request.header("Authorization"), expected[i].authorization);
        if (expected[i].body.isEmpty())
            EXPECT_TRUE(request.body.isEmpty());
        else
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object(), expected[i].body);
    }
    BundleInfo::reset();
}

TEST_F(AuthClientTest, FailedRepliesMapToErrorsByTheirCode)
{
    using E = AuthClient::Error;
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        E error;
    } cases[] = {
        {"revoked with 401 drops the detail", 401, R"({"status":401,"code":"SESSION_REVOKED","detail":"x"})",
         E(E::Kind::sessionRevoked)},
        {"revoked with 400", 400, R"({"code":"SESSION_REVOKED"})", E(E::Kind::sessionRevoked)},
        {"expired code", 400, R"({"code":"EXPIRED_TOKEN"})", E(E::Kind::expiredToken)},
        {"pending code", 400, R"({"code":"AUTHORIZATION_PENDING"})", E(E::Kind::authorizationPending)},
        {"other code", 401, R"({"code":"BAD_THING"})", E::http(401, u"BAD_THING"_s)},
        {"detail only", 403, R"({"detail":"forbidden"})", E::http(403, std::nullopt, u"forbidden"_s)},
        {"HTML body", 502, "<html>bad gateway</html>", E::http(502)},
        {"empty body", 502, "", E::http(502)},
        {"status member of the wrong type spoils the body", 401, R"({"status":"401","code":"SESSION_REVOKED"})",
         E::http(401)},
        {"null code", 409, R"({"code":null,"detail":"d"})", E::http(409, std::nullopt, u"d"_s)},
        {"codes compare with case; the body status plays no part", 400, R"({"status":500,"code":"session_revoked"})",
         E::http(400, u"session_revoked"_s)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status = c.status;
        body = c.body;
        for (int operation = 0; operation < 2; ++operation) {
            try {
                if (operation == 0)
                    test::runTask(client.refresh(u"r"_s));
                else
                    test::runTask(client.startDeviceFlow());
                ADD_FAILURE() << "no error";
            } catch (const AuthClient::Error& error) {
                EXPECT_TRUE(error == c.error) << error.userMessage().toStdString();
            }
        }
    }
    EXPECT_FALSE(E::http(401) == E::http(401, u"X"_s));
    EXPECT_TRUE(E::http(401) == E::http(401));
}

TEST_F(AuthClientTest, PollTreats428AsPendingAndDecodesStrictly)
{
    status = 428;
    body = "not json at all";
    EXPECT_EQ(test::runTask(client.pollToken(u"dc"_s)), std::nullopt);
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object(), (QJsonObject{{"deviceCode", "dc"}}));

    status = 201;
    body = kTokenBody;
    EXPECT_EQ(test::runTask(client.pollToken(u"dc"_s)),
              (AuthClient::TokenResponse{u"a"_s, u"r"_s, 3600, u"Bearer"_s}));

    struct Case {
        const char* name;
        int status;
        QByteArray body;
    } undecodable[] = {
        {"204 with no body", 204, ""},
        {"no tokenType", 200, R"({"accessToken":"a","refreshToken":"r","expiresIn":1})"},
        {"expiresIn as text", 200, R"({"accessToken":"a","refreshToken":"r","expiresIn":"1","tokenType":"B"})"},
        {"expiresIn fractional", 200, R"({"accessToken":"a","refreshToken":"r","expiresIn":1.5,"tokenType":"B"})"},
    };
    for (const Case& c : undecodable) {
        status = c.status;
        body = c.body;
        EXPECT_THROW(test::runTask(client.pollToken(u"dc"_s)), JsonDecodeError) << c.name;
    }
}

TEST_F(AuthClientTest, DeviceStartReplyNeedsItsRequiredMembers)
{
    const QJsonObject full{{"deviceCode", "d"},      {"userCode", "U"},  {"verificationUri", "https://s.example/d"},
                           {"verificationUriComplete", "https://s.example/d?c=U"}, {"expiresIn", 600},
                           {"interval", 5}};
    auto without = [&](const char* key) {
        QJsonObject object = full;
        object.remove(QLatin1String(key));
        return QJsonDocument(object).toJson();
    };
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = full;
        object[QLatin1String(key)] = value;
        return QJsonDocument(object).toJson();
    };
    EXPECT_NO_THROW(AuthClient::deviceStartResponseFromJson(without("verificationUri")));
    EXPECT_THROW(AuthClient::deviceStartResponseFromJson(without("verificationUriComplete")), JsonDecodeError);
    EXPECT_THROW(AuthClient::deviceStartResponseFromJson(without("interval")), JsonDecodeError);
    EXPECT_THROW(AuthClient::deviceStartResponseFromJson(with("verificationUri", "not an address")), JsonDecodeError);
}

TEST_F(AuthClientTest, LogoutNeverFails)
{
    status = 500;
    EXPECT_NO_THROW(test::runTask(client.logout(u"a"_s)));
    AuthClient unreachable{&session, QUrl(u"http://127.0.0.1:1/api"_s), u"x"_s};
    EXPECT_NO_THROW(test::runTask(unreachable.logout(u"a"_s)));
}

TEST(AuthClientErrors, DecodeErrorsNameTheMemberNeverTheValue)
{
    try {
        AuthClient::tokenResponseFromJson(R"({"accessToken":"CANARY-SECRET","refreshToken":5})");
        FAIL();
    } catch (const JsonDecodeError& error) {
        EXPECT_TRUE(error.description().contains(u"refreshToken"_s));
        EXPECT_FALSE(error.description().contains(u"CANARY"_s));
    }
}

} // namespace
} // namespace orvex
