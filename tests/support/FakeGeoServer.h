// The loopback stand-in of the routing, search, geocoding and Overpass servers (fake_geo_server.py), given its
// answers by path prefix, with the requests it was sent.
#pragma once

#include "tests/support/LoopbackPythonPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace orvex::test {

class FakeGeoServer {
public:
    // The first answer whose path starts a request's path (query included) answers it; others get 404.
    struct Answer {
        QString path;
        int status = 200;
        QByteArray body;
        double delay = 0;       // seconds before the answer
        qint64 bodyBytes = -1;  // instead of `body`: that many bytes of "x"
        int times = -1;         // answers this many requests, the later ones going to the next answer (-1: all)
    };

    explicit FakeGeoServer(const QList<Answer>& answers)
    {
        QJsonArray array;
        for (const Answer& a : answers) {
            QJsonObject o{{"path", a.path}, {"status", a.status}, {"delay", a.delay}};
            if (a.times >= 0)
                o.insert("times", a.times);
            if (a.bodyBytes >= 0)
                o.insert("bodyBytes", a.bodyBytes);
            else
                o.insert("body", QString::fromUtf8(a.body));
            array.append(o);
        }
        QFile file(m_dir.filePath("routes.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(array).toJson());
        file.close();
        m_peer = std::make_unique<LoopbackPythonPeer>(QStringLiteral("fake_geo_server.py"),
                                                      QStringList{QStringLiteral("--routes"), file.fileName()});
    }
    QString url() const { return m_peer->baseURL(); }
    bool running() const { return m_peer->isRunning(); }
    // The request lines seen so far, "REQ <method> <path> ...".
    QStringList requests()
    {
        QStringList out;
        for (const QString& line : m_peer->logLines())
            if (line.startsWith(QLatin1String("REQ ")))
                out.append(line);
        return out;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<LoopbackPythonPeer> m_peer;
};

} // namespace orvex::test
