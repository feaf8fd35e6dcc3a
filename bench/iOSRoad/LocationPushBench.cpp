// CPU time per location push on the USB road, from the simulator's tick to the bytes the emulated iPhone's
// location instrument receives (and answers): the simulation, the device hub, the iOS platform, DTX, the user-space
// TCP, TLS over usbmuxd's stream, the emulated device's TLS and TUN, the kernel's TCP. Against it, the same DTX message written on a raw
// kernel TCP socket to a reader that answers with one byte. Both figures are the whole process's CPU time (the
// emulated device runs in this process on both sides of the comparison); "ratio" is road ÷ raw.
#include "bench/iOSRoad/RoadPushes.h"


#include <benchmark/benchmark.h>

using namespace orvex;
using namespace orvex::test;

namespace {

void BM_LocationPushFromTickToInstrument(benchmark::State& state)
{
    const QuietRoadLogs quiet;
    const double raw = rawYardstick(state);
    if (raw <= 0)
        return;
    QString why;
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

    measurePushesThroughRoad(state, road, raw);
}

} // namespace

BENCHMARK(BM_LocationPushFromTickToInstrument)->Unit(benchmark::kMicrosecond)->Iterations(300)->MeasureProcessCPUTime();
