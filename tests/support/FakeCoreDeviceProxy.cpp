#include "FakeCoreDeviceProxy.h"

#include "DeviceSideTls.h"
#include "FakeLockdownDevice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

struct FakeCoreDeviceProxy::Connection {
    int fd = -1;
    gnutls_session_t tls = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_psk_server_credentials_t pskCredentials = nullptr;
    QByteArray pskKey; // the session reads it during the handshake
    QMutex writeMutex;

    ~Connection()
    {
        if (tls)
            gnutls_deinit(tls);
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
        if (pskCredentials)
            gnutls_psk_free_server_credentials(pskCredentials);
        if (fd >= 0)
            ::close(fd);
    }

    bool readExact(char* out, qsizetype n) { return deviceside::readExact(fd, tls, out, n); }

    bool writeAll(const QByteArray& bytes)
    {
        QMutexLocker lock(&writeMutex);
        return deviceside::writeAll(fd, tls, bytes);
    }

    bool readable(int timeoutMs)
    {
        if (tls && gnutls_record_check_pending(tls) > 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    // False when the handshake fails or the host's certificate is refused (then *rejected is set).
    bool startTls(const QByteArray& cert, const QByteArray& key, const QByteArray& trustedHostRoot, bool* rejected)
    {
        return deviceside::startTls(fd, &tls, &credentials, cert, key, trustedHostRoot, rejected);
    }
};

FakeCoreDeviceProxy::FakeCoreDeviceProxy(Config config) : m_config(std::move(config)) {}

FakeCoreDeviceProxy::~FakeCoreDeviceProxy()
{
    m_stopping = true;
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& connection : m_open)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
}

int FakeCoreDeviceProxy::connectClient()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    serve(pair[0]);
    return pair[1];
}

void FakeCoreDeviceProxy::serve(int fd)
{
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    QMutexLocker lock(&m_mutex);
    m_open.push_back(connection);
    ++m_connections;
    m_threads.emplace_back([this, connection] { run(connection); });
}

QByteArray FakeCoreDeviceProxy::lastRequestBody() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastRequest;
}

bool FakeCoreDeviceProxy::sendRaw(const QByteArray& bytes)
{
    std::shared_ptr<Connection> connection;
    {
        QMutexLocker lock(&m_mutex);
        if (m_open.empty())
            return false;
        connection = m_open.back();
    }
    return connection->writeAll(bytes);
}

void FakeCoreDeviceProxy::hangUp()
{
    QMutexLocker lock(&m_mutex);
    if (!m_open.empty())
        ::shutdown(m_open.back()->fd, SHUT_RDWR);
}

void FakeCoreDeviceProxy::resetNewest()
{
    QMutexLocker lock(&m_mutex);
    if (m_open.empty())
        return;
    // The descriptor number stays valid for the thread that serves it (it now reads the end of /dev/null), while
    // the socket behind it is released at once.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0)
        return;
    ::dup3(nothing, m_open.back()->fd, O_CLOEXEC);
    ::close(nothing);
}

void FakeCoreDeviceProxy::hangUpAll()
{
    QMutexLocker lock(&m_mutex);
    for (const auto& connection : m_open)
        ::shutdown(connection->fd, SHUT_RDWR);
}

void FakeCoreDeviceProxy::run(std::shared_ptr<Connection> c)
{
    Config config;
    {
        QMutexLocker lock(&m_mutex);
        config = m_config;
    }
    QByteArray certificate = config.tlsCertificate;
    QByteArray trustedRoot = config.trustedHostRoot;
    if (config.pairedIdentityFrom) {
        const PlistDictionary paired = config.pairedIdentityFrom->lastPairRecord();
        if (!paired.isEmpty()) {
            certificate = paired.value(QStringLiteral("DeviceCertificate")).toData().value_or(certificate);
            trustedRoot = paired.value(QStringLiteral("RootCertificate")).toData().value_or(trustedRoot);
        }
    }
    auto hostGone = [this] { ++m_hostsGone; };

    if (config.pskKey) {
        c->pskKey = config.pskKey();
        if (!deviceside::startPskTls(c->fd, &c->tls, &c->pskCredentials, c->pskKey)) {
            ++m_rejected;
            return;
        }
        ++m_tlsSessions;
    } else if (config.useTLS) {
        bool rejected = false;
        if (!c->startTls(certificate, config.tlsKey, trustedRoot, &rejected)) {
            if (rejected)
                ++m_rejected;
            return;
        }
        ++m_tlsSessions;
    }

    char header[10];
    if (!c->readExact(header, 10))
        return hostGone();
    const int length = (uchar(header[8]) << 8) | uchar(header[9]);
    QByteArray body(length, Qt::Uninitialized);
    if (length > 0 && !c->readExact(body.data(), length))
        return hostGone();
    {
        QMutexLocker lock(&m_mutex);
        m_lastRequest = body;
    }

    if (int hold = m_repliesToHold.load(); hold > 0 && m_repliesToHold.compare_exchange_strong(hold, hold - 1)) {
        const int releases = m_releases.load();
        ++m_held;
        while (!m_stopping && m_releases.load() == releases)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --m_held;
    }

    if (config.silent) {
        char byte;
        while (!m_stopping && c->readExact(&byte, 1)) {
        }
        return hostGone();
    }

    QByteArray reply = config.replyBody.value_or(QJsonDocument(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("serverHandshakeResponse")},
        {QStringLiteral("clientParameters"),
         QJsonObject{{QStringLiteral("address"), config.clientAddress}, {QStringLiteral("mtu"), config.mtu},
                     {QStringLiteral("netmask"), QStringLiteral("ffff:ffff:ffff:ffff::")}}},
        {QStringLiteral("serverAddress"), config.serverAddress},
        {QStringLiteral("serverRSDPort"), config.rsdPort}}).toJson(QJsonDocument::Compact));
    QByteArray frame = config.replyMagic;
    frame.append(char((reply.size() >> 8) & 0xFF));
    frame.append(char(reply.size() & 0xFF));
    frame.append(reply);
    if (!c->writeAll(frame))
        return;
    if (!config.bytesAfterReply.isEmpty() && !c->writeAll(config.bytesAfterReply))
        return;
    if (config.stallAfterReply) {
        while (!m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }

    // The packet stream: whole IPv6 packets back to back.
    std::vector<char> packet(65536 + 40);
    struct ForgetPorts {
        FakeCoreDeviceProxy* proxy;
        Connection* connection;
        ~ForgetPorts() { proxy->forgetPorts(connection); }
    } portsGuard{this, c.get()};
    while (!m_stopping) {
        if (config.relay == Relay::tun && config.tunFd >= 0) {
            for (const QByteArray& handed : takeHandedOver(c.get())) {
                if (!c->writeAll(handed))
                    return hostGone();
            }
            pollfd fds[2] = {{c->fd, POLLIN, 0}, {config.tunFd, POLLIN, 0}};
            const bool pending = c->tls && gnutls_record_check_pending(c->tls) > 0;
            if (!pending && ::poll(fds, 2, 10) <= 0)
                continue;
            if (fds[1].revents & POLLIN) {
                while (true) {
                    const ssize_t n = ::read(config.tunFd, packet.data(), packet.size());
                    if (n <= 0)
                        break;
                    QByteArray read(packet.data(), n);
                    if ((uchar(packet[0]) >> 4) == 6 && keepOrHandOver(c.get(), read) && !c->writeAll(read))
                        return hostGone();
                }
            }
            if (!pending && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
        } else if (!c->readable(50)) {
            continue;
        }
        if (!c->readExact(packet.data(), 40))
            return hostGone();
        const int payload = (uchar(packet[4]) << 8) | uchar(packet[5]);
        if (payload > 0 && !c->readExact(packet.data() + 40, payload))
            return hostGone();
        QByteArray whole(packet.data(), 40 + payload);
        if (config.relay == Relay::echo) {
            if (!c->writeAll(whole))
                return hostGone();
        } else if (config.relay == Relay::tun && config.tunFd >= 0) {
            mapOutgoing(c.get(), whole);
            (void)!::write(config.tunFd, whole.constData(), size_t(whole.size()));
        }
    }
}

namespace {

constexpr int kIPv6HeaderLength = 40;
constexpr int kTCPChecksumOffset = 16;
constexpr uchar kNextHeaderTCP = 6;

// The TCP port at `offset` in the segment (0: source, 2: destination), for a TCP segment right after the header.
std::optional<quint16> tcpPort(const QByteArray& packet, int offset)
{
    if (packet.size() < kIPv6HeaderLength + kTCPChecksumOffset + 2 || uchar(packet[6]) != kNextHeaderTCP)
        return std::nullopt;
    return quint16((uchar(packet[kIPv6HeaderLength + offset]) << 8) | uchar(packet[kIPv6HeaderLength + offset + 1]));
}

// Sets the port and updates the checksum for the change alone (RFC 1624).
void rewriteTcpPort(QByteArray& packet, int offset, quint16 port)
{
    const int at = kIPv6HeaderLength + offset;
    const quint16 old = quint16((uchar(packet[at]) << 8) | uchar(packet[at + 1]));
    packet[at] = char(port >> 8);
    packet[at + 1] = char(port & 0xFF);
    const int sumAt = kIPv6HeaderLength + kTCPChecksumOffset;
    quint32 sum = quint16(~quint16((uchar(packet[sumAt]) << 8) | uchar(packet[sumAt + 1])));
    sum += quint16(~old);
    sum += port;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const quint16 checksum = quint16(~sum);
    packet[sumAt] = char(checksum >> 8);
    packet[sumAt + 1] = char(checksum & 0xFF);
}

} // namespace

void FakeCoreDeviceProxy::mapOutgoing(Connection* connection, QByteArray& packet)
{
    const std::optional<quint16> hostPort = tcpPort(packet, 0);
    if (!hostPort)
        return;
    quint16 kernelPort = *hostPort;
    {
        QMutexLocker lock(&m_routeMutex);
        const std::pair<Connection*, quint16> key{connection, *hostPort};
        if (auto it = m_hostPorts.constFind(key); it != m_hostPorts.constEnd()) {
            kernelPort = *it;
        } else {
            while (m_kernelPorts.contains(kernelPort))
                kernelPort = m_nextMappedPort++;
            m_hostPorts.insert(key, kernelPort);
            m_kernelPorts.insert(kernelPort, Flow{connection, *hostPort});
        }
    }
    if (kernelPort != *hostPort)
        rewriteTcpPort(packet, 0, kernelPort);
}

bool FakeCoreDeviceProxy::keepOrHandOver(Connection* reader, QByteArray& packet)
{
    const std::optional<quint16> kernelPort = tcpPort(packet, 2);
    if (!kernelPort)
        return true;
    QMutexLocker lock(&m_routeMutex);
    const auto it = m_kernelPorts.constFind(*kernelPort);
    if (it == m_kernelPorts.constEnd())
        return true;
    // The tunnel of that connection has ended: its segments end with it, as on a device.
    if (!it->connection)
        return false;
    if (it->hostPort != *kernelPort)
        rewriteTcpPort(packet, 2, it->hostPort);
    if (it->connection == reader)
        return true;
    m_handedOver[it->connection].append(packet);
    return false;
}

QList<QByteArray> FakeCoreDeviceProxy::takeHandedOver(Connection* connection)
{
    QMutexLocker lock(&m_routeMutex);
    return m_handedOver.take(connection);
}

void FakeCoreDeviceProxy::forgetPorts(Connection* connection)
{
    QMutexLocker lock(&m_routeMutex);
    // The kernel may still hold those connections open (the host's side went without a word): their ports stay
    // taken, so a later tunnel numbering its ports alike gets fresh ones.
    for (Flow& flow : m_kernelPorts) {
        if (flow.connection == connection)
            flow.connection = nullptr;
    }
    m_hostPorts.removeIf([connection](const auto& entry) { return entry.key().first == connection; });
    m_handedOver.remove(connection);
}

} // namespace orvex::test
