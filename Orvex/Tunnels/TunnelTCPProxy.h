// The user-space TCP over one packet transport: hands out local ports, opens connections to the device's service
// ports, passes every received packet to its connection and answers packets of no connection with a reset.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/PacketTransport.h"
#include "Orvex/Tunnels/TunnelTCPSession.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <algorithm>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

// Shared by reference (std::shared_ptr; a TunnelInfo and the tunnel's owner hold the same proxy). Lives on the
// thread that made it: start, connect, stop and the dispatch of received packets all run on that thread's event
// loop, one at a time, so the session table and the port counter need no lock.
class TunnelTCPProxy final : public std::enable_shared_from_this<TunnelTCPProxy> {
public:
    enum class State { idle = 0, running = 1, closed = 2 };
    static int toRaw(State state) { return int(state); }
    static std::optional<State> fromRaw(int raw);

    static constexpr quint16 firstEphemeralPort = 49152;

    // Holds the transport strongly and reads its two addresses; does not start it.
    explicit TunnelTCPProxy(std::shared_ptr<PacketTransport> transport, Clock& clock = Clock::system());
    // Dropping the last holder stops the proxy (and so closes the transport).
    ~TunnelTCPProxy();

    TunnelTCPProxy(const TunnelTCPProxy&) = delete;
    TunnelTCPProxy& operator=(const TunnelTCPProxy&) = delete;

    // idle -> running: starts the dispatch of received packets. Later calls do nothing.
    void start();
    // An established connection to `port` on the device; fails with "proxy 未啟動" unless running, and with the
    // handshake's failure ("TCP 三向交握逾時", "TCP 連線被拒絕（RST）", the transport's error).
    QCoro::Task<std::shared_ptr<TunnelTCPSession>> connect(quint16 port);
    // Closes every connection (FIN), then the transport. Later calls do nothing.
    void stop();
    // Drops one connection from the table; called by the sessions.
    void removeSession(quint16 srcPort, quint16 dstPort);
    // Handles one received packet (called by the dispatch task).
    void dispatch(const QByteArray& packet);
    // The transport's packet stream ended while running: every connection fails (iOSDeviceError.tunnelClosed).
    void transportEnded();

    State state() const { return m_state; }
    const QByteArray& localAddr() const { return m_localAddr; }
    const QByteArray& remoteAddr() const { return m_remoteAddr; }
    const std::shared_ptr<PacketTransport>& transport() const { return m_transport; }
    Clock& clock() const { return m_clock; }
    quint16 nextEphemeralPort() const { return m_nextEphemeralPort; }
    qsizetype sessionCount() const { return m_sessions.size(); }
    std::shared_ptr<TunnelTCPSession> session(quint16 srcPort, quint16 dstPort) const;

    // Sends a packet without waiting; a failure is ignored (acknowledgments, FINs, reset replies).
    void sendInBackground(QByteArray packet);

    // Tests pin the initial sequence numbers; the app draws them from the system's secure random source.
    void setInitialSequenceSource(std::function<quint32()> source) { m_initialSequenceSource = std::move(source); }
    // Tests start the port counter near the end of the range.
    void setNextEphemeralPortForTesting(quint16 port) { m_nextEphemeralPort = std::max(port, firstEphemeralPort); }

    // The session table's key: local port, ":", device port, in decimal.
    static QString sessionKey(quint16 srcPort, quint16 dstPort);
    // 16 bytes in network order of an IPv6 address text (a "%zone" suffix is dropped); 16 zero bytes and one error
    // log line when it does not parse.
    static QByteArray parseIPv6Address(const QString& text);
    // A uniformly random initial sequence number from 1,000 to 2^32 - 100,001.
    static quint32 randomInitialSequenceNumber();

private:
    std::optional<quint16> allocatePort();

    std::shared_ptr<PacketTransport> m_transport;
    QByteArray m_localAddr;
    QByteArray m_remoteAddr;
    QHash<QString, std::shared_ptr<TunnelTCPSession>> m_sessions;
    QSet<quint16> m_portsInUse;
    quint16 m_nextEphemeralPort = firstEphemeralPort;
    State m_state = State::idle;
    bool m_dispatchRunning = false;
    Clock& m_clock;
    std::function<quint32()> m_initialSequenceSource;
};

} // namespace orvex
