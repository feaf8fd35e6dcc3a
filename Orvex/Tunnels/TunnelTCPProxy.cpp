// Session table, port allocation, packet dispatch and reset replies of the user-space TCP.
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"

#include <QRandomGenerator>

#include <arpa/inet.h>

namespace orvex {

namespace IP = IPv6TCPPacket;

namespace {

QCoro::Task<> sendIgnoringFailure(std::shared_ptr<PacketTransport> transport, QByteArray packet)
{
    try {
        co_await transport->sendPacket(std::move(packet));
    } catch (...) {
        // Acknowledgments and resets are best effort: TCP repeats what matters.
    }
}

// Reads the transport's packets for as long as the proxy runs. Holds the transport (and so its channel) but only a
// weak reference to the proxy, so dropping the last holder of the proxy stops it.
QCoro::Task<> runDispatch(std::weak_ptr<TunnelTCPProxy> weak, std::shared_ptr<PacketTransport> transport)
{
    AsyncChannel<QByteArray>& packets = transport->incomingPackets();
    while (true) {
        std::optional<QByteArray> packet;
        try {
            packet = co_await packets.receive();
        } catch (...) {
            break; // the transport's reading failed: its stream is over
        }
        if (!packet)
            break;
        auto proxy = weak.lock();
        if (!proxy || proxy->state() != TunnelTCPProxy::State::running)
            co_return;
        proxy->dispatch(*packet);
    }
    // The device side is gone (the tunnel's stream ended or failed) while the proxy still runs: no connection
    // will hear from the device again, so their users learn it now rather than at their next time-out.
    if (auto proxy = weak.lock(); proxy && proxy->state() == TunnelTCPProxy::State::running)
        proxy->transportEnded();
}

} // namespace

std::optional<TunnelTCPProxy::State> TunnelTCPProxy::fromRaw(int raw)
{
    if (raw < 0 || raw > int(State::closed))
        return std::nullopt;
    return State(raw);
}

TunnelTCPProxy::TunnelTCPProxy(std::shared_ptr<PacketTransport> transport, Clock& clock)
    : m_transport(std::move(transport)), m_clock(clock)
{
    m_localAddr = parseIPv6Address(m_transport->clientAddress());
    m_remoteAddr = parseIPv6Address(m_transport->serverAddress());
}

TunnelTCPProxy::~TunnelTCPProxy()
{
    if (m_state == State::closed)
        return;
    m_state = State::closed;
    auto sessions = std::exchange(m_sessions, {});
    for (const auto& session : std::as_const(sessions)) {
        session->close();
        session->proxyStopped();
    }
    m_transport->close();
}

QString TunnelTCPProxy::sessionKey(quint16 srcPort, quint16 dstPort)
{
    return QString::number(srcPort) + QLatin1Char(':') + QString::number(dstPort);
}

QByteArray TunnelTCPProxy::parseIPv6Address(const QString& text)
{
    const QString address = text.section(QLatin1Char('%'), 0, 0);
    QByteArray bytes(16, '\0');
    const QByteArray latin = address.toLatin1();
    if (address.isEmpty() || inet_pton(AF_INET6, latin.constData(), bytes.data()) != 1) {
        qCCritical(lcTunnel, "無法解析 IPv6 地址：%s", qUtf8Printable(text));
        return QByteArray(16, '\0');
    }
    return bytes;
}

quint32 TunnelTCPProxy::randomInitialSequenceNumber()
{
    // bounded(n) is uniform over [0, n); the range 1,000 .. 2^32 - 100,001 holds 4,294,866,296 values.
    return 1000u + QRandomGenerator::system()->bounded(quint32(4294866296u));
}

void TunnelTCPProxy::start()
{
    if (m_state != State::idle)
        return;
    m_state = State::running;
    runDispatch(weak_from_this(), m_transport);
    qCInfo(lcTunnel, "TunnelTCPProxy 已啟動");
}

std::optional<quint16> TunnelTCPProxy::allocatePort()
{
    // Ports 49152 .. 65535 in turn, wrapping around; ports still held by a connection are skipped.
    constexpr int rangeSize = 65536 - firstEphemeralPort;
    for (int i = 0; i < rangeSize; ++i) {
        const quint16 port = m_nextEphemeralPort;
        m_nextEphemeralPort = port == 65535 ? firstEphemeralPort : quint16(port + 1);
        if (!m_portsInUse.contains(port))
            return port;
    }
    return std::nullopt;
}

QCoro::Task<std::shared_ptr<TunnelTCPSession>> TunnelTCPProxy::connect(quint16 port)
{
    // Only the session is held across the handshake: dropping the proxy meanwhile stops it and fails the wait.
    if (m_state != State::running)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("proxy 未啟動"));
    const std::optional<quint16> localPort = allocatePort();
    if (!localPort)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("沒有可用的本機連接埠"));

    const quint32 isn = m_initialSequenceSource ? m_initialSequenceSource() : randomInitialSequenceNumber();
    auto session = std::make_shared<TunnelTCPSession>(weak_from_this(), m_localAddr, m_remoteAddr, *localPort, port,
                                                      isn, m_clock);
    m_sessions.insert(sessionKey(*localPort, port), session);
    m_portsInUse.insert(*localPort);

    const quint16 local = *localPort;
    co_await session->handshake();

    qCInfo(lcTunnel, "TCP 連線已建立：localhost:%hu → tunnel:%hu", local, port);
    co_return session;
}

void TunnelTCPProxy::stop()
{
    if (m_state == State::closed)
        return;
    auto sessions = std::exchange(m_sessions, {});
    m_portsInUse.clear();
    for (const auto& session : std::as_const(sessions))
        session->close();
    // The FINs above are already with the transport; from here on nothing more may be sent.
    m_state = State::closed;
    for (const auto& session : std::as_const(sessions))
        session->proxyStopped();
    m_transport->close();
    qCInfo(lcTunnel, "TunnelTCPProxy 已關閉");
}

void TunnelTCPProxy::transportEnded()
{
    qCCritical(lcTunnel, "Tunnel 封包串流已結束，%ld 個 TCP 連線中斷", long(m_sessions.size()));
    const auto ended = std::make_exception_ptr(iOSDeviceError::tunnelClosed());
    const auto sessions = m_sessions;
    for (const auto& session : sessions)
        session->fail(ended);
}

void TunnelTCPProxy::removeSession(quint16 srcPort, quint16 dstPort)
{
    if (m_sessions.remove(sessionKey(srcPort, dstPort)) > 0)
        m_portsInUse.remove(srcPort);
}

std::shared_ptr<TunnelTCPSession> TunnelTCPProxy::session(quint16 srcPort, quint16 dstPort) const
{
    return m_sessions.value(sessionKey(srcPort, dstPort));
}

void TunnelTCPProxy::sendInBackground(QByteArray packet)
{
    if (m_state == State::closed)
        return;
    sendIgnoringFailure(m_transport, std::move(packet));
}

void TunnelTCPProxy::dispatch(const QByteArray& packet)
{
    const std::optional<IP::Parsed> parsed = IP::parse(packet);
    if (!parsed) {
        qCDebug(lcTunnel, "跳過非 TCP 封包：proto=%hhu, %ldB", packet.size() >= 7 ? quint8(packet[6]) : quint8(0),
                long(packet.size()));
        return;
    }
    const IP::Parsed& p = *parsed;
    if (lcTunnel().isDebugEnabled()) {
        const QString summary = QStringLiteral("seq=%1 ack=%2 payload=%3").arg(p.seqNum).arg(p.ackNum)
                                    .arg(p.payload.size());
        qCDebug(lcTunnel, "收到 TCP：%hu → %hu [%s] %s", p.srcPort, p.dstPort, qUtf8Printable(flagsDescription(p)),
                qUtf8Printable(summary));
    }

    // The destination port is the local one; the packet's addresses are not compared.
    auto it = m_sessions.constFind(sessionKey(p.dstPort, p.srcPort));
    if (it != m_sessions.constEnd()) {
        std::shared_ptr<TunnelTCPSession> session = it.value();
        session->handleSegment(p);
        return;
    }

    qCDebug(lcTunnel, "收到無對應 session 的 TCP 封包：%hu → %hu [%s]", p.srcPort, p.dstPort,
            qUtf8Printable(flagsDescription(p)));
    if (p.has(IP::RST))
        return;
    IP::Segment reset;
    reset.srcAddr = m_localAddr;
    reset.dstAddr = m_remoteAddr;
    reset.srcPort = p.dstPort;
    reset.dstPort = p.srcPort;
    reset.seqNum = p.ackNum;
    reset.ackNum = p.seqNum + 1;
    reset.flags = IP::RST | IP::ACK;
    sendInBackground(IP::build(reset));
}

} // namespace orvex
