// A real HTTP/2 server peer built on libnghttp2 (HTTP messaging checks off, so RemoteXPC's bare streams pass):
// listens on loopback, records every frame, header and DATA byte it receives, and sends what a test submits.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
typedef struct nghttp2_session nghttp2_session;

namespace orvex::test {

class Http2TestPeer : public QObject {
    Q_OBJECT
public:
    struct Frame {
        quint8 type = 0;
        quint8 flags = 0;
        qint32 streamID = 0;
        qsizetype length = 0;
        // SETTINGS entries (id, value) and the WINDOW_UPDATE increment, as nghttp2 decoded them.
        QList<QPair<int, quint32>> settings;
        qint32 windowIncrement = 0;
    };

    // `port` 0 takes a free port.
    explicit Http2TestPeer(const QHostAddress& listenAddress = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    ~Http2TestPeer() override;

    quint16 port() const;
    bool isListening() const;

    // A later connection replaces the current one with a fresh HTTP/2 session (a device's service serves every
    // client that comes); otherwise only the first connection is served.
    bool acceptsNewConnections = false;
    int connectionCount = 0;

    // Called when a whole DATA frame (or HEADERS) arrived on a stream.
    std::function<void(Http2TestPeer&, qint32 stream, const QByteArray& frameData, bool endStream)> onData;
    std::function<void(Http2TestPeer&, qint32 stream)> onHeaders;

    // Response HEADERS (":status" 200) followed by DATA, which nghttp2 splits into frames of the client's size.
    void respond(qint32 stream, const QByteArray& body, bool endStream = true);
    // DATA on a stream whose response headers went out already.
    void sendData(qint32 stream, const QByteArray& body, bool endStream);
    void resetStream(qint32 stream, quint32 errorCode);
    void goAway(quint32 errorCode);
    void ping();
    void disconnect();

    QList<Frame> frames;                           // every frame received, in order
    QMap<qint32, QByteArray> streamData;           // DATA bytes per stream
    QMap<qint32, QList<QPair<QByteArray, QByteArray>>> headers;
    QByteArray received;                           // every byte received, raw
    bool connected = false;
    bool peerClosed = false;
    int frameCount(quint8 type) const;

    // libnghttp2 callbacks (public for the C trampolines).
    void flush();
    nghttp2_session* session() const { return m_session; }
    struct Outgoing {
        QByteArray data;
        qsizetype offset = 0;
        bool endStream = true;
    };
    QMap<qint32, std::shared_ptr<Outgoing>> outgoing;
    struct Event {
        quint8 type;
        qint32 stream;
        bool endStream;
    };
    QList<Event> events;

private:
    void onConnection();
    void onReadyRead();
    void submitData(qint32 stream, const QByteArray& body, bool endStream, bool withHeaders);

    QTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    nghttp2_session* m_session = nullptr;
};

} // namespace orvex::test
