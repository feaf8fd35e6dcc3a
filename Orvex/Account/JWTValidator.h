// Whether an access token is a genuine, current token for this app: RS256 only, signed by a key the service
// publishes, not expired, not issued in the future, and for our audience.
#pragma once

#include "Orvex/Account/JWKSCache.h"
#include "Orvex/Account/JWTComponents.h"
#include "Orvex/Platform/OrvexError.h"

#include <QDateTime>

#include <memory>

namespace orvex {

struct JWTValidator {
    class Error : public OrvexError {
    public:
        // `clockAhead`: a token the service had just issued, valid by its own word, is past its "exp" by this
        // computer's clock, which must then be ahead (the validator cannot tell; its caller knows the token is new).
        enum class Kind {
            algorithmRejected,
            missingKid,
            signatureInvalid,
            expired,
            audienceMismatch,
            clockSkewTooLarge,
            clockAhead
        };
        explicit Error(Kind kind, QString algorithm = {}) : m_kind(kind), m_algorithm(std::move(algorithm)) {}
        // By how much this computer's clock is ahead of the service's.
        static Error clockAhead(double secondsAhead);
        Kind kind() const { return m_kind; }
        const QString& algorithm() const { return m_algorithm; }
        // The two kinds that come from this computer's clock, not from the token.
        bool namesTheClock() const { return m_kind == Kind::clockSkewTooLarge || m_kind == Kind::clockAhead; }
        QString userMessage() const override;

    private:
        Kind m_kind;
        QString m_algorithm;
        double m_secondsAhead = 0;
    };

    // A token may claim an issue time this much after now (plus the skew) before it is refused.
    static constexpr double maxIssuedAheadSeconds = 600;

    std::shared_ptr<JWKSCache> jwks;
    QString expectedAudience;
    double allowedClockSkew = 60;

    // The claims of a valid token; throws JWTParseError, Error, or what the key lookup throws.
    QCoro::Task<JWTPayload> validate(QString token, QDateTime now) const;
};

} // namespace orvex
