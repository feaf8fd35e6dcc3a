// The log store under a long session: append cost (the GUI thread's share, files written behind it) and the
// panel's filter over 100,000 entries.
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

constexpr int kEntries = 100000;

struct Fixture {
    QTemporaryDir temp;
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    std::unique_ptr<LogStore> store = std::make_unique<LogStore>(
        defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
        LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")});

    void fill()
    {
        for (int i = 0; i < kEntries; ++i) {
            if (i % 10 == 0)
                store->append(LogEntry::make(LogLevel::warn, {LogSegment{QStringLiteral("["), LogSegmentRole::plain},
                                                              LogSegment{QStringLiteral("iPhone 15"), LogSegmentRole::name},
                                                              LogSegment{QStringLiteral("] 廣播失敗:逾時"), LogSegmentRole::plain}}));
            else
                store->info(QStringLiteral("[Tunnel] 封包 %1 已送出").arg(i));
        }
    }
};

void BM_LogStoreAppend(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        state.ResumeTiming();
        fixture.fill();
        state.PauseTiming();
        fixture.store.reset(); // waits for the writer thread to finish the files
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.counters["us_per_append"] = benchmark::Counter(double(state.iterations() * kEntries),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::kIs1000);
}
BENCHMARK(BM_LogStoreAppend)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LogStoreFilter(benchmark::State& state)
{
    Fixture fixture;
    fixture.fill();
    const int mode = int(state.range(0));
    if (mode == 1)
        fixture.store->setFilterLevel(LogLevel::warn);
    if (mode == 2)
        fixture.store->setSearchText(QStringLiteral("iphone"));
    if (mode == 3)
        fixture.store->setSearchText(QStringLiteral("封包 9999"));
    std::size_t kept = 0;
    for (auto _ : state) {
        const QList<LogEntry> result = fixture.store->filteredEntries();
        kept = std::size_t(result.size());
        benchmark::DoNotOptimize(result.constData());
    }
    state.counters["kept"] = double(kept);
    state.SetLabel(mode == 0 ? "no filter" : mode == 1 ? "level warn" : mode == 2 ? "search iphone" : "search text");
}
BENCHMARK(BM_LogStoreFilter)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
