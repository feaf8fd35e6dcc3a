// Costs of the device hub: one position fanned out to ten devices, the end of a run's clears, a rescan merged into a
// list of many devices, and many short tool runs at once through the process runner.
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Devices/ProcessRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

template<class T>
T runToEnd(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    QEventLoop loop;
    auto drive = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        result = co_await inner;
        done = true;
        loop.quit();
    };
    auto driver = drive(std::move(task));
    if (!done)
        loop.exec();
    return std::move(*result);
}

// Takes every position at once, as a simulator does.
class InstantPlatform : public Platform {
public:
    explicit InstantPlatform(DevicePlatform type) : m_type(type) {}
    DevicePlatform platformType() const override { return m_type; }
    QCoro::Task<> connect(Device) override { co_return; }
    QCoro::Task<> disconnect(Device) override { co_return; }
    QCoro::Task<bool> isConnected(Device) override { co_return true; }
    QCoro::Task<> setLocation(Device, double, double) override { co_return; }
    bool keepsPlaceAfterConnection() const override { return keepsPlace; }
    bool keepsPlace = false;
    // A copy on purpose: QCoro 0.8's co_return moves from an lvalue operand.
    QCoro::Task<QList<Device>> discoverDevices() { co_return QList<Device>(scanResult); }
    QList<Device> scanResult;

private:
    DevicePlatform m_type;
};

QList<Device> makeSimulators(int count, DeviceConnectionState state)
{
    QList<Device> list;
    for (int i = 0; i < count; ++i) {
        Device device;
        device.id = QStringLiteral("SIM-%1").arg(i);
        device.name = QStringLiteral("iPhone %1").arg(i);
        device.connectionState = state;
        list.append(device);
    }
    return list;
}

struct Hub {
    QTemporaryDir dir;
    std::shared_ptr<InstantPlatform> simulators = std::make_shared<InstantPlatform>(DevicePlatform::iOSSimulator);
    std::unique_ptr<DeviceManager> manager;

    Hub()
    {
        DeviceManager::Platforms platforms;
        platforms.simulator = DeviceManager::ScanningPlatform::of(simulators);
        manager = std::make_unique<DeviceManager>(
            std::move(platforms), std::make_shared<WiFiHostMap>(dir.filePath("wifi-host-map.json")));
    }
};

void BM_BroadcastToTenDevices(benchmark::State& state)
{
    Hub hub;
    hub.simulators->scanResult = makeSimulators(10, DeviceConnectionState::connected());
    runToEnd([&]() -> QCoro::Task<int> {
        co_await hub.manager->refreshSimulators();
        co_return 0;
    }());
    if (hub.manager->connectedDevices().size() != 10)
        state.SkipWithError("the devices are not connected");
    double latitude = 25.0;
    for (auto _ : state) {
        latitude += 1e-6;
        auto counts = runToEnd(hub.manager->broadcastLocation(latitude, 121.5));
        benchmark::DoNotOptimize(counts);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("per push to 10 devices");
}
BENCHMARK(BM_BroadcastToTenDevices);

// The end of a run with ten devices simulating: none whose place outlives the connection (the quit must not get
// slower for it), or all of them, each cleared and the last clear's end told.
void BM_EndOfRunClears(benchmark::State& state)
{
    Hub hub;
    hub.simulators->keepsPlace = state.range(0) != 0;
    hub.simulators->scanResult = makeSimulators(10, DeviceConnectionState::connected());
    runToEnd([&]() -> QCoro::Task<int> {
        co_await hub.manager->refreshSimulators();
        co_return 0;
    }());
    for (auto _ : state) {
        state.PauseTiming();
        hub.manager->resumeAfterEndOfRun();
        runToEnd(hub.manager->broadcastLocation(25.0, 121.5));
        state.ResumeTiming();
        const int sent = hub.manager->clearPlacesAtEndOfRun();
        if (hub.manager->isClearingLocation()) {
            QEventLoop loop;
            QObject::connect(hub.manager.get(), &DeviceManager::clearsEnded, &loop, &QEventLoop::quit);
            loop.exec();
        }
        benchmark::DoNotOptimize(sent);
    }
    state.SetLabel(state.range(0) ? "10 devices cleared" : "nothing to clear among 10 devices");
}
BENCHMARK(BM_EndOfRunClears)->Arg(0)->Arg(1);

void BM_MergeRescan(benchmark::State& state)
{
    Hub hub;
    const int count = int(state.range(0));
    hub.simulators->scanResult = makeSimulators(count, DeviceConnectionState::disconnected());
    for (auto _ : state) {
        runToEnd([&]() -> QCoro::Task<int> {
            co_await hub.manager->refreshSimulators();
            co_return 0;
        }());
    }
    if (hub.manager->devices().size() != count)
        state.SkipWithError("the rescan did not fill the list");
    state.SetComplexityN(count);
}
BENCHMARK(BM_MergeRescan)->RangeMultiplier(4)->Range(16, 1024)->Complexity();

void BM_ConcurrentProcesses(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        std::vector<QCoro::Task<ProcessResult>> runs;
        runs.reserve(count);
        for (int i = 0; i < count; ++i)
            runs.push_back(ProcessRunner::run(QStringLiteral("/bin/true"), {}, 30.0));
        for (auto& run : runs)
            benchmark::DoNotOptimize(runToEnd(std::move(run)));
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel("items = processes");
}
BENCHMARK(BM_ConcurrentProcesses)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
