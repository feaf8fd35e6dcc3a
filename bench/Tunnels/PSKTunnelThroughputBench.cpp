// Bytes through the pre-shared-key TLS tunnel (openssl s_server as the device, its plaintext relayed into a TUN
// device) to the kernel's TCP echo server, against the CoreDeviceProxy road (a GnuTLS device relaying into the same
// kind of TUN device) on the same machine. Both carry the user-space TCP; the counters give each road's rate.
#include "tests/Tunnels/CoreDeviceProxyTestSupport.h"
#include "tests/support/KernelTunPeer.h"
#include "tests/support/PipedPeer.h"
#include "tests/support/TaskRunner.h"

#include "Orvex/Tunnels/CDProxyDirectTransport.h"
#include "Orvex/Tunnels/CoreDevicePSKTunnel.h"
#include "Orvex/Tunnels/CoreDeviceProxyTunnel.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr qsizetype kTransferBytes = 4 * 1024 * 1024;
constexpr qsizetype kChunk = 64 * 1024;
constexpr quint16 kEchoPort = 9100;
constexpr quint16 kTunnelPort = 7443;
const QByteArray kPskHex = "8f1e0a6b2c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7";

QCoro::Task<> sendAll(std::shared_ptr<TunnelTCPSession> session)
{
    const QByteArray chunk(kChunk, 'e');
    for (qsizetype sent = 0; sent < kTransferBytes; sent += kChunk)
        co_await session->send(chunk);
}

// Seconds for kTransferBytes to the echo server and back.
QCoro::Task<double> echoTransfer(std::shared_ptr<TunnelTCPProxy> proxy)
{
    auto session = co_await proxy->connect(kEchoPort);
    QElapsedTimer timer;
    timer.start();
    detachTask(sendAll(session), "bench send");
    qsizetype received = 0;
    while (received < kTransferBytes) {
        const QByteArray chunk = co_await session->read(1 << 20, 30.0);
        if (chunk.isEmpty())
            throw std::runtime_error("the echo ended early");
        received += chunk.size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    session->close();
    co_return seconds;
}

double pskRoad(KernelTunPeer& kernel, QString* error)
{
    PipedPeer device;
    if (!device.start("openssl",
                      {"s_server", "-accept", QStringLiteral("[::1]:%1").arg(kTunnelPort), "-nocert", "-psk",
                       QString::fromLatin1(kPskHex), "-tls1_2", "-cipher", "PSK-AES128-GCM-SHA256:PSK-CHACHA20-POLY1305",
                       "-quiet"},
                      true)
        || !waitForTcpListener(kTunnelPort)) {
        *error = "openssl s_server did not start: " + device.log();
        return -1;
    }
    auto state = std::make_shared<orvex::test::detail::RunState<std::shared_ptr<TunnelPacketTransport>>>();
    orvex::test::detail::drive(establishPSKTunnel("::1", kTunnelPort, QByteArray::fromHex(kPskHex)), state);
    if (!waitUntil([&] { return device.takeFrameIfComplete().has_value(); }, 10000)) {
        *error = "no CDTunnel request";
        return -1;
    }
    const QByteArray body = QJsonDocument(QJsonObject{
        {"clientParameters", QJsonObject{{"address", kernel.options().clientAddress}, {"mtu", 16000}}},
        {"serverAddress", kernel.options().kernelAddress},
        {"serverRSDPort", 58783}}).toJson(QJsonDocument::Compact);
    QByteArray reply = "CDTunnel";
    reply.append(char(body.size() >> 8)).append(char(body.size() & 0xFF)).append(body);
    device.write(reply);
    if (!waitUntil([&] { return state->done; }, 10000) || state->error) {
        *error = "the PSK tunnel did not come up";
        return -1;
    }
    std::shared_ptr<TunnelPacketTransport> transport = *state->value;
    device.relayToTun(kernel.tunFd());
    transport->start();
    auto proxy = std::make_shared<TunnelTCPProxy>(transport);
    proxy->start();
    const double seconds = runTask(echoTransfer(proxy), 120000);
    proxy->stop();
    device.stop();
    return seconds;
}

// The CoreDeviceProxy service alone, reached straight through its port.
class ProxyOnlyTransport : public LockdownTransport {
public:
    explicit ProxyOnlyTransport(FakeCoreDeviceProxy& proxy) : m_proxy(proxy) {}
    QCoro::Task<int> connect(quint16, double) override { co_return m_proxy.connectClient(); }
    QString name() const override { return QStringLiteral("bench"); }
    QCoro::Task<std::optional<QString>> systemBUID(double) override { co_return std::nullopt; }

private:
    FakeCoreDeviceProxy& m_proxy;
};

double coreDeviceProxyRoad(KernelTunPeer& kernel, QString* error)
{
    auto config = proxyConfig(true);
    config.relay = FakeCoreDeviceProxy::Relay::tun;
    config.tunFd = kernel.tunFd();
    config.serverAddress = kernel.options().kernelAddress;
    FakeCoreDeviceProxy service(config);
    ProxyOnlyTransport lockdownTransport(service);
    auto tunnel = std::make_shared<CoreDeviceProxyTunnel>(kTestUDID, lockdownTransport, kProxyServicePort, true,
                                                          hostPairRecord());
    const auto handshake = runTask(tunnel->connect(10.0), 20000);
    auto transport = std::make_shared<CDProxyDirectTransport>(tunnel, handshake.serverAddress, handshake.serverRSDPort,
                                                              handshake.clientMTU);
    transport->start();
    auto proxy = std::make_shared<TunnelTCPProxy>(transport);
    proxy->start();
    double seconds = -1;
    try {
        seconds = runTask(echoTransfer(proxy), 120000);
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
    }
    proxy->stop();
    return seconds;
}

template<class Road>
void runRoad(benchmark::State& state, Road road)
{
    // A window-limited bulk echo makes the session report every data segment that acknowledges nothing new; the
    // printing would be most of what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.*.debug=false\ncom.kestrand.Orvex.Tunnel.critical=false"));
    QString why = pipedPeerSkipReason({"openssl"});
    for (auto _ : state) {
        std::unique_ptr<KernelTunPeer> kernel = why.isEmpty() ? KernelTunPeer::create(&why) : nullptr;
        if (!kernel) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
        KernelEchoServer echo(*kernel, kEchoPort);
        QString error;
        const double seconds = road(*kernel, &error);
        if (seconds < 0) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * kTransferBytes * 2);
}

void BM_PskTunnelEchoToKernel(benchmark::State& state)
{
    runRoad(state, pskRoad);
}
void BM_CoreDeviceProxyEchoToKernel(benchmark::State& state)
{
    runRoad(state, coreDeviceProxyRoad);
}

} // namespace

BENCHMARK(BM_PskTunnelEchoToKernel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreDeviceProxyEchoToKernel)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
