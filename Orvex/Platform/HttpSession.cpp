#include "Orvex/Platform/HttpSession.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

const char* const kAbortProperty = "orvex.abortCode";

// Why we aborted a reply ourselves; Qt reports every abort alike (OperationCanceledError).
void abortWith(QNetworkReply* reply, HttpTransportError::Code code)
{
    if (!reply || reply->isFinished())
        return;
    if (!reply->property(kAbortProperty).isValid())
        reply->setProperty(kAbortProperty, static_cast<int>(code));
    reply->abort();
}

// The socket layer's words for a failed connect, as Qt writes them (translated when a Qt translation is loaded).
// Qt files every errno it does not name among its own errors as UnknownNetworkError; these words are all that is
// left of the errno, so the cause is read from them.
bool socketErrorIs(const QString& text, const char* source)
{
    return text == QLatin1String(source) || text == QCoreApplication::translate("QNativeSocketEngine", source);
}

HttpTransportError::Code codeForUnknownNetworkError(const QString& text)
{
    using C = HttpTransportError::Code;
    // ENETUNREACH: no interface up or no route anywhere; the one case that is no network at all.
    if (socketErrorIs(text, "Network unreachable"))
        return C::notConnectedToInternet;
    // EMFILE, ENFILE, ENOBUFS, ENOMEM.
    if (socketErrorIs(text, "Out of resources"))
        return C::resourcesExhausted;
    if (socketErrorIs(text, "Connection timed out"))
        return C::timedOut;
    if (socketErrorIs(text, "Connection reset by peer") || socketErrorIs(text, "Network error")
        || socketErrorIs(text, "Unable to write") || socketErrorIs(text, "Network dropped connection on reset"))
        return C::networkConnectionLost;
    // EHOSTUNREACH (the server or its router down while the network is up), EACCES and EPERM (a firewall), and
    // whatever else stopped the connect: the network works, that server cannot be reached.
    return C::cannotConnectToHost;
}

HttpTransportError::Code codeFor(QNetworkReply::NetworkError error, const QString& errorText = {})
{
    using C = HttpTransportError::Code;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return C::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
    // Qt needed to send the request again after its connection closed, and was not allowed to (`sendOnce`).
    case QNetworkReply::ContentReSendError:
        return C::networkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return C::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return C::timedOut;
    case QNetworkReply::OperationCanceledError:
        return C::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return C::secureConnectionFailed;
    case QNetworkReply::TooManyRedirectsError:
        return C::tooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return C::redirectRefused;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return C::notConnectedToInternet;
    case QNetworkReply::UnknownNetworkError:
        return codeForUnknownNetworkError(errorText);
    case QNetworkReply::ProtocolUnknownError:
        return C::unsupportedURL;
    default:
        return C::badServerResponse;
    }
}

// Qt also sets an error for every HTTP status from 400 on (400 becomes ProtocolInvalidOperationError, 404
// ContentNotFoundError, ...); those are answers, not transport failures.
bool isStatusError(QNetworkReply::NetworkError error, int status)
{
    if (status < 400)
        return false;
    switch (error) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
    case QNetworkReply::UnknownContentError:
        return true;
    default:
        return false;
    }
}

// The body of a request that must not be sent twice. Qt sends a request again by rewinding its body; refusing the
// rewind turns the second send into an error. Two rewinds send nothing twice and are allowed: one before any byte
// was read (the request was queued on a connection that was just closing, and never went out), and Qt's rewind on
// a 307 or 308 answer, whose status has reached this thread by then. Qt never reads an empty body and gives no other
// sign that the request went out; as each such request has a connection of its own that nothing else was queued on,
// a rewind of an empty body without an answer always follows a send the server dropped.
class SingleSendBody : public QIODevice {
public:
    explicit SingleSendBody(QByteArray data) : m_data(std::move(data)), m_read(m_data.isEmpty())
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void setReply(QNetworkReply* reply) { m_reply = reply; }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool reset() override
    {
        const bool answered = m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (m_read && !answered)
            return false;
        return QIODevice::reset();
    }

protected:
    qint64 readData(char* out, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_data.size() - pos());
        if (count <= 0)
            return 0;
        std::memcpy(out, m_data.constData() + pos(), size_t(count));
        m_read = true;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    QPointer<QNetworkReply> m_reply;
    bool m_read = false;
};

QString originText(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

HttpTransportError::HttpTransportError(Code code, QString detail, QString underlying)
    : m_code(code), m_detail(std::move(detail)), m_underlying(std::move(underlying))
{
}

HttpTransportError HttpTransportError::fromReply(const QNetworkReply& reply)
{
    // Qt has no words of its own for a send it was not allowed to repeat.
    const QString underlying = reply.error() == QNetworkReply::ContentReSendError
                                   ? u"伺服器沒有回應就關閉了連線，要求未再送出"_s
                                   : reply.errorString();
    return HttpTransportError(codeFor(reply.error(), reply.errorString()), originText(reply.url()), underlying);
}

std::optional<HttpTransportError> HttpTransportError::ofFinishedReply(const QNetworkReply& reply, qint64 bodyBytes)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status line, or the status line and then the connection gone in the middle of the answer.
    if (reply.error() != QNetworkReply::NoError && (!status.isValid() || !isStatusError(reply.error(), status.toInt())))
        return fromReply(reply);
    if (!status.isValid())
        return std::nullopt;
    // Qt takes a connection closed in the middle of a body for its end when it reads the close in the same pass as
    // the last data, and then reports no error: a body shorter than announced is cut short, never handed on as the
    // answer. (Qt drops the header when it unpacks a compressed body itself, so the length here is always that of
    // what was read.)
    const int code = status.toInt();
    const bool head = reply.operation() == QNetworkAccessManager::HeadOperation
                      || reply.request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray().toUpper() == "HEAD";
    const bool hasBody = code >= 200 && code != 204 && code != 304 && !head;
    bool known = false;
    const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (hasBody && known && bodyBytes < announced)
        return HttpTransportError(Code::networkConnectionLost, originText(reply.url()),
                                  u"只收到 %1／%2 位元組"_s.arg(bodyBytes).arg(announced));
    return std::nullopt;
}

QString HttpTransportError::cause() const
{
    switch (m_code) {
    case Code::cancelled: return u"要求已被取消"_s;
    case Code::timedOut: return u"連線逾時，伺服器在時限內沒有回應"_s;
    case Code::cannotFindHost: return u"找不到伺服器"_s;
    case Code::cannotConnectToHost: return u"無法連上伺服器"_s;
    case Code::networkConnectionLost: return u"連線中途中斷"_s;
    case Code::notConnectedToInternet: return u"目前沒有網路連線"_s;
    case Code::secureConnectionFailed: return u"無法建立安全連線，伺服器憑證遭拒或加密交握失敗"_s;
    case Code::insecureConnectionRefused: return u"伺服器位址不是 https，已拒絕以明文連線"_s;
    case Code::redirectRefused: return u"伺服器把要求轉向其他網站，已拒絕"_s;
    case Code::tooManyRedirects: return u"伺服器轉向次數過多"_s;
    case Code::responseTooLarge: return u"伺服器回應超過允許的大小"_s;
    case Code::badURL:
    case Code::unsupportedURL: return u"服務位址無效"_s;
    case Code::badServerResponse: return u"伺服器回應無法辨識"_s;
    case Code::resourcesExhausted: return u"系統資源不足，無法建立網路連線"_s;
    }
    return u"網路連線失敗"_s;
}

QString HttpTransportError::technical() const
{
    QStringList parts;
    if (!m_detail.isEmpty())
        parts.append(m_detail);
    if (!m_underlying.isEmpty())
        parts.append(m_underlying);
    return parts.join(u"："_s);
}

QString HttpTransportError::summary() const
{
    const QString details = technical();
    return details.isEmpty() ? cause() : cause() + u"（"_s + details + u"）"_s;
}

QString HttpTransportError::remedy() const
{
    switch (m_code) {
    case Code::cancelled:
        return u"如需要，請重新操作。"_s;
    // The network works (the server was reached, or refused the connection itself): it is the server's side.
    case Code::cannotConnectToHost:
        return u"伺服器可能暫時無法使用，請稍後再試。"_s;
    case Code::timedOut:
    case Code::networkConnectionLost:
        return u"請再試一次；若持續發生，請確認網路連線。"_s;
    case Code::secureConnectionFailed:
        return u"請確認電腦的日期時間與服務位址正確，稍後再試。"_s;
    case Code::insecureConnectionRefused:
    case Code::badURL:
    case Code::unsupportedURL:
        return u"請確認服務位址設定。"_s;
    case Code::redirectRefused:
    case Code::tooManyRedirects:
    case Code::responseTooLarge:
        return u"請稍後再試；若持續發生請回報。"_s;
    case Code::badServerResponse:
        return u"請稍後再試。"_s;
    case Code::resourcesExhausted:
        return u"請關閉部分應用程式後再試一次；若持續發生，請重新啟動 Orvex。"_s;
    case Code::cannotFindHost:
    case Code::notConnectedToInternet:
        break;
    }
    return u"請確認網路連線後再試一次。"_s;
}

QString HttpTransportError::userMessage() const
{
    return u"網路連線失敗\n可能原因："_s + summary() + u"\n解決方式："_s + remedy();
}

HttpStatusError::HttpStatusError(int status, QString endpoint) : m_status(status), m_endpoint(std::move(endpoint)) {}

QString HttpStatusError::userMessage() const
{
    return u"伺服器回應錯誤（HTTP %1，%2）\n可能原因：服務暫時無法處理要求\n解決方式：請稍後再試。"_s.arg(m_status).arg(
        m_endpoint);
}

HttpResponse requireSuccess(HttpResponse response, const QString& endpoint)
{
    if (!response.isSuccess())
        throw HttpStatusError(response.status, endpoint);
    return response;
}

bool isIdempotentMethod(const QByteArray& method)
{
    static const QList<QByteArray> idempotent = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
    return idempotent.contains(method.toUpper());
}

QNetworkReply* sendOnce(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& method,
                        const std::optional<QByteArray>& body)
{
    if (isIdempotentMethod(method)) {
        return body ? network.sendCustomRequest(request, method, *body) : network.sendCustomRequest(request, method);
    }
    // A pooled connection may have been closed by the server while idle; Qt finds out only by sending on it, and
    // then sends again. Qt pools connections per manager (each has its own network thread), so a manager of the
    // request's own gives it a connection nobody used before, and a request that meets a closed connection was
    // dropped by the server that received it: it is told so rather than repeated. Only the rare requests that
    // change something on the server pay for the fresh connection.
    auto* own = new QNetworkAccessManager(&network);
    own->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    own->setProxy(network.proxy());
    request.setRawHeader("Connection", "close");
    // A redirect comes back as the answer: Qt following it would rewind the body, which is refused here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto* device = new SingleSendBody(body.value_or(QByteArray()));
    QNetworkReply* reply = own->sendCustomRequest(request, method, device);
    device->setParent(reply);
    device->setReply(reply);
    // The manager goes with its one reply (or with the manager it was made under, which takes the reply along).
    QObject::connect(reply, &QObject::destroyed, own, &QObject::deleteLater);
    return reply;
}

HttpSession::HttpSession(QObject* parent) : HttpSession(Configuration{}, Clock::system(), parent) {}

HttpSession::HttpSession(Configuration configuration, Clock& clock, QObject* parent)
    : QObject(parent), m_configuration(configuration), m_clock(clock), m_network(new QNetworkAccessManager(this))
{
    // No cookie jar and no cache: every request carries what it needs, and nothing from a reply is kept.
    m_network->setCookieJar(nullptr);
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpSession::~HttpSession()
{
    cancelAll();
}

bool HttpSession::isLoopbackHost(const QString& host)
{
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    if (bare.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(bare);
    return !address.isNull() && address.isLoopback();
}

bool HttpSession::isSecureOrLoopback(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s)
        return !url.host().isEmpty();
    return scheme == u"http"_s && isLoopbackHost(url.host());
}

bool HttpSession::isSameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == u"https"_s ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

void HttpSession::cancelAll()
{
    const auto replies = m_inFlight;
    for (QNetworkReply* reply : replies)
        abortWith(reply, HttpTransportError::Code::cancelled);
}

QCoro::Task<HttpResponse> HttpSession::send(HttpRequest request, CancellationToken token)
{
    using C = HttpTransportError::Code;
    if (isIdempotentMethod(request.method))
        co_return co_await sendOne(std::move(request), token);
    // Qt's own following of a redirect rewinds the body before the answer reaches this thread, which cannot be
    // told from the rewind of a send it would repeat (`sendOnce` refuses those); such requests get their
    // redirects back, and they are followed here under the same rules.
    for (int redirects = 0;; ++redirects) {
        HttpResponse response = co_await sendOne(request, token);
        const int status = response.status;
        const QByteArray location = response.header("Location");
        if (location.isEmpty() || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
            co_return response;
        if (redirects >= m_configuration.maxRedirects)
            throw HttpTransportError(C::tooManyRedirects, originText(request.url));
        const QUrl target = response.url.resolved(QUrl::fromEncoded(location));
        if (!isSameOrigin(request.url, target))
            throw HttpTransportError(C::redirectRefused, originText(request.url));
        request.url = target;
        // Only 307 and 308 keep the method and the body; the others become a GET, as browsers do.
        if (status != 307 && status != 308) {
            request.method = "GET";
            request.body.reset();
        }
    }
}

QCoro::Task<HttpResponse> HttpSession::sendOne(HttpRequest request, CancellationToken token)
{
    using C = HttpTransportError::Code;
    const QUrl url = request.url;
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw HttpTransportError(C::badURL, {});
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https"_s && scheme != u"http"_s)
        throw HttpTransportError(C::unsupportedURL, url.scheme());
    if (!isSecureOrLoopback(url))
        throw HttpTransportError(C::insecureConnectionRefused, originText(url));
    if (token.isCancelled())
        throw HttpTransportError(C::cancelled, {});

    const double idleSeconds = request.timeoutSeconds.value_or(m_configuration.requestTimeoutSeconds);
    const double limitSeconds = request.transferLimitSeconds.value_or(m_configuration.resourceTimeoutSeconds);
    const qint64 maxBytes = request.maxResponseBytes.value_or(m_configuration.maxResponseBytes);

    QNetworkRequest networkRequest(url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    if (request.bearerToken)
        networkRequest.setRawHeader("Authorization", "Bearer " + request.bearerToken->toUtf8());
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::UserVerifiedRedirectPolicy);
    networkRequest.setMaximumRedirectsAllowed(m_configuration.maxRedirects);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);

    QNetworkReply* reply = sendOnce(*m_network, networkRequest, request.method, request.body);
    m_inFlight.insert(reply);
    QPointer<QNetworkReply> guard(reply);

    struct Exchange {
        QByteArray body;
        ScheduledCallHandle idleTimer;
        ScheduledCallHandle limitTimer;
    };
    auto exchange = std::make_shared<Exchange>();
    Clock& clock = m_clock;
    auto restartIdleTimer = [exchange, guard, idleSeconds, &clock] {
        if (exchange->idleTimer)
            exchange->idleTimer->cancel();
        exchange->idleTimer = clock.schedule(idleSeconds, [guard] { abortWith(guard, C::timedOut); });
    };
    restartIdleTimer();
    exchange->limitTimer = clock.schedule(limitSeconds, [guard] { abortWith(guard, C::timedOut); });

    AsyncPromise<void> finished;
    const QUrl origin = url;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, origin](const QUrl& target) {
        if (isSameOrigin(origin, reply->url().resolved(target)))
            Q_EMIT reply->redirectAllowed();
        else
            abortWith(reply, C::redirectRefused);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, restartIdleTimer] {
        restartIdleTimer();
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (known && announced > maxBytes && (status < 300 || status > 399))
            abortWith(reply, C::responseTooLarge);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, maxBytes, restartIdleTimer] {
        restartIdleTimer();
        exchange->body += reply->readAll();
        if (exchange->body.size() > maxBytes)
            abortWith(reply, C::responseTooLarge);
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [restartIdleTimer] { restartIdleTimer(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.resolve(); });
    QObject::connect(reply, &QObject::destroyed, reply, [finished]() mutable { finished.resolve(); });

    const int cancelId = token.onCancel([guard] {
        QMetaObject::invokeMethod(
            guard.data(), [guard] { abortWith(guard, C::cancelled); }, Qt::AutoConnection);
    });
    struct Cleanup {
        HttpSession* session;
        QPointer<HttpSession> sessionGuard;
        QNetworkReply* raw;
        QPointer<QNetworkReply> reply;
        std::shared_ptr<Exchange> exchange;
        CancellationToken token;
        int cancelId;
        ~Cleanup()
        {
            token.removeCallback(cancelId);
            if (exchange->idleTimer)
                exchange->idleTimer->cancel();
            exchange->limitTimer->cancel();
            if (sessionGuard)
                session->m_inFlight.remove(raw);
            if (reply) {
                reply->disconnect();
                if (!reply->isFinished())
                    reply->abort();
                reply->deleteLater();
            }
        }
    } cleanup{this, QPointer<HttpSession>(this), reply, guard, exchange, token, cancelId};

    co_await finished.future();

    if (!guard)
        throw HttpTransportError(C::cancelled, {});
    if (const QVariant abortCode = reply->property(kAbortProperty); abortCode.isValid()) {
        const auto code = static_cast<C>(abortCode.toInt());
        QString detail = originText(url);
        if (code == C::responseTooLarge)
            detail = u"上限 %1 位元組"_s.arg(maxBytes);
        throw HttpTransportError(code, detail);
    }
    exchange->body += reply->readAll();
    if (exchange->body.size() > maxBytes)
        throw HttpTransportError(C::responseTooLarge, u"上限 %1 位元組"_s.arg(maxBytes));
    if (auto failure = HttpTransportError::ofFinishedReply(*reply, exchange->body.size()))
        throw *failure;

    HttpResponse response;
    response.url = reply->url();
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = std::move(exchange->body);
    co_return response;
}

} // namespace orvex
