// The user-space TCP against the Linux kernel's TCP/IPv6 through a TUN device in a private network namespace.
#include "tests/support/KernelTunPeer.h"
#include "tests/support/TaskRunner.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvex;
using namespace orvex::test;
using State = TunnelTCPSession::TCPState;

namespace {

QByteArray pattern(qsizetype n, int seed)
{
    QByteArray out(n, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

bool sendAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads from a session until `n` bytes have arrived or the stream ends.
QCoro::Task<QByteArray> readBytes(std::shared_ptr<TunnelTCPSession> session, qsizetype n)
{
    QByteArray out;
    while (out.size() < n) {
        QByteArray chunk = co_await session->read(n - out.size(), 5.0);
        if (chunk.isEmpty())
            break;
        out += chunk;
    }
    co_return out;
}

QCoro::Task<QByteArray> readToEnd(std::shared_ptr<TunnelTCPSession> session)
{
    QByteArray out;
    while (true) {
        QByteArray chunk = co_await session->read(1 << 16, 5.0);
        if (chunk.isEmpty())
            co_return out;
        out += chunk;
    }
}

class KernelTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        peer = KernelTunPeer::create(&whyNot);
        if (!peer)
            GTEST_SKIP() << whyNot.toStdString();
        // Per-segment debug lines would flood the test output on the larger transfers.
        QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel.debug=false"));
        transport = peer->makeTransport();
        transport->start();
        proxy = std::make_shared<TunnelTCPProxy>(transport);
        proxy->start();
    }
    void TearDown() override
    {
        if (proxy)
            proxy->stop();
        for (auto& thread : threads)
            thread.join();
        for (int fd : fds)
            ::close(fd);
        proxy.reset();
        transport.reset();
        peer.reset();
        QLoggingCategory::setFilterRules(QString());
    }
    int listen(quint16 port, int receiveBuffer = 0)
    {
        const int fd = peer->listenTcp(port, receiveBuffer);
        EXPECT_GE(fd, 0) << strerror(errno);
        fds.push_back(fd);
        return fd;
    }
    // A kernel server on its own thread; the body gets the accepted connection.
    template<class F>
    void serve(int listener, F body)
    {
        serverDone = false;
        threads.emplace_back([this, listener, body] {
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag = true; }
            } done{serverDone};
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            timeval timeout{10, 0};
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            body(connection);
            ::close(connection);
        });
    }
    // Keeps the event loop turning (the user-space TCP runs on it) until the kernel server has finished.
    void waitForServer()
    {
        ASSERT_TRUE(waitUntil([this] { return serverDone.load(); }, 15000));
        threads.back().join();
        threads.pop_back();
    }
    std::shared_ptr<TunnelTCPSession> connect(quint16 port)
    {
        return runTask(proxy->connect(port), 5000);
    }

    std::unique_ptr<KernelTunPeer> peer;
    std::shared_ptr<TunPacketTransport> transport;
    std::shared_ptr<TunnelTCPProxy> proxy;
    std::vector<std::thread> threads;
    std::vector<int> fds;
    std::atomic<bool> serverDone{false};
};

} // namespace

TEST_F(KernelTcpTest, DataBothWaysWithOddLengthsThenOurFin)
{
    const int listener = listen(7000);
    std::atomic<bool> sawEnd{false};
    serve(listener, [&](int fd) {
        char buffer[65536];
        while (true) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                sawEnd = n == 0;
                return;
            }
            sendAll(fd, QByteArray(buffer, n));
        }
    });
    auto session = connect(7000);
    EXPECT_EQ(session->tcpState(), State::established);
    EXPECT_EQ(session->peerMSS(), 16000 - 60) << "the kernel's SYN+ACK option is read";

    for (int size : {1, 3, 1399, 1401, 4097, 30001}) {
        const QByteArray data = pattern(size, size);
        runTask(session->send(data));
        EXPECT_EQ(runTask(readBytes(session, size)), data) << size;
    }
    const quint16 local = session->srcPort();
    session->close();
    ASSERT_TRUE(waitUntil([&] { return session->tcpState() == State::timeWait; }));
    waitForServer();
    EXPECT_TRUE(sawEnd) << "the kernel read our FIN as the end of the stream";
    EXPECT_TRUE(proxy->session(local, 7000)) << "in time-wait for two seconds";
}

TEST_F(KernelTcpTest, TheKernelsFinEndsTheStreamAndOurCloseCompletesIt)
{
    const int listener = listen(7001);
    const QByteArray greeting = pattern(777, 1);
    serve(listener, [greeting](int fd) {
        sendAll(fd, greeting);
        shutdown(fd, SHUT_WR);
        char byte;
        recv(fd, &byte, 1, 0); // wait for our FIN
    });
    auto session = connect(7001);
    EXPECT_EQ(runTask(readToEnd(session)), greeting);
    EXPECT_EQ(session->tcpState(), State::closeWait);
    session->close();
    ASSERT_TRUE(waitUntil([&] { return session->tcpState() == State::closed; }));
    EXPECT_EQ(proxy->sessionCount(), 0);
}

TEST_F(KernelTcpTest, AClosedPortAnswersWithReset)
{
    try {
        runTask(proxy->connect(7999), 5000);
        FAIL() << "connected to a closed port";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.payload(), "TCP 連線被拒絕（RST）");
    }
    EXPECT_EQ(proxy->sessionCount(), 0);
}

TEST_F(KernelTcpTest, SegmentsOfAForgottenConnectionAreReset)
{
    const int listener = listen(7002);
    std::atomic<int> kernelError{0};
    std::atomic<bool> go{false};
    serve(listener, [&](int fd) {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sendAll(fd, "are you there?");
        char buffer[16];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        kernelError = n < 0 ? errno : 0;
    });
    auto session = connect(7002);
    proxy->removeSession(session->srcPort(), 7002);
    go = true;
    waitForServer();
    EXPECT_EQ(kernelError.load(), ECONNRESET);
}

TEST_F(KernelTcpTest, OneMegabyteToASlowReaderLosesNothing)
{
    const int listener = listen(7003, 4096);
    const QByteArray data = pattern(1 << 20, 7);
    QByteArray received;
    serve(listener, [&](int fd) {
        char buffer[8192];
        while (true) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            received.append(buffer, n);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    SystemLogCapture log;
    auto session = connect(7003);
    runTask([](std::shared_ptr<TunnelTCPSession> s, QByteArray bytes) -> QCoro::Task<> {
        for (qsizetype offset = 0; offset < bytes.size(); offset += 65536) {
            const QByteArray chunk = bytes.mid(offset, 65536);
            co_await s->send(chunk);
        }
    }(session, data), 30000);
    session->close();
    waitForServer();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes arrived changed or out of order";
    EXPECT_TRUE(log.contains({}, "TCP zero-window")) << "the slow reader never closed its window";
}
