// The TCP state machine of one tunnel connection. Sequence arithmetic is modulo 2^32: comparisons go through the
// signed difference, so a session whose initial sequence number sits near 2^32 works across the wrap.
#include "Orvex/Tunnels/TunnelTCPSession.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/PacketTransport.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include <QHostAddress>

#include <algorithm>

namespace orvex {

namespace IP = IPv6TCPPacket;

namespace {

inline qint32 seqDiff(quint32 a, quint32 b)
{
    return qint32(a - b);
}

std::exception_ptr tunnelError(const char* text)
{
    return std::make_exception_ptr(iOSDeviceError::tunnelEstablishmentFailed(QString::fromUtf8(text)));
}

// Sends one packet and reports the outcome to the session, if it still exists.
QCoro::Task<> transmitTracked(std::weak_ptr<TunnelTCPSession> weak, std::shared_ptr<PacketTransport> transport,
                              QByteArray packet, std::function<void(TunnelTCPSession&, std::exception_ptr)> done)
{
    std::exception_ptr error;
    try {
        co_await transport->sendPacket(std::move(packet));
    } catch (...) {
        error = std::current_exception();
    }
    if (auto self = weak.lock())
        done(*self, error);
}

} // namespace

std::optional<TunnelTCPSession::TCPState> TunnelTCPSession::fromRaw(int raw)
{
    if (raw < 0 || raw > int(TCPState::closing))
        return std::nullopt;
    return TCPState(raw);
}

QString TunnelTCPSession::stateName(TCPState state)
{
    static const char* names[] = {"closed", "synSent", "established", "finWait1",
                                  "finWait2", "closeWait", "lastAck", "timeWait", "closing"};
    return QString::fromLatin1(names[int(state)]);
}

TunnelTCPSession::TunnelTCPSession(std::weak_ptr<TunnelTCPProxy> proxy, QByteArray srcAddr, QByteArray dstAddr,
                                   quint16 srcPort, quint16 dstPort, quint32 initialSequenceNumber, Clock& clock)
    : m_proxy(std::move(proxy)),
      m_srcAddr(std::move(srcAddr)),
      m_dstAddr(std::move(dstAddr)),
      m_srcPort(srcPort),
      m_dstPort(dstPort),
      m_sendSeq(initialSequenceNumber),
      m_sendUnacked(initialSequenceNumber),
      m_clock(clock)
{
}

TunnelTCPSession::~TunnelTCPSession()
{
    if (m_timerCall)
        m_timerCall->cancel();
    if (m_timeWaitCall)
        m_timeWaitCall->cancel();
    const auto gone = tunnelError("TCP 未建立");
    failWriters(gone);
    completeStateWaiters(gone);
}

std::shared_ptr<PacketTransport> TunnelTCPSession::transport() const
{
    auto proxy = m_proxy.lock();
    if (!proxy || proxy->state() == TunnelTCPProxy::State::closed)
        return nullptr;
    return proxy->transport();
}

QByteArray TunnelTCPSession::makePacket(quint32 seq, quint32 ack, quint8 flags, QByteArrayView data) const
{
    IP::Segment s;
    s.srcAddr = m_srcAddr;
    s.dstAddr = m_dstAddr;
    s.srcPort = m_srcPort;
    s.dstPort = m_dstPort;
    s.seqNum = seq;
    s.ackNum = ack;
    s.flags = flags;
    return IP::build(s, data);
}

void TunnelTCPSession::sendInBackground(QByteArray packet)
{
    if (auto proxy = m_proxy.lock())
        proxy->sendInBackground(std::move(packet));
}

void TunnelTCPSession::sendAck()
{
    sendInBackground(makePacket(m_sendSeq, m_recvSeq, IP::ACK));
}

// ---- opening ----

QCoro::Task<> TunnelTCPSession::handshake()
{
    auto self = shared_from_this();
    if (m_tcpState != TCPState::closed)
        std::rethrow_exception(tunnelError("TCP session 非 closed 狀態"));
    auto carrier = transport();
    if (!carrier)
        std::rethrow_exception(tunnelError("proxy 未啟動"));

    QByteArray syn = makePacket(m_sendSeq, 0, IP::SYN);
    m_tcpState = TCPState::synSent;
    qCDebug(lcTunnel, "TCP SYN 已發送：%hu → %hu, seq=%u", m_srcPort, m_dstPort, m_sendSeq);
    restartRetransmissionTimer();
    try {
        co_await carrier->sendPacket(std::move(syn));
        co_await waitForState(TCPState::established, handshakeTimeout);
    } catch (...) {
        failHandshake();
        throw;
    }
    qCDebug(lcTunnel, "TCP 三向交握完成：%hu → %hu", m_srcPort, m_dstPort);
}

QCoro::Task<> TunnelTCPSession::waitForState(TCPState target, double timeout)
{
    if (m_tcpState == target)
        co_return;
    const quint64 id = m_nextWaiterId++;
    AsyncPromise<void> promise;
    m_stateWaiters.push_back({id, promise});
    std::weak_ptr<TunnelTCPSession> weak = weak_from_this();
    auto timer = m_clock.schedule(timeout, [weak, id] {
        auto self = weak.lock();
        if (!self)
            return;
        auto& waiters = self->m_stateWaiters;
        auto it = std::find_if(waiters.begin(), waiters.end(), [id](const StateWaiter& w) { return w.id == id; });
        if (it == waiters.end())
            return;
        AsyncPromise<void> expired = it->promise;
        waiters.erase(it);
        expired.reject(tunnelError("TCP 三向交握逾時"));
    });
    struct CancelTimer {
        ScheduledCallHandle handle;
        ~CancelTimer() { handle->cancel(); }
    } cancelTimer{timer};
    co_await promise.future();
}

void TunnelTCPSession::completeStateWaiters(std::exception_ptr error)
{
    auto waiters = std::exchange(m_stateWaiters, {});
    for (auto& waiter : waiters) {
        if (error)
            waiter.promise.reject(error);
        else
            waiter.promise.resolve();
    }
}

void TunnelTCPSession::failHandshake()
{
    // A connection that never opened leaves the table, so the device's late segments for it get a reset reply.
    if (m_tcpState == TCPState::synSent || m_tcpState == TCPState::closed) {
        m_tcpState = TCPState::closed;
        m_deadline = -1;
        leaveTable();
    }
}

// ---- sending ----

quint32 TunnelTCPSession::bufferEndSeq() const
{
    return m_sendUnacked + quint32(m_outBuffer.size() - m_outOffset);
}

qsizetype TunnelTCPSession::unsentBytes() const
{
    if (m_finSent)
        return 0;
    return qsizetype(seqDiff(bufferEndSeq(), m_sendSeq));
}

int TunnelTCPSession::segmentSize() const
{
    int size = std::min<int>(m_peerMSS, IP::maxSegmentPayload);
    if (auto proxy = m_proxy.lock()) {
        const qint64 mtu = proxy->transport()->mtu();
        if (mtu > IP::ipv6HeaderLength + IP::tcpHeaderLength + 1)
            size = std::min<qint64>(size, mtu - IP::ipv6HeaderLength - IP::tcpHeaderLength);
    }
    return std::max(size, 1);
}

QCoro::Task<> TunnelTCPSession::send(QByteArray data)
{
    auto self = shared_from_this();
    // A session that ended (the tunnel closed under it, the device went silent) says why, not "never opened".
    if (m_endedWith)
        std::rethrow_exception(m_endedWith);
    // After the device's FIN the connection takes no new data, as the device services expect.
    if (m_tcpState != TCPState::established)
        std::rethrow_exception(tunnelError("TCP 未建立"));
    auto carrier = transport();
    if (!carrier)
        std::rethrow_exception(tunnelError("proxy 未啟動"));

    if (data.isEmpty()) {
        // An empty write still goes out as a bare PSH+ACK segment; it occupies no sequence space.
        co_await carrier->sendPacket(makePacket(m_sendSeq, m_recvSeq, IP::PSH | IP::ACK));
        co_return;
    }

    // Compact the acknowledged prefix once it dominates, so long transfers do not copy per segment.
    if (m_outOffset > 0 && m_outOffset >= m_outBuffer.size() / 2) {
        m_outBuffer.remove(0, m_outOffset);
        m_outOffset = 0;
    }
    m_outBuffer.append(data);
    m_totalSentBytes += quint64(data.size());
    AsyncPromise<void> promise;
    m_pendingWrites.push_back({bufferEndSeq(), promise});
    pump();
    co_await promise.future();
}

void TunnelTCPSession::transmitData(QByteArray packet, quint32 endSeq)
{
    auto carrier = transport();
    if (!carrier) {
        abort(tunnelError("proxy 未啟動"), false);
        return;
    }
    transmitTracked(weak_from_this(), std::move(carrier), std::move(packet),
                    [endSeq](TunnelTCPSession& self, std::exception_ptr error) {
                        if (error)
                            self.abort(error, false);
                        else
                            self.segmentAccepted(endSeq);
                    });
}

void TunnelTCPSession::segmentAccepted(quint32 endSeq)
{
    if (seqDiff(endSeq, m_acceptedThrough) > 0)
        m_acceptedThrough = endSeq;
    while (!m_pendingWrites.empty() && seqDiff(m_acceptedThrough, m_pendingWrites.front().endSeq) >= 0) {
        AsyncPromise<void> done = m_pendingWrites.front().promise;
        m_pendingWrites.pop_front();
        done.resolve();
    }
}

void TunnelTCPSession::failWriters(std::exception_ptr error)
{
    auto writers = std::exchange(m_pendingWrites, {});
    for (auto& writer : writers)
        writer.promise.reject(error);
}

void TunnelTCPSession::pump()
{
    const bool canSendData = m_tcpState == TCPState::established || m_tcpState == TCPState::closeWait
                             || m_tcpState == TCPState::finWait1 || m_tcpState == TCPState::lastAck
                             || m_tcpState == TCPState::closing;
    if (!canSendData || m_failed)
        return;
    const int mss = segmentSize();
    while (true) {
        const qsizetype unsent = unsentBytes();
        if (unsent > 0) {
            const qint64 inFlight = seqDiff(m_sendSeq, m_sendUnacked);
            const qint64 usable = qint64(m_sendWindow) - inFlight;
            if (usable <= 0)
                break;
            const qsizetype length = std::min<qint64>({qint64(unsent), qint64(mss), usable});
            const qsizetype offset = m_outOffset + qsizetype(seqDiff(m_sendSeq, m_sendUnacked));
            const quint32 seq = m_sendSeq;
            QByteArray packet = makePacket(seq, m_recvSeq, IP::PSH | IP::ACK,
                                           QByteArrayView(m_outBuffer.constData() + offset, length));
            m_sendSeq += quint32(length);
            qCDebug(lcTunnel, "TCP send %hu→%hu seq=%u len=%ld totalSent=%llu unacked=%u recvWin=%hu", m_srcPort,
                    m_dstPort, seq, long(length), static_cast<unsigned long long>(m_totalSentBytes),
                    quint32(m_sendSeq - m_sendUnacked), m_lastRecvWindow);
            transmitData(std::move(packet), m_sendSeq);
            if (m_failed)
                return;
            continue;
        }
        if (m_finQueued && !m_finSent) {
            QByteArray fin = makePacket(m_sendSeq, m_recvSeq, IP::FIN | IP::ACK);
            m_sendSeq += 1;
            m_finSent = true;
            sendInBackground(std::move(fin));
        }
        break;
    }
    updateRetransmissionTimer();
}

// ---- closing ----

void TunnelTCPSession::close()
{
    if (m_tcpState != TCPState::established && m_tcpState != TCPState::closeWait)
        return;
    m_tcpState = m_tcpState == TCPState::established ? TCPState::finWait1 : TCPState::lastAck;
    m_finQueued = true;
    pump(); // the FIN leaves now, or after the bytes still queued
    m_incoming.finish();
}

void TunnelTCPSession::proxyStopped()
{
    m_deadline = -1;
    if (m_timerCall)
        m_timerCall->cancel();
    // The tunnel was closed on purpose: what waited on it fails with the closed tunnel's own text.
    const auto stopped = std::make_exception_ptr(iOSDeviceError::tunnelClosed());
    if (!m_endedWith)
        m_endedWith = stopped;
    failWriters(stopped);
    completeStateWaiters(stopped);
    m_incoming.finish();
}

void TunnelTCPSession::startTimeWait()
{
    m_tcpState = TCPState::timeWait;
    m_deadline = -1;
    if (m_timeWaitCall)
        return;
    auto self = shared_from_this();
    m_timeWaitCall = m_clock.schedule(timeWaitDuration, [self] {
        self->m_timeWaitCall.reset();
        self->m_tcpState = TCPState::closed;
        self->leaveTable();
    });
}

void TunnelTCPSession::leaveTable()
{
    // Whatever ended the session, a writer still waiting would otherwise hold it (and its buffers) forever.
    if (!m_pendingWrites.empty())
        failWriters(tunnelError("TCP 連線已關閉，資料未送出"));
    if (auto proxy = m_proxy.lock())
        proxy->removeSession(m_srcPort, m_dstPort);
}

void TunnelTCPSession::abort(std::exception_ptr error, bool sendReset)
{
    if (m_failed)
        return;
    m_failed = true;
    m_endedWith = error;
    if (sendReset && m_tcpState != TCPState::closed && m_tcpState != TCPState::synSent)
        sendInBackground(makePacket(m_sendSeq, m_recvSeq, IP::RST | IP::ACK));
    m_tcpState = TCPState::closed;
    m_deadline = -1;
    if (m_timerCall)
        m_timerCall->cancel();
    failWriters(error);
    completeStateWaiters(error);
    m_incoming.finish(error);
    leaveTable();
}

// ---- receiving ----

bool TunnelTCPSession::acceptData(const IP::Parsed& p, bool deliver)
{
    const qsizetype n = p.payload.size();
    const qint32 offset = seqDiff(m_recvSeq, p.seqNum); // bytes of this segment already received
    if (offset == 0) {
        m_recvSeq += quint32(n);
        if (deliver)
            m_incoming.append(p.payload);
        return true;
    }
    if (offset > 0 && offset < n) {
        m_recvSeq += quint32(n - offset);
        if (deliver)
            m_incoming.append(p.payload.mid(offset));
        return true;
    }
    qCDebug(lcTunnel, "TCP duplicate/out-of-order %hu→%hu seq=%u expected=%u len=%ld drop", m_srcPort, m_dstPort,
            p.seqNum, m_recvSeq, long(n));
    return false;
}

void TunnelTCPSession::processAck(const IP::Parsed& p)
{
    if (!p.has(IP::ACK))
        return;
    const quint32 oldUnacked = m_sendUnacked;
    const qint32 advance = seqDiff(p.ackNum, m_sendUnacked);
    const qint32 beyond = seqDiff(p.ackNum, m_sendSeq);
    if (beyond > 0) {
        // Acknowledges bytes never sent: not from this connection's peer state; keep ours.
        return;
    }
    const quint32 outstanding = m_sendSeq - p.ackNum;
    if (advance >= 0) {
        const quint32 previousWindow = m_sendWindow;
        m_sendWindow = p.windowSize;
        m_lastRecvWindow = p.windowSize;
        if (advance > 0) {
            qsizetype dataAcked = advance;
            if (m_finSent && p.ackNum == m_sendSeq)
                dataAcked -= 1;
            dataAcked = std::min(dataAcked, m_outBuffer.size() - m_outOffset);
            m_outOffset += dataAcked;
            if (m_outOffset == m_outBuffer.size()) {
                m_outBuffer.clear();
                m_outOffset = 0;
            }
            m_sendUnacked = p.ackNum;
            m_rto = initialRetransmissionTimeout;
            m_duplicateAcks = 0;
            m_deadline = -1;
        } else if (outstanding > 0 && p.payload.isEmpty() && !p.has(IP::FIN) && previousWindow == m_sendWindow
                   && ++m_duplicateAcks == 3) {
            retransmitFirst(); // fast retransmit: the device keeps asking for the same byte
        }
        // Any acknowledgment proves the device alive: only silence counts towards giving up.
        m_retries = 0;
    }

    if (p.windowSize == 0) {
        qCCritical(lcTunnel, "TCP zero-window %hu→%hu ack=%u unackedBytes=%u", m_srcPort, m_dstPort, p.ackNum,
                   outstanding);
    } else if (p.ackNum == oldUnacked && m_sendSeq != oldUnacked) {
        qCCritical(lcTunnel, "TCP ACK stall %hu→%hu ack=%u unackedBytes=%u recvWin=%hu", m_srcPort, m_dstPort,
                   p.ackNum, outstanding, p.windowSize);
    } else if (p.ackNum != oldUnacked) {
        qCDebug(lcTunnel, "TCP ACK %hu→%hu ack=%u ackedDelta=%u stillUnacked=%u recvWin=%hu", m_srcPort, m_dstPort,
                p.ackNum, quint32(p.ackNum - oldUnacked), outstanding, p.windowSize);
    }
    if (advance >= 0)
        pump();
}

void TunnelTCPSession::handleSegment(const IP::Parsed& p)
{
    auto self = shared_from_this();
    if (m_failed)
        return;
    switch (m_tcpState) {
    case TCPState::synSent:
        if (p.has(IP::SYN) && p.has(IP::ACK)) {
            m_recvSeq = p.seqNum + 1;
            m_sendSeq += 1;
            // The device's acknowledgment is taken as the start of the send window even when it is not ours + 1;
            // our own counters stay consistent for retransmission.
            m_sendUnacked = m_sendSeq;
            m_acceptedThrough = m_sendSeq;
            m_sendWindow = p.windowSize;
            m_lastRecvWindow = p.windowSize;
            m_peerMSS = p.mss.value_or(defaultPeerMSS);
            m_tcpState = TCPState::established;
            m_retries = 0;
            m_rto = initialRetransmissionTimeout;
            m_deadline = -1;
            sendAck();
            completeStateWaiters(nullptr);
            qCDebug(lcTunnel, "TCP SYN-ACK → ACK：%hu → %hu", m_srcPort, m_dstPort);
        } else if (p.has(IP::RST)) {
            m_tcpState = TCPState::closed;
            m_deadline = -1;
            completeStateWaiters(tunnelError("TCP 連線被拒絕（RST）"));
            m_incoming.finish();
        }
        return;

    case TCPState::established:
    case TCPState::closeWait:
    case TCPState::finWait1:
    case TCPState::finWait2:
    case TCPState::lastAck:
    case TCPState::closing:
        if (p.has(IP::RST)) {
            if (m_tcpState == TCPState::established)
                qCCritical(lcTunnel, "iOS 主動 RST session %hu → %hu（可能拒絕 DTX 訊息）", m_srcPort, m_dstPort);
            m_tcpState = TCPState::closed;
            m_deadline = -1;
            failWriters(tunnelError("TCP 未建立"));
            m_incoming.finish();
            leaveTable();
            return;
        }
        break;

    case TCPState::timeWait:
        // Our last ACK was lost and the device repeats its FIN: acknowledge it again.
        if (p.has(IP::FIN))
            sendAck();
        return;
    case TCPState::closed:
        return;
    }

    if (p.has(IP::SYN)) {
        sendAck(); // a repeated SYN+ACK: our handshake ACK was lost
        return;
    }

    const TCPState state = m_tcpState;
    const bool receiving = state == TCPState::established || state == TCPState::finWait1
                           || state == TCPState::finWait2;
    bool inOrder = true;
    if (!p.payload.isEmpty() && receiving) {
        // After our close the user reads no more, but in-order bytes are still acknowledged so the device can
        // finish its side.
        inOrder = acceptData(p, state == TCPState::established);
        sendAck();
    }

    if (p.has(IP::FIN) && receiving) {
        const quint32 finSeq = p.seqNum + quint32(p.payload.size());
        if (inOrder && finSeq == m_recvSeq) {
            m_recvSeq += 1;
            if (state == TCPState::established) {
                qCCritical(lcTunnel, "iOS 主動 FIN session %hu → %hu（可能拒絕 DTX 訊息）", m_srcPort, m_dstPort);
                m_tcpState = TCPState::closeWait;
                sendAck();
                m_incoming.finish();
            } else {
                processAck(p);
                sendAck();
                // Time-wait only once our FIN is acknowledged: until then the device may still need our data and
                // FIN again, and the writers waiting on that data must not be forgotten.
                if (finAcknowledged())
                    startTimeWait();
                else
                    m_tcpState = TCPState::closing;
                return;
            }
        } else if (p.payload.isEmpty()) {
            sendAck(); // a FIN ahead of missing bytes: repeat what we expect
        }
    } else if (p.has(IP::FIN)) {
        sendAck(); // closeWait, lastAck or closing: the device repeats a FIN whose ACK was lost
    }

    processAck(p);

    if (m_tcpState == TCPState::finWait1 && finAcknowledged())
        m_tcpState = TCPState::finWait2;
    else if (m_tcpState == TCPState::closing && finAcknowledged())
        startTimeWait();
    else if (m_tcpState == TCPState::lastAck && finAcknowledged()) {
        m_tcpState = TCPState::closed;
        m_deadline = -1;
        leaveTable();
    }
}

// ---- retransmission ----

void TunnelTCPSession::retransmitFirst()
{
    if (m_tcpState == TCPState::synSent) {
        sendInBackground(makePacket(m_sendSeq, 0, IP::SYN));
        return;
    }
    const qsizetype sentData = qsizetype(seqDiff(m_sendSeq, m_sendUnacked)) - (m_finSent ? 1 : 0);
    const qsizetype length = std::min<qsizetype>(sentData, segmentSize());
    if (length > 0) {
        QByteArray packet = makePacket(m_sendUnacked, m_recvSeq, IP::PSH | IP::ACK,
                                       QByteArrayView(m_outBuffer.constData() + m_outOffset, length));
        transmitData(std::move(packet), m_sendUnacked + quint32(length));
    } else if (m_finSent && !finAcknowledged()) {
        sendInBackground(makePacket(m_sendSeq - 1, m_recvSeq, IP::FIN | IP::ACK));
    }
}

void TunnelTCPSession::restartRetransmissionTimer()
{
    m_deadline = m_clock.now() + m_rto;
    scheduleTimerCall();
}

void TunnelTCPSession::updateRetransmissionTimer()
{
    const bool outstanding = m_tcpState == TCPState::synSent || m_sendSeq != m_sendUnacked;
    const bool probing = !outstanding && m_sendWindow == 0 && unsentBytes() > 0;
    if (!outstanding && !probing)
        m_deadline = -1;
    else if (m_deadline < 0)
        restartRetransmissionTimer();
}

void TunnelTCPSession::scheduleTimerCall()
{
    // Keep the pending clock call when it fires no later than the deadline: onTimerCall re-arms for the rest.
    if (m_timerCall && m_timerCall->isActive() && m_timerCallDue <= m_deadline)
        return;
    if (m_timerCall)
        m_timerCall->cancel();
    std::weak_ptr<TunnelTCPSession> weak = weak_from_this();
    const double delay = std::max(0.0, m_deadline - m_clock.now());
    m_timerCallDue = m_clock.now() + delay;
    m_timerCall = m_clock.schedule(delay, [weak] {
        if (auto self = weak.lock())
            self->onTimerCall();
    });
}

void TunnelTCPSession::onTimerCall()
{
    m_timerCall.reset();
    m_timerCallDue = -1;
    if (m_deadline < 0 || m_failed)
        return;
    if (m_clock.now() + 1e-6 < m_deadline) {
        scheduleTimerCall();
        return;
    }
    onRetransmissionTimeout();
}

void TunnelTCPSession::onRetransmissionTimeout()
{
    auto self = shared_from_this();
    m_deadline = -1;
    const bool outstanding = m_tcpState == TCPState::synSent || m_sendSeq != m_sendUnacked;
    const bool probing = !outstanding && m_sendWindow == 0 && unsentBytes() > 0;
    if (!outstanding && !probing)
        return;
    if (m_retries >= maxRetransmissions) {
        qCCritical(lcTunnel, "TCP 重送逾時 %hu→%hu una=%u nxt=%u，連線中斷", m_srcPort, m_dstPort, m_sendUnacked,
                   m_sendSeq);
        abort(tunnelError("TCP 重送逾時，連線中斷"), true);
        return;
    }
    ++m_retries;
    m_rto = std::min(m_rto * 2, maxRetransmissionTimeout);
    if (outstanding) {
        retransmitFirst();
    } else {
        // Zero-window probe: one new byte makes the device answer with its current window.
        const quint32 seq = m_sendSeq;
        QByteArray packet = makePacket(seq, m_recvSeq, IP::PSH | IP::ACK,
                                       QByteArrayView(m_outBuffer.constData() + m_outOffset
                                                          + qsizetype(seqDiff(m_sendSeq, m_sendUnacked)),
                                                      1));
        m_sendSeq += 1;
        transmitData(std::move(packet), m_sendSeq);
    }
    if (!m_failed)
        restartRetransmissionTimer();
}

// ---- ByteStream ----

QCoro::Task<QByteArray> TunnelTCPSession::read(qsizetype maxLength, std::optional<double> timeoutSeconds)
{
    auto self = shared_from_this();
    co_return co_await m_incoming.read(1, maxLength, timeoutSeconds, {}, m_clock);
}

bool TunnelTCPSession::isOpen() const
{
    return !m_failed && m_tcpState == TCPState::established;
}

QString TunnelTCPSession::peerDescription() const
{
    return QStringLiteral("[%1]:%2").arg(QHostAddress(reinterpret_cast<const quint8*>(m_dstAddr.constData())).toString())
        .arg(m_dstPort);
}

} // namespace orvex
