// The packet transport of the CoreDeviceProxy road: IPv6 packets back to back on the tunnel's TLS (or plain) stream,
// cut into packets and written by one dedicated I/O thread, handed to the user-space TCP on its own thread.
#pragma once

#include "Orvex/Tunnels/PacketTransport.h"

#include <QString>

#include <memory>

class QThread;

namespace orvex {

class CoreDeviceProxyTunnel;

class CDProxyDirectTransport final : public PacketTransport {
public:
    // The host's address inside the tunnel, whatever the handshake proposed.
    static constexpr const char* kClientAddress = "fe80::2";
    // The I/O thread's poll interval: the longest an idle stream is not looked at.
    static constexpr int kPollIntervalMs = 20;
    // How long the rest of a packet may take once its first bytes have arrived, and how long one write may block.
    static constexpr double kStreamStallTimeout = 15.0;

    // Not running until start. Lives on (and delivers packets to) the thread that makes it.
    CDProxyDirectTransport(std::shared_ptr<CoreDeviceProxyTunnel> tunnel, QString serverAddress,
                           quint16 serverRSDPort, qint64 mtu);
    ~CDProxyDirectTransport() override;
    CDProxyDirectTransport(const CDProxyDirectTransport&) = delete;
    CDProxyDirectTransport& operator=(const CDProxyDirectTransport&) = delete;

    QString clientAddress() const override { return QString::fromLatin1(kClientAddress); }
    QString serverAddress() const override { return m_serverAddress; }
    quint16 serverRSDPort() const override { return m_serverRSDPort; }
    qint64 mtu() const override { return m_mtu; }
    AsyncChannel<QByteArray>& incomingPackets() override;

    // Starts the I/O thread "Orvex.CDProxyDirectTransport.io"; a second call does nothing.
    void start() override;
    // Ends the packet stream, fails the queued sends ("CDProxyDirectTransport closed"), stops and joins the I/O
    // thread, then closes the tunnel. Safe from any thread but the I/O thread's own; a second call does nothing.
    void close() override;
    // Completes when the I/O thread has written the packet. Fails with "CDProxyDirectTransport 未啟動" when not
    // running; with iOSDeviceError.tunnelClosed when the device ended the stream (also when this very write met
    // its hang-up), and with "CDProxyDirectTransport IO loop 結束" once the I/O loop has ended for another reason.
    QCoro::Task<> sendPacket(QByteArray packet) override;

    bool isRunning() const;
    // True once the I/O loop has ended (end of stream, read or poll failure, or close).
    bool hasLoopEnded() const;
    const std::shared_ptr<CoreDeviceProxyTunnel>& tunnel() const { return m_tunnel; }

    struct Io; // shared by the owner, the I/O thread and posted deliveries

private:
    std::shared_ptr<CoreDeviceProxyTunnel> m_tunnel;
    QString m_serverAddress;
    quint16 m_serverRSDPort;
    qint64 m_mtu;
    std::shared_ptr<Io> m_io;
};

} // namespace orvex
