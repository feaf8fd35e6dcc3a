// CPU time per location push on the USB road, from the simulator's tick to the bytes the emulated iPhone's
// location instrument receives (and answers): the simulation, the device hub, the iOS platform, DTX, the user-space
// TCP, TLS over usbmuxd's stream, the emulated device's TLS and TUN, the kernel's TCP. Against it, the same DTX message written on a raw
// kernel TCP socket to a reader that answers with one byte. Both figures are the whole process's CPU time (the
// emulated device runs in this process on both sides of the comparison); "ratio" is road ÷ raw.
#include "bench/iOSRoad/RawSocketPush.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "tests/iOSRoad/HubRoad.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

using namespace orvex;
using namespace orvex::test;

namespace {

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
