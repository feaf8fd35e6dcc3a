// The side panel's search with a large library: 10,000 places and 2,000 routes, each keystroke narrowing (or
// widening) the list and the visible rows drawn again. The target is one frame (16 ms) per keystroke.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

constexpr int kPlaces = 10000;
constexpr int kRoutes = 2000;

struct Fixture {
    QTemporaryDir temp;
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    LogStore logStore{defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
                      LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")}};
    LocationStorage storage{temp.path() + QStringLiteral("/store"), defaults, Clock::system()};
    UserPreferences preferences{defaults};
    DeviceManager hub{DeviceManager::Platforms{}, nullptr, Clock::system()};
    InspectorTab tab;
    std::unique_ptr<InspectorPanel> panel;
    std::unique_ptr<InspectorPanelView> view;

    explicit Fixture(InspectorTab shown) : tab(shown)
    {
        const QStringList words{QStringLiteral("Taipei"), QStringLiteral("台中"), QStringLiteral("Kaohsiung"),
                                QStringLiteral("咖啡"), QStringLiteral("Park"), QStringLiteral("車站")};
        QList<LocationBookmark> places;
        for (int i = 0; i < kPlaces; ++i) {
            LocationBookmark place;
            place.id = QStringLiteral("P%1").arg(i);
            place.title = words[i % words.size()] + QStringLiteral(" %1").arg(i);
            place.coordinate = {22.0 + (i % 3000) * 0.001, 120.0 + (i % 2000) * 0.0013};
            places.append(place);
        }
        storage.setBookmarks(places);
        QList<Route> routes;
        for (int i = 0; i < kRoutes; ++i) {
            Route route;
            route.id = QStringLiteral("R%1").arg(i);
            route.name = words[i % words.size()] + QStringLiteral(" 路線 %1").arg(i);
            route.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + (i * 7919) % kRoutes, Qt::UTC);
            route.waypoints = {Waypoint{QStringLiteral("a"), {25, 121}, {}, WaypointType::waypoint},
                               Waypoint{QStringLiteral("b"), {25.1, 121.1}, {}, WaypointType::waypoint}};
            route.totalDistanceMeters = 1000 + i;
            routes.append(route);
        }
        storage.setRoutes(routes);
        InspectorPanel::Host host;
        host.selectedTab = [this] { return tab; };
        panel = std::make_unique<InspectorPanel>(
            InspectorPanel::Services{storage, logStore, hub, preferences, defaults}, std::move(host));
        hub.setHasPerformedInitialScan(true);
        view = std::make_unique<InspectorPanelView>(*panel, nullptr);
        view->resize(300, 760);
        view->show();
        QCoreApplication::processEvents();
    }
};

// One keystroke: the search text changes, the list is narrowed and the visible rows are drawn.
void typeQueries(benchmark::State& state, InspectorTab tab)
{
    Fixture fixture(tab);
    QLineEdit* field = tab == InspectorTab::bookmarks ? fixture.view->bookmarkSearchField()
                                                      : fixture.view->routeSearchField();
    // Typing a word letter by letter, then erasing it, then a coordinate fragment.
    const QStringList keystrokes{QStringLiteral("t"), QStringLiteral("ta"), QStringLiteral("tai"),
                                 QStringLiteral("taip"), QStringLiteral("tai"), QStringLiteral("ta"),
                                 QStringLiteral("t"), QString(), QStringLiteral("2"), QStringLiteral("22.5"),
                                 QStringLiteral("22.51"), QString()};
    qsizetype next = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        field->setText(keystrokes[next]);
        Q_EMIT field->textEdited(keystrokes[next]);
        fixture.view->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        next = (next + 1) % keystrokes.size();
    }
    state.counters["ms_per_keystroke_target"] = 16;
}

void BM_PlaceSearchKeystroke(benchmark::State& state)
{
    typeQueries(state, InspectorTab::bookmarks);
}
BENCHMARK(BM_PlaceSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RouteSearchKeystroke(benchmark::State& state)
{
    typeQueries(state, InspectorTab::routes);
}
BENCHMARK(BM_RouteSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

// A change of the library (a place renamed elsewhere) followed by the next keystroke: the search index is rebuilt.
void BM_PlaceSearchAfterLibraryChange(benchmark::State& state)
{
    Fixture fixture(InspectorTab::bookmarks);
    QLineEdit* field = fixture.view->bookmarkSearchField();
    int n = 0;
    for (auto _ : state) {
        QList<LocationBookmark> places = fixture.storage.bookmarks();
        places[n % kPlaces].title = QStringLiteral("Renamed %1").arg(n);
        fixture.storage.setBookmarks(std::move(places));
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        const QString query = (n % 2) ? QStringLiteral("park") : QStringLiteral("pa");
        field->setText(query);
        Q_EMIT field->textEdited(query);
        fixture.view->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        ++n;
    }
}
BENCHMARK(BM_PlaceSearchAfterLibraryChange)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
