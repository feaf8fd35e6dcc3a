// The service's token-signing keys: the JSON Web Key Set under the web base address, fetched on demand and kept
// by key id for a day. A key id the set lacks, or a day-old set, costs a fresh fetch.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/RsaPublicKey.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class HttpSession;

class JWKSError : public OrvexError {
public:
    enum class Kind { kidNotFound, httpStatus, secKeyCreate, noUsableKey, invalidKeyMaterial };
    static JWKSError kidNotFound(QString kid);
    static JWKSError httpStatus(int status);
    static JWKSError noUsableKey();

    Kind kind() const { return m_kind; }
    const QString& kid() const { return m_kid; }
    int status() const { return m_status; }
    QString userMessage() const override;

private:
    JWKSError(Kind kind, QString kid, int status) : m_kind(kind), m_kid(std::move(kid)), m_status(status) {}
    Kind m_kind;
    QString m_kid;
    int m_status = 0;
};

class JWKSCache : public std::enable_shared_from_this<JWKSCache> {
public:
    using PublicKey = std::shared_ptr<const RsaPublicKey>;
    static constexpr double maxAgeSeconds = 86400;
    static constexpr int minimumRSABits = 2048;

    JWKSCache(HttpSession& session, std::function<QUrl()> endpoint, Clock& clock = Clock::system());

    // The key for `kid`, from the cache while the set is younger than a day and holds it, else from a new fetch.
    QCoro::Task<PublicKey> publicKey(QString kid);
    // Downloads and reads the set; does not touch the cache.
    QCoro::Task<QHash<QString, PublicKey>> fetchKeys();

    // The usable keys of a set: RSA keys marked RS256 of at least 2048 bits whose material builds. Throws JsonDecodeError when the set
    // is not one, and JWKSError(noUsableKey) when nothing is left.
    static QHash<QString, PublicKey> usableKeys(const QByteArray& document);
    // False for an exponent below 3 or an even one (big-endian bytes, leading zeros allowed).
    static bool exponentIsSound(const QByteArray& exponent);

private:
    struct CacheEntry {
        QHash<QString, PublicKey> keysByKid;
        double fetchedAt = 0; // the clock's monotonic seconds
    };

    QPointer<HttpSession> m_session;
    std::function<QUrl()> m_endpoint;
    Clock& m_clock;
    std::optional<CacheEntry> m_cache;
};

} // namespace orvex
