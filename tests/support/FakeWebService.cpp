// Harness around tests/support/webservice/fake_web_service.py.
#include "tests/support/FakeWebService.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

namespace orvex::test {

namespace {

QMap<QString, QString> stringMap(const QJsonObject& object)
{
    QMap<QString, QString> result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

} // namespace

FakeWebService::~FakeWebService()
{
    stop();
}

bool FakeWebService::start(QString* whyNot, double timeoutSeconds)
{
    const auto fail = [&](const QString& why) {
        if (whyNot)
            *whyNot = why;
        stop();
        return false;
    };
    // Debian's interpreter: the fake imports only its standard library, but areas may use python3-jwt.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                               : QStringLiteral("python3");
    const QString script = QStringLiteral(ORVEX_TEST_SUPPORT_DIR "/webservice/fake_web_service.py");
    // stderr goes to a file: a pipe nobody reads would fill up with the request log and stall the server.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
    m_process.start(python, {script, QStringLiteral("--host"), QStringLiteral("127.0.0.1")});
    if (!m_process.waitForStarted(5000))
        return fail(QStringLiteral("python3 did not start: ") + m_process.errorString());

    const QDeadlineTimer deadline(qint64(timeoutSeconds * 1000));
    QByteArray out;
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            return fail(QStringLiteral("the fake web service gave no port: ") +
                        QString::fromUtf8(serverLog()));
        m_process.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(200, deadline.remainingTime()))));
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT "))
        return fail(QStringLiteral("unexpected first line: ") + QString::fromUtf8(line));
    m_port = line.mid(5).toInt();
    if (m_port <= 0)
        return fail(QStringLiteral("bad port line: ") + QString::fromUtf8(line));
    return true;
}

void FakeWebService::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_port = 0;
}

QUrl FakeWebService::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

std::optional<QByteArray> FakeWebService::control(const QByteArray& method, const QString& path,
                                                  const QByteArray& body)
{
    if (m_port == 0)
        return std::nullopt;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
    if (!socket.waitForConnected(5000))
        return std::nullopt;
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                         "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                         "\r\n\r\n" + body;
    socket.write(request);
    QByteArray response;
    const QDeadlineTimer deadline(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        response += socket.readAll();
    }
    response += socket.readAll();
    const qsizetype headEnd = response.indexOf("\r\n\r\n");
    if (headEnd < 0 || !response.startsWith("HTTP/1."))
        return std::nullopt;
    const int status = response.mid(9, 3).toInt();
    if (status < 200 || status >= 300)
        return std::nullopt;
    return response.mid(headEnd + 4);
}

bool FakeWebService::setState(const QString& area, const QJsonObject& state)
{
    return control("PUT", QStringLiteral("/_control/state/") + area, QJsonDocument(state).toJson()).has_value();
}

bool FakeWebService::mergeState(const QString& area, const QJsonObject& patch)
{
    return control("PATCH", QStringLiteral("/_control/state/") + area, QJsonDocument(patch).toJson()).has_value();
}

QJsonObject FakeWebService::state(const QString& area)
{
    const auto body = control("GET", QStringLiteral("/_control/state/") + area);
    return body ? QJsonDocument::fromJson(*body).object() : QJsonObject();
}

QList<FakeWebService::Request> FakeWebService::requests(const QString& path)
{
    QList<Request> result;
    const auto body = control("GET", QStringLiteral("/_control/requests"));
    if (!body)
        return result;
    for (const QJsonValue& value : QJsonDocument::fromJson(*body).array()) {
        const QJsonObject object = value.toObject();
        Request request;
        request.method = object.value(QStringLiteral("method")).toString();
        request.path = object.value(QStringLiteral("path")).toString();
        request.query = stringMap(object.value(QStringLiteral("query")).toObject());
        request.headers = stringMap(object.value(QStringLiteral("headers")).toObject());
        request.body = object.value(QStringLiteral("body")).toString().toUtf8();
        request.json = object.value(QStringLiteral("json"));
        if (path.isEmpty() || request.path == path)
            result.append(request);
    }
    return result;
}

bool FakeWebService::clearRequests()
{
    return control("DELETE", QStringLiteral("/_control/requests")).has_value();
}

bool FakeWebService::reset()
{
    return control("POST", QStringLiteral("/_control/reset")).has_value();
}

QByteArray FakeWebService::serverLog() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace orvex::test
