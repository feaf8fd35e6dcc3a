// libnghttp2 server session on a loopback socket.
#include "tests/support/Http2TestPeer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <utility>

namespace orvex::test {

namespace {

Http2TestPeer* peerOf(void* user)
{
    return static_cast<Http2TestPeer*>(user);
}

ssize_t sendCallback(nghttp2_session*, const uint8_t*, size_t length, int, void*)
{
    return ssize_t(length); // unused: flush() drives nghttp2_session_mem_send
}

int onFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* user)
{
    Http2TestPeer* peer = peerOf(user);
    Http2TestPeer::Frame f;
    f.type = frame->hd.type;
    f.flags = frame->hd.flags;
    f.streamID = frame->hd.stream_id;
    f.length = qsizetype(frame->hd.length);
    if (frame->hd.type == NGHTTP2_SETTINGS) {
        for (size_t i = 0; i < frame->settings.niv; ++i)
            f.settings.append({frame->settings.iv[i].settings_id, frame->settings.iv[i].value});
    }
    if (frame->hd.type == NGHTTP2_WINDOW_UPDATE)
        f.windowIncrement = frame->window_update.window_size_increment;
    peer->frames.append(f);
    // nghttp2 must not be driven from inside its own callbacks: the test's reaction runs after mem_recv returns.
    if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)
        peer->events.append({frame->hd.type, frame->hd.stream_id, bool(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)});
    return 0;
}

int onDataChunk(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t length, void* user)
{
    peerOf(user)->streamData[stream].append(reinterpret_cast<const char*>(data), qsizetype(length));
    return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength, const uint8_t* value,
             size_t valueLength, uint8_t, void* user)
{
    peerOf(user)->headers[frame->hd.stream_id].append(
        {QByteArray(reinterpret_cast<const char*>(name), qsizetype(nameLength)),
         QByteArray(reinterpret_cast<const char*>(value), qsizetype(valueLength))});
    return 0;
}

ssize_t readOutgoing(nghttp2_session*, int32_t stream, uint8_t* buffer, size_t length, uint32_t* flags,
                     nghttp2_data_source*, void* user)
{
    Http2TestPeer* peer = peerOf(user);
    auto out = peer->outgoing.value(stream);
    if (!out) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
    }
    const qsizetype n = std::min<qsizetype>(qsizetype(length), out->data.size() - out->offset);
    std::memcpy(buffer, out->data.constData() + out->offset, size_t(n));
    out->offset += n;
    if (out->offset == out->data.size()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        if (!out->endStream)
            *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        peer->outgoing.remove(stream);
    }
    return ssize_t(n);
}

} // namespace

Http2TestPeer::Http2TestPeer(const QHostAddress& listenAddress, quint16 port)
{
    m_server = new QTcpServer(this);
    m_server->listen(listenAddress, port);
    connect(m_server, &QTcpServer::newConnection, this, &Http2TestPeer::onConnection);
}

Http2TestPeer::~Http2TestPeer()
{
    if (m_session)
        nghttp2_session_del(m_session);
}

quint16 Http2TestPeer::port() const
{
    return m_server->serverPort();
}

bool Http2TestPeer::isListening() const
{
    return m_server->isListening();
}

int Http2TestPeer::frameCount(quint8 type) const
{
    int n = 0;
    for (const auto& f : frames)
        n += f.type == type;
    return n;
}

void Http2TestPeer::onConnection()
{
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    if (m_session) {
        if (!acceptsNewConnections)
            return;
        // The previous client's streams end with it; what was recorded stays.
        nghttp2_session_del(m_session);
        m_session = nullptr;
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater();
        }
        streamData.clear();
        headers.clear();
        outgoing.clear();
        events.clear();
        peerClosed = false;
    }
    m_socket = socket;
    ++connectionCount;
    connected = true;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, sendCallback);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrameRecv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, onDataChunk);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_http_messaging(option, 1);
    nghttp2_session_server_new2(&m_session, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, settings, 1);
    connect(m_socket, &QTcpSocket::readyRead, this, &Http2TestPeer::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { peerClosed = true; });
    flush();
    onReadyRead();
}

void Http2TestPeer::onReadyRead()
{
    if (!m_socket || !m_session)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty())
        return;
    received.append(bytes);
    nghttp2_session_mem_recv(m_session, reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    const auto pending = std::exchange(events, {});
    for (const Event& event : pending) {
        if (event.type == NGHTTP2_HEADERS && onHeaders)
            onHeaders(*this, event.stream);
        if (event.type == NGHTTP2_DATA && onData)
            onData(*this, event.stream, streamData.value(event.stream), event.endStream);
    }
    flush();
}

void Http2TestPeer::flush()
{
    if (!m_session || !m_socket)
        return;
    while (true) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(m_session, &data);
        if (n <= 0)
            break;
        m_socket->write(reinterpret_cast<const char*>(data), qint64(n));
    }
    m_socket->flush();
}

void Http2TestPeer::submitData(qint32 stream, const QByteArray& body, bool endStream, bool withHeaders)
{
    auto out = std::make_shared<Outgoing>();
    out->data = body;
    out->endStream = endStream;
    outgoing.insert(stream, out);
    nghttp2_data_provider provider{};
    provider.read_callback = readOutgoing;
    if (withHeaders) {
        static const char status[] = ":status";
        static const char ok[] = "200";
        nghttp2_nv nv{(uint8_t*)status, (uint8_t*)ok, sizeof(status) - 1, sizeof(ok) - 1, NGHTTP2_NV_FLAG_NONE};
        nghttp2_submit_headers(m_session, NGHTTP2_FLAG_NONE, stream, nullptr, &nv, 1, nullptr);
    }
    nghttp2_submit_data(m_session, endStream ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE, stream, &provider);
    flush();
}

void Http2TestPeer::respond(qint32 stream, const QByteArray& body, bool endStream)
{
    submitData(stream, body, endStream, true);
}

void Http2TestPeer::sendData(qint32 stream, const QByteArray& body, bool endStream)
{
    submitData(stream, body, endStream, false);
}

void Http2TestPeer::resetStream(qint32 stream, quint32 errorCode)
{
    nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, stream, errorCode);
    flush();
}

void Http2TestPeer::goAway(quint32 errorCode)
{
    nghttp2_submit_goaway(m_session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(m_session), errorCode,
                          nullptr, 0);
    flush();
}

void Http2TestPeer::ping()
{
    nghttp2_submit_ping(m_session, NGHTTP2_FLAG_NONE, reinterpret_cast<const uint8_t*>("orvexpng"));
    flush();
}

void Http2TestPeer::disconnect()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

} // namespace orvex::test
