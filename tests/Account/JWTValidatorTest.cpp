// Access-token validation against a key set served on loopback: the algorithm and key-id rules, signature, time
// bounds and audience, and how many key-set requests each case costs.
#include "Orvex/Account/JWTValidator.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TestJwtSigner.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::LoopbackHttpServer;
using orvex::testsupport::TestJwtSigner;

namespace orvex {
namespace {

const QDateTime kNow = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
const double kNowSeconds = double(kNow.toSecsSinceEpoch());

class JWTValidatorTest : public ::testing::Test {
protected:
    JWTValidatorTest()
        : signer(u"key-1"_s), server([this](const LoopbackHttpServer::Request& request) {
              if (request.target != "/.well-known/jwks.json")
                  return LoopbackHttpServer::json(404, "{}");
              return LoopbackHttpServer::json(jwksStatus, jwksBody);
          })
    {
        jwksBody = signer.jwks();
        cache = std::make_shared<JWKSCache>(session, [this] { return server.url(u"/.well-known/jwks.json"_s); }, clock);
        validator = JWTValidator{cache, u"orvex-mac"_s, 60};
    }

    int fetches() const { return server.requestCount("/.well-known/jwks.json"); }

    QJsonObject claims(double expOffset = 3600) const
    {
        return QJsonObject{{"sub", "user-1"}, {"aud", "orvex-mac"}, {"exp", kNowSeconds + expOffset}};
    }

    // The kind of validator error, "ok", or the name of another error.
    std::string outcome(const QString& token)
    {
        try {
            test::runTask(validator.validate(token, kNow));
            return "ok";
        } catch (const JWTValidator::Error& error) {
            switch (error.kind()) {
            case JWTValidator::Error::Kind::algorithmRejected:
                return "algorithmRejected:" + error.algorithm().toStdString();
            case JWTValidator::Error::Kind::missingKid:
                return "missingKid";
            case JWTValidator::Error::Kind::signatureInvalid:
                return "signatureInvalid";
            case JWTValidator::Error::Kind::expired:
                return "expired";
            case JWTValidator::Error::Kind::audienceMismatch:
                return "audienceMismatch";
            case JWTValidator::Error::Kind::clockSkewTooLarge:
                return "clockSkewTooLarge";
            case JWTValidator::Error::Kind::clockAhead:
                return "clockAhead";
            }
        } catch (const JWKSError& error) {
            if (error.kind() == JWKSError::Kind::kidNotFound)
                return "kidNotFound:" + error.kid().toStdString();
            if (error.kind() == JWKSError::Kind::httpStatus)
                return "httpStatus:" + std::to_string(error.status());
            return "jwks";
        } catch (const JWTParseError&) {
            return "parse";
        } catch (const JsonDecodeError&) {
            return "decode";
        }
        return "other";
    }

    TestJwtSigner signer;
    QByteArray jwksBody;
    int jwksStatus = 200;
    LoopbackHttpServer server;
    VirtualClock clock;
    HttpSession session;
    std::shared_ptr<JWKSCache> cache;
    JWTValidator validator;
};

TEST_F(JWTValidatorTest, TimeBoundsAndAudience)
{
    struct Case {
        const char* name;
        QJsonObject claims;
        std::string outcome;
    } cases[] = {
        {"current", claims(), "ok"},
        {"expired 59 s ago", claims(-59), "ok"},
        {"expired 61 s ago", claims(-61), "expired"},
        {"issued 660 s ahead", [&] { auto c = claims(); c["iat"] = kNowSeconds + 660; return c; }(), "ok"},
        {"issued 661 s ahead", [&] { auto c = claims(); c["iat"] = kNowSeconds + 661; return c; }(),
         "clockSkewTooLarge"},
        {"no aud", [&] { auto c = claims(); c.remove("aud"); return c; }(), "ok"},
        {"aud differs in case", [&] { auto c = claims(); c["aud"] = "Orvex-Mac"; return c; }(), "audienceMismatch"},
        {"expired with wrong aud", [&] { auto c = claims(-120); c["aud"] = "other"; return c; }(), "expired"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(signer.token(c.claims)), c.outcome) << c.name;
    // Every case after the first was served from the cache.
    EXPECT_EQ(fetches(), 1);

    const JWTPayload payload = test::runTask(validator.validate(signer.token(claims()), kNow));
    EXPECT_EQ(payload.sub, u"user-1"_s);
}

TEST_F(JWTValidatorTest, AlgorithmAndKeyIdRulesDecideBeforeAnyFetch)
{
    const QJsonObject body = claims();
    struct Case {
        const char* name;
        QString token;
        std::string outcome;
    } cases[] = {
        {"lower-case rs256", signer.sign({{"alg", "rs256"}, {"kid", "key-1"}}, body), "algorithmRejected:rs256"},
        {"alg none", signer.sign({{"alg", "none"}, {"kid", "key-1"}}, body), "algorithmRejected:none"},
        {"HS256", signer.sign({{"alg", "HS256"}, {"kid", "key-1"}}, body), "algorithmRejected:HS256"},
        {"no kid", signer.sign({{"alg", "RS256"}}, body), "missingKid"},
        {"not a token", u"a.b"_s, "parse"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.token), c.outcome) << c.name;
    EXPECT_EQ(fetches(), 0);
}

TEST_F(JWTValidatorTest, SignatureMustComeFromThePublishedKey)
{
    // Same kid, another key: the signature does not verify, even though the token has also expired.
    TestJwtSigner impostor(u"impostor"_s);
    const QString forged = impostor.sign({{"alg", "RS256"}, {"kid", "key-1"}}, claims(-500));
    EXPECT_EQ(outcome(forged), "signatureInvalid");

    // Claims altered after signing.
    const QString genuine = signer.token(claims());
    const QStringList pieces = genuine.split(u'.');
    const QString altered = pieces[0] + u'.' +
                            TestJwtSigner::base64URL(QJsonDocument(claims(7200)).toJson(QJsonDocument::Compact)) +
                            u'.' + pieces[2];
    EXPECT_EQ(outcome(altered), "signatureInvalid");
    EXPECT_EQ(fetches(), 1);
}

TEST_F(JWTValidatorTest, KeyCacheFetchCounts)
{
    const QString token = signer.token(claims());
    EXPECT_EQ(outcome(token), "ok");
    EXPECT_EQ(fetches(), 1);

    // An unknown key id fetches each time and then fails.
    TestJwtSigner other(u"key-2"_s);
    const QString unknown = other.token(claims());
    EXPECT_EQ(outcome(unknown), "kidNotFound:key-2");
    EXPECT_EQ(outcome(unknown), "kidNotFound:key-2");
    EXPECT_EQ(fetches(), 3);

    // A rotated set that now holds key-2 is picked up by the fetch the unknown kid causes.
    jwksBody = QJsonDocument(QJsonObject{{"keys", QJsonArray{signer.jwk(), other.jwk()}}}).toJson();
    EXPECT_EQ(outcome(unknown), "ok");
    EXPECT_EQ(outcome(token), "ok");
    EXPECT_EQ(fetches(), 4);

    // A day later the set is fetched again, even for a cached key.
    clock.advance(86399);
    EXPECT_EQ(outcome(token), "ok");
    EXPECT_EQ(fetches(), 4);
    clock.advance(1);
    EXPECT_EQ(outcome(token), "ok");
    EXPECT_EQ(fetches(), 5);

    // A failed fetch keeps the old entry but a stale one is not used: each lookup tries again.
    clock.advance(86400);
    jwksStatus = 404;
    EXPECT_EQ(outcome(token), "httpStatus:404");
    EXPECT_EQ(outcome(token), "httpStatus:404");
    EXPECT_EQ(fetches(), 7);
    jwksStatus = 200;
    EXPECT_EQ(outcome(token), "ok");
    EXPECT_EQ(fetches(), 8);
}

TEST_F(JWTValidatorTest, KeySetSelectionAndLogLine)
{
    TestJwtSigner other(u"key-2"_s);
    QJsonObject es = other.jwk();
    es["alg"] = "RS384";
    QJsonObject noAlg = other.jwk();
    noAlg.remove("alg");
    QJsonObject ec{{"kty", "EC"}, {"alg", "ES256"}, {"kid", "ec"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}};
    QJsonObject later = other.jwk();
    later["kid"] = "key-1"; // a later key with the same id replaces the earlier

    struct Case {
        const char* name;
        QJsonArray keys;
        std::string outcome; // of validating a key-1 token
        int kept;            // keys in the logged count, -1: no log line
    } cases[] = {
        {"RS256 kept, RS384 dropped", {signer.jwk(), es}, "ok", 1},
        {"only a key without alg", {noAlg}, "jwks", -1},
        {"an EC key without n fails the whole set", {signer.jwk(), ec}, "decode", -1},
        {"later duplicate wins", {signer.jwk(), later}, "signatureInvalid", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = std::make_shared<JWKSCache>(session, [this] { return server.url(u"/.well-known/jwks.json"_s); },
                                            clock);
        validator.jwks = cache;
        jwksBody = QJsonDocument(QJsonObject{{"keys", c.keys}}).toJson();
        SystemLogCapture log;
        EXPECT_EQ(outcome(signer.token(claims())), c.outcome);
        const bool logged = log.contains(u"com.kestrand.Orvex.Account"_s, u"JWKS 抓取完成，%1 把 RS256 公鑰"_s.arg(c.kept));
        EXPECT_EQ(logged, c.kept >= 0);
    }
}

TEST_F(JWTValidatorTest, KeysThatAnyoneCouldForgeAreRefused)
{
    // A 512-bit modulus factors in hours; a zero modulus ("AA") builds in OpenSSL yet proves nothing.
    TestJwtSigner weak(u"weak-512"_s, 512);
    QJsonObject zero = signer.jwk();
    zero["kid"] = "zero";
    zero["n"] = "AA";
    struct Case {
        const char* name;
        QJsonArray keys;
        QString token;
        std::string outcome;
    } cases[] = {
        {"only weak keys", {weak.jwk(), zero}, weak.token(claims()), "jwks"},
        {"a weak key beside a sound one", {weak.jwk(), signer.jwk()}, weak.token(claims()), "kidNotFound:weak-512"},
        {"the sound one still works", {weak.jwk(), signer.jwk()}, signer.token(claims()), "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = std::make_shared<JWKSCache>(session, [this] { return server.url(u"/.well-known/jwks.json"_s); },
                                            clock);
        validator.jwks = cache;
        jwksBody = QJsonDocument(QJsonObject{{"keys", c.keys}}).toJson();
        EXPECT_EQ(outcome(c.token), c.outcome);
    }
    EXPECT_THROW(JWKSCache::usableKeys(QJsonDocument(QJsonObject{{"keys", QJsonArray{zero}}}).toJson()), JWKSError);
}

// A token whose "signature" is the PKCS#1 v1.5 block itself (the padded SHA-256 of the signing input), sized to a
// `modulusBytes` key: what a key with exponent 1 turns any signature into.
QString paddedHashToken(const QString& kid, const QJsonObject& claims, int modulusBytes)
{
    const QJsonObject header{{"alg", "RS256"}, {"kid", kid}};
    const QByteArray input = (TestJwtSigner::base64URL(QJsonDocument(header).toJson(QJsonDocument::Compact)) + u'.'
                              + TestJwtSigner::base64URL(QJsonDocument(claims).toJson(QJsonDocument::Compact)))
                                 .toLatin1();
    const QByteArray digestInfo =
        QByteArray::fromHex("3031300d060960864801650304020105000420")
        + QCryptographicHash::hash(input, QCryptographicHash::Sha256);
    QByteArray block = QByteArray::fromHex("0001");
    block += QByteArray(modulusBytes - 3 - digestInfo.size(), '\xff');
    block += '\0';
    block += digestInfo;
    return QString::fromLatin1(input) + u'.' + TestJwtSigner::base64URL(block);
}

TEST_F(JWTValidatorTest, KeysWithAnExponentThatProvesNothingAreRefused)
{
    // The signer's own 2048-bit modulus: only the exponent makes these keys unusable.
    struct Case {
        const char* name;
        QString e;
        bool kept;
    } cases[] = {
        {"exponent 1", TestJwtSigner::base64URL(QByteArray("\x01", 1)), false},
        {"exponent 1 behind zero bytes", TestJwtSigner::base64URL(QByteArray("\x00\x00\x01", 3)), false},
        {"exponent 0", TestJwtSigner::base64URL(QByteArray("\x00", 1)), false},
        {"exponent 2", TestJwtSigner::base64URL(QByteArray("\x02", 1)), false},
        {"even exponent 65536", TestJwtSigner::base64URL(QByteArray("\x01\x00\x00", 3)), false},
        {"exponent 3", TestJwtSigner::base64URL(QByteArray("\x03", 1)), true},
        {"exponent 65537", TestJwtSigner::base64URL(QByteArray("\x01\x00\x01", 3)), true},
    };
    const QByteArray modulus = QByteArray::fromBase64(signer.jwk().value("n").toString().toLatin1(),
                                                      QByteArray::Base64UrlEncoding);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject key = signer.jwk();
        key["kid"] = "odd";
        key["e"] = c.e;
        const QByteArray set = QJsonDocument(QJsonObject{{"keys", QJsonArray{key, signer.jwk()}}}).toJson();
        EXPECT_EQ(JWKSCache::usableKeys(set).contains(u"odd"_s), c.kept);
    }

    // Served as the only key, exponent 1 would let the padded hash pass as a signature.
    QJsonObject one = signer.jwk();
    one["kid"] = "one";
    one["e"] = cases[0].e;
    cache = std::make_shared<JWKSCache>(session, [this] { return server.url(u"/.well-known/jwks.json"_s); }, clock);
    validator.jwks = cache;
    jwksBody = QJsonDocument(QJsonObject{{"keys", QJsonArray{one, signer.jwk()}}}).toJson();
    EXPECT_EQ(outcome(paddedHashToken(u"one"_s, claims(), int(modulus.size()))), "kidNotFound:one");
    EXPECT_EQ(outcome(signer.token(claims())), "ok");
}

TEST(RsaKeyMaterial, DerIntegersKeepTheModulusPositive)
{
    // 0x80 first: a zero byte goes in front; 0x7f first: nothing is added; long lengths use 0x82.
    const QByteArray high = QByteArray(1, '\x80') + QByteArray(255, '\x01');
    const QByteArray der = RsaPublicKey::pkcs1DER(high, QByteArray("\x01\x00\x01", 3));
    EXPECT_EQ(der.left(4), QByteArray("\x30\x82\x01\x0a", 4));
    EXPECT_EQ(der.mid(4, 5), QByteArray("\x02\x82\x01\x01\x00", 5));
    EXPECT_EQ(der.right(5), QByteArray("\x02\x03\x01\x00\x01", 5));
    const QByteArray low = RsaPublicKey::pkcs1DER(QByteArray(1, '\x7f'), QByteArray(1, '\x03'));
    EXPECT_EQ(low, QByteArray("\x30\x06\x02\x01\x7f\x02\x01\x03", 8));
}

} // namespace
} // namespace orvex
