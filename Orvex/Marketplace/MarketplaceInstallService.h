// Reads the details of places and routes other users published to the marketplace, and installs one into the
// user's library. Every request goes through the authenticated request core with the marketplace's own error
// table; each instance has its own network session, which a revoked sign-in aborts.
#pragma once

#include "Orvex/Marketplace/MarketplaceTypes.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Sharing/AuthorizedRequestCore.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

enum class MarketplaceItemKind { route, poi };

// Trimmed, with the kind's prefix ("rte_" or "poi_") put in front when it lacks it; empty stays empty.
QString normalizeMarketplaceId(const QString& id, MarketplaceItemKind kind);

class MarketplaceInstallService : public QObject {
    Q_OBJECT
public:
    class Error : public OrvexError {
    public:
        enum class Kind { http, unauthenticated, routeNotFound, invalidRouteId, poiNotFound, invalidPoiId, offline, decode };
        explicit Error(Kind kind) : m_kind(kind) {}
        static Error http(qint64 status, std::optional<QString> code = {}, std::optional<QString> detail = {});
        // `offline` told with the layer's cause.
        static Error offline(HttpTransportError cause);
        // `unauthenticated` for a sign-in that ended, in the words of the session's notice (none: never signed in).
        static Error unauthenticated(std::optional<QString> notice);

        Kind kind() const { return m_kind; }
        qint64 status() const { return m_status; }
        const std::optional<QString>& code() const { return m_code; }
        const std::optional<QString>& detail() const { return m_detail; }
        const std::optional<HttpTransportError>& transportCause() const { return m_transport; }
        const std::optional<QString>& signInNotice() const { return m_notice; }
        // The case and, for `http`, its payload: a cause or a notice only words the text.
        bool operator==(const Error& other) const
        {
            return m_kind == other.m_kind &&
                   (m_kind != Kind::http ||
                    (m_status == other.m_status && m_code == other.m_code && m_detail == other.m_detail));
        }
        QString userMessage() const override;

    private:
        Kind m_kind;
        qint64 m_status = 0;
        std::optional<QString> m_code;
        std::optional<QString> m_detail;
        std::optional<HttpTransportError> m_transport;
        std::optional<QString> m_notice;
    };

    MarketplaceInstallService(QUrl baseURL, AuthorizedRequestServices services = {}, QObject* parent = nullptr);
    // The app's service address and the default account client.
    explicit MarketplaceInstallService(QObject* parent = nullptr);
    ~MarketplaceInstallService() override;

    // Each throws Error; an id that is empty after trimming, or holds a control character, fails with the kind's
    // invalid-id case before any token is read or request sent.
    QCoro::Task<MarketplaceRouteDetailDto> fetchRouteDetail(QString id);
    QCoro::Task<MarketplacePoiDetailDto> fetchPoiDetail(QString id);
    QCoro::Task<MarketplaceInstallRouteResponse> installRoute(QString id);
    QCoro::Task<MarketplaceInstallPoiResponse> installPoi(QString id);

    AuthorizedRequestCore& core() const { return *m_core; }

private:
    template<class T, class Reader>
    QCoro::Task<T> request(MarketplaceItemKind kind, QString id, bool install, Reader reader, QString label);

    AuthorizedRequestCore* m_core;
};

} // namespace orvex
