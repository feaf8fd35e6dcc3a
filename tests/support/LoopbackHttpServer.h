// A scriptable HTTP/1.1 server on a loopback port for tests of the HTTP layer and its clients: a handler decides
// each answer (status, headers, body, or none at all), and every request is recorded as it arrived.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace orvex::testsupport {

// No signals of its own (no Q_OBJECT), so a benchmark can build it without the moc.
class LoopbackHttpServer : public QObject {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        Headers headers;   // in the order sent
        QByteArray body;
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    struct Reply {
        int status = 200;
        Headers headers;
        QByteArray body;
        bool announceLength = true; // false: chunked transfer coding
        bool hang = false;          // never answer (the connection stays open)
        bool closeWithoutAnswer = false;
        // The status line, the headers and half the body, then the connection closes: short of the announced
        // length, or before the last chunk when chunked.
        bool cutShort = false;
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackHttpServer(Handler handler, const QHostAddress& address = QHostAddress::LocalHost,
                                QObject* parent = nullptr);

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    quint16 port() const { return m_server.serverPort(); }
    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/")) const;
    const QList<Request>& requests() const { return m_requests; }
    int requestCount(const QByteArray& target) const;

    static Reply json(int status, const QByteArray& body);

private:
    void serve(class QTcpSocket* socket);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
};

} // namespace orvex::testsupport
