// Taking an access token apart: piece splitting, base64url, the header and claim shapes, the signed bytes.
#include "Orvex/Account/JWTComponents.h"

#include "tests/support/TestJwtSigner.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using orvex::testsupport::TestJwtSigner;

namespace orvex {
namespace {

QString piece(const QByteArray& json)
{
    return TestJwtSigner::base64URL(json);
}

const QString kHeader = piece(R"({"alg":"RS256","kid":"k1"})");
const QString kClaims = piece(R"({"sub":"u1","exp":1700000000})");
const QString kSignature = piece("sig");

std::optional<JWTParseError::Kind> parseFailure(const QString& token)
{
    try {
        JWTComponents::parse(token);
    } catch (const JWTParseError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(JWTComponents, SplitsDecodesAndKeepsTheSignedBytes)
{
    const QString token = piece(R"({"alg":"RS256","kid":"k1","typ":"JWT","x":1})") + u'.' +
                          piece(R"({"iss":"i","sub":"u1","aud":"orvex-mac","exp":1700000000.5,"iat":1699990000,)"
                                R"("jti":"j","email":"a@b.c","email_verified":true,"name":"N","picture":null,"other":[1]})") +
                          u'.' + kSignature;
    const JWTComponents parts = JWTComponents::parse(token);
    EXPECT_EQ(parts.header, (JWTHeader{u"RS256"_s, u"k1"_s, u"JWT"_s}));
    EXPECT_EQ(parts.payload.sub, u"u1"_s);
    EXPECT_EQ(parts.payload.aud, u"orvex-mac"_s);
    EXPECT_DOUBLE_EQ(parts.payload.exp, 1700000000.5);
    EXPECT_EQ(parts.payload.iat, 1699990000.0);
    EXPECT_EQ(parts.payload.emailVerified, true);
    EXPECT_EQ(parts.payload.picture, std::nullopt);
    EXPECT_EQ(parts.signature, "sig");
    EXPECT_EQ(parts.signedData, token.section(u'.', 0, 1).toUtf8());

    // An empty piece between dots is dropped, and the signed bytes hold one dot.
    const JWTComponents doubled = JWTComponents::parse(kHeader + u".."_s + kClaims + u'.' + kSignature);
    EXPECT_EQ(doubled.signedData, (kHeader + u'.' + kClaims).toUtf8());
    EXPECT_EQ(doubled.payload.iss, std::nullopt);
    EXPECT_EQ(doubled.header.typ, std::nullopt);

    // An integer and the same value with ".0" are one instant.
    EXPECT_EQ(JWTComponents::parse(kHeader + u'.' + piece(R"({"sub":"u","exp":5.0})") + u'.' + kSignature).payload.exp,
              5.0);
}

TEST(JWTComponents, RefusesMalformedTokensWithTheRightError)
{
    using K = JWTParseError::Kind;
    const QString notJson = piece("not json");
    struct Case {
        const char* name;
        QString token;
        K kind;
    } cases[] = {
        {"two pieces", kHeader + u'.' + kClaims, K::invalidFormat},
        {"empty third piece", kHeader + u'.' + kClaims + u'.', K::invalidFormat},
        {"four pieces", kHeader + u'.' + kClaims + u'.' + kSignature + u'.' + kSignature, K::invalidFormat},
        {"length 1 mod 4", kHeader + u'.' + kClaims + u".abcde"_s, K::invalidBase64},
        // Every piece is decoded before any JSON is read.
        {"bad header and bad signature alphabet", notJson + u'.' + kClaims + u".ab*d"_s, K::invalidBase64},
        {"white space", kHeader + u'.' + kClaims + u".ab cd"_s, K::invalidBase64},
        {"header not JSON", notJson + u'.' + kClaims + u'.' + kSignature, K::decodeFailed},
        {"header without alg", piece(R"({"kid":"k"})") + u'.' + kClaims + u'.' + kSignature, K::decodeFailed},
        {"aud as array", kHeader + u'.' + piece(R"({"sub":"u","exp":1,"aud":["a"]})") + u'.' + kSignature,
         K::decodeFailed},
        {"no exp", kHeader + u'.' + piece(R"({"sub":"u"})") + u'.' + kSignature, K::decodeFailed},
        {"no sub", kHeader + u'.' + piece(R"({"exp":1})") + u'.' + kSignature, K::decodeFailed},
        {"exp as text", kHeader + u'.' + piece(R"({"sub":"u","exp":"1"})") + u'.' + kSignature, K::decodeFailed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFailure(c.token), c.kind) << c.name;
    EXPECT_EQ(parseFailure(kHeader + u'.' + kClaims + u'.' + kSignature), std::nullopt);
}

TEST(JWTComponents, Base64URLAcceptsPaddingAndUrlAlphabetOnly)
{
    EXPECT_EQ(decodeBase64URL(u"-_8"_s), QByteArray("\xfb\xff", 2));
    EXPECT_EQ(decodeBase64URL(u"YQ=="_s), "a");
    EXPECT_EQ(decodeBase64URL(u"YQ"_s), "a");
    EXPECT_EQ(decodeBase64URL(u"Y"_s), std::nullopt);
    EXPECT_EQ(decodeBase64URL(u"Y\u00e9Q"_s), std::nullopt);
}

} // namespace
} // namespace orvex
