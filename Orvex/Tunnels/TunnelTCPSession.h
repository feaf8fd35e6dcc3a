// One TCP connection of the user-space TCP inside a device tunnel: from a local port of the host to a service port
// of the device, carried as IPv6 packets through the TunnelTCPProxy that made it. Its users see a byte stream.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/IPv6TCPPacket.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace orvex {

class TunnelTCPProxy;
class PacketTransport;

// A small client-side TCP: three-way handshake, data cut to the device's segment size and window, retransmission
// of unacknowledged segments with exponential back-off, zero-window probes, in-order delivery (a partly new segment
// is trimmed, anything out of order is dropped and answered with the expected sequence number), FIN in both
// directions (a simultaneous close passes through `closing`) and a 2-second time-wait. However a session ends,
// every writer still waiting learns it with an error.
//
// Thread affinity: a session lives on the thread of its proxy; every member is called there (the proxy's dispatch,
// the clock's timers and the users' coroutines all run on that thread's event loop), so no lock is needed.
class TunnelTCPSession final : public ByteStream, public std::enable_shared_from_this<TunnelTCPSession> {
public:
    // `closing`: both sides sent a FIN at about the same time and ours (or data before it) is not yet acknowledged.
    enum class TCPState { closed = 0, synSent = 1, established = 2, finWait1 = 3, finWait2 = 4, closeWait = 5,
                          lastAck = 6, timeWait = 7, closing = 8 };
    static int toRaw(TCPState state) { return int(state); }
    static std::optional<TCPState> fromRaw(int raw);
    static QString stateName(TCPState state);

    // Handshake and time-wait durations, and the retransmission policy: the first time-out is 1 s and doubles with
    // every try up to the cap; after maxRetransmissions tries without an answer the session fails.
    static constexpr double handshakeTimeout = 10.0;
    static constexpr double timeWaitDuration = 2.0;
    static constexpr double initialRetransmissionTimeout = 1.0;
    static constexpr double maxRetransmissionTimeout = 16.0;
    static constexpr int maxRetransmissions = 6;
    // The segment size assumed until the device announces its own (the IPv6 minimum MTU minus 60 bytes of headers).
    static constexpr quint16 defaultPeerMSS = 1220;

    // Made by TunnelTCPProxy::connect only.
    TunnelTCPSession(std::weak_ptr<TunnelTCPProxy> proxy, QByteArray srcAddr, QByteArray dstAddr, quint16 srcPort,
                     quint16 dstPort, quint32 initialSequenceNumber, Clock& clock);
    ~TunnelTCPSession() override;

    TunnelTCPSession(const TunnelTCPSession&) = delete;
    TunnelTCPSession& operator=(const TunnelTCPSession&) = delete;

    // Sends the SYN and waits (at most handshakeTimeout) for the connection to be established.
    QCoro::Task<> handshake();

    // Queues the bytes and completes once the transport has accepted all of them; large buffers are cut into
    // segments, and a closed window makes the call wait (nothing is dropped). Fails outside `established`
    // ("TCP 未建立"), when the proxy is gone, or when the connection fails while the bytes wait; once the session
    // has failed or its proxy stopped, with the error it ended with.
    QCoro::Task<> send(QByteArray data);

    // Starts the orderly close: the FIN follows the data still queued. Returns at once; ends incomingData.
    void close() override;

    // Received data in order; ends with the device's FIN or RST, or with this side's close; ends with the error when
    // the connection fails (retransmissions exhausted, transport failure).
    AsyncByteStream& incomingData() { return m_incoming; }

    // Waits until tcpState reaches `target`; fails with "TCP 三向交握逾時" after `timeout` seconds.
    QCoro::Task<> waitForState(TCPState target, double timeout);

    // Every received segment whose ports match this session.
    void handleSegment(const IPv6TCPPacket::Parsed& segment);

    // The proxy stopped: this session can no longer send; timers stop and waiting callers fail.
    void proxyStopped();
    // The connection is lost without a word from the device: closed, out of the table, and readers, writers and
    // handshake waiters get `error`.
    void fail(std::exception_ptr error) { abort(std::move(error), false); }

    // ByteStream
    QCoro::Task<> write(QByteArray data) override { return send(std::move(data)); }
    QCoro::Task<QByteArray> read(qsizetype maxLength, std::optional<double> timeoutSeconds) override;
    bool isOpen() const override;
    QString peerDescription() const override;

    quint16 srcPort() const { return m_srcPort; }
    quint16 dstPort() const { return m_dstPort; }
    const QByteArray& srcAddr() const { return m_srcAddr; }
    const QByteArray& dstAddr() const { return m_dstAddr; }
    TCPState tcpState() const { return m_tcpState; }
    quint32 sendSeq() const { return m_sendSeq; }
    quint32 sendUnacked() const { return m_sendUnacked; }
    quint32 recvSeq() const { return m_recvSeq; }
    quint64 totalSentBytes() const { return m_totalSentBytes; }
    quint16 lastRecvWindow() const { return m_lastRecvWindow; }
    quint16 peerMSS() const { return m_peerMSS; }
    // Bytes queued by send and not yet acknowledged by the device.
    qsizetype unacknowledgedBytes() const { return m_outBuffer.size() - m_outOffset; }

private:
    struct PendingWrite {
        quint32 endSeq;
        AsyncPromise<void> promise;
    };
    struct StateWaiter {
        quint64 id;
        AsyncPromise<void> promise;
    };

    std::shared_ptr<PacketTransport> transport() const;
    QByteArray makePacket(quint32 seq, quint32 ack, quint8 flags, QByteArrayView data = {}) const;
    void sendInBackground(QByteArray packet);
    void transmitData(QByteArray packet, quint32 endSeq);
    void segmentAccepted(quint32 endSeq);
    void sendAck();

    quint32 bufferEndSeq() const;
    qsizetype unsentBytes() const;
    int segmentSize() const;
    void pump();
    void retransmitFirst();
    void processAck(const IPv6TCPPacket::Parsed& p);
    bool acceptData(const IPv6TCPPacket::Parsed& p, bool deliver);
    bool finAcknowledged() const { return m_finSent && m_sendUnacked == m_sendSeq; }

    void restartRetransmissionTimer();
    void updateRetransmissionTimer();
    void scheduleTimerCall();
    void onTimerCall();
    void onRetransmissionTimeout();
    void startTimeWait();

    void completeStateWaiters(std::exception_ptr error);
    void failWriters(std::exception_ptr error);
    void failHandshake();
    void abort(std::exception_ptr error, bool sendReset);
    void leaveTable();

    std::weak_ptr<TunnelTCPProxy> m_proxy;
    QByteArray m_srcAddr;
    QByteArray m_dstAddr;
    quint16 m_srcPort;
    quint16 m_dstPort;
    quint32 m_sendSeq;
    quint32 m_sendUnacked;
    quint32 m_recvSeq = 0;
    quint64 m_totalSentBytes = 0;
    quint16 m_lastRecvWindow = 0;
    TCPState m_tcpState = TCPState::closed;
    AsyncByteStream m_incoming;
    std::deque<StateWaiter> m_stateWaiters;
    quint64 m_nextWaiterId = 1;
    Clock& m_clock;

    // Sending: m_outBuffer[m_outOffset..] holds the bytes from m_sendUnacked on (sent and unsent alike).
    QByteArray m_outBuffer;
    qsizetype m_outOffset = 0;
    quint32 m_sendWindow = 0;
    quint16 m_peerMSS = defaultPeerMSS;
    bool m_finQueued = false;
    bool m_finSent = false;
    quint32 m_acceptedThrough = 0; // the transport has taken every byte before this sequence number
    std::deque<PendingWrite> m_pendingWrites;
    int m_duplicateAcks = 0;

    // One retransmission timer, kept lazily: the deadline moves without rescheduling the clock call every time.
    double m_rto = initialRetransmissionTimeout;
    int m_retries = 0;
    double m_deadline = -1;
    ScheduledCallHandle m_timerCall;
    double m_timerCallDue = -1;
    ScheduledCallHandle m_timeWaitCall;
    bool m_failed = false;
    // What ended the session (a failure, or its proxy stopping): later sends fail with it.
    std::exception_ptr m_endedWith;
};

} // namespace orvex
