// The web service's category tree, fetched without a sign-in and kept in memory for half an hour. One instance
// serves the whole app (`shared`, stored by the composition root); its readers are the map, the map settings and
// the share sheets.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Sharing/SharedCategory.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class HttpSession;

class CategoryService : public QObject {
    Q_OBJECT
public:
    // No user text of its own: callers word their messages and tell `offline` apart.
    class Error : public OrvexError {
    public:
        enum class Kind { http, decode, offline };
        explicit Error(Kind kind, qint64 status = 0, std::optional<QString> detail = {})
            : m_kind(kind), m_status(status), m_detail(std::move(detail))
        {
        }
        // `offline` with the layer's cause.
        explicit Error(HttpTransportError cause) : m_kind(Kind::offline), m_status(0), m_transport(std::move(cause)) {}
        Kind kind() const { return m_kind; }
        qint64 status() const { return m_status; }
        const std::optional<QString>& detail() const { return m_detail; }
        const std::optional<HttpTransportError>& transportCause() const { return m_transport; }
        QString userMessage() const override;

    private:
        Kind m_kind;
        qint64 m_status;
        std::optional<QString> m_detail;
        std::optional<HttpTransportError> m_transport;
    };

    static constexpr double kCacheTTL = 1800;
    static constexpr double kRequestTimeoutSeconds = 60;

    // `session` none: the shared session. The cache ages on `clock`'s steady time, so a wall clock set back or
    // forward neither keeps a stale tree nor drops a fresh one.
    CategoryService(QPointer<HttpSession> session, QUrl baseURL, Clock& clock = Clock::system(),
                    QObject* parent = nullptr);
    // On the shared session and the API base address.
    explicit CategoryService(QObject* parent = nullptr);
    ~CategoryService() override;

    // The app's one instance; none until the composition root stores it.
    static CategoryService* shared();
    static void setShared(CategoryService* service);

    double cacheTTL() const { return kCacheTTL; }
    const std::optional<QList<SharedCategory>>& cachedCategories() const { return m_cached; }

    // The active top-level categories by sort order, from the cache while it is younger than 1800 s. Throws Error
    // (or CancelledError); a failed fetch never answers with a stale cache and leaves it as it was.
    QCoro::Task<QList<SharedCategory>> categories(bool forceRefresh = false);
    QCoro::Task<QList<SharedCategory>> fetchCategories();

private:
    QPointer<HttpSession> m_session;
    QUrl m_baseURL;
    Clock& m_clock;
    std::optional<QList<SharedCategory>> m_cached;
    std::optional<double> m_cachedAt;
};

} // namespace orvex
