// The map model's steady-state costs: an update that changes nothing must notify no one (the views redraw on
// every notification), and a marketplace refresh of 500 pins, symbols and linked places must stay well under a
// millisecond of model work so panning the map never stutters.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/FakeMarketplaceMapService.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace orvex;
using namespace orvex::test;

namespace {

constexpr int kPins = 500;
constexpr int kStoredPlaces = 300;
const LocationCoordinate kCenter{25.04, 121.55};
const CoordinateSpan kSpan{0.02, 0.02};

struct Harness {
    QTemporaryDir temp;
    VirtualClock clock;
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    LocationStorage storage{temp.path() + QStringLiteral("/store"), defaults, clock};
    LocationSimulator simulator{clock};
    FakeMarketplaceMapService marketplace;
    FakeMarketplaceCategorySource categories;
    MapViewModel model{simulator, MapViewModelServices{nullptr, nullptr, nullptr, nullptr, &storage, &marketplace,
                                                       &categories, &clock}};

    Harness()
    {
        QList<MarketplaceCategory> tree;
        for (int c = 0; c < 8; ++c) {
            QList<MarketplaceCategory> children;
            for (int s = 0; s < 6; ++s)
                children.append({QStringLiteral("sub%1_%2").arg(c).arg(s), QStringLiteral("leaf.fill"), std::nullopt});
            tree.append({QStringLiteral("cat%1").arg(c), QStringLiteral("star.fill"), children});
        }
        categories.requests.autoAnswer = [tree](bool) { return tree; };

        QList<LocationBookmark> places;
        for (int i = 0; i < kStoredPlaces; ++i) {
            LocationBookmark b;
            b.id = QStringLiteral("b%1").arg(i);
            b.title = QStringLiteral("地點 %1").arg(i);
            b.coordinate = {25 + i * 1e-4, 121.5};
            b.symbolName = QStringLiteral("mappin");  // already set: a refresh must not rewrite the file
            b.cloudId = QStringLiteral("poi_%1").arg(i);
            b.createdAt = b.updatedAt = clock.currentDateTime();
            places.append(b);
        }
        storage.setBookmarks(places);
    }
};

MarketplaceMapService::MapItems pins(int generation)
{
    MarketplaceMapService::MapItems items;
    items.pois.reserve(kPins);
    for (int i = 0; i < kPins; ++i) {
        MarketplaceMapPoi p;
        p.id = QStringLiteral("poi_%1").arg(i + generation * kPins);
        p.title = QStringLiteral("店家 %1").arg(i);
        p.lat = kCenter.latitude + (i % 25) * 1e-4;
        p.lng = kCenter.longitude + (i / 25) * 1e-4;
        p.categoryId = QStringLiteral("cat%1").arg(i % 8);
        if (i % 3)
            p.subcategoryId = QStringLiteral("sub%1_%2").arg(i % 8).arg(i % 6);
        if (i % 5 == 0)
            p.symbolName = QStringLiteral("cup.and.saucer.fill");
        items.pois.append(p);
    }
    return items;
}

// Repeating the state the model already holds: the counter shows how many observers were told (must be 0).
void BM_UnchangedUpdateNotifiesNoOne(benchmark::State& state)
{
    Harness h;
    int notified = 0;
    const auto counter = [&notified] { ++notified; };
    QObject::connect(&h.model, &MainMapModel::targetLocationChanged, counter);
    QObject::connect(&h.model, &MapViewModel::searchResultsChanged, counter);
    QObject::connect(&h.model, &MapViewModel::isSearchingChanged, counter);
    QObject::connect(&h.model, &MainMapModel::mapHeadingChanged, counter);
    QObject::connect(&h.model, &MapViewModel::presentedMarketplacePoiChanged, counter);
    QObject::connect(&h.model, &MapViewModel::cloudPOIsChanged, counter);
    QObject::connect(&h.model, &MapViewModel::cloudRoutesChanged, counter);
    QObject::connect(&h.model, &MapViewModel::cloudPOIResolvedSymbolsChanged, counter);
    h.model.setTarget(CodableCoordinate{25.03, 121.56}, QStringLiteral("目標"), QStringLiteral("star.fill"));
    h.model.setMapHeading(30);
    h.model.setPresentedMarketplacePoi(QStringLiteral("poi_1"));
    notified = 0;
    for (auto _ : state) {
        h.model.setTarget(CodableCoordinate{25.03, 121.56}, QStringLiteral("目標"), QStringLiteral("star.fill"));
        h.model.setMapHeading(30);
        h.model.setPresentedMarketplacePoi(QStringLiteral("poi_1"));
        h.model.setSearchResults({});
        h.model.setVisibleRegion({25.03, 121.56}, {0.01, 0.01});
        h.model.clearCloudPOIs();
    }
    state.counters["notifications"] = notified;
}
BENCHMARK(BM_UnchangedUpdateNotifiesNoOne);

// One map pan's worth of marketplace work: filters, 500 new pins, their symbols and the stored places they
// link to. The services answer at once, so what is timed is the model (and its event-loop turns).
void BM_MarketplaceRefresh500Pins(benchmark::State& state)
{
    Harness h;
    const MarketplaceMapService::MapItems answers[2] = {pins(0), pins(1)};
    int generation = 0;
    h.marketplace.queries.autoAnswer = [&](const FakeMarketplaceMapService::Query&) {
        return answers[generation % 2];
    };
    const QStringList selected{QStringLiteral("cat0"), QStringLiteral("sub1_2"), QStringLiteral("sub3_4"),
                               QStringLiteral("cat7")};
    for (auto _ : state) {
        ++generation;
        h.model.loadCloudPOIs(selected, kCenter, kSpan);
        while (h.model.isLoadingCloudPOIs())
            QCoreApplication::processEvents();
        benchmark::DoNotOptimize(h.model.cloudPOIResolvedSymbols().size());
    }
    if (h.model.cloudPOIs().size() != kPins)
        state.SkipWithError("the refresh did not land");
}
BENCHMARK(BM_MarketplaceRefresh500Pins)->Unit(benchmark::kMicrosecond);

} // namespace
