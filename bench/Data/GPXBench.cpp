// GPX import of a 100,000-point route (reported as MB/s) against the bare XML reader walking the same
// document, and the export of that route.
#include "bench/Data/DataBenchSupport.h"

#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/GPXImportError.h"
#include "Orvex/Data/GPXRouteImporter.h"
#include "Orvex/Data/ULID.h"

#include <QLoggingCategory>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

namespace orvex::bench {
namespace {

constexpr int kPoints = 100000;

const QByteArray& document()
{
    static const QByteArray bytes = makeGPXDocument(makeGPXRoute(kPoints)).toUtf8();
    return bytes;
}

void BM_ImportGPX100kPoints(benchmark::State& state)
{
    // The success line goes to the system log once per import; keep it out of the measurement's output.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.General.info=false"));
    const QByteArray& bytes = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(GPXRouteImporter::importRoute(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["fileMB"] = double(bytes.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportGPX100kPoints)->Unit(benchmark::kMillisecond)->MinTime(2);

// The ceiling for the import: QXmlStreamReader alone walking the same document.
void BM_ReadGPXWithBareXmlReaderBaseline(benchmark::State& state)
{
    const QByteArray& bytes = document();
    for (auto _ : state) {
        QXmlStreamReader reader(bytes);
        reader.setNamespaceProcessing(true);
        int elements = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ReadGPXWithBareXmlReaderBaseline)->Unit(benchmark::kMillisecond)->MinTime(2);

// A hostile file under the import size cap: 11 million nested elements (32 MB). Refused as soon as it nests past
// any GPX, so the time is that of reaching the bound, not of the file.
void BM_RefuseGPXOf11MillionNestedElements(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrand.Orvex.General.critical=false"));
    static const QByteArray bytes = "<gpx>" + QByteArray("<a>").repeated(11'000'000);
    for (auto _ : state) {
        try {
            GPXRouteImporter::importRoute(bytes);
            state.SkipWithError("imported");
        } catch (const GPXImportError&) {
        }
    }
    state.counters["fileMB"] = double(bytes.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_RefuseGPXOf11MillionNestedElements)->Unit(benchmark::kMillisecond);

void BM_ExportGPX100kPoints(benchmark::State& state)
{
    const Route route = makeGPXRoute(kPoints);
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray bytes = makeGPXDocument(route).toUtf8();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_ExportGPX100kPoints)->Unit(benchmark::kMillisecond);

void BM_GenerateULID(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(generateULID());
}
BENCHMARK(BM_GenerateULID);

} // namespace
} // namespace orvex::bench
