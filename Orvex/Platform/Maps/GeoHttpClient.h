// The one HTTP road of the geo services: http(s) addresses only, the app's User-Agent on every request, answers
// capped in size, one overall time-out, and every failure turned into a GeoServiceError. A request finishes
// exactly once and resumes its caller on a later event-loop turn.
#pragma once

#include "Orvex/Platform/Maps/GeoTypes.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkRequest;

namespace orvex {

class GeoHttpClient : public QObject {
    Q_OBJECT
public:
    explicit GeoHttpClient(MapServiceSettings settings, QObject* parent = nullptr);

    const MapServiceSettings& settings() const { return m_settings; }
    void setSettings(const MapServiceSettings& settings) { m_settings = settings; }

    // The body of a 2xx answer. Throws GeoServiceError: offline, invalidURL, timedOut, network, httpStatus, tooLarge.
    QCoro::Task<QByteArray> get(QUrl url, double timeoutSeconds, qint64 maxBytes);
    // The same for a form post (application/x-www-form-urlencoded).
    QCoro::Task<QByteArray> postForm(QUrl url, QByteArray form, double timeoutSeconds, qint64 maxBytes);

private:
    QCoro::Task<QByteArray> send(QUrl url, std::optional<QByteArray> form, double timeoutSeconds, qint64 maxBytes);

    MapServiceSettings m_settings;
    QNetworkAccessManager* m_network;
};

// A base address with `path` appended (a trailing slash on the base is not doubled).
QUrl serviceURL(const QString& base, const QString& path);

} // namespace orvex
