#include "Orvex/Platform/Maps/GeoHttpClient.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/HttpSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace orvex {

GeoHttpClient::GeoHttpClient(MapServiceSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_network(new QNetworkAccessManager(this))
{
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QCoro::Task<QByteArray> GeoHttpClient::get(QUrl url, double timeoutSeconds, qint64 maxBytes)
{
    return send(std::move(url), std::nullopt, timeoutSeconds, maxBytes);
}

QCoro::Task<QByteArray> GeoHttpClient::postForm(QUrl url, QByteArray form, double timeoutSeconds, qint64 maxBytes)
{
    return send(std::move(url), std::move(form), timeoutSeconds, maxBytes);
}

QCoro::Task<QByteArray> GeoHttpClient::send(QUrl url, std::optional<QByteArray> form, double timeoutSeconds, qint64 maxBytes)
{
    if (m_settings.offline)
        throw GeoServiceError(GeoServiceError::Kind::offline);
    if (!isUsableServiceURL(url))
        throw GeoServiceError(GeoServiceError::Kind::invalidURL, url.scheme());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_settings.userAgent);
    request.setRawHeader("Accept", "application/json");
    request.setMaximumRedirectsAllowed(3);
    QNetworkReply* reply = nullptr;
    if (form) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = sendOnce(*m_network, request, "POST", *form);
    } else {
        reply = m_network->get(request);
    }

    // Whichever comes first (the answer, the time-out, the size cap) settles the request; the promise keeps
    // later ones from finishing it a second time.
    AsyncPromise<QByteArray> promise;
    QPointer<QNetworkReply> guard(reply);
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, reply, [promise, guard]() mutable {
        if (promise.rejectWith(GeoServiceError(GeoServiceError::Kind::timedOut)) && guard)
            guard->abort();
    });
    timer->start(int(std::max(0.0, timeoutSeconds) * 1000));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [promise, guard, maxBytes](qint64 received, qint64 total) mutable {
        if ((received > maxBytes || total > maxBytes) && promise.rejectWith(GeoServiceError(GeoServiceError::Kind::tooLarge)) && guard)
            guard->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [promise, reply, maxBytes, timer]() mutable {
        timer->stop();
        reply->deleteLater();
        // Settled already (the time-out or the size cap aborted the reply, which closed it): nothing to read.
        if (promise.isDone())
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->read(maxBytes + 1);
        // No answer, or an answer cut short: never parsed as if it were whole. (Past the cap, the body read is
        // short of the announced length by design.)
        const auto failure = body.size() <= maxBytes ? HttpTransportError::ofFinishedReply(*reply, body.size())
                                                     : std::nullopt;
        if (failure) {
            promise.rejectWith(GeoServiceError(failure->code() == HttpTransportError::Code::timedOut
                                                   ? GeoServiceError::Kind::timedOut
                                                   : GeoServiceError::Kind::network,
                                               failure->summary()));
            return;
        }
        if (status < 200 || status >= 300) {
            promise.rejectWith(GeoServiceError(GeoServiceError::Kind::httpStatus, QString::number(status)));
            return;
        }
        if (body.size() > maxBytes) {
            promise.rejectWith(GeoServiceError(GeoServiceError::Kind::tooLarge));
            return;
        }
        promise.resolve(body);
    });
    // The client going away takes its replies with it: their callers end as cancelled, never left waiting.
    QObject::connect(reply, &QObject::destroyed, [promise]() mutable {
        promise.rejectWith(GeoServiceError(GeoServiceError::Kind::cancelled));
    });
    auto future = promise.future();
    co_return co_await future;
}

QUrl serviceURL(const QString& base, const QString& path)
{
    QString b = base.trimmed();
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return QUrl(b + path);
}

} // namespace orvex

// Named here so the meta-object code is generated with this file whenever it changes.
#include "moc_GeoHttpClient.cpp"
