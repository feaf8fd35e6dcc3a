#include "tests/support/AndroidTestHttpsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>

namespace orvex::androidtest {

TestHttpsServer::TestHttpsServer(QObject* parent) : QTcpServer(parent) {}

TestHttpsServer::~TestHttpsServer() = default;

bool TestHttpsServer::start(QString* whyNot)
{
    auto fail = [whyNot](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return false;
    };
    if (!QSslSocket::supportsSsl())
        return fail(QStringLiteral("Qt has no TLS backend"));
    const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = m_dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        return fail(QStringLiteral("openssl could not make a test certificate: ")
                    + QString::fromUtf8(openssl.readAllStandardError()));
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("test certificate unreadable"));
    m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull())
        return fail(QStringLiteral("test certificate not understood by Qt"));
    if (!listen(QHostAddress::LocalHost, 0))
        return fail(errorString());
    return true;
}

void TestHttpsServer::trustCertificate() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(m_certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QUrl TestHttpsServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void TestHttpsServer::setResponse(const QString& path, Response response)
{
    m_responses[path] = std::move(response);
}

QStringList TestHttpsServer::requestedPaths() const
{
    QStringList paths;
    for (const Request& request : m_requests)
        paths << QString::fromUtf8(request.path);
    return paths;
}

void TestHttpsServer::incomingConnection(qintptr socketDescriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        buffer->clear();
        answer(socket, head);
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) { socket->deleteLater(); });
    socket->startServerEncryption();
}

void TestHttpsServer::answer(QSslSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    m_requests << request;

    const auto found = m_responses.constFind(QString::fromUtf8(request.path));
    const Response response = found != m_responses.constEnd() ? *found : Response{404, "not found", {}, false};
    if (response.hang)
        return;
    QByteArray out;
    if (response.notHttp) {
        out = response.body;
    } else {
        out = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\nContent-Length: "
            + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n" + response.body;
    }
    socket->write(out);
    socket->flush();
    socket->disconnectFromHost();
}

} // namespace orvex::androidtest
