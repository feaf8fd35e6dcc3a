// The measuring half both road benchmarks share: a simulator plays a straight route over a connected road, one
// push per iteration from its tick to the emulated instrument, and the process's CPU per push is set beside the
// raw-socket yardstick.
#pragma once

#include "bench/iOSRoad/RawSocketPush.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "tests/iOSRoad/HubRoad.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace orvex::test {

inline Route straightBenchRoute()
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

// A benchmark measures the road, not its log lines: info and debug stay off while it runs, whichever way it ends.
struct QuietRoadLogs {
    QuietRoadLogs()
    {
        QLoggingCategory::setFilterRules(
            QStringLiteral("com.kestrand.Orvex.*.debug=false\ncom.kestrand.Orvex.*.info=false"));
    }
    ~QuietRoadLogs() { QLoggingCategory::setFilterRules(QString()); }
    QuietRoadLogs(const QuietRoadLogs&) = delete;
    QuietRoadLogs& operator=(const QuietRoadLogs&) = delete;
};

// The CPU seconds of one push on a raw socket; 0, with the benchmark skipped and told why, when it cannot be measured.
inline double rawYardstick(benchmark::State& state)
{
    QString why;
    const double raw = rawSocketCpuPerPush(2000, &why);
    if (raw <= 0)
        state.SkipWithError(why.toStdString().c_str());
    return raw;
}

// `road` is connected; `raw` is the CPU seconds of one push on a raw socket.
inline void measurePushesThroughRoad(benchmark::State& state, HubRoad& road, double raw)
{
    VirtualClock clock;
    LocationSimulator simulator(clock);
    simulator.setDeviceManager(road.manager.get());
    simulator.setPushInterval(1.0);
    simulator.startRoute(straightBenchRoute());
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
}

} // namespace orvex::test
