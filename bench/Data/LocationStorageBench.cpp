// Load and save of the place and route files at sizes far beyond a real library: 10,000 places and
// routes holding 1,000,000 coordinates. Loading is compared with a bare QJsonDocument parse of the same bytes.
#include "bench/Data/DataBenchSupport.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace orvex::bench {
namespace {

constexpr int kPlaces = 10000;
constexpr int kRoutes = 100;
constexpr int kCoordinatesPerRoute = 10000;   // 1,000,000 in all

const QByteArray& bookmarksFile()
{
    static const QByteArray bytes = LocationStorage::encodeBookmarks(makeBookmarks(kPlaces));
    return bytes;
}

const QByteArray& routesFile()
{
    static const QByteArray bytes = LocationStorage::encodeRoutes(makeRoutes(kRoutes, kCoordinatesPerRoute));
    return bytes;
}

QByteArray readBack(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

template<typename Load>
void runLoad(benchmark::State& state, const QByteArray& contents, Load load)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("data.json"));
    LocationStorage::writeAtomically(contents, path);
    // The memory figure comes from one untimed pass: the probe hands free heap back to the system, and doing that
    // inside the timed loop would time the page faults of refilling it rather than the load.
    double peak = 0;
    {
        PeakMemoryProbe probe;
        benchmark::DoNotOptimize(load(readBack(path)));
        peak = probe.peakMegabytes();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(load(readBack(path)));
    state.SetBytesProcessed(int64_t(state.iterations()) * contents.size());
    state.counters["fileMB"] = double(contents.size()) / (1024.0 * 1024.0);
    state.counters["peakMB"] = peak;
}

// What a save does on the file's writer: encode the list and write it in place.
template<typename List, typename Write>
void runSave(benchmark::State& state, const List& list, Write write)
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("data.json"));
    double peak = 0;
    {
        PeakMemoryProbe probe; // untimed, as for loading
        write(list, path, nullptr, LocationStorage::kFileSizeLimit, nullptr);
        peak = probe.peakMegabytes();
    }
    for (auto _ : state)
        write(list, path, nullptr, LocationStorage::kFileSizeLimit, nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * QFileInfo(path).size());
    state.counters["peakMB"] = peak;
}

void BM_LoadLocations(benchmark::State& state)
{
    runLoad(state, bookmarksFile(), [](const QByteArray& data) { return LocationStorage::decodeBookmarks(data); });
}
BENCHMARK(BM_LoadLocations)->Unit(benchmark::kMillisecond);

void BM_ParseLocationsBaseline(benchmark::State& state)
{
    runLoad(state, bookmarksFile(), [](const QByteArray& data) { return QJsonDocument::fromJson(data); });
}
BENCHMARK(BM_ParseLocationsBaseline)->Unit(benchmark::kMillisecond);

void BM_SaveLocations(benchmark::State& state)
{
    runSave(state, makeBookmarks(kPlaces), &LocationStorage::writeBookmarksFile);
}
BENCHMARK(BM_SaveLocations)->Unit(benchmark::kMillisecond);

void BM_LoadRoutes1MCoordinates(benchmark::State& state)
{
    runLoad(state, routesFile(), [](const QByteArray& data) { return LocationStorage::decodeRoutes(data); });
}
BENCHMARK(BM_LoadRoutes1MCoordinates)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseRoutes1MCoordinatesBaseline(benchmark::State& state)
{
    runLoad(state, routesFile(), [](const QByteArray& data) { return QJsonDocument::fromJson(data); });
}
BENCHMARK(BM_ParseRoutes1MCoordinatesBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveRoutes1MCoordinates(benchmark::State& state)
{
    runSave(state, makeRoutes(kRoutes, kCoordinatesPerRoute), &LocationStorage::writeRoutesFile);
}
BENCHMARK(BM_SaveRoutes1MCoordinates)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the GUI thread spends on renaming a small route while a large recorded drive is stored: the change to the
// list and the save request. The write itself happens on the file's writer and is waited for outside the timing.
void BM_RenameSmallRouteWith500kPointsStored(benchmark::State& state)
{
    QTemporaryDir directory;
    UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
    VirtualClock clock;
    LocationStorage storage(directory.filePath(QStringLiteral("library")), defaults, clock);
    QList<Route> routes = makeRoutes(1, 500000);
    QList<Route> small = makeRoutes(1, 2);
    small[0].id = QStringLiteral("small");
    routes.append(small[0]);
    storage.setRoutes(routes);
    storage.saveRoutes();
    storage.flushWrites();
    int n = 0;
    for (auto _ : state) {
        QList<Route> renamed = storage.routes();
        renamed.last().name = QStringLiteral("路線 %1").arg(++n);
        storage.setRoutes(std::move(renamed));
        storage.saveRoutes();
        state.PauseTiming();
        storage.flushWrites();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RenameSmallRouteWith500kPointsStored)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace orvex::bench
