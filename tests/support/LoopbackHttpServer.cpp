#include "LoopbackHttpServer.h"

#include <QTcpSocket>

#include <memory>

namespace orvex::testsupport {

QByteArray LoopbackHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool LoopbackHttpServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const QHostAddress& address, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
    m_server.listen(address, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    QString host = m_server.serverAddress().toString();
    if (m_server.serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QUrl(QStringLiteral("http://%1:%2%3").arg(host).arg(port()).arg(path));
}

int LoopbackHttpServer::requestCount(const QByteArray& target) const
{
    int count = 0;
    for (const Request& request : m_requests)
        count += request.target == target ? 1 : 0;
    return count;
}

LoopbackHttpServer::Reply LoopbackHttpServer::json(int status, const QByteArray& body)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    return reply;
}

void LoopbackHttpServer::serve(QTcpSocket* socket)
{
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            Request request;
            const QList<QByteArray> startLine = lines.value(0).trimmed().split(' ');
            request.method = startLine.value(0);
            request.target = startLine.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->remove(0, headerEnd + 4 + length);
            m_requests.append(request);

            const Reply reply = m_handler(request);
            if (reply.hang)
                return;
            if (reply.closeWithoutAnswer) {
                socket->disconnectFromHost();
                return;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
            for (const auto& [name, value] : reply.headers)
                out += name + ": " + value + "\r\n";
            const QByteArray body = reply.cutShort ? reply.body.left(reply.body.size() / 2) : reply.body;
            if (reply.announceLength) {
                out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + body;
            } else {
                out += "Transfer-Encoding: chunked\r\n\r\n";
                for (qsizetype offset = 0; offset < body.size(); offset += 4096) {
                    const QByteArray chunk = body.mid(offset, 4096);
                    out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
                }
                if (!reply.cutShort)
                    out += "0\r\n\r\n";
            }
            socket->write(out);
            if (reply.cutShort) {
                socket->disconnectFromHost();
                return;
            }
        }
    });
}

} // namespace orvex::testsupport
