// Symbol search over a 6,000-name index (target: under 1 ms per query), a 100,000-coordinate route body written
// and read back (target: under 200 ms), and a cover from a 48-megapixel JPEG, whose peak resident memory is
// reported (the photo is decoded at the cover's size, never as a full 192 MB bitmap).
#include "Orvex/Account/AccountJson.h"
#include "Orvex/Sharing/PoiCoverImagePicker.h"
#include "Orvex/Sharing/RouteBodyCodec.h"
#include "Orvex/Sharing/SharingTransferTypes.h"
#include "Orvex/Sharing/SymbolCatalogLoader.h"

#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace orvex::bench {
namespace {

const SymbolCatalogLoader::Index& sixThousandNames()
{
    static const SymbolCatalogLoader::Index index = [] {
        static const char* words[] = {"car", "house", "star", "map", "pin", "leaf", "cup", "bag", "tram", "sun",
                                      "cloud", "person", "heart", "flag", "bolt", "book", "gift", "key", "lock", "bell"};
        static const char* styles[] = {"", ".fill", ".circle", ".circle.fill", ".square", ".square.fill"};
        SymbolCatalogLoader::Catalog catalog;
        for (int c = 0; c < 25; ++c) {
            SymbolCatalogLoader::Category category{u"cat%1"_s.arg(c), u"Category"_s, u"star"_s, {}};
            for (int i = 0; i < 240; ++i) {
                const int n = c * 240 + i;
                category.symbols.append({u"%1.%2.variant%3%4"_s.arg(QLatin1String(words[n % 20]))
                                             .arg(QLatin1String(words[(n / 20) % 20]))
                                             .arg(n)
                                             .arg(QLatin1String(styles[n % 6])),
                                         u"1.0"_s});
            }
            catalog.categories.append(category);
        }
        catalog.symbolsCount = 6000;
        return SymbolCatalogLoader::Index(catalog, [](const QString&) { return true; });
    }();
    return index;
}

void BM_SymbolSearch6000Names(benchmark::State& state)
{
    const auto& index = sixThousandNames();
    const QString queries[] = {u"car"_s, u"CIRCLE.FILL"_s, u"variant5999"_s, u"nothing-matches"_s};
    qsizetype found = 0;
    for (auto _ : state) {
        for (const QString& query : queries)
            found += index.search(query, 300).names.size();
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 4);
    state.counters["names"] = double(index.entries().size());
}
BENCHMARK(BM_SymbolSearch6000Names)->Unit(benchmark::kMicrosecond);

CreateSharedRouteInput routeWith(int coordinates)
{
    CreateSharedRouteInput input;
    input.localId = u"01J0000000000000000000000"_s;
    input.name = input.title = u"環島"_s;
    input.movementMode = u"car"_s;
    input.speed = 80;
    input.coverImage = u"iVBORw0KGgo="_s;
    input.visibility = u"public"_s;
    const int legs = 100;
    for (int w = 0; w <= legs; ++w)
        input.waypoints.append(WaypointDto{u"w%1"_s.arg(w), {22 + w * 0.03, 120 + w * 0.01}, std::nullopt, u"waypoint"_s});
    for (int s = 0; s < legs; ++s) {
        NavigationSegmentDto segment{u"s%1"_s.arg(s), u"w%1"_s.arg(s), u"w%1"_s.arg(s + 1), {}};
        for (int i = 0; i < coordinates / legs; ++i)
            segment.coordinates.append({22 + s * 0.03 + i * 1e-5, 120 + s * 0.01 + std::sin(i) * 1e-4});
        input.navigationSegments.append(std::move(segment));
    }
    return input;
}

void BM_RouteBody100kCoordinatesEncodeDecode(benchmark::State& state)
{
    const CreateSharedRouteInput input = routeWith(100000);
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray body = routeBody(input);
        const CreateSharedRouteInput back = createSharedRouteInputFromBody(body);
        bytes = body.size();
        benchmark::DoNotOptimize(back.navigationSegments.size());
    }
    state.counters["bodyMB"] = double(bytes) / (1024 * 1024);
}
BENCHMARK(BM_RouteBody100kCoordinatesEncodeDecode)->Unit(benchmark::kMillisecond);

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_CoverFrom48MegapixelJpeg(benchmark::State& state)
{
    QLoggingCategory::setFilterRules(u"com.kestrand.Orvex.Sharing.info=false"_s);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"photo.jpg"_s);
    // The fixture needs the full bitmap once: it is made in a child process, so the peak measured here is the
    // loader's alone.
    if (const pid_t child = fork(); child == 0) {
        QImage photo(8000, 6000, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, 8000, 6000);
        gradient.setColorAt(0, QColor(30, 90, 160));
        gradient.setColorAt(1, QColor(240, 200, 120));
        painter.fillRect(photo.rect(), gradient);
        for (int i = 0; i < 400; ++i)
            painter.fillRect(QRect((i * 7919) % 8000, (i * 104729) % 6000, 300, 200), QColor::fromHsv(i % 360, 200, 200));
        painter.end();
        QImageWriter writer(path, "JPEG");
        writer.setQuality(90);
        _exit(writer.write(photo) ? 0 : 1);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("could not make the 48-megapixel fixture");
            return;
        }
    }
    const double before = peakResidentMB();
    qsizetype size = 0;
    for (auto _ : state)
        size = PoiCoverImagePicker::loadFile(path).base64.size();
    state.counters["base64KB"] = double(size) / 1024;
    state.counters["peakGrowthMB"] = peakResidentMB() - before;
}
BENCHMARK(BM_CoverFrom48MegapixelJpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace orvex::bench
