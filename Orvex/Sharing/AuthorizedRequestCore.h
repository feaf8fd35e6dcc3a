// The authenticated road to the web service that the sharing client and the marketplace share: a bearer token read
// from the token store before every request and renewed through the process-wide refresher when it has less than a
// minute left, one refresh and one repeat on a 401, a session the service reports revoked or a refresh it refuses
// handed to the account session, the back-off ladder on 429, and every error reply turned into the caller's own error through its table.
// Requests are sent on this client's own session (or one given to it); a revoked sign-in aborts this client's
// requests only. Headers, bodies and tokens are never logged.
#pragma once

#include "Orvex/Account/AuthClient.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/HttpSession.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace orvex {

class HttpSession;
class NotificationCenter;
class TokenRefresher;

// How a client names its failures. Each function builds the exception the client throws.
struct AuthorizedRequestErrors {
    // An error reply the 401 rules did not settle: the status and the body as received.
    std::function<std::exception_ptr(qint64 status, const QByteArray& body)> mapErrorResponse;
    // No sign-in, a refresh that failed, a revoked session. `notice` is what the account session tells the user
    // when the sign-in ended under the request (expired, ended elsewhere); none when nobody was signed in.
    std::function<std::exception_ptr(const std::optional<QString>& notice)> unauthenticated;
    // The request got no HTTP answer (a cancellation by the caller included); `cause` is the layer's own account.
    std::function<std::exception_ptr(const HttpTransportError& cause)> offline;
    // A path segment (an id) that cannot name anything: empty, "." or "..".
    std::function<std::exception_ptr()> invalidIdentifier;
    // The failure the 429 ladder retries.
    std::function<bool(std::exception_ptr)> isRateLimited;
    // How the log names a request (none: its path); an empty name writes no line before a 401's refresh.
    std::function<QString(const QStringList& segments)> logLabel;
    std::function<QString(const QStringList& segments)> refreshLogLabel;
    // The error line for a revoked session (none: the sharing interface's).
    QString revokedLogLine;
};

// A request without an answer told as it happened: the cause in words, the technical detail (the address, the network
// layer's words) on a line of its own when there is any, then what to do.
QString transportFailureText(const HttpTransportError& cause);
// A request the end of the sign-in stopped, in the words of the session's own notice, or no sign-in at all.
QString signInRequiredText(const std::optional<QString>& notice, const QString& notSignedIn);

// "<action>：HTTP 500（CODE）。\n<detail>\n請稍後再試或檢查網路狀態。", the text of an answer no case names.
QString httpFailureText(const QString& action, qint64 status, const std::optional<QString>& code,
                        const std::optional<QString>& detail);

// What every client of this road carries for the failures the road itself names: an answer no case of the client's
// names (its status, code and detail), no answer at all (the layer's cause), the sign-in missing or ended (the
// session's notice). A client's error derives from it with its own cases, among them `http`, `offline` and
// `unauthenticated`, and its own words (`userMessage`).
template<class Error, class Kind>
class AuthorizedRequestError : public OrvexError {
public:
    explicit AuthorizedRequestError(Kind kind) : m_kind(kind) {}

    static Error http(qint64 status, std::optional<QString> code = {}, std::optional<QString> detail = {})
    {
        Error error(Kind::http);
        auto& fields = static_cast<AuthorizedRequestError&>(error);
        fields.m_status = status;
        fields.m_code = std::move(code);
        fields.m_detail = std::move(detail);
        return error;
    }
    // `offline` told with the layer's cause.
    static Error offline(HttpTransportError cause)
    {
        Error error(Kind::offline);
        static_cast<AuthorizedRequestError&>(error).m_transport = std::move(cause);
        return error;
    }
    // `unauthenticated` for a sign-in that ended, in the words of the session's notice (none: never signed in).
    static Error unauthenticated(std::optional<QString> notice)
    {
        Error error(Kind::unauthenticated);
        static_cast<AuthorizedRequestError&>(error).m_notice = std::move(notice);
        return error;
    }
    // A table whose sign-in and no-answer entries throw these cases; the client fills in the rest.
    static AuthorizedRequestErrors errorTable()
    {
        AuthorizedRequestErrors table;
        table.unauthenticated = [](const std::optional<QString>& notice) {
            return std::make_exception_ptr(unauthenticated(notice));
        };
        table.offline = [](const HttpTransportError& cause) { return std::make_exception_ptr(offline(cause)); };
        return table;
    }

    Kind kind() const { return m_kind; }
    qint64 status() const { return m_status; }
    const std::optional<QString>& code() const { return m_code; }
    const std::optional<QString>& detail() const { return m_detail; }
    const std::optional<HttpTransportError>& transportCause() const { return m_transport; }
    const std::optional<QString>& signInNotice() const { return m_notice; }
    // The case and, for `http`, its payload: a cause or a notice only words the text.
    bool operator==(const AuthorizedRequestError& other) const
    {
        return m_kind == other.m_kind &&
               (m_kind != Kind::http ||
                (m_status == other.m_status && m_code == other.m_code && m_detail == other.m_detail));
    }

protected:
    // Read by each client's words for its cases.
    Kind m_kind;
    qint64 m_status = 0;
    std::optional<QString> m_code;
    std::optional<QString> m_detail;
    std::optional<HttpTransportError> m_transport;
    std::optional<QString> m_notice;
};

struct AuthorizedRequestServices {
    // None: the client makes its own (60 s for more data, 120 s per transfer).
    QPointer<HttpSession> session;
    // None: the default client on the shared session, so a refresh never travels on this client's session.
    std::optional<AuthClient> authClient;
    Clock* clock = nullptr;                      // none: the system clock
    TokenRefresher* refresher = nullptr;         // none: the process-wide one
    NotificationCenter* notifications = nullptr; // none: the default centre
    // The back-off wait; none: the clock's sleep. Throws CancelledError when the token is cancelled.
    std::function<QCoro::Task<>(double seconds, CancellationToken token)> sleeper;
};

class AuthorizedRequestCore : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRateLimitRetries = 3;
    static constexpr double kRequestTimeoutSeconds = 60;

    using LogCategory = const QLoggingCategory& (*)();

    AuthorizedRequestCore(QUrl baseURL, AuthorizedRequestErrors errors, LogCategory category,
                          AuthorizedRequestServices services = {}, QObject* parent = nullptr);
    ~AuthorizedRequestCore() override;

    const QUrl& baseURL() const { return m_baseURL; }
    HttpSession& session() const { return *m_session; }
    const AuthClient& authClient() const { return m_authClient; }

    // `base` with each segment appended as one percent-encoded path segment ("/" inside a segment included).
    // Throws the table's invalidIdentifier for "", "." or "..".
    QUrl url(const QStringList& segments) const;

    // One operation: a valid token, the request with the 401 rules, and up to three retries after 429 with waits of
    // 1, 2 and 4 s, fetching the token anew before each. `method` is GET, POST, PUT or DELETE; the body is sent
    // with POST and PUT. Returns the body of a 2xx reply.
    // `query` is sent as given: already percent-encoded items joined with "&".
    QCoro::Task<QByteArray> perform(QByteArray method, QStringList segments, std::optional<QByteArray> body = {},
                                    CancellationToken cancel = {}, QByteArray query = {});

    // The request primitives: one request, and on a 401 that is not a revoked session one refresh and one repeat.
    QCoro::Task<QByteArray> sendGet(QStringList segments, QString token, bool retryOnUnauthorized,
                                    CancellationToken cancel = {});
    QCoro::Task<QByteArray> sendWithBody(QByteArray method, QStringList segments, QByteArray body, QString token,
                                         bool retryOnUnauthorized, CancellationToken cancel = {});
    QCoro::Task<> sendDelete(QStringList segments, QString token, bool retryOnUnauthorized,
                             CancellationToken cancel = {});

    // An access token with at least 60 s left, renewed first when needed. Throws unauthenticated without a sign-in.
    QCoro::Task<QString> validAccessToken();
    // The pair in the token store; throws `unauthenticated` when there is none, or the keyring kept it back.
    QCoro::Task<AuthTokens> storedPair();
    // A renewed access token after `rejected` met a 401 (another caller's renewal is taken when there was one).
    QCoro::Task<QString> refreshAfterUnauthorized(QString rejected = {});

    // True (after posting "com.kestrand.Orvex.sessionRevokedDetected") when the body reports a revoked session.
    bool checkSessionRevoked(const QByteArray& body);

    // Ends every request of this client in flight (a revoked sign-in); later requests go out normally.
    void abortRequests();

private:
    QCoro::Task<QByteArray> send(QByteArray method, QStringList segments, std::optional<QByteArray> body,
                                 QString token, bool retryOnUnauthorized, CancellationToken cancel,
                                 QByteArray query = {});
    QCoro::Task<QString> refreshTokens(QString rejected);
    std::exception_ptr unauthenticated(const std::optional<QString>& notice = std::nullopt) const
    {
        return m_errors.unauthenticated(notice);
    }
    void logError(const QString& text) const;
    void logInfo(const QString& text) const;

    QUrl m_baseURL;
    AuthorizedRequestErrors m_errors;
    LogCategory m_category;
    QPointer<HttpSession> m_session;
    AuthClient m_authClient;
    Clock& m_clock;
    TokenRefresher& m_refresher;
    NotificationCenter& m_notifications;
    std::function<QCoro::Task<>(double, CancellationToken)> m_sleeper;
    CancellationSource m_requests;
    // The account session's notice for the last end of the sign-in, which stopped the requests then in flight.
    QString m_signInEndNotice;
};

} // namespace orvex
