// Long routes: building the engine, and one playback tick (position, travelled prefix, waypoint marks) on routes
// of 1k, 100k and 1M points.
#include "Orvex/Platform/Clock.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/MovementEngine.h"

#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

// A road with a waypoint every 100 points, wandering north-east from Taipei in ~1 m steps.
Route longRoute(qsizetype points)
{
    Route route;
    route.id = QStringLiteral("bench");
    route.name = QStringLiteral("bench");
    route.speed = 36;
    auto pointAt = [](qsizetype i) {
        return CodableCoordinate{25.0 + double(i) * 7e-6, 121.5 + double(i) * 6e-6 + (i % 7) * 1e-6};
    };
    const qsizetype step = 100;
    for (qsizetype start = 0; start < points; start += step) {
        route.waypoints.append(Waypoint{QString::number(start), pointAt(start), QString(), WaypointType::waypoint});
        const qsizetype end = std::min(start + step, points - 1);
        if (end <= start)
            break;
        NavigationSegment segment;
        segment.id = QStringLiteral("s") + QString::number(start);
        segment.fromWaypointId = QString::number(start);
        segment.toWaypointId = QString::number(end);
        for (qsizetype i = start; i <= end; ++i)
            segment.coordinates.append(pointAt(i));
        route.navigationSegments.append(segment);
        if (end == points - 1) {
            route.waypoints.append(Waypoint{QString::number(end), pointAt(end), QString(), WaypointType::waypoint});
            break;
        }
    }
    return route;
}

void BM_EngineBuild(benchmark::State& state)
{
    const Route route = longRoute(state.range(0));
    qsizetype built = 0;
    for (auto _ : state) {
        MovementEngine engine(route);
        built = engine.coordinates.size();
        benchmark::DoNotOptimize(engine.cumulativeDistances.constData());
    }
    state.counters["points"] = double(built);
}
BENCHMARK(BM_EngineBuild)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What the map and the device push need per tick from the engine alone.
void BM_EngineLookup(benchmark::State& state)
{
    const MovementEngine engine(longRoute(state.range(0)));
    double distance = 0;
    const double length = engine.length();
    for (auto _ : state) {
        distance += 1.0;
        if (distance > length)
            distance = 0;
        auto position = engine.positionAtDistance(distance);
        TraveledPath path = engine.traveledPathUpTo(distance);
        benchmark::DoNotOptimize(position);
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_EngineLookup)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A whole simulator tick, published values and waypoint marks included, half-way along the route.
void BM_SimulatorTick(benchmark::State& state)
{
    VirtualClock clock;
    LocationSimulator simulator(clock);
    const Route route = longRoute(state.range(0));
    simulator.loadRoute(route);
    simulator.setIsLooping(true); // keeps it playing however many iterations run
    simulator.startRoute(route);
    simulator.seek(0.5);
    for (auto _ : state)
        simulator.tick(0.1);
    state.counters["waypointsReached"] = double(simulator.traveledWaypointIds().toSet().size());
}
BENCHMARK(BM_SimulatorTick)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
