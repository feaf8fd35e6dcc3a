// CPU time per location push on the USB road, from the simulator's tick to the bytes the emulated iPhone's
// location instrument receives (and answers): the simulation, the device hub, the iOS platform, DTX, the user-space
// TCP, TLS over usbmuxd's stream, the emulated device's TLS and TUN, the kernel's TCP. Against it, the same DTX message written on a raw
// kernel TCP socket to a reader that answers with one byte. Both figures are the whole process's CPU time (the
// emulated device runs in this process on both sides of the comparison); "ratio" is road ÷ raw.
#include "Orvex/DeviceServices/DTXMessage.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "tests/iOSRoad/HubRoad.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The bytes of one push as the client writes them: a DTX message with the two archived doubles.
QByteArray locationMessageBytes()
{
    DTXMessage message;
    message.identifier = 7;
    message.channelCode = 2;
    message.expectsReply = 1;
    message.payload = DTXPayload::build(QStringLiteral("simulateLocationWithLatitude:longitude:"),
                                        {25.033964, 121.564468});
    message.payloadLength = quint32(message.payload.size());
    return message.serialize();
}

// CPU seconds per message written on a loopback TCP socket to a thread that reads it whole and answers one byte.
double rawSocketCpuPerPush(int pushes, QString* error)
{
    const QByteArray bytes = locationMessageBytes();
    const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = QStringLiteral("no loopback TCP socket");
        if (listener >= 0)
            close(listener);
        return -1;
    }
    std::thread reader([&] {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QByteArray buffer(bytes.size(), Qt::Uninitialized);
        for (int i = 0; fd >= 0 && i < pushes; ++i) {
            qsizetype got = 0;
            while (got < bytes.size()) {
                const ssize_t n = recv(fd, buffer.data() + got, size_t(bytes.size() - got), 0);
                if (n <= 0)
                    break;
                got += n;
            }
            send(fd, "k", 1, MSG_NOSIGNAL);
        }
        if (fd >= 0)
            close(fd);
    });
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const double start = processCpuSeconds();
    char answer;
    for (int i = 0; i < pushes; ++i) {
        send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        recv(fd, &answer, 1, MSG_WAITALL);
    }
    const double spent = processCpuSeconds() - start;
    close(fd);
    reader.join();
    close(listener);
    return spent / pushes;
}

Route straightRoute()
{
    Route route;
    route.id = QStringLiteral("bench");
    route.name = QStringLiteral("bench");
    route.movementMode = MovementMode::car;
    route.speed = 60;
    route.waypoints = {Waypoint{QStringLiteral("a"), CodableCoordinate{25.0, 121.5}, QStringLiteral("A")},
                       Waypoint{QStringLiteral("b"), CodableCoordinate{25.9, 121.5}, QStringLiteral("B")}};
    return route;
}

void BM_LocationPushFromTickToInstrument(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.*.debug=false\ncom.kestrand.Orvex.*.info=false"));
    QString why;
    const double raw = rawSocketCpuPerPush(2000, &why);
    if (raw <= 0) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    HubRoad road;
    if (!road.start(EmulatediPhone::Options(), &why)) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    try {
        runTask(road.manager->refreshPhysicalDevices(), 30000);
        const auto found = road.listedPhone();
        if (!found)
            throw std::runtime_error("the scan did not list the phone");
        runTask(road.manager->connect(*found), 60000);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }

    VirtualClock clock;
    LocationSimulator simulator(clock);
    simulator.setDeviceManager(road.manager.get());
    simulator.setPushInterval(1.0);
    simulator.startRoute(straightRoute());
    qsizetype received = road.phone->positions().size();

    const double start = processCpuSeconds();
    qint64 pushes = 0;
    for (auto _ : state) {
        // One send interval of ticks; the push it starts completes when the instrument has answered.
        clock.advance(1.0);
        if (!waitUntil([&] { return road.phone->positions().size() > received && !simulator.isPushInFlight(); },
                       10000)) {
            state.SkipWithError("a push did not reach the instrument");
            break;
        }
        received = road.phone->positions().size();
        ++pushes;
    }
    const double perPush = pushes ? (processCpuSeconds() - start) / double(pushes) : 0;
    simulator.stopSimulation();
    state.counters["road_cpu_us_per_push"] = perPush * 1e6;
    state.counters["raw_cpu_us_per_push"] = raw * 1e6;
    state.counters["ratio"] = raw > 0 ? perPush / raw : 0;
    QLoggingCategory::setFilterRules(QString());
}

} // namespace

BENCHMARK(BM_LocationPushFromTickToInstrument)->Unit(benchmark::kMicrosecond)->Iterations(300)->MeasureProcessCPUTime();
