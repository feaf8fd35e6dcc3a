// A loopback road router that holds every request until the test answers it: the app's own directions client
// asks it over HTTP, and the test releases the answers one at a time, in any order, each as a road, a failure of
// the server, "no road here" or a connection cut short. Header-only, no signals of its own.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <cmath>
#include <memory>

namespace orvex::test {

class HoldingRouter : public QObject {
public:
    enum class Outcome { road, serverError, noRoute, cut };

    struct Held {
        QPointer<QTcpSocket> socket;
        bool walking = false;
        CodableCoordinate from;
        CodableCoordinate to;
    };

    HoldingRouter()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QList<Held>& held() const { return m_held; }
    qsizetype requestCount() const { return m_requests; }

    // The road the router gives from `a` to `b`: it starts and ends at the asked points, and its bend tells the
    // mode it was asked in (north for a walk, south for a car), so a leg shows by its line what it was asked for.
    static QList<CodableCoordinate> roadBetween(CodableCoordinate a, CodableCoordinate b, bool walking)
    {
        const double bend = walking ? 0.0031 : -0.0029;
        return {a, {(a.latitude + b.latitude) / 2 + bend, (a.longitude + b.longitude) / 2}, b};
    }

    // Answers the held request at `index` and lets it go.
    void answer(qsizetype index, Outcome outcome)
    {
        const Held request = m_held.takeAt(index);
        if (!request.socket)
            return;
        QByteArray body;
        int status = 200;
        switch (outcome) {
        case Outcome::road: {
            QByteArray coordinates;
            for (const CodableCoordinate& c : roadBetween(request.from, request.to, request.walking))
                coordinates += (coordinates.isEmpty() ? "" : ",")
                               + QStringLiteral("[%1,%2]").arg(c.longitude, 0, 'f', 7).arg(c.latitude, 0, 'f', 7).toUtf8();
            body = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString","coordinates":[)" + coordinates + "]}}]}";
            break;
        }
        case Outcome::serverError:
            status = 503;
            body = "{}";
            break;
        case Outcome::noRoute:
            body = R"({"code":"NoRoute","routes":[]})";
            break;
        case Outcome::cut:
            request.socket->abort();
            return;
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Unavailable")
                           + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        request.socket->write(reply);
        request.socket->disconnectFromHost();
    }

private:
    void serve(QTcpSocket* socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // GET /route/v1/<profile>/<lon>,<lat>;<lon>,<lat>?...
            const QByteArray target = buffer->left(buffer->indexOf("\r\n")).split(' ').value(1);
            buffer->clear();
            const QList<QByteArray> parts = target.split('?').value(0).split('/');
            const QList<QByteArray> ends = parts.value(4).split(';');
            const auto coordinate = [](const QByteArray& text) {
                const QList<QByteArray> lonLat = text.split(',');
                return CodableCoordinate{lonLat.value(1).toDouble(), lonLat.value(0).toDouble()};
            };
            ++m_requests;
            m_held.append(Held{socket, parts.value(3) == "foot", coordinate(ends.value(0)), coordinate(ends.value(1))});
        });
    }

    QTcpServer m_server;
    QList<Held> m_held;
    qsizetype m_requests = 0;
};

} // namespace orvex::test
