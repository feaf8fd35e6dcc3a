// One client connection to a device's RemoteXPC endpoint (Remote Service Discovery, the tunnel service): XPC
// messages in HTTP/2 DATA streams over a direct TCP connection or a tunnel session. Every piece of its state lives
// on the thread that made it; the read loop, time-outs and callers all run there, one step at a time.
#pragma once

#include "Orvex/DeviceServices/RemoteXPCFrame.h"
#include "Orvex/DeviceServices/XPCValue.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"

#include <QObject>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace orvex {

class RemoteXPCConnection : public QObject {
    Q_OBJECT
public:
    // A message the device may make us buffer (per stream, before it is complete).
    static constexpr quint64 maxMessageSize = 64ull * 1024 * 1024;
    // Unclaimed replies kept for a later waitForNonEmptyResponse; the oldest go first beyond this.
    static constexpr qsizetype maxPendingXPCResponses = 64;
    // Streams that may hold a partial message at once (the device uses streams 1 and 3, and one per request).
    static constexpr qsizetype maxBufferingStreams = 16;
    static constexpr double defaultConnectTimeout = 10.0;

    RemoteXPCConnection(QString host, quint16 port, Clock& clock = Clock::system(), QObject* parent = nullptr);
    // Closes the transport (without the GOAWAY of close()) so no read loop outlives the object.
    ~RemoteXPCConnection() override;

    // Direct TCP, then the plain HTTP/2 preface and SETTINGS (for one request per stream).
    QCoro::Task<> connectHTTP2(double connectTimeout = defaultConnectTimeout);
    // Direct TCP, then the RemoteXPC handshake; the device then sends its peer info unasked.
    QCoro::Task<> connect(double connectTimeout = defaultConnectTimeout);
    // The RemoteXPC handshake over an established tunnel session; reads until the device's SETTINGS are
    // acknowledged, waiting at most `settingsTimeout` for them.
    QCoro::Task<> connectThroughTunnel(std::shared_ptr<ByteStream> session, double settingsTimeout = 10.0);

    QCoro::Task<> sendRaw(QByteArray bytes);
    // One request on a new stream and its reply; fails after `timeoutSeconds` without one.
    QCoro::Task<XPCDictionary> sendAndReceive(XPCDictionary message, double timeoutSeconds);
    // The first non-empty dictionary the device sends (an unclaimed one already received counts).
    QCoro::Task<XPCDictionary> waitForNonEmptyResponse(double timeoutSeconds);
    // One request on the ROOT stream (1) and the next dictionary decoded there.
    QCoro::Task<XPCDictionary> sendOnRootChannel(XPCDictionary request, double timeoutSeconds);
    QCoro::Task<> close();

    // Observes the DATA frames of one stream.
    void setStreamHandler(quint32 streamID, std::function<void(const RemoteXPCFrame::Frame&)> handler);

    const QString& host() const { return m_host; }
    quint16 port() const { return m_port; }
    bool isConnected() const { return m_isConnected; }
    quint32 nextStreamID() const { return m_nextStreamID; }
    qint64 connectionWindowSize() const { return m_connectionWindowSize; }
    qint64 rootChannelMessageId() const { return m_rootChannelMessageId; }
    // The id of the next root-channel message, used up: for a message written with sendRaw that expects no answer.
    qint64 takeRootChannelMessageId() { return m_rootChannelMessageId++; }
    bool rootChannelClosed() const { return m_rootChannelClosed; }
    qsizetype pendingXPCResponseCount() const { return qsizetype(m_pendingXPCResponses.size()); }
    qsizetype bufferedStreamCount() const { return qsizetype(m_streamDataBuffers.size()); }

    static QString rstStreamErrorName(quint32 code);
    static QString goawayErrorName(quint32 code);

private:
    struct Waiter {
        quint64 serial = 0;
        AsyncPromise<XPCDictionary> promise;
    };

    QCoro::Task<> openDirect(bool usb, double timeout);
    QCoro::Task<> sendHandshake();
    void startReadLoop(std::shared_ptr<ByteStream> stream, bool direct);
    static QCoro::Task<> readLoop(QPointer<RemoteXPCConnection> self, std::shared_ptr<ByteStream> stream, bool direct);
    static QCoro::Task<> closeDetached(QPointer<RemoteXPCConnection> self);
    static QCoro::Task<> sendDetached(QPointer<RemoteXPCConnection> self, QList<QByteArray> frames);
    static QCoro::Task<> sendRequestFrames(QPointer<RemoteXPCConnection> self, quint32 streamID, quint64 serial,
                                           QList<QByteArray> frames, qsizetype messageLength, bool rootChannel);

    void appendReceived(const QByteArray& chunk);
    void processReceiveBuffer();
    void handleFrame(const RemoteXPCFrame::Frame& frame);
    void handleDataFrame(const RemoteXPCFrame::Frame& frame);
    void handOff(quint32 streamID, XPCDictionary dictionary);
    void handleConnectionError(const QString& description);
    void handleDisconnect();
    void failAllResponses(const QString& text);
    Waiter registerWaiter(quint32 streamID);
    bool takeWaiter(quint32 streamID, quint64 serial, Waiter* out);
    std::shared_ptr<ByteStream> transport() const;

    QString m_host;
    quint16 m_port;
    Clock& m_clock;
    std::shared_ptr<ByteStream> m_channel;
    std::shared_ptr<ByteStream> m_tunnelSession;
    quint32 m_nextStreamID = 1;
    QByteArray m_receiveBuffer;
    qsizetype m_receiveOffset = 0;
    std::map<quint32, std::function<void(const RemoteXPCFrame::Frame&)>> m_streamHandlers;
    std::map<quint32, Waiter> m_pendingResponses;
    bool m_isConnected = false;
    qint64 m_connectionWindowSize = 65535;
    std::map<quint32, QByteArray> m_streamDataBuffers;
    std::optional<Waiter> m_nonEmptyWaiter;
    std::deque<QPair<quint32, XPCDictionary>> m_pendingXPCResponses;
    qint64 m_rootChannelMessageId = 1;
    bool m_rootChannelClosed = false;
    quint64 m_nextSerial = 1;
    bool m_handshakeReading = false;
};

} // namespace orvex
