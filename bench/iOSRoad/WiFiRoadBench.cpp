// The Wi-Fi road on the emulated iPhone, after a USB connection made the record and the cable was pulled: the wall
// time of a connection over the network (pairing port, pair verify, createListener, the TCP+PSK-TLS tunnel, RSD
// through the user-space TCP, the location channel; nothing waits on a virtual clock there), and the CPU time per
// location push from the simulator's tick to the instrument through that tunnel against the same DTX bytes on a
// raw kernel TCP socket. One road serves both figures: the process's system bus address is read once.
#include "bench/iOSRoad/RoadPushes.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace orvex;
using namespace orvex::test;

namespace {

void BM_WiFiConnectAndLocationPush(benchmark::State& state)
{
    const QuietRoadLogs quiet;
    const double raw = rawYardstick(state);
    if (raw <= 0)
        return;
    QString why;
    HubRoad road;
    if (!road.startOnNetwork(EmulatediPhone::Options(), &why) || !road.pairOverUSBAndUnplug(&why)) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    constexpr int kConnects = 10;
    double connectMs = 0;
    try {
        const std::optional<Device> row = road.findOnWiFi();
        if (!row || row->transport != DeviceTransport::wifi)
            throw std::runtime_error("the scan did not list the phone on Wi-Fi");
        for (int i = 0; i < kConnects; ++i) {
            QElapsedTimer wall;
            wall.start();
            runTask(road.manager->connect(*road.listedPhone()), 60000);
            connectMs += double(wall.nsecsElapsed()) / 1e6;
            if (i + 1 < kConnects)
                runTask(road.manager->disconnect(*road.listedPhone()), 20000);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }

    measurePushesThroughRoad(state, road, raw);
    state.counters["wifi_connect_ms"] = connectMs / kConnects;
}

} // namespace

BENCHMARK(BM_WiFiConnectAndLocationPush)->Unit(benchmark::kMicrosecond)->Iterations(300)->MeasureProcessCPUTime();
