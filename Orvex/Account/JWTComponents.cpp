#include "Orvex/Account/JWTComponents.h"

#include "Orvex/Account/AccountJson.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace orvex {

QString JWTParseError::userMessage() const
{
    switch (m_kind) {
    case Kind::invalidFormat:
        return u"存取權杖格式錯誤（應為三段）"_s;
    case Kind::invalidBase64:
        return u"存取權杖含有無效的 base64url"_s;
    case Kind::decodeFailed:
        break;
    }
    return u"存取權杖內容無法解析：%1"_s.arg(m_detail);
}

std::optional<QByteArray> decodeBase64URL(const QString& text)
{
    QString standard = text;
    standard.replace(u'-', u'+').replace(u'_', u'/');
    const qsizetype remainder = standard.size() % 4;
    if (remainder == 1)
        return std::nullopt;
    if (remainder != 0)
        standard += QString(4 - remainder, u'=');
    const auto result =
        QByteArray::fromBase64Encoding(standard.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Only the 64 alphabet characters and the trailing padding count; toLatin1 maps anything else to '?'.
    for (QChar c : standard) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'+' && c != u'/' && c != u'=')
            return std::nullopt;
    }
    if (!result)
        return std::nullopt;
    return *result;
}

QJsonObject toJson(const JWTHeader& header)
{
    QJsonObject object{{u"alg"_s, header.alg}};
    if (header.kid)
        object.insert(u"kid"_s, *header.kid);
    if (header.typ)
        object.insert(u"typ"_s, *header.typ);
    return object;
}

QJsonObject toJson(const JWTPayload& payload)
{
    QJsonObject object{{u"sub"_s, payload.sub}, {u"exp"_s, payload.exp}};
    auto put = [&](const char* key, const auto& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    put("iss", payload.iss);
    put("aud", payload.aud);
    put("iat", payload.iat);
    put("jti", payload.jti);
    put("email", payload.email);
    put("email_verified", payload.emailVerified);
    put("name", payload.name);
    put("picture", payload.picture);
    return object;
}

JWTComponents JWTComponents::parse(const QString& token)
{
    const QStringList pieces = token.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        throw JWTParseError(JWTParseError::Kind::invalidFormat);
    QByteArray decoded[3];
    for (int i = 0; i < 3; ++i) {
        const auto bytes = decodeBase64URL(pieces[i]);
        if (!bytes)
            throw JWTParseError(JWTParseError::Kind::invalidBase64);
        decoded[i] = *bytes;
    }

    JWTComponents components;
    components.headerBase64URL = pieces[0];
    components.payloadBase64URL = pieces[1];
    components.signatureBase64URL = pieces[2];
    try {
        const QJsonObject header = AccountJson::object(decoded[0], "JWTHeader");
        components.header.alg = AccountJson::requiredString(header, "alg");
        components.header.kid = AccountJson::optionalString(header, "kid");
        components.header.typ = AccountJson::optionalString(header, "typ");

        const QJsonObject claims = AccountJson::object(decoded[1], "JWTPayload");
        JWTPayload& payload = components.payload;
        payload.iss = AccountJson::optionalString(claims, "iss");
        payload.sub = AccountJson::requiredString(claims, "sub");
        payload.aud = AccountJson::optionalString(claims, "aud");
        payload.exp = AccountJson::requiredNumber(claims, "exp");
        payload.iat = AccountJson::optionalNumber(claims, "iat");
        payload.jti = AccountJson::optionalString(claims, "jti");
        payload.email = AccountJson::optionalString(claims, "email");
        payload.emailVerified = AccountJson::optionalBool(claims, "email_verified");
        payload.name = AccountJson::optionalString(claims, "name");
        payload.picture = AccountJson::optionalString(claims, "picture");
    } catch (const JsonDecodeError& error) {
        throw JWTParseError(JWTParseError::Kind::decodeFailed, error.description());
    }
    components.signedData = (pieces[0] + u'.' + pieces[1]).toUtf8();
    components.signature = decoded[2];
    return components;
}

} // namespace orvex
