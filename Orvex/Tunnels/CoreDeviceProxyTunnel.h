// The TLS stream to an iPhone's CoreDeviceProxy service over USB: opened through lockdown's transport to the service
// port, TLS 1.2 with the lockdown pair record's host identity, then the CDTunnel handshake that gives the tunnel's
// addresses, MTU and Remote Service Discovery port. Afterwards the same stream carries raw IPv6 packets.
#pragma once

#include "Orvex/USB/LockdownPairRecord.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace orvex {

class LockdownTransport;
class TlsSession;

class CoreDeviceProxyTunnel final : public std::enable_shared_from_this<CoreDeviceProxyTunnel> {
public:
    struct HandshakeResult {
        QString clientAddress;
        qint64 clientMTU = 0;
        QString serverAddress;
        quint16 serverRSDPort = 0;
        bool operator==(const HandshakeResult&) const = default;
    };

    // Every step of connect (the transport's connect, the TLS handshake, the request, the reply) is bounded.
    static constexpr double kDefaultTimeout = 10.0;
    // The MTU the host asks for in its handshake request.
    static constexpr int kRequestedMTU = 16000;

    // Nothing is opened. `transport` is used by connect only and must outlive it.
    CoreDeviceProxyTunnel(QString udid, LockdownTransport& transport, quint16 servicePort, bool useSSL,
                          LockdownPairRecord pairRecord);
    // Closes the TLS session and the socket.
    ~CoreDeviceProxyTunnel();
    CoreDeviceProxyTunnel(const CoreDeviceProxyTunnel&) = delete;
    CoreDeviceProxyTunnel& operator=(const CoreDeviceProxyTunnel&) = delete;

    // Connects, upgrades to TLS when the service asked for it, and runs the CDTunnel handshake. Failures are
    // LockdownError (tlsHandshakeFailed, tlsIOFailed, coreDeviceProxyHandshakeFailed, eof, timeout) or the
    // transport's own error. The blocking socket and TLS work runs off the calling thread.
    QCoro::Task<HandshakeResult> connect(double timeoutSeconds = kDefaultTimeout);

    // Releases the TLS session (close_notify first), then the socket. When a packet transport is reading the
    // stream, it is stopped first. Safe to repeat; never fails.
    void close();

    // The connected socket, -1 before connect and after close.
    int fd() const { return m_fd; }
    // The TLS session, null without TLS, before connect and after close. Used by the packet transport's I/O thread
    // only, between connect and close.
    TlsSession* sslContext() const { return m_tls.get(); }
    bool useSSL() const { return m_useSSL; }
    quint16 servicePort() const { return m_servicePort; }
    const QString& udid() const { return m_udid; }

    // Wakes any thread blocked on the socket (used before a reader is joined); the socket stays open.
    void interrupt();
    // The packet transport registers how to stop its reader before the stream goes away.
    void setBeforeClose(std::function<void()> hook);

    // ---- CDTunnel frame: "CDTunnel", a 16-bit big-endian length, a JSON body ----
    static QByteArray makeFrame(const QByteArray& body);
    static QByteArray handshakeRequestBody();
    // Reads the reply object; LockdownError::coreDeviceProxyHandshakeFailed with the failing field otherwise.
    static HandshakeResult parseHandshakeReply(const QByteArray& body);
    // LockdownError::coreDeviceProxyHandshakeFailed("CDTunnel magic 不對：" + hex) unless the 8 bytes are the magic.
    static void checkMagic(const QByteArray& magic);

private:
    void release();

    QString m_udid;
    LockdownTransport* m_transport;
    QString m_transportName;
    quint16 m_servicePort;
    bool m_useSSL;
    LockdownPairRecord m_pairRecord;

    int m_fd = -1;
    std::shared_ptr<TlsSession> m_tls;
    bool m_connecting = false;
    bool m_closed = false;
    QMutex m_hookMutex;
    std::function<void()> m_beforeClose;
};

} // namespace orvex
