// A small HTTPS server on loopback for the helper-app update checks: a certificate made by openssl for this run,
// canned answers per path (status, headers, body, or bytes that are not HTTP at all), and a record of every
// request with its headers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

class QSslSocket;

namespace orvex::androidtest {

class TestHttpsServer : public QTcpServer {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Sent as it is, without a status line or headers.
        bool notHttp = false;
        // Never answered: the connection stays open and silent.
        bool hang = false;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };

    explicit TestHttpsServer(QObject* parent = nullptr);
    ~TestHttpsServer() override;

    // Makes the certificate and listens on 127.0.0.1; false (with a reason) when openssl or TLS is missing.
    bool start(QString* whyNot = nullptr);
    // Lets every TLS client of this process trust the certificate (the default configuration's CA list).
    void trustCertificate() const;

    QUrl url(const QString& path) const;
    void setResponse(const QString& path, Response response);
    void setJson(const QString& path, const QByteArray& json) { setResponse(path, {200, json, {}, false}); }
    QList<Request> requests() const { return m_requests; }
    QStringList requestedPaths() const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void answer(QSslSocket* socket, const QByteArray& head);

    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QMap<QString, Response> m_responses;
    QList<Request> m_requests;
};

} // namespace orvex::androidtest
