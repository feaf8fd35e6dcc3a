// The packet transport of the pre-shared-key TLS tunnels: after the CDTunnel exchange the same TLS stream carries
// nothing but IPv6 packets back to back, delimited only by each header's payload-length field.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Tunnels/PacketTransport.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace orvex {

// Lives on the thread that made it: the read loop, the senders and close all run on that thread's event loop.
class TunnelPacketTransport final : public PacketTransport,
                                    public std::enable_shared_from_this<TunnelPacketTransport> {
public:
    enum class State { idle = 0, running = 1, closed = 2 };

    static constexpr int kHeaderLength = 40;

    // `connection` is ready and past the handshake; bytes it already buffered are the first packet bytes.
    TunnelPacketTransport(std::shared_ptr<ByteStream> connection, QString clientAddress, QString serverAddress,
                          quint16 serverRSDPort, qint64 mtu);
    // A transport dropped without close still closes its connection: nothing else would.
    ~TunnelPacketTransport() override;
    TunnelPacketTransport(const TunnelPacketTransport&) = delete;
    TunnelPacketTransport& operator=(const TunnelPacketTransport&) = delete;

    QString clientAddress() const override { return m_clientAddress; }
    QString serverAddress() const override { return m_serverAddress; }
    quint16 serverRSDPort() const override { return m_serverRSDPort; }
    qint64 mtu() const override { return m_mtu; }
    AsyncChannel<QByteArray>& incomingPackets() override { return m_packets; }

    // idle -> running: starts the read loop. Later calls do nothing. The transport must be held by a shared_ptr.
    void start() override;
    // Ends the stream and closes the connection; harmless when repeated.
    void close() override;
    // Fails with iOSDeviceError.tunnelEstablishmentFailed "tunnel 未啟動" before start, with tunnelClosed once closed
    // (a send the close cut short too), else with the connection's error. Packets go out whole and in call order.
    QCoro::Task<> sendPacket(QByteArray packet) override;

    State state() const { return m_state; }
    const std::shared_ptr<ByteStream>& connection() const { return m_connection; }

private:
    static QCoro::Task<> readLoop(std::weak_ptr<TunnelPacketTransport> weak, std::shared_ptr<ByteStream> connection);
    // Appends one read of at most `maxLength` bytes to `buffer`; throws when the stream ends or fails.
    static QCoro::Task<> receiveInto(ByteStream& connection, QByteArray& buffer, qsizetype maxLength);
    void loopEnded();

    std::shared_ptr<ByteStream> m_connection;
    AsyncChannel<QByteArray> m_packets;
    State m_state = State::idle;
    QString m_clientAddress;
    QString m_serverAddress;
    quint16 m_serverRSDPort;
    qint64 m_mtu;
};

} // namespace orvex
