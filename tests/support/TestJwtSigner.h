// RS256 tokens for tests: an RSA key made at test time, its JSON Web Key, and compact tokens signed with it
// (header and claims given as JSON objects, so a test can make any malformed or hostile token).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace orvex::testsupport {

class TestJwtSigner {
public:
    // A fresh 2048-bit key (a few milliseconds; keys are made once per kid and process); `bits` makes a weak one.
    explicit TestJwtSigner(QString kid, int bits = 2048);
    ~TestJwtSigner();

    const QString& kid() const { return m_kid; }
    // {"kty":"RSA","alg":"RS256","use":"sig","kid":...,"n":...,"e":...}
    QJsonObject jwk() const;
    // {"keys":[jwk]}
    QByteArray jwks() const;

    // base64url(header).base64url(claims).base64url(RS256 signature).
    QString sign(const QJsonObject& header, const QJsonObject& claims) const;
    // A token with {"alg":"RS256","kid":kid()} and the claims.
    QString token(const QJsonObject& claims) const;

    static QString base64URL(const QByteArray& bytes);

private:
    QString m_kid;
    struct Key;
    std::shared_ptr<Key> m_key;
};

} // namespace orvex::testsupport
