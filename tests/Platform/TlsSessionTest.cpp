// TLS client sessions against gnutls-serv (a real peer, inside a private network namespace): certificate mode with
// a pinned root and a client identity, PSK mode with the one-byte identity 00, both drive modes, and the failure
// paths a device can cause (foreign certificate, silence, hang-up).
#include "Orvex/Platform/FdByteStream.h"
#include "Orvex/Platform/TlsSession.h"

#include "tests/support/LockdownTestPki.h"
#include "tests/support/NetnsPeer.h"
#include "tests/support/TaskRunner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <gnutls/gnutls.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr quint16 kPort = 5556;
const QByteArray kPskHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

class GnutlsServ {
public:
    // Certificate server presenting `cert`/`key`, demanding a client certificate issued by `clientRoot`.
    bool startCertificate(const QByteArray& cert, const QByteArray& key, const QByteArray& clientRoot)
    {
        const QString c = LockdownTestPki::writeFile(dir.path(), "cert.pem", cert);
        const QString k = LockdownTestPki::writeFile(dir.path(), "key.pem", key);
        const QString ca = LockdownTestPki::writeFile(dir.path(), "ca.pem", clientRoot);
        return peer.start("gnutls-serv", {"--echo", "-p", QString::number(kPort), "--x509certfile", c,
                                          "--x509keyfile", k, "--x509cafile", ca, "--require-client-cert",
                                          "--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.2"});
    }
    bool startPsk()
    {
        // '#' marks a hex identity: this is the one-byte identity 00.
        const QString file = LockdownTestPki::writeFile(dir.path(), "psk.txt", "#00:" + kPskHex + "\n");
        return peer.start("gnutls-serv",
                          {"--echo", "-p", QString::number(kPort), "--pskpasswd", file, "--priority",
                           "NORMAL:-VERS-ALL:+VERS-TLS1.2:+PSK:+AES-128-GCM:+CHACHA20-POLY1305"});
    }
    QTemporaryDir dir;
    NetnsPeer peer;
};

TlsClientConfig hostIdentity(const QByteArray& trustedRoot)
{
    const auto& pki = LockdownTestPki::shared();
    TlsClientConfig config;
    config.certificatePem = pki.hostCert;
    config.privateKeyPem = pki.hostKey;
    config.trustedRootPem = trustedRoot;
    return config;
}

QCoro::Task<QByteArray> handshakeAndEcho(std::shared_ptr<TlsSession> tls, QByteArray line)
{
    co_await tls->handshake(5);
    co_await tls->write(line);
    co_return co_await tls->readExactly(line.size(), 5.0);
}

#define SKIP_WITHOUT_PEER()                                                                                          \
    do {                                                                                                             \
        const QString why = NetnsPeer::skipReason("gnutls-serv");                                                    \
        if (!why.isEmpty())                                                                                          \
            GTEST_SKIP() << why.toStdString();                                                                       \
    } while (0)

} // namespace

TEST(TlsSessionTest, CertificateModeTalksToARealServerInBothDriveModes)
{
    SKIP_WITHOUT_PEER();
    const auto& pki = LockdownTestPki::shared();
    GnutlsServ server;
    ASSERT_TRUE(server.startCertificate(pki.deviceCert, pki.deviceKey, pki.rootCert)) << server.peer.error().toStdString();

    // Awaited, over a ByteStream.
    const int fd = server.peer.connectTcp(kPort);
    ASSERT_GE(fd, 0) << server.peer.output().toStdString();
    auto stream = std::make_shared<FdByteStream>(fd, "gnutls-serv");
    auto tls = std::make_shared<TlsSession>(stream, hostIdentity(pki.rootCert));
    EXPECT_EQ(runTask(handshakeAndEcho(tls, "ping over tls\n")), QByteArray("ping over tls\n"));
    EXPECT_EQ(tls->protocolName(), "TLS1.2");
    EXPECT_FALSE(tls->peerCertificateDer().isEmpty());
    tls->close();
    EXPECT_FALSE(tls->isOpen());

    // Blocking, over the socket itself (the I/O-thread form).
    const int fd2 = server.peer.connectTcp(kPort);
    ASSERT_GE(fd2, 0);
    {
        TlsSession blocking(fd2, hostIdentity(pki.rootCert));
        blocking.handshakeBlocking(5);
        blocking.writeAllBlocking("blocking\n", 5);
        QByteArray echoed;
        while (echoed.size() < 9) {
            const QByteArray part = blocking.readBlocking(64, 5);
            ASSERT_FALSE(part.isEmpty());
            echoed += part;
        }
        EXPECT_EQ(echoed, QByteArray("blocking\n"));
        blocking.closeBlocking();
    }
    ::close(fd2);
}

TEST(TlsSessionTest, ServerCertificateFromAForeignRootIsRefused)
{
    SKIP_WITHOUT_PEER();
    const auto& pki = LockdownTestPki::shared();
    GnutlsServ server;
    ASSERT_TRUE(server.startCertificate(pki.foreignDeviceCert, pki.foreignDeviceKey, pki.rootCert));

    const int fd = server.peer.connectTcp(kPort);
    ASSERT_GE(fd, 0);
    auto tls = std::make_shared<TlsSession>(std::make_shared<FdByteStream>(fd), hostIdentity(pki.rootCert));
    try {
        runTask(tls->handshake(5));
        FAIL() << "a device certificate from another root was accepted";
    } catch (const TlsError& error) {
        EXPECT_EQ(error.kind(), TlsError::Kind::certificateRejected) << error.userMessage().toStdString();
    }
    tls->close(); // gnutls-serv serves one connection at a time

    // The same peer in the blocking form.
    const int fd2 = server.peer.connectTcp(kPort);
    ASSERT_GE(fd2, 0);
    TlsSession blocking(fd2, hostIdentity(pki.rootCert));
    try {
        blocking.handshakeBlocking(5);
        FAIL() << "accepted";
    } catch (const TlsError& error) {
        EXPECT_EQ(error.kind(), TlsError::Kind::certificateRejected);
    }
    ::close(fd2);
}

TEST(TlsSessionTest, PskModeSendsTheOneByteIdentityExactly)
{
    SKIP_WITHOUT_PEER();
    GnutlsServ server;
    ASSERT_TRUE(server.startPsk()) << server.peer.error().toStdString();

    struct Case {
        QByteArray identity;
        bool accepted;
    } cases[] = {{QByteArray(1, '\0'), true}, {QByteArray("\x01", 1), false}, {QByteArray(2, '\0'), false}};
    for (const Case& c : cases) {
        const int fd = server.peer.connectTcp(kPort);
        ASSERT_GE(fd, 0);
        TlsClientConfig config;
        config.pskIdentity = c.identity;
        config.pskKey = QByteArray::fromHex(kPskHex);
        auto tls = std::make_shared<TlsSession>(std::make_shared<FdByteStream>(fd), config);
        if (c.accepted) {
            EXPECT_EQ(runTask(handshakeAndEcho(tls, "psk\n")), QByteArray("psk\n"));
            EXPECT_TRUE(tls->cipherSuiteName().contains("PSK")) << tls->cipherSuiteName().toStdString();
            // A tunnel keeps a read pending while it writes: the write must not wait for the read.
            std::optional<QByteArray> echoed;
            auto reader = [&]() -> QCoro::Task<> { echoed = co_await tls->readExactly(8, 5.0); };
            auto pending = reader();
            runTask(tls->write("while r\n"));
            EXPECT_TRUE(waitUntil([&] { return echoed.has_value(); }));
            EXPECT_EQ(echoed.value_or(QByteArray()), QByteArray("while r\n"));
        } else {
            EXPECT_THROW(runTask(tls->handshake(5)), TlsError) << c.identity.toHex().toStdString();
        }
    }
}

TEST(TlsSessionTest, SilentPeerTimesOutOnTheVirtualClock)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    VirtualClock clock;
    auto stream = std::make_shared<FdByteStream>(fds[0], "silent", clock);
    auto tls = std::make_shared<TlsSession>(stream, hostIdentity(LockdownTestPki::shared().rootCert), clock);
    bool timedOut = false;
    bool done = false;
    auto task = [&]() -> QCoro::Task<> {
        try {
            co_await tls->handshake(5);
        } catch (const TimeoutError&) {
            timedOut = true;
        }
        done = true;
    };
    auto running = task();
    advanceAndSettle(clock, 4.9);
    EXPECT_FALSE(done);
    advanceAndSettle(clock, 0.2);
    EXPECT_TRUE(waitUntil([&] { return done; }, 2000));
    EXPECT_TRUE(timedOut);
    ::close(fds[1]);
}

TEST(TlsSessionTest, PeerHangingUpDuringHandshakeFails)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto tls = std::make_shared<TlsSession>(std::make_shared<FdByteStream>(fds[0]),
                                            hostIdentity(LockdownTestPki::shared().rootCert));
    ::close(fds[1]);
    try {
        runTask(tls->handshake(5));
        FAIL() << "handshake succeeded without a peer";
    } catch (const TlsError& error) {
        EXPECT_EQ(error.kind(), TlsError::Kind::handshakeFailed);
    } catch (const FdStreamError&) {
        // The ClientHello may already fail to go out: also a clean failure.
    }
}

TEST(TlsSessionTest, BadIdentityIsASetupFailure)
{
    TlsClientConfig config = hostIdentity(LockdownTestPki::shared().rootCert);
    config.privateKeyPem = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    try {
        TlsSession session(fds[0], config);
        FAIL() << "a broken key was taken";
    } catch (const TlsError& error) {
        EXPECT_EQ(error.kind(), TlsError::Kind::setupFailed);
    }
    TlsClientConfig noRoot = hostIdentity({});
    EXPECT_THROW(TlsSession(fds[0], noRoot), TlsError);
    ::close(fds[0]);
    ::close(fds[1]);
}

namespace {

// A device that completes the PSK handshake on its end of a socket pair, then never reads again until told to go.
class StalledPskPeer {
public:
    explicit StalledPskPeer(int fd) : m_fd(fd)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~StalledPskPeer()
    {
        m_release = true;
        m_thread.join();
        ::close(m_fd);
    }
    bool handshook() const { return m_handshook; }

private:
    static int keyFor(gnutls_session_t, const char*, gnutls_datum_t* key)
    {
        const QByteArray raw = QByteArray::fromHex(kPskHex);
        key->data = static_cast<unsigned char*>(gnutls_malloc(size_t(raw.size())));
        memcpy(key->data, raw.constData(), size_t(raw.size()));
        key->size = unsigned(raw.size());
        return 0;
    }
    void run()
    {
        gnutls_psk_server_credentials_t credentials = nullptr;
        gnutls_session_t session = nullptr;
        gnutls_psk_allocate_server_credentials(&credentials);
        gnutls_psk_set_server_credentials_function(credentials, &StalledPskPeer::keyFor);
        gnutls_init(&session, GNUTLS_SERVER);
        gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK", nullptr);
        gnutls_credentials_set(session, GNUTLS_CRD_PSK, credentials);
        gnutls_transport_set_int(session, m_fd);
        int rc;
        do {
            rc = gnutls_handshake(session);
        } while (rc < 0 && !gnutls_error_is_fatal(rc));
        m_handshook = rc == 0;
        while (!m_release)
            usleep(10000);
        gnutls_deinit(session);
        gnutls_psk_free_server_credentials(credentials);
    }

    int m_fd;
    std::atomic<bool> m_handshook{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

QCoro::Task<QString> writeUntilFailure(std::shared_ptr<TlsSession> tls, QByteArray data)
{
    try {
        co_await tls->write(std::move(data));
    } catch (const TlsError& error) {
        co_return error.userMessage();
    } catch (const std::exception& error) {
        co_return QStringLiteral("other error: ") + QString::fromUtf8(error.what());
    }
    co_return QStringLiteral("written");
}

} // namespace

// A device that stops reading must not keep a closed session's socket open: the close_notify gets a short while
// behind the stalled bytes, then the socket goes and every write still waiting fails with the one closed error.
TEST(TlsSessionTest, ClosingWhileThePeerStopsReadingEndsTheSocketAndEveryPendingWrite)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 16 * 1024;
    for (int fd : fds) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    StalledPskPeer peer(fds[1]);
    auto stream = std::make_shared<FdByteStream>(fds[0], "stalled device");
    TlsClientConfig config;
    config.pskIdentity = QByteArray(1, '\0');
    config.pskKey = QByteArray::fromHex(kPskHex);
    auto tls = std::make_shared<TlsSession>(stream, config);
    runTask(tls->handshake(5));
    ASSERT_TRUE(waitUntil([&] { return peer.handshook(); }));

    auto first = launchTask(writeUntilFailure(tls, QByteArray(4 * 1024 * 1024, 'x')));
    auto second = launchTask(writeUntilFailure(tls, QByteArray(1000, 'y')));
    processEvents(20);
    ASSERT_FALSE(first->done) << "the peer took 4 MB without reading";

    tls->close();
    EXPECT_FALSE(tls->isOpen());
    // The bound is the alert's short while; the wait here only guards against hanging.
    EXPECT_TRUE(waitUntil([&] { return !stream->isOpen(); }, 5000)) << "the socket stayed open";
    EXPECT_EQ(awaitLaunched(first, 5000), "TLS 連線未建立或已關閉：連線已關閉");
    EXPECT_EQ(awaitLaunched(second, 5000), "TLS 連線未建立或已關閉：連線已關閉");
    EXPECT_EQ(runTask(writeUntilFailure(tls, "late")), "TLS 連線未建立或已關閉：連線已關閉");
}
