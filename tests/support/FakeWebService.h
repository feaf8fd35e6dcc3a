// The one fake of the app's web service (tests/support/webservice, a Python process with its own HTTP stack):
// starts it on a loopback port, sets each area's scripted state and reads back every request it received.
// The account, sharing, update and marketplace tests all use this one; areas add a routes_<area>.py file.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

namespace orvex::test {

class FakeWebService {
public:
    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> query;
        QMap<QString, QString> headers; // names in lower case
        QByteArray body;
        QJsonValue json; // the body parsed, or null
    };

    FakeWebService() = default;
    ~FakeWebService();
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    // Starts the server and waits (at most `timeoutSeconds`) for its port; false with a reason when it cannot run.
    bool start(QString* whyNot = nullptr, double timeoutSeconds = 20);
    void stop();
    bool isRunning() const { return m_port != 0; }

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>", with `path` appended.
    QUrl url(const QString& path = QString()) const;

    // The area's state (see routes_<area>.py for what each understands): replaced, merged, read.
    bool setState(const QString& area, const QJsonObject& state);
    bool mergeState(const QString& area, const QJsonObject& patch);
    QJsonObject state(const QString& area);

    // Every request received so far, oldest first; only those on `path` when given.
    QList<Request> requests(const QString& path = QString());
    bool clearRequests();
    // Every area's state and the request log back to empty.
    bool reset();

    // Whatever the server wrote on stderr so far (its request log), for a failing test's message.
    QByteArray serverLog() const;

private:
    // A plain blocking HTTP/1.1 exchange with Connection: close, so the control path needs no event loop.
    std::optional<QByteArray> control(const QByteArray& method, const QString& path, const QByteArray& body = {});

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace orvex::test
