// Throughput of a 100 MB transfer from the user-space TCP to the kernel's TCP over a TUN device, against the
// kernel's own TCP over the same kind of TUN path (two namespaces joined by a packet relay). Needs root.
#include "tests/support/KernelTunPeer.h"

#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <thread>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr qsizetype kTransferBytes = 100 * 1024 * 1024;
constexpr qsizetype kChunk = 64 * 1024;
constexpr quint16 kPort = 9000;

// Reads one connection to its end on a thread of its own and counts the bytes.
struct Sink {
    std::atomic<qint64> bytes{0};
    std::atomic<bool> done{false};
    std::thread thread;

    void start(int listener)
    {
        thread = std::thread([this, listener] {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buffer(1 << 18);
            while (fd >= 0) {
                const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                bytes += n;
            }
            if (fd >= 0)
                ::close(fd);
            done = true;
        });
    }
    ~Sink()
    {
        if (thread.joinable())
            thread.join();
    }
};

void pumpEventsUntil(const std::atomic<bool>& flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QCoro::Task<> sendAll(std::shared_ptr<TunnelTCPProxy> proxy, std::atomic<bool>* finished, QString* error)
{
    try {
        auto session = co_await proxy->connect(kPort);
        const QByteArray chunk(kChunk, 'u');
        for (qsizetype sent = 0; sent < kTransferBytes; sent += kChunk)
            co_await session->send(chunk);
        session->close();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    *finished = true;
}

// Seconds for 100 MB through the user-space TCP into the kernel, or a negative value on failure.
double userSpaceTransfer(QString* error)
{
    auto peer = KernelTunPeer::create(error);
    if (!peer)
        return -1;
    const int listener = peer->listenTcp(kPort);
    Sink sink;
    sink.start(listener);
    auto transport = peer->makeTransport();
    transport->start();
    auto proxy = std::make_shared<TunnelTCPProxy>(transport);
    proxy->start();

    QElapsedTimer timer;
    timer.start();
    std::atomic<bool> sent{false};
    sendAll(proxy, &sent, error);
    pumpEventsUntil(sent);
    pumpEventsUntil(sink.done);
    const double seconds = timer.nsecsElapsed() / 1e9;
    proxy->stop();
    ::close(listener);
    if (!error->isEmpty() || sink.bytes != kTransferBytes) {
        if (error->isEmpty())
            *error = QStringLiteral("user-space transfer delivered %1 bytes").arg(sink.bytes.load());
        return -1;
    }
    return seconds;
}

// Seconds for 100 MB between two kernel sockets whose packets cross two TUN devices and a relay thread.
double kernelTransfer(QString* error)
{
    *error = kernelTunUnavailableReason();
    if (!error->isEmpty())
        return -1;
    auto nsA = PrivateNetworkNamespace::enter(error);
    if (!nsA)
        return -1;
    const int tunA = KernelTunPeer::openTun("tun0", error);
    if (tunA < 0 || !runIp("link set lo up", error) || !runIp("link set tun0 mtu 16000 up", error)
        || !runIp("-6 addr add fd00::1/64 dev tun0 nodad", error))
        return -1;
    const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);

    auto nsB = PrivateNetworkNamespace::enter(error);
    if (!nsB)
        return -1;
    const int tunB = KernelTunPeer::openTun("tun0", error);
    if (tunB < 0 || !runIp("link set lo up", error) || !runIp("link set tun0 mtu 16000 up", error)
        || !runIp("-6 addr add fd00::2/64 dev tun0 nodad", error))
        return -1;
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kPort);
    inet_pton(AF_INET6, "fd00::2", &address.sin6_addr);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        *error = QStringLiteral("listen failed: %1").arg(strerror(errno));
        return -1;
    }

    std::atomic<bool> stopRelay{false};
    std::thread relay([&] {
        pollfd fds[2] = {{tunA, POLLIN, 0}, {tunB, POLLIN, 0}};
        std::vector<char> buffer(65536);
        while (!stopRelay) {
            if (poll(fds, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                while (true) {
                    const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    (void)!write(fds[1 - i].fd, buffer.data(), size_t(n));
                }
            }
        }
    });

    Sink sink;
    sink.start(listener);
    QElapsedTimer timer;
    timer.start();
    int attempts = 0;
    while (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && ++attempts < 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<char> chunk(kChunk, 'k');
    for (qsizetype sent = 0; sent < kTransferBytes;) {
        const ssize_t n = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    shutdown(client, SHUT_WR);
    while (!sink.done)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = timer.nsecsElapsed() / 1e9;
    stopRelay = true;
    relay.join();
    ::close(client);
    ::close(listener);
    ::close(tunA);
    ::close(tunB);
    if (sink.bytes != kTransferBytes) {
        *error = QStringLiteral("kernel transfer delivered %1 bytes").arg(sink.bytes.load());
        return -1;
    }
    return seconds;
}

void BM_UserSpaceTcpVersusKernelOverTun(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.Tunnel=false"));
    QString error;
    double kernelSeconds = 0;
    double oursSeconds = 0;
    for (auto _ : state) {
        const double kernel = kernelTransfer(&error);
        if (kernel < 0)
            break;
        state.PauseTiming();
        state.ResumeTiming();
        const double ours = userSpaceTransfer(&error);
        if (ours < 0)
            break;
        kernelSeconds += kernel;
        oursSeconds += ours;
        state.SetIterationTime(ours);
    }
    QLoggingCategory::setFilterRules(QString());
    if (!error.isEmpty()) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const double mb = double(kTransferBytes) / (1024 * 1024) * double(state.iterations());
    state.counters["kernel_MBps"] = mb / kernelSeconds;
    state.counters["userspace_MBps"] = mb / oursSeconds;
    state.counters["ratio"] = kernelSeconds / oursSeconds;
    state.SetBytesProcessed(int64_t(kTransferBytes) * state.iterations());
}
BENCHMARK(BM_UserSpaceTcpVersusKernelOverTun)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
