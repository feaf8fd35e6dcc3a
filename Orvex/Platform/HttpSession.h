// The one HTTP layer of every web client of the app (account, sharing, marketplace, update check): requests over
// QNetworkAccessManager with an idle and a whole-transfer time-out, redirects followed only within the request's
// origin (so a bearer token never reaches another host), plain http only to a loopback host, a cap on the size
// of a reply, and failures split into transport errors (thrown) and HTTP statuses (returned to the caller).
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace orvex {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order. Never put the bearer token here: `bearerToken` keeps it to the request's origin.
    HttpHeaderList headers;
    std::optional<QByteArray> body;
    // Sent as "Authorization: Bearer <token>".
    std::optional<QString> bearerToken;
    // The longest wait for more data; none: the session's request time-out.
    std::optional<double> timeoutSeconds;
    // The longest the whole exchange may take; none: the session's resource time-out.
    std::optional<double> transferLimitSeconds;
    // The largest reply body accepted; none: the session's cap.
    std::optional<qint64> maxResponseBytes;

    void setHeader(const QByteArray& name, const QByteArray& value);
};

struct HttpResponse {
    QUrl url; // the address that answered (after same-origin redirects)
    int status = 0;
    HttpHeaderList headers;
    QByteArray body;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // The first header of that name (letter case ignored), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

// A request that got no HTTP answer. The codes follow the usual URL-loading numbering for callers and logs; what the
// user reads is the cause in words, then the host and the network layer's own words for what went wrong.
class HttpTransportError : public OrvexError {
public:
    enum class Code : int {
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        tooManyRedirects = -1007,
        notConnectedToInternet = -1009,
        redirectRefused = -1010,
        badServerResponse = -1011,
        insecureConnectionRefused = -1022,
        responseTooLarge = -1103,
        secureConnectionFailed = -1200,
        // The computer ran out of what a connection needs (open files, sockets, memory); the usual numbering has
        // no code of its own for it.
        resourcesExhausted = -1,
    };
    // `detail` names what failed (a host, a limit), never a header or a body; `underlying` is the network layer's
    // own text for the failure ("Connection refused"), kept for the technical part of the message.
    HttpTransportError(Code code, QString detail, QString underlying = {});
    // The failure of a network reply that got no HTTP answer, told the same way (map tiles, other raw replies).
    static HttpTransportError fromReply(const QNetworkReply& reply);
    // The failure a finished reply carries even when its status line arrived: an answer cut short (by the
    // connection closing before the announced length or the last chunk), or a request that could not be sent
    // again. `bodyBytes` is what was received of the body. None for a whole answer, whatever its status.
    static std::optional<HttpTransportError> ofFinishedReply(const QNetworkReply& reply, qint64 bodyBytes);

    Code code() const { return m_code; }
    int numericCode() const { return static_cast<int>(m_code); }
    const QString& detail() const { return m_detail; }
    const QString& underlying() const { return m_underlying; }
    // The cause in words ("無法連上伺服器").
    QString cause() const;
    // The detail and the underlying text ("https://api.example：Connection refused"), or nothing.
    QString technical() const;
    // One line: the cause, then the detail and the underlying text in brackets
    // ("無法連上伺服器（https://api.example：Connection refused）").
    QString summary() const;
    // What the user can do about it ("請確認網路連線後再試一次。").
    QString remedy() const;
    // "網路連線失敗", the summary as the cause, then "解決方式：".
    QString userMessage() const override;

private:
    Code m_code;
    QString m_detail;
    QString m_underlying;
};

// An HTTP answer outside 200-299, for callers that treat every such status alike (`requireSuccess`).
class HttpStatusError : public OrvexError {
public:
    HttpStatusError(int status, QString endpoint);
    int status() const { return m_status; }
    QString userMessage() const override;

private:
    int m_status;
    QString m_endpoint;
};

// Throws HttpStatusError unless the status is 200-299; returns the response otherwise.
HttpResponse requireSuccess(HttpResponse response, const QString& endpoint);

// Starts `method` on `network`. A request that is not idempotent (POST, PATCH) goes out on a connection of its own
// (a manager of its own, made under `network`), closed after its answer, and is never sent a second time: Qt sends a request again when its connection closes
// before an answer, which is harmless for a GET but makes a second share of a POST. Such a reply ends with
// ContentReSendError instead, told as the connection lost. Its redirects are not followed: they come back as the
// answer (`HttpSession::send` follows them itself).
QNetworkReply* sendOnce(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& method,
                        const std::optional<QByteArray>& body);
bool isIdempotentMethod(const QByteArray& method);

// A network session: one connection pool and the limits of its requests. Lives on the thread that made it (the
// GUI thread); `send` must be called there.
class HttpSession : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        double requestTimeoutSeconds = 60;
        double resourceTimeoutSeconds = 120;
        qint64 maxResponseBytes = 8 * 1024 * 1024;
        int maxRedirects = 5;
    };

    explicit HttpSession(QObject* parent = nullptr);
    explicit HttpSession(Configuration configuration, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~HttpSession() override;

    const Configuration& configuration() const { return m_configuration; }

    // Sends the request once. Any HTTP answer is returned, whatever its status; no answer throws
    // HttpTransportError (cancellation through `token` or `cancelAll` included).
    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {});

    // Ends every exchange in flight with `cancelled` (a signed-out session drops its requests).
    void cancelAll();
    int inFlightCount() const { return m_inFlight.size(); }

    static bool isLoopbackHost(const QString& host);
    // https, or http to a loopback host (a developer's own service).
    static bool isSecureOrLoopback(const QUrl& url);
    static bool isSameOrigin(const QUrl& a, const QUrl& b);

private:
    QCoro::Task<HttpResponse> sendOne(HttpRequest request, CancellationToken token);

    Configuration m_configuration;
    Clock& m_clock;
    QNetworkAccessManager* m_network;
    QSet<QNetworkReply*> m_inFlight;
};

} // namespace orvex
