// The CoreDeviceProxy tunnel and its packet transport against a fake CoreDeviceProxy service over socketpairs.
#include "CoreDeviceProxyTestSupport.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/Tunnels/CDProxyDirectTransport.h"
#include "Orvex/Tunnels/CoreDeviceProxyTunnel.h"
#include "Orvex/Tunnels/IPv6TCPPacket.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "Orvex/USB/LockdownError.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using Case = LockdownError::Case;

namespace {

QByteArray ipv6Packet(int payloadLength, char fill, int version = 6)
{
    QByteArray packet(40 + payloadLength, fill);
    packet[0] = char(version << 4);
    packet[1] = packet[2] = packet[3] = 0;
    packet[4] = char(payloadLength >> 8);
    packet[5] = char(payloadLength & 0xFF);
    packet[6] = char(6);
    return packet;
}

// A device certificate for `keyPem`, issued by the given root and signed with SHA-1 as older pairings were.
QByteArray sha1Certificate(const QByteArray& keyPem, const QByteArray& rootCertPem, const QByteArray& rootKeyPem)
{
    auto readKey = [](const QByteArray& pem) {
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return key;
    };
    BIO* rootBio = BIO_new_mem_buf(rootCertPem.constData(), int(rootCertPem.size()));
    X509* root = PEM_read_bio_X509(rootBio, nullptr, nullptr, nullptr);
    BIO_free(rootBio);
    EVP_PKEY* key = readKey(keyPem);
    EVP_PKEY* rootKey = readKey(rootKeyPem);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, key);
    X509_set_issuer_name(cert, X509_get_subject_name(root));
    X509_sign(cert, rootKey, EVP_sha1());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    QByteArray pem(data, int(length));
    BIO_free(out);
    X509_free(cert);
    X509_free(root);
    EVP_PKEY_free(key);
    EVP_PKEY_free(rootKey);
    return pem;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

template<class F>
LockdownError expectLockdownError(F&& f)
{
    try {
        f();
    } catch (const LockdownError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a LockdownError: " << error.what();
        throw;
    }
    ADD_FAILURE() << "no failure";
    throw std::runtime_error("no failure");
}

// A connected tunnel to a fake CoreDeviceProxy service (the lockdown half skipped).
struct ConnectedTunnel {
    std::unique_ptr<FakeLockdownDevice> lockdown = std::make_unique<FakeLockdownDevice>(lockdownConfig());
    std::unique_ptr<FakeCoreDeviceProxy> service;
    std::unique_ptr<FakeIPhoneTransport> transport;
    std::shared_ptr<CoreDeviceProxyTunnel> tunnel;

    explicit ConnectedTunnel(FakeCoreDeviceProxy::Config config, LockdownPairRecord record = hostPairRecord())
    {
        const bool tls = config.useTLS;
        service = std::make_unique<FakeCoreDeviceProxy>(std::move(config));
        transport = std::make_unique<FakeIPhoneTransport>(*lockdown, *service);
        tunnel = std::make_shared<CoreDeviceProxyTunnel>(kTestUDID, *transport, kProxyServicePort, tls, record);
    }
    CoreDeviceProxyTunnel::HandshakeResult connect(double timeout = 5.0)
    {
        return runTask(tunnel->connect(timeout), 10000);
    }
};

// The first TLS session and worker thread of a process open descriptors that stay (random source, thread pool):
// make them before counting.
void openLazyDescriptors()
{
    ConnectedTunnel t(proxyConfig(true));
    t.connect();
    auto transport = std::make_shared<CDProxyDirectTransport>(t.tunnel, "fd00::2", 1, 1500);
    transport->start();
    transport->close();
}

QCoro::Task<QList<QByteArray>> receivePackets(CDProxyDirectTransport& transport, int count, double timeout)
{
    QList<QByteArray> out;
    while (out.size() < count) {
        auto packet = co_await transport.incomingPackets().receive(timeout);
        if (!packet)
            break;
        out.append(*packet);
    }
    co_return out;
}

} // namespace

// ---- CDTunnel frames ----

TEST(CoreDeviceProxyTunnel, RequestFrameCarriesTheHandshakeJson)
{
    const QByteArray frame = CoreDeviceProxyTunnel::makeFrame(CoreDeviceProxyTunnel::handshakeRequestBody());
    ASSERT_GE(frame.size(), 10);
    EXPECT_EQ(frame.left(8), "CDTunnel");
    EXPECT_EQ((uchar(frame[8]) << 8) | uchar(frame[9]), frame.size() - 10);
    const QJsonObject body = QJsonDocument::fromJson(frame.mid(10)).object();
    EXPECT_EQ(body.value("type").toString(), "clientHandshakeRequest");
    EXPECT_EQ(body.value("mtu").toInt(), 16000);
    EXPECT_EQ(body.size(), 2);
}

TEST(CoreDeviceProxyTunnel, ReadsTheReplyOrNamesWhatIsMissing)
{
    const QByteArray good = R"({"type":"serverHandshakeResponse","clientParameters":{"address":"fd00::1","mtu":1280},)"
                            R"("serverAddress":"fd00::2","serverRSDPort":58783,"extra":true})";
    const auto result = CoreDeviceProxyTunnel::parseHandshakeReply(good);
    EXPECT_EQ(result, (CoreDeviceProxyTunnel::HandshakeResult{"fd00::1", 1280, "fd00::2", 58783}));

    struct Bad {
        const char* what;
        QByteArray body;
        const char* prefix;
    } cases[] = {
        {"empty body", "", "response JSON 解析失敗"},
        {"not an object", "[1,2]", "response JSON 解析失敗"},
        {"no type", R"({"serverAddress":"fd00::2"})", "unexpected type=nil: {"},
        {"wrong type", R"({"type":"clientHandshakeRequest"})", "unexpected type=clientHandshakeRequest: {"},
        {"mtu only at the top", R"({"type":"serverHandshakeResponse","mtu":1280,"clientParameters":{"address":"a"},)"
                                R"("serverAddress":"fd00::2","serverRSDPort":1})",
         "clientParameters 缺欄位：{"},
        {"mtu not an integer", R"({"type":"serverHandshakeResponse","clientParameters":{"address":"a","mtu":1.5},)"
                               R"("serverAddress":"fd00::2","serverRSDPort":1})",
         "clientParameters 缺欄位："},
        {"no RSD port", R"({"type":"serverHandshakeResponse","clientParameters":{"address":"a","mtu":1},)"
                        R"("serverAddress":"fd00::2"})",
         "server 欄位缺：{"},
        {"RSD port beyond 16 bits", R"({"type":"serverHandshakeResponse","clientParameters":{"address":"a","mtu":1},)"
                                    R"("serverAddress":"fd00::2","serverRSDPort":70000})",
         "serverRSDPort 超出範圍："},
    };
    for (const Bad& c : cases) {
        const LockdownError error = expectLockdownError([&] { CoreDeviceProxyTunnel::parseHandshakeReply(c.body); });
        EXPECT_EQ(error.errorCase(), Case::coreDeviceProxyHandshakeFailed) << c.what;
        EXPECT_TRUE(error.text().startsWith(QString::fromUtf8(c.prefix))) << c.what << ": " << error.text().toStdString();
    }
}

// ---- the tunnel's connect ----

TEST(CoreDeviceProxyTunnel, ConnectsOverTlsWithThePairRecordsIdentity)
{
    ConnectedTunnel t(proxyConfig(true));
    const auto result = t.connect();
    EXPECT_EQ(result.clientAddress, "fd00::1");
    EXPECT_EQ(result.clientMTU, 16000);
    EXPECT_EQ(result.serverAddress, "fd00::2");
    EXPECT_EQ(result.serverRSDPort, 58783);
    EXPECT_TRUE(t.tunnel->sslContext());
    EXPECT_GE(t.tunnel->fd(), 0);
    EXPECT_EQ(t.service->tlsSessions(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(t.service->lastRequestBody()).object().value("type").toString(),
              "clientHandshakeRequest");
    EXPECT_EQ(t.transport->ports, QList<quint16>{kProxyServicePort});
    t.tunnel->close();
    t.tunnel->close();
    EXPECT_EQ(t.tunnel->fd(), -1);
    EXPECT_FALSE(t.tunnel->sslContext());
}

TEST(CoreDeviceProxyTunnel, ConnectsInTheClearWhenTheServiceAsksNoTls)
{
    ConnectedTunnel t(proxyConfig(false));
    EXPECT_EQ(t.connect().serverAddress, "fd00::2");
    EXPECT_FALSE(t.tunnel->sslContext());
}

TEST(CoreDeviceProxyTunnel, FailuresNameTheirCauseAndLeaveNoDescriptor)
{
    const auto& pki = LockdownTestPki::shared();
    struct Failure {
        const char* what;
        std::function<void(FakeCoreDeviceProxy::Config&, LockdownPairRecord&)> setUp;
        Case errorCase;
        QString text;
        int status;
    } cases[] = {
        {"wrong magic", [](auto& c, auto&) { c.replyMagic = "XDTunnel"; }, Case::coreDeviceProxyHandshakeFailed,
         "CDTunnel magic 不對：584454756e6e656c", 0},
        {"bad reply", [](auto& c, auto&) { c.replyBody = QByteArray(R"({"type":"serverHandshakeResponse"})"); },
         Case::coreDeviceProxyHandshakeFailed, R"(clientParameters 缺欄位：{"type":"serverHandshakeResponse"})", 0},
        {"device certificate from a foreign root",
         [&pki](auto& c, auto&) {
             c.tlsCertificate = pki.foreignDeviceCert;
             c.tlsKey = pki.foreignDeviceKey;
         },
         Case::tlsHandshakeFailed, {}, -348},
        {"host certificate not a certificate", [](auto&, auto& r) { r.hostCertificate = "no PEM here"; },
         Case::tlsHandshakeFailed, {}, -10},
        {"root certificate not a certificate", [](auto&, auto& r) { r.rootCertificate = "-----BEGIN CERTIFICATE-----"; },
         Case::tlsHandshakeFailed, {}, -30},
        {"silent service", [](auto& c, auto&) { c.silent = true; }, Case::timeout, {}, 0},
    };
    for (const Failure& c : cases) {
        int socket = -1;
        struct stat socketStat {};
        {
            auto config = proxyConfig(true);
            LockdownPairRecord record = hostPairRecord();
            c.setUp(config, record);
            ConnectedTunnel t(config, record);
            const LockdownError error = expectLockdownError([&] { t.connect(0.5); });
            EXPECT_EQ(error.errorCase(), c.errorCase) << c.what << ": " << error.userMessage().toStdString();
            if (!c.text.isEmpty()) {
                EXPECT_EQ(error.text(), c.text) << c.what;
            }
            if (c.status != 0) {
                EXPECT_EQ(error.status(), c.status) << c.what;
            }
            socket = t.tunnel->fd();
            EXPECT_GE(socket, 0) << c.what;
            fstat(socket, &socketStat);
        }
        // Dropping the failed tunnel released its socket (the number may since name another file).
        struct stat now {};
        EXPECT_TRUE(fstat(socket, &now) != 0 || now.st_ino != socketStat.st_ino) << c.what << ": socket left open";
    }
}

TEST(CoreDeviceProxyTunnel, AcceptsADeviceCertificateSignedWithSha1)
{
    // Older pair records were made with SHA-1 signatures; the device still presents such a certificate.
    const auto& pki = LockdownTestPki::shared();
    auto config = proxyConfig(true);
    config.tlsCertificate = sha1Certificate(pki.deviceKey, pki.rootCert, pki.rootKey);
    ASSERT_FALSE(config.tlsCertificate.isEmpty());
    ConnectedTunnel t(config);
    EXPECT_EQ(t.connect().serverAddress, "fd00::2");
}

// ---- the packet transport ----

class CDProxyTransportTest : public ::testing::TestWithParam<bool> {
protected:
    std::shared_ptr<CDProxyDirectTransport> start(ConnectedTunnel& t)
    {
        const auto handshake = t.connect();
        auto transport = std::make_shared<CDProxyDirectTransport>(t.tunnel, handshake.serverAddress,
                                                                  handshake.serverRSDPort, handshake.clientMTU);
        transport->start();
        return transport;
    }
};

TEST_P(CDProxyTransportTest, PacketsThatArriveTogetherAreDeliveredTogether)
{
    auto config = proxyConfig(GetParam());
    const QByteArray a = ipv6Packet(100, 'a');
    const QByteArray empty = ipv6Packet(0, 'e');
    const QByteArray b = ipv6Packet(1400, 'b');
    config.bytesAfterReply = a + empty + b; // one write: one TLS record holding three packets
    ConnectedTunnel t(config);
    auto transport = start(t);
    EXPECT_EQ(transport->clientAddress(), "fe80::2");
    EXPECT_EQ(transport->serverRSDPort(), 58783);
    const auto packets = runTask(receivePackets(*transport, 3, 2.0));
    EXPECT_EQ(packets, (QList<QByteArray>{a, empty, b}));
    transport->close();
}

TEST_P(CDProxyTransportTest, APacketInPiecesIsDeliveredWhole)
{
    ConnectedTunnel t(proxyConfig(GetParam()));
    auto transport = start(t);
    const QByteArray packet = ipv6Packet(3000, 'p');
    std::thread writer([&] {
        t.service->sendRaw(packet.left(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t.service->sendRaw(packet.mid(20, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t.service->sendRaw(packet.mid(1020));
    });
    const auto packets = runTask(receivePackets(*transport, 1, 2.0));
    writer.join();
    EXPECT_EQ(packets, QList<QByteArray>{packet});
    transport->close();
}

TEST_P(CDProxyTransportTest, SentPacketsGoOutWholeAndInOrder)
{
    auto config = proxyConfig(GetParam());
    config.relay = FakeCoreDeviceProxy::Relay::echo;
    ConnectedTunnel t(config);
    auto transport = start(t);
    QList<QByteArray> sent;
    for (int i = 0; i < 20; ++i)
        sent.append(ipv6Packet(i * 97, char('A' + i)));
    runTask([](std::shared_ptr<CDProxyDirectTransport> tr, QList<QByteArray> packets) -> QCoro::Task<> {
        for (const QByteArray& p : packets)
            co_await tr->sendPacket(p);
    }(transport, sent));
    EXPECT_EQ(runTask(receivePackets(*transport, 20, 2.0)), sent);
    transport->close();
}

TEST_P(CDProxyTransportTest, TheDeviceHangingUpEndsTheStreamAndLaterSendsFail)
{
    ConnectedTunnel t(proxyConfig(GetParam()));
    auto transport = start(t);
    SystemLogCapture log;
    t.service->hangUp();
    EXPECT_EQ(runTask(receivePackets(*transport, 1, 2.0)), QList<QByteArray>{});
    ASSERT_TRUE(waitUntil([&] { return transport->hasLoopEnded(); }));
    EXPECT_TRUE(transport->isRunning()) << "still running until closed";
    // The device ended the tunnel: a closed tunnel, as the Wi-Fi road tells it, not a lockdown protocol fault.
    try {
        runTask(transport->sendPacket(ipv6Packet(0, 'x')), 2000);
        FAIL() << "a send after the loop ended succeeded";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::tunnelClosed) << error.userMessage().toStdString();
    }
    EXPECT_TRUE(log.contains({}, "[CDProxyDirect] IO loop 結束"));
    transport->close();
}

// The device stops reading, the queued packets back up behind a blocked write, and the app closes: every send that
// did not make it fails with the one closed error, never with whatever the dead socket said.
TEST_P(CDProxyTransportTest, ClosingUnderBackPressureFailsEveryPendingSendAlike)
{
    auto config = proxyConfig(GetParam());
    config.stallAfterReply = true;
    ConnectedTunnel t(config);
    auto transport = start(t);
    struct Sent {
        bool done = false;
        std::optional<QString> error;
    };
    auto record = [](QCoro::Task<> send, std::shared_ptr<Sent> out) -> QCoro::Task<> {
        try {
            co_await std::move(send);
        } catch (const LockdownError& error) {
            out->error = error.text();
        } catch (const std::exception& error) {
            out->error = QString::fromUtf8(error.what());
        }
        out->done = true;
    };
    std::vector<std::shared_ptr<Sent>> sends;
    for (int i = 0; i < 64; ++i) {
        sends.push_back(std::make_shared<Sent>());
        record(transport->sendPacket(ipv6Packet(60000, char('a' + i % 26))), sends.back());
    }
    // Let the I/O thread fill the socket and block inside a batch.
    waitUntil([] { return false; }, 300);
    transport->close();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(sends.begin(), sends.end(), [](const auto& s) { return s->done; });
    }));
    int failed = 0;
    for (const auto& send : sends) {
        if (!send->error)
            continue;
        ++failed;
        EXPECT_EQ(*send->error, "CDProxyDirectTransport closed");
    }
    EXPECT_GT(failed, 0) << "the device read everything: no back-pressure";
}

// The device hangs up while the host's writes are backed up behind it: the I/O thread meets the hang-up in a write
// (the closed socket refuses it) before any read sees the end of the stream. That is the same event as the end of
// the stream: the write, every send queued behind it and every later one fail as a closed tunnel, never as a fault
// of the stream ("writeAll 短寫", a TLS status, "IO loop 結束").
TEST_P(CDProxyTransportTest, AWriteThatMeetsTheDevicesHangUpIsAClosedTunnel)
{
    auto config = proxyConfig(GetParam());
    config.stallAfterReply = true;
    ConnectedTunnel t(config);
    auto transport = start(t);
    SystemLogCapture log;
    struct Sent {
        bool done = false;
        std::optional<QString> error;
        std::optional<iOSDeviceError::Case> errorCase;
    };
    auto record = [](QCoro::Task<> send, std::shared_ptr<Sent> out) -> QCoro::Task<> {
        try {
            co_await std::move(send);
        } catch (const iOSDeviceError& error) {
            out->error = error.userMessage();
            out->errorCase = error.errorCase();
        } catch (const LockdownError& error) {
            out->error = error.userMessage();
        } catch (const std::exception& error) {
            out->error = QString::fromUtf8(error.what());
        }
        out->done = true;
    };
    std::vector<std::shared_ptr<Sent>> sends;
    for (int i = 0; i < 64; ++i) {
        sends.push_back(std::make_shared<Sent>());
        record(transport->sendPacket(ipv6Packet(60000, char('a' + i % 26))), sends.back());
    }
    // The socket fills and the I/O thread blocks inside a write: the hang-up reaches it there.
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(sends.begin(), sends.end(), [](const auto& s) { return s->done; }) > 0;
    }));
    t.service->hangUp();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(sends.begin(), sends.end(), [](const auto& s) { return s->done; });
    }));
    int failed = 0;
    QStringList otherErrors;
    for (const auto& send : sends) {
        if (!send->error)
            continue;
        ++failed;
        if (send->errorCase != iOSDeviceError::Case::tunnelClosed)
            otherErrors.append(*send->error);
    }
    EXPECT_GT(failed, 0) << "the device read everything: no write was pending at the hang-up";
    otherErrors.removeDuplicates();
    EXPECT_TRUE(otherErrors.isEmpty()) << "sends failed otherwise than as a closed tunnel: "
                                       << otherErrors.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(waitUntil([&] { return transport->hasLoopEnded(); }));
    try {
        runTask(transport->sendPacket(ipv6Packet(0, 'x')), 2000);
        FAIL() << "a send after the hang-up succeeded";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::tunnelClosed) << error.userMessage().toStdString();
    }
    EXPECT_EQ(runTask(receivePackets(*transport, 1, 2.0)), QList<QByteArray>{}) << "the packet stream did not end";
    EXPECT_TRUE(log.contains({}, "[CDProxyDirect] tunnel EOF，IO loop 退出"));
    EXPECT_FALSE(log.contains({}, "[CDProxyDirect] writeIPv6Packet 失敗"));
    transport->close();
}

// A device that vanishes with the host's packet unread resets the stream: the poll reports an error before any
// read. That too is the device ending the tunnel, told as a closed tunnel.
TEST_P(CDProxyTransportTest, AResetFromTheDeviceIsAClosedTunnel)
{
    auto config = proxyConfig(GetParam());
    config.stallAfterReply = true;
    ConnectedTunnel t(config);
    auto transport = start(t);
    SystemLogCapture log;
    runTask(transport->sendPacket(ipv6Packet(100, 'u')), 2000); // written, and never read by the device
    t.service->resetNewest();
    EXPECT_EQ(runTask(receivePackets(*transport, 1, 2.0)), QList<QByteArray>{});
    ASSERT_TRUE(waitUntil([&] { return transport->hasLoopEnded(); }));
    try {
        runTask(transport->sendPacket(ipv6Packet(0, 'x')), 2000);
        FAIL() << "a send after the reset succeeded";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::tunnelClosed) << error.userMessage().toStdString();
    }
    EXPECT_FALSE(log.contains({}, "[CDProxyDirect] poll revents 異常"));
    transport->close();
}

TEST_P(CDProxyTransportTest, AMalformedHeaderEndsTheTransportWithAnError)
{
    auto config = proxyConfig(GetParam());
    config.bytesAfterReply = ipv6Packet(10, 'v', 4);
    ConnectedTunnel t(config);
    SystemLogCapture log;
    auto transport = start(t);
    EXPECT_EQ(runTask(receivePackets(*transport, 1, 2.0)), QList<QByteArray>{});
    ASSERT_TRUE(waitUntil([&] { return transport->hasLoopEnded(); }));
    EXPECT_TRUE(log.contains({}, "[CDProxyDirect] readIPv6Packet 失敗"));
    transport->close();
}

TEST_P(CDProxyTransportTest, CloseLeavesNoThreadOrDescriptorBehind)
{
    openLazyDescriptors();
    const int threadsBefore = threadCount();
    ConnectedTunnel t(proxyConfig(GetParam()));
    const auto handshake = t.connect();
    const int socket = t.tunnel->fd();
    struct stat socketStat {};
    ASSERT_EQ(fstat(socket, &socketStat), 0);
    auto transport = std::make_shared<CDProxyDirectTransport>(t.tunnel, handshake.serverAddress,
                                                              handshake.serverRSDPort, handshake.clientMTU);
    try {
        runTask(transport->sendPacket(ipv6Packet(0, 'x')), 2000);
        FAIL() << "sent before start";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.payload(), "CDProxyDirectTransport 未啟動");
    }
    transport->start();
    EXPECT_GT(threadCount(), threadsBefore);
    transport->close();
    transport->close();
    EXPECT_TRUE(transport->incomingPackets().isFinished());
    EXPECT_EQ(t.tunnel->fd(), -1);
    struct stat now {};
    EXPECT_TRUE(fstat(socket, &now) != 0 || now.st_ino != socketStat.st_ino) << "socket left open";
    EXPECT_TRUE(waitUntil([&] { return t.service->hostsGone() == 1; }, 2000)) << "the service still sees the host";
    try {
        runTask(transport->sendPacket(ipv6Packet(0, 'x')), 2000);
        FAIL() << "sent after close";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.payload(), "CDProxyDirectTransport 未啟動");
    }
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, 2000)) << "the I/O thread is still there";
}

TEST_P(CDProxyTransportTest, ClosingTheTunnelDirectlyStopsTheReaderFirst)
{
    ConnectedTunnel t(proxyConfig(GetParam()));
    auto transport = start(t);
    t.tunnel->close(); // what the device platform does when a newer tunnel replaces this one
    EXPECT_TRUE(transport->hasLoopEnded());
    EXPECT_EQ(t.tunnel->fd(), -1);
    EXPECT_EQ(runTask(receivePackets(*transport, 1, 2.0)), QList<QByteArray>{});
    transport->close();
}

TEST_P(CDProxyTransportTest, CloseFromAnotherThreadEndsTheStreamOnTheOwnersThread)
{
    ConnectedTunnel t(proxyConfig(GetParam()));
    auto transport = start(t);
    std::thread closer([transport] { transport->close(); });
    closer.join();
    EXPECT_FALSE(transport->isRunning());
    EXPECT_EQ(t.tunnel->fd(), -1);
    EXPECT_EQ(runTask(receivePackets(*transport, 1, 2.0)), QList<QByteArray>{});
}

INSTANTIATE_TEST_SUITE_P(TlsAndPlain, CDProxyTransportTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

