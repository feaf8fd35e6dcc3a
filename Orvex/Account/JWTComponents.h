// A compact JSON Web Token taken apart without trusting it: the three base64url pieces, the decoded header and
// claims, and the bytes the signature covers. The validator decides whether to believe it.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvex {

struct JWTHeader {
    QString alg;
    std::optional<QString> kid;
    std::optional<QString> typ;

    bool operator==(const JWTHeader&) const = default;
};

struct JWTPayload {
    std::optional<QString> iss;
    QString sub;
    std::optional<QString> aud;
    double exp = 0; // seconds since 1970
    std::optional<double> iat;
    std::optional<QString> jti;
    std::optional<QString> email;
    std::optional<bool> emailVerified; // "email_verified"
    std::optional<QString> name;
    std::optional<QString> picture;

    bool operator==(const JWTPayload&) const = default;
};

QJsonObject toJson(const JWTHeader& header);
QJsonObject toJson(const JWTPayload& payload);

class JWTParseError : public OrvexError {
public:
    enum class Kind { invalidFormat, invalidBase64, decodeFailed };
    explicit JWTParseError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind kind() const { return m_kind; }
    QString userMessage() const override;

private:
    Kind m_kind;
    QString m_detail;
};

struct JWTComponents {
    QString headerBase64URL;
    QString payloadBase64URL;
    QString signatureBase64URL;
    JWTHeader header;
    JWTPayload payload;
    QByteArray signedData; // header piece "." claims piece, as they stood
    QByteArray signature;

    // Throws JWTParseError.
    static JWTComponents parse(const QString& token);
};

// base64url with the padding restored; none when the text is not valid base64url.
std::optional<QByteArray> decodeBase64URL(const QString& text);

} // namespace orvex
