#include "Orvex/Account/JWKSCache.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Account/AccountLog.h"
#include "Orvex/Account/JWTComponents.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/HttpSession.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace orvex {

JWKSError JWKSError::kidNotFound(QString kid)
{
    return JWKSError(Kind::kidNotFound, std::move(kid), 0);
}

JWKSError JWKSError::httpStatus(int status)
{
    return JWKSError(Kind::httpStatus, {}, status);
}

JWKSError JWKSError::noUsableKey()
{
    return JWKSError(Kind::noUsableKey, {}, 0);
}

QString JWKSError::userMessage() const
{
    switch (m_kind) {
    case Kind::kidNotFound:
        return u"簽章金鑰集中找不到金鑰 %1"_s.arg(m_kid);
    case Kind::httpStatus:
        return u"下載簽章金鑰集失敗（HTTP %1）"_s.arg(m_status);
    case Kind::noUsableKey:
        return u"簽章金鑰集中沒有可用的 RS256 金鑰"_s;
    case Kind::secKeyCreate:
    case Kind::invalidKeyMaterial:
        break;
    }
    return u"簽章金鑰資料無效"_s;
}

JWKSCache::JWKSCache(HttpSession& session, std::function<QUrl()> endpoint, Clock& clock)
    : m_session(&session), m_endpoint(std::move(endpoint)), m_clock(clock)
{
}

QCoro::Task<JWKSCache::PublicKey> JWKSCache::publicKey(QString kid)
{
    auto self = shared_from_this();
    if (m_cache && m_clock.now() - m_cache->fetchedAt < maxAgeSeconds && !m_cache->keysByKid.isEmpty()) {
        if (const auto it = m_cache->keysByKid.constFind(kid); it != m_cache->keysByKid.constEnd())
            co_return *it;
    }
    QHash<QString, PublicKey> keys = co_await fetchKeys();
    m_cache = CacheEntry{keys, m_clock.now()};
    const auto it = keys.constFind(kid);
    if (it == keys.constEnd())
        throw JWKSError::kidNotFound(kid);
    co_return *it;
}

QCoro::Task<QHash<QString, JWKSCache::PublicKey>> JWKSCache::fetchKeys()
{
    auto self = shared_from_this();
    if (!m_session)
        throw HttpTransportError(HttpTransportError::Code::cancelled, {});
    HttpRequest request;
    request.method = "GET";
    request.url = m_endpoint();
    request.timeoutSeconds = 60;
    request.setHeader("Accept", "application/json");
    const HttpResponse response = co_await m_session->send(std::move(request));
    if (!response.isSuccess())
        throw JWKSError::httpStatus(response.status);
    QHash<QString, PublicKey> keys = usableKeys(response.body);
    qCInfo(lcAccount, "%s", qUtf8Printable(u"JWKS 抓取完成，%1 把 RS256 公鑰"_s.arg(keys.size())));
    co_return keys;
}

bool JWKSCache::exponentIsSound(const QByteArray& exponent)
{
    // With exponent 1 a signature is its own plain text, so the padded hash alone "verifies"; an even exponent has
    // no inverse and signs nothing real. Either way, a key with one proves nothing about who made a token.
    qsizetype first = 0;
    while (first < exponent.size() && exponent.at(first) == '\0')
        ++first;
    if (first == exponent.size())
        return false;
    const bool odd = (quint8(exponent.back()) & 1) != 0;
    const bool belowThree = first == exponent.size() - 1 && quint8(exponent.back()) < 3;
    return odd && !belowThree;
}

QHash<QString, JWKSCache::PublicKey> JWKSCache::usableKeys(const QByteArray& document)
{
    const QJsonObject set = AccountJson::object(document, "JWKSDocument");
    const QJsonValue keysValue = set.value(u"keys"_s);
    if (!keysValue.isArray())
        throw JsonDecodeError(keysValue.isUndefined() ? u"缺少欄位「keys」（應為 array）"_s
                                                      : u"欄位「keys」型別不符（應為 array）"_s);
    struct Jwk {
        QString kty;
        std::optional<QString> alg;
        QString kid;
        QString n;
        QString e;
    };
    // Every key must be readable, or the whole set is refused, before any is used.
    QList<Jwk> jwks;
    for (const QJsonValue& value : keysValue.toArray()) {
        if (!value.isObject())
            throw JsonDecodeError(u"欄位「keys」的元素型別不符（應為 object）"_s);
        const QJsonObject key = value.toObject();
        jwks.append(Jwk{AccountJson::requiredString(key, "kty"), AccountJson::optionalString(key, "alg"),
                        AccountJson::requiredString(key, "kid"), AccountJson::requiredString(key, "n"),
                        AccountJson::requiredString(key, "e")});
    }
    QHash<QString, PublicKey> keys;
    for (const Jwk& jwk : jwks) {
        if (jwk.kty != u"RSA"_s || jwk.alg != u"RS256"_s)
            continue;
        const auto modulus = decodeBase64URL(jwk.n);
        const auto exponent = decodeBase64URL(jwk.e);
        if (!modulus || !exponent || modulus->isEmpty() || exponent->isEmpty())
            continue;
        if (!exponentIsSound(*exponent))
            continue;
        try {
            auto key = RsaPublicKey::fromPKCS1DER(RsaPublicKey::pkcs1DER(*modulus, *exponent));
            // A short modulus (or a zero one, which OpenSSL still builds) can be factored, so anyone could sign
            // tokens that verify against it.
            if (key->bits() < minimumRSABits)
                continue;
            keys.insert(jwk.kid, std::move(key));
        } catch (const CryptoError&) {
            // A key that does not build is passed over; only an empty result is an error.
        }
    }
    if (keys.isEmpty())
        throw JWKSError::noUsableKey();
    return keys;
}

} // namespace orvex
