#include "Orvex/Account/JWTValidator.h"

using namespace Qt::StringLiterals;

namespace orvex {

JWTValidator::Error JWTValidator::Error::clockAhead(double secondsAhead)
{
    Error error(Kind::clockAhead);
    error.m_secondsAhead = secondsAhead;
    return error;
}

namespace {

// "約 2 小時", "約 5 分鐘": how far off a clock is, in the unit a person would set it by.
QString roughDuration(double seconds)
{
    const qint64 minutes = qMax<qint64>(1, qRound64(seconds / 60));
    if (minutes < 90)
        return u"約 %1 分鐘"_s.arg(minutes);
    return u"約 %1 小時"_s.arg(qRound64(double(minutes) / 60));
}

} // namespace

QString JWTValidator::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::algorithmRejected:
        return u"存取權杖的簽章演算法不被接受：%1"_s.arg(m_algorithm);
    case Kind::missingKid:
        return u"存取權杖缺少金鑰代號（kid）"_s;
    case Kind::signatureInvalid:
        return u"存取權杖簽章無效"_s;
    case Kind::expired:
        return u"存取權杖已過期"_s;
    case Kind::audienceMismatch:
        return u"存取權杖的對象（aud）不符"_s;
    case Kind::clockSkewTooLarge:
        return u"存取權杖的簽發時間在未來，系統時鐘可能不準"_s;
    case Kind::clockAhead:
        return u"服務剛簽發的存取權杖依此電腦的時鐘已過期，系統時鐘可能快了%1；請校正電腦的日期與時間（開啟自動校時）後再登入"_s
            .arg(roughDuration(m_secondsAhead));
    }
    return {};
}

QCoro::Task<JWTPayload> JWTValidator::validate(QString token, QDateTime now) const
{
    // Copies first: the validator may be gone by the time the key lookup returns.
    const std::shared_ptr<JWKSCache> keys = jwks;
    const QString audience = expectedAudience;
    const double skew = allowedClockSkew;

    const JWTComponents components = JWTComponents::parse(token);
    if (components.header.alg != u"RS256"_s)
        throw Error(Error::Kind::algorithmRejected, components.header.alg);
    if (!components.header.kid)
        throw Error(Error::Kind::missingKid);
    const JWKSCache::PublicKey key = co_await keys->publicKey(*components.header.kid);
    if (!key->verifyPKCS1v15SHA256(components.signedData, components.signature))
        throw Error(Error::Kind::signatureInvalid);

    const double nowSeconds = static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0;
    const JWTPayload& claims = components.payload;
    if (claims.exp + skew < nowSeconds)
        throw Error(Error::Kind::expired);
    if (claims.iat && nowSeconds + maxIssuedAheadSeconds < *claims.iat - skew)
        throw Error(Error::Kind::clockSkewTooLarge);
    if (claims.aud && *claims.aud != audience)
        throw Error(Error::Kind::audienceMismatch);
    co_return claims;
}

} // namespace orvex
