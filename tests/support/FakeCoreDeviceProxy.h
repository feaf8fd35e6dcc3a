// A device's CoreDeviceProxy service for tests: optional TLS (a GnuTLS server that demands the host's certificate,
// or one that takes the pre-shared key of a Wi-Fi tunnel),
// the CDTunnel handshake, then IPv6 packets relayed into a TUN device (the kernel's TCP plays the device's services),
// echoed back, or left alone. Each connection is served on its own thread with blocking I/O; part of the device
// emulator together with FakeLockdownDevice. Several tunnels open at once into one TUN device stay apart as a device
// keeps them: each gets back the segments of its own TCP connections, and a host port that another open tunnel
// already uses (every tunnel's host side numbers its ports alike) is mapped to a free one on the kernel's side.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace orvex::test {

class FakeLockdownDevice;

class FakeCoreDeviceProxy {
public:
    enum class Relay { none, echo, tun };
    struct Config {
        bool useTLS = true;
        QByteArray tlsCertificate; // the device's identity (PEM)
        QByteArray tlsKey;
        QByteArray trustedHostRoot; // the host certificate must chain to it (empty: not checked)
        // After a Pair on this lockdown device, present the DeviceCertificate the host made and trust its root.
        FakeLockdownDevice* pairedIdentityFrom = nullptr;
        // The Wi-Fi tunnel instead: TLS with the key of the pair verify that asked for the listener, read as each
        // connection starts (no certificates).
        std::function<QByteArray()> pskKey;

        QByteArray replyMagic = QByteArray("CDTunnel");
        std::optional<QByteArray> replyBody; // replaces the reply built from the fields below
        QString clientAddress = QStringLiteral("fd00::1");
        QString serverAddress = QStringLiteral("fd00::2");
        int mtu = 16000;
        int rsdPort = 58783;
        bool silent = false; // reads the request and never answers
        bool stallAfterReply = false; // answers, then reads nothing more: the host's writes back up

        // Written in one piece (one TLS record) right after the reply.
        QByteArray bytesAfterReply;
        Relay relay = Relay::none;
        int tunFd = -1; // for Relay::tun; stays the caller's
    };

    explicit FakeCoreDeviceProxy(Config config);
    ~FakeCoreDeviceProxy();
    FakeCoreDeviceProxy(const FakeCoreDeviceProxy&) = delete;
    FakeCoreDeviceProxy& operator=(const FakeCoreDeviceProxy&) = delete;

    // A socketpair: the service serves one end, the returned end (blocking) is the host's.
    int connectClient();
    // Serves a descriptor handed over by someone else (a usbmuxd Connect); takes it over.
    void serve(int fd);

    QByteArray lastRequestBody() const;
    int connections() const { return m_connections.load(); }
    int tlsSessions() const { return m_tlsSessions.load(); }
    int clientCertificatesRejected() const { return m_rejected.load(); }
    // Connections whose host side has gone (end of stream seen).
    int hostsGone() const { return m_hostsGone.load(); }
    // Writes raw bytes on the newest connection's stream (through its TLS session when there is one).
    bool sendRaw(const QByteArray& bytes);
    // Ends the newest connection from the device's side.
    void hangUp();
    // Ends every connection from the device's side.
    void hangUpAll();
    // Ends the newest connection as a device that vanishes does: its socket is released with the host's bytes
    // still unread, so the host sees a reset (POLLERR, ECONNRESET) rather than the end of the stream.
    void resetNewest();
    // The next `count` connections get their handshake reply only once releaseHeldReplies is called (a device
    // slow to set up one tunnel while it answers the next).
    void holdReplies(int count) { m_repliesToHold = count; }
    void releaseHeldReplies() { ++m_releases; }
    // Connections whose reply is being held.
    int heldReplies() const { return m_held.load(); }

private:
    struct Connection;
    void run(std::shared_ptr<Connection> connection);
    // A packet the host sent on `connection`, on its way into the kernel: its TCP source port is that tunnel's
    // (mapped when another open tunnel has it already).
    void mapOutgoing(Connection* connection, QByteArray& packet);
    // A packet from the TUN device read on `reader`'s thread, its destination port mapped back: false when it was
    // handed to the tunnel it belongs to, to be written there.
    bool keepOrHandOver(Connection* reader, QByteArray& packet);
    // What other tunnels' threads handed to `connection`, oldest first.
    QList<QByteArray> takeHandedOver(Connection* connection);
    void forgetPorts(Connection* connection);

    mutable QMutex m_mutex;
    Config m_config;
    QByteArray m_lastRequest;
    std::vector<std::thread> m_threads;
    std::vector<std::shared_ptr<Connection>> m_open;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_tlsSessions{0};
    std::atomic<int> m_rejected{0};
    std::atomic<int> m_hostsGone{0};
    std::atomic<int> m_repliesToHold{0};
    std::atomic<int> m_releases{0};
    std::atomic<int> m_held{0};
    struct Flow {
        Connection* connection = nullptr;
        quint16 hostPort = 0;
    };
    QMutex m_routeMutex; // guards the four below
    QHash<quint16, Flow> m_kernelPorts; // the kernel side's port of a host connection, and whose it is
    QHash<std::pair<Connection*, quint16>, quint16> m_hostPorts; // the reverse
    QHash<Connection*, QList<QByteArray>> m_handedOver;
    quint16 m_nextMappedPort = 20000;
};

} // namespace orvex::test
