#include "Orvex/Sharing/AuthorizedRequestCore.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"未知錯誤"_s;
}

// One request's cancellation: the caller's and this client's, whichever comes first.
class LinkedCancellation {
public:
    LinkedCancellation(CancellationToken a, CancellationToken b) : m_a(std::move(a)), m_b(std::move(b))
    {
        CancellationSource source = m_source;
        m_idA = m_a.onCancel([source]() mutable { source.cancel(); });
        m_idB = m_b.onCancel([source]() mutable { source.cancel(); });
    }
    ~LinkedCancellation()
    {
        m_a.removeCallback(m_idA);
        m_b.removeCallback(m_idB);
    }
    LinkedCancellation(const LinkedCancellation&) = delete;
    LinkedCancellation& operator=(const LinkedCancellation&) = delete;
    CancellationToken token() const { return m_source.token(); }

private:
    CancellationSource m_source;
    CancellationToken m_a;
    CancellationToken m_b;
    int m_idA = 0;
    int m_idB = 0;
};

} // namespace

AuthorizedRequestCore::AuthorizedRequestCore(QUrl baseURL, AuthorizedRequestErrors errors, LogCategory category,
                                             AuthorizedRequestServices services, QObject* parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_errors(std::move(errors)), m_category(category),
      m_session(services.session), m_authClient(services.authClient ? *services.authClient : AuthClient::makeDefault()),
      m_clock(services.clock ? *services.clock : Clock::system()),
      m_refresher(services.refresher ? *services.refresher : TokenRefresher::shared()),
      m_notifications(services.notifications ? *services.notifications : NotificationCenter::defaultCenter()),
      m_sleeper(std::move(services.sleeper))
{
    if (!m_session)
        m_session = new HttpSession(HttpSession::Configuration{}, m_clock, this);
    if (!m_sleeper) {
        Clock* clock = &m_clock;
        m_sleeper = [clock](double seconds, CancellationToken token) { return clock->sleep(seconds, token); };
    }
    // The observer holds this client only: the revocation ends its own requests, never another's on a shared
    // session.
    m_notifications.observe(AppNotification::sessionRevoked, this, [this](const QVariantMap& info) {
        m_signInEndNotice = info.value(AppNotification::sessionRevokedMessageKey).toString();
        if (m_signInEndNotice.isEmpty())
            m_signInEndNotice = AuthSession::expiredMessage;
        abortRequests();
    });
}

AuthorizedRequestCore::~AuthorizedRequestCore() = default;

QString transportFailureText(const HttpTransportError& cause)
{
    QString text = cause.cause() + u"。\n"_s;
    if (const QString technical = cause.technical(); !technical.isEmpty())
        text += technical + u"\n"_s;
    return text + cause.remedy();
}

QString signInRequiredText(const std::optional<QString>& notice, const QString& notSignedIn)
{
    // Still signed in: only the keyring kept the sign-in from the request, and the account menu is no help.
    if (notice == AuthSession::keyringNotUnlockedMessage)
        return *notice;
    // While a sign-out is still under way the account menu offers only 登出: sending the user there to sign in
    // would send them nowhere.
    if ((!notice || notice->isEmpty()) && KeychainTokenStore::isSigningOut())
        return u"登出尚未完成，Orvex 已不再使用原本的登入資料。\n登出完成後，請從帳號選單登入再試。"_s;
    if (!notice || notice->isEmpty())
        return notSignedIn;
    return *notice + u"\n請至帳號選單重新登入後再試。"_s;
}

QString httpFailureText(const QString& action, qint64 status, const std::optional<QString>& code,
                        const std::optional<QString>& detail)
{
    QString text = action + u"：HTTP "_s + QString::number(status);
    if (code)
        text += u"（"_s + *code + u"）"_s;
    return text + u"。\n"_s + detail.value_or(u"未知錯誤"_s) + u"\n請稍後再試或檢查網路狀態。"_s;
}

void AuthorizedRequestCore::abortRequests()
{
    CancellationSource ending = std::exchange(m_requests, CancellationSource());
    ending.cancel();
}

void AuthorizedRequestCore::logError(const QString& text) const
{
    qCCritical(m_category, "%s", qUtf8Printable(text));
}

void AuthorizedRequestCore::logInfo(const QString& text) const
{
    qCInfo(m_category, "%s", qUtf8Printable(text));
}

QUrl AuthorizedRequestCore::url(const QStringList& segments) const
{
    QByteArray path = m_baseURL.path(QUrl::FullyEncoded).toUtf8();
    if (!path.endsWith('/'))
        path += '/';
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        // A dot segment would be resolved away by the HTTP stack and name another resource.
        if (segment.isEmpty() || segment == "."_L1 || segment == ".."_L1)
            std::rethrow_exception(m_errors.invalidIdentifier());
        if (i > 0)
            path += '/';
        path += QUrl::toPercentEncoding(segment);
    }
    QUrl url = m_baseURL;
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<QByteArray> AuthorizedRequestCore::perform(QByteArray method, QStringList segments,
                                                       std::optional<QByteArray> body, CancellationToken cancel,
                                                       QByteArray query)
{
    url(segments); // an unusable id fails before a token is fetched or anything is sent
    QPointer<AuthorizedRequestCore> self(this);
    for (int attempt = 0;; ++attempt) {
        const QString token = co_await validAccessToken();
        if (!self)
            throw CancelledError();
        std::exception_ptr failure;
        try {
            co_return co_await send(method, segments, body, token, true, cancel, query);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            throw CancelledError();
        if (attempt >= kMaxRateLimitRetries || !m_errors.isRateLimited(failure))
            std::rethrow_exception(failure);
        const double wait = std::pow(2.0, attempt);
        logInfo(QString::asprintf("收到 429，第 %ld 次 retry 前等 %fs", long(attempt + 1), wait));
        auto sleeping = m_sleeper(wait, cancel);
        co_await std::move(sleeping);
        if (!self)
            throw CancelledError();
    }
}

QCoro::Task<QByteArray> AuthorizedRequestCore::sendGet(QStringList segments, QString token, bool retryOnUnauthorized,
                                                       CancellationToken cancel)
{
    co_return co_await send("GET", std::move(segments), std::nullopt, std::move(token), retryOnUnauthorized, cancel);
}

QCoro::Task<QByteArray> AuthorizedRequestCore::sendWithBody(QByteArray method, QStringList segments, QByteArray body,
                                                            QString token, bool retryOnUnauthorized,
                                                            CancellationToken cancel)
{
    co_return co_await send(std::move(method), std::move(segments), std::move(body), std::move(token),
                            retryOnUnauthorized, cancel);
}

QCoro::Task<> AuthorizedRequestCore::sendDelete(QStringList segments, QString token, bool retryOnUnauthorized,
                                                CancellationToken cancel)
{
    co_await send("DELETE", std::move(segments), std::nullopt, std::move(token), retryOnUnauthorized, cancel);
}

QCoro::Task<QByteArray> AuthorizedRequestCore::send(QByteArray method, QStringList segments,
                                                    std::optional<QByteArray> body, QString token,
                                                    bool retryOnUnauthorized, CancellationToken cancel,
                                                    QByteArray query)
{
    QPointer<AuthorizedRequestCore> self(this);
    const QString path = m_errors.logLabel ? m_errors.logLabel(segments) : segments.join(u'/');
    HttpRequest request;
    request.method = method;
    request.url = url(segments);
    if (!query.isEmpty())
        request.url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    const bool hasBody = method == "POST" || method == "PUT";
    // An empty POST (an install) announces no body type.
    if (hasBody && body && !body->isEmpty())
        request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.setHeader("X-Client", AuthEndpoints::clientIdentifier().toUtf8());
    request.bearerToken = token;
    if (hasBody)
        request.body = body.value_or(QByteArray());
    request.timeoutSeconds = kRequestTimeoutSeconds;

    HttpResponse response;
    {
        const CancellationToken clientRequests = m_requests.token();
        LinkedCancellation link(cancel, clientRequests);
        try {
            response = co_await m_session->send(request, link.token());
        } catch (const HttpTransportError& error) {
            // A client deleted mid-request (its session goes with it) ends the request: nothing of it is left to use.
            if (!self)
                throw CancelledError();
            // Stopped by the end of the sign-in, not by the caller nor the network: told as the session tells it.
            if (error.code() == HttpTransportError::Code::cancelled && clientRequests.isCancelled()
                && !cancel.isCancelled()) {
                logError(path + u" 已中止：登入已結束（"_s + m_signInEndNotice + u"）"_s);
                std::rethrow_exception(unauthenticated(m_signInEndNotice));
            }
            logError(path + u" 連線失敗："_s + error.summary());
            std::rethrow_exception(m_errors.offline(error));
        }
    }
    if (!self)
        throw CancelledError();
    if (response.isSuccess())
        co_return response.body;
    if (response.status == 401) {
        if (checkSessionRevoked(response.body))
            std::rethrow_exception(unauthenticated(AuthSession::revokedElsewhereMessage));
        if (retryOnUnauthorized) {
            const QString label = m_errors.refreshLogLabel ? m_errors.refreshLogLabel(segments) : path;
            if (!label.isEmpty())
                logInfo(label + u" 收到 401，嘗試 refresh access token"_s);
            const QString renewed = co_await refreshAfterUnauthorized(token);
            if (!self)
                throw CancelledError();
            co_return co_await send(method, segments, body, renewed, false, cancel, query);
        }
    }
    std::rethrow_exception(m_errors.mapErrorResponse(response.status, response.body));
}

bool AuthorizedRequestCore::checkSessionRevoked(const QByteArray& body)
{
    const auto problem = decodeProblemDetails(body);
    if (!problem || problem->problemCode() != u"SESSION_REVOKED"_s)
        return false;
    logError(m_errors.revokedLogLine.isEmpty() ? u"業務 API 收到 SESSION_REVOKED；通知 AuthSession 處理"_s
                                               : m_errors.revokedLogLine);
    m_notifications.post(AppNotification::sessionRevokedDetected);
    return true;
}

QCoro::Task<AuthTokens> AuthorizedRequestCore::storedPair()
{
    // The store is read on a worker: the client may be deleted (its window closed) before the read comes back.
    QPointer<AuthorizedRequestCore> self(this);
    std::optional<AuthTokens> stored;
    bool keyringLocked = false;
    try {
        stored = co_await KeychainTokenStore::loadAsync();
    } catch (const KeychainTokenStore::Error& error) {
        keyringLocked = error.keyringLocked();
    } catch (...) {
        // An unreadable store counts as nobody signed in.
    }
    if (!self)
        throw CancelledError();
    if (stored)
        co_return *stored;
    // A dismissed unlock prompt reads as an empty keyring: the user, signed in, is told what kept the request back.
    // Only our own item says so; a locked keyring that holds no sign-in of ours leaves the user signed out, and no
    // prompt would come to unlock it.
    if (!keyringLocked && !KeychainTokenStore::isSigningOut())
        keyringLocked = co_await KeychainTokenStore::itemStateAsync() == KeychainTokenStore::ItemState::locked;
    if (!self)
        throw CancelledError();
    std::rethrow_exception(keyringLocked ? unauthenticated(AuthSession::keyringNotUnlockedMessage) : unauthenticated());
}

QCoro::Task<QString> AuthorizedRequestCore::validAccessToken()
{
    const AuthTokens stored = co_await storedPair();
    if (!m_refresher.needsRefresh(stored))
        co_return stored.accessToken;
    co_return co_await refreshTokens(stored.accessToken);
}

QCoro::Task<QString> AuthorizedRequestCore::refreshAfterUnauthorized(QString rejected)
{
    const AuthTokens stored = co_await storedPair();
    const QString stale = rejected.isEmpty() ? stored.accessToken : rejected;
    co_return co_await refreshTokens(stale);
}

QCoro::Task<QString> AuthorizedRequestCore::refreshTokens(QString rejected)
{
    QPointer<AuthorizedRequestCore> self(this);
    // The refresher compares the stored pair with the one found too old: when another caller renewed it meanwhile,
    // the renewed pair comes back without a second refresh (the service rotates refresh tokens).
    AuthTokens stale;
    stale.accessToken = rejected;
    std::exception_ptr failure;
    try {
        const AuthTokens renewed = co_await m_refresher.refresh(m_authClient, stale);
        co_return renewed.accessToken;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw CancelledError();
    bool removeStored = false;
    std::optional<QString> notice;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportError& error) {
        // The sign-in still holds; only the renewal went unanswered, and the user is told why, not "not signed in".
        if (self)
            logError(u"refresh 失敗："_s + error.summary());
        std::rethrow_exception(m_errors.offline(error));
    } catch (const AuthClient::Error& error) {
        if (error.kind() == AuthClient::Error::Kind::sessionRevoked) {
            m_notifications.post(AppNotification::sessionRevokedDetected);
            notice = AuthSession::revokedElsewhereMessage;
        } else if (error.kind() == AuthClient::Error::Kind::http && error.status() == 401) {
            removeStored = true;
        } else if (self) {
            logError(u"refresh 失敗："_s + describe(failure));
        }
    } catch (const TokenRefresher::SignedOut&) {
        // Signed out while the request was under way: nothing left to renew.
    } catch (...) {
        if (self)
            logError(u"refresh 失敗："_s + describe(failure));
    }
    if (removeStored) {
        NotificationCenter& notifications = m_notifications; // outlives this client
        try {
            co_await KeychainTokenStore::removeAsync();
        } catch (...) {
        }
        // The account session still shows the user and keeps renewing: it ends the sign-in everywhere.
        notifications.post(AppNotification::sessionExpiredDetected);
        if (!self)
            throw CancelledError();
        notice = AuthSession::expiredMessage;
    }
    std::rethrow_exception(unauthenticated(notice));
}

} // namespace orvex
