// The Linux kernel's TCP/IPv6 as a real peer of the user-space TCP: a private network namespace with a TUN device
// (IFF_TUN | IFF_NO_PI) whose every read and write is one IPv6 packet, and a PacketTransport over its descriptor.
// Header-only, so the benchmarks use the same harness as the tests. Needs root and /dev/net/tun.
#pragma once

#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Tunnels/PacketTransport.h"
#include "tests/support/PrivateNetworkNamespace.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QString>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <memory>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace orvex::test {

// Why the kernel peer cannot run here, or an empty text when it can.
inline QString kernelTunUnavailableReason()
{
    if (geteuid() != 0)
        return QStringLiteral("the kernel TCP peer needs root (a private network namespace and a TUN device)");
    if (access("/dev/net/tun", R_OK | W_OK) != 0)
        return QStringLiteral("the kernel TCP peer needs /dev/net/tun");
    if (QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty())
        return QStringLiteral("the kernel TCP peer needs the ip tool (iproute2)");
    return {};
}

// Runs `ip` with the given arguments in the calling thread's namespace; the child inherits it.
inline bool runIp(const QString& arguments, QString* error)
{
    const QByteArray command = ("ip " + arguments + " >/dev/null 2>&1").toUtf8();
    const int status = std::system(command.constData());
    if (status != 0) {
        *error = QStringLiteral("`ip %1` failed (status %2)").arg(arguments).arg(status);
        return false;
    }
    return true;
}

// A PacketTransport over a TUN descriptor: one read or write per packet. Everything but IPv6 is left to the proxy.
class TunPacketTransport final : public PacketTransport {
public:
    TunPacketTransport(int fd, QString clientAddress, QString serverAddress, qint64 mtu, quint16 rsdPort = 0)
        : m_fd(fd), m_client(std::move(clientAddress)), m_server(std::move(serverAddress)), m_mtu(mtu),
          m_rsdPort(rsdPort)
    {
    }
    ~TunPacketTransport() override { close(); }

    QString clientAddress() const override { return m_client; }
    QString serverAddress() const override { return m_server; }
    quint16 serverRSDPort() const override { return m_rsdPort; }
    qint64 mtu() const override { return m_mtu; }
    AsyncChannel<QByteArray>& incomingPackets() override { return m_packets; }

    void start() override
    {
        if (m_running || m_fd < 0)
            return;
        m_running = true;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readAvailable(); });
    }
    void close() override
    {
        m_running = false;
        m_notifier.reset();
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_packets.finish();
    }
    QCoro::Task<> sendPacket(QByteArray packet) override
    {
        if (!m_running)
            throw OrvexError(QStringLiteral("TUN transport 未啟動"));
        while (true) {
            const ssize_t n = ::write(m_fd, packet.constData(), size_t(packet.size()));
            if (n == packet.size())
                break;
            if (n < 0 && errno == EINTR)
                continue;
            throw OrvexError(QStringLiteral("TUN write failed: %1").arg(strerror(errno)));
        }
        ++packetsSent;
        co_return;
    }

    quint64 packetsSent = 0;
    quint64 packetsReceived = 0;

private:
    void readAvailable()
    {
        char buffer[65536];
        while (m_running) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // EAGAIN: drained
            if ((uchar(buffer[0]) >> 4) != 6)
                continue;
            ++packetsReceived;
            m_packets.send(QByteArray(buffer, n));
        }
    }

    int m_fd;
    QString m_client;
    QString m_server;
    qint64 m_mtu;
    quint16 m_rsdPort;
    bool m_running = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    AsyncChannel<QByteArray> m_packets;
};

// A private namespace with `tun0` up at `kernelAddress`/64, reached from the host side as `clientAddress`
// (a link-local address: the kernel answers it through tun0's fe80::/64 route).
class KernelTunPeer {
public:
    struct Options {
        QString kernelAddress = QStringLiteral("fd00::2");
        QString clientAddress = QStringLiteral("fe80::2");
        int mtu = 16000;
        QString name = QStringLiteral("tun0");
    };

    static std::unique_ptr<KernelTunPeer> create(QString* whyNot) { return create(Options(), whyNot); }
    static std::unique_ptr<KernelTunPeer> create(const Options& options, QString* whyNot)
    {
        *whyNot = kernelTunUnavailableReason();
        if (!whyNot->isEmpty())
            return nullptr;
        std::unique_ptr<KernelTunPeer> peer(new KernelTunPeer(options));
        peer->m_namespace = PrivateNetworkNamespace::enter(whyNot);
        if (!peer->m_namespace)
            return nullptr;
        peer->m_fd = openTun(options.name, whyNot);
        if (peer->m_fd < 0)
            return nullptr;
        if (!runIp("link set lo up", whyNot)
            || !runIp(QStringLiteral("link set %1 mtu %2 up").arg(options.name).arg(options.mtu), whyNot)
            || !runIp(QStringLiteral("-6 addr add %1/64 dev %2 nodad").arg(options.kernelAddress, options.name),
                      whyNot))
            return nullptr;
        return peer;
    }

    ~KernelTunPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_namespace.reset();
    }

    // A transport over a duplicate of the TUN descriptor (closing it leaves the device up).
    std::shared_ptr<TunPacketTransport> makeTransport(quint16 rsdPort = 0)
    {
        const int fd = fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        auto transport = std::make_shared<TunPacketTransport>(fd, m_options.clientAddress, m_options.kernelAddress,
                                                              m_options.mtu, rsdPort);
        return transport;
    }

    // A blocking kernel socket listening on [kernelAddress]:port; `receiveBuffer` > 0 shrinks SO_RCVBUF first, so
    // the accepted connection advertises a small window.
    int listenTcp(quint16 port, int receiveBuffer = 0)
    {
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        inet_pton(AF_INET6, m_options.kernelAddress.toLatin1().constData(), &address.sin6_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int tunFd() const { return m_fd; }
    const Options& options() const { return m_options; }
    int namespaceFd() const { return m_namespace ? m_namespace->privateNamespaceFd() : -1; }

    static int openTun(const QString& name, QString* error)
    {
        const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            *error = QStringLiteral("cannot open /dev/net/tun: %1").arg(strerror(errno));
            return -1;
        }
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        const QByteArray latin = name.toLatin1();
        std::strncpy(request.ifr_name, latin.constData(), IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &request) != 0) {
            *error = QStringLiteral("TUNSETIFF failed: %1").arg(strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    explicit KernelTunPeer(Options options) : m_options(std::move(options)) {}

    Options m_options;
    std::unique_ptr<PrivateNetworkNamespace> m_namespace;
    int m_fd = -1;
};

// The kernel's TCP echo server on the peer's address: one connection, echoed on a thread of its own until it ends.
// Its destructor ends both sockets itself: the tunnel may stop before our FIN reaches the kernel, and the thread
// must never be left waiting for it.
class KernelEchoServer {
public:
    KernelEchoServer(KernelTunPeer& kernel, quint16 port) : m_listener(kernel.listenTcp(port))
    {
        if (m_listener < 0)
            return;
        m_thread = std::thread([this] {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            m_accepted = fd;
            // The destructor may have looked for the connection just before it was stored.
            if (m_stopping && fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
            std::vector<char> buffer(1 << 18);
            for (ssize_t n; fd >= 0 && (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
                send(fd, buffer.data(), size_t(n), MSG_NOSIGNAL);
        });
    }
    ~KernelEchoServer()
    {
        m_stopping = true;
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (const int fd = m_accepted; fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (const int fd = m_accepted; fd >= 0)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    KernelEchoServer(const KernelEchoServer&) = delete;
    KernelEchoServer& operator=(const KernelEchoServer&) = delete;

    bool listening() const { return m_listener >= 0; }

private:
    int m_listener;
    std::atomic<int> m_accepted{-1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace orvex::test
