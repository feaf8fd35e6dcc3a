// Editing a recorded drive in the whole window, as a user does it: the drive imported through the route panel (as
// BM_ImportDriveIntoWholeWindow does), then the row's edit button, one waypoint pin dragged and dropped in the middle
// of the drive (the drop the map hands to the model), and the check mark of the route panel over the map. Reported:
//   stallOpenMs / stallDragMs / stallSaveMs  the longest stretch the GUI thread was busy between two waits of its
//                  event loop, over the seconds after each step (what the window, the map and the panels do with it);
//   beforeMB / peakMB  resident memory with the window up before the import, and the peak from the import to the
//                  end of the save; playedPeakMB the peak once the saved drive has then played for 60 s (from the
//                  control menu's play command; ORVEX_BENCH_PLAYBACK_SECONDS changes the time, 0 leaves it out).
// Targets: every stall under 50 ms; the peak over import, edit and playback under 700 MB.
//   build/bench/bench_App --benchmark_filter=EditDrive   (offscreen; under xvfb-run with QT_QPA_PLATFORM=xcb and
//   ORVEX_SCREENSHOT_DIR set, a picture of the window with the dragged pin is saved there)
#include "bench/support/WholeWindow.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include <benchmark/benchmark.h>

using namespace orvex;
using namespace orvex::bench;

namespace {

// Long enough for every queued reaction, worker measure and repaint that follows a step.
constexpr int kSettleMs = 4000;

// The longest GUI stall from running `step` on a later turn of the loop until the window has settled.
double stallOf(std::function<void()> step)
{
    QTimer::singleShot(0, std::move(step));
    g_stalls.restart();
    runEventLoop(kSettleMs);
    return g_stalls.longestMs();
}

void editInWholeWindow(benchmark::State& state, int points, int budgetSeconds)
{
    const QString gpx = prepareDriveFile(QStringLiteral("edit-") + QString::number(points), points);
    if (gpx.isEmpty()) {
        state.SkipWithError("could not write the GPX file");
        return;
    }
    for (auto _ : state) {
        Watchdog watchdog("BM_EditDriveInWholeWindow (" + std::to_string(points) + " points)", budgetSeconds,
                          kMemoryCapMB);
        watchdog.phase("building the window");
        WholeWindow whole;
        if (!whole.isComplete()) {
            state.SkipWithError("the window has no map or no route panel");
            break;
        }
        const double beforeMB = statusMB("VmRSS");
        const bool peakReset = resetPeakMemory();
        installStallWatch();
        watchdog.phase("importing");
        if (!whole.importGPX(gpx) || g_stalls.polls == 0) {
            state.SkipWithError("the drive was not imported");
            break;
        }
        runEventLoop(kSettleMs);

        LocationStorage& storage = whole.container->locationStorage();
        MapViewModel& map = whole.container->mapViewModel();
        const Route route = storage.routes().first();

        watchdog.phase("opening the editor");
        const double stallOpenMs = stallOf([&whole, route] {
            if (const auto onEdit = whole.panel().routeRow(route).onEditRoute)
                onEdit(route);
        });
        if (!map.isCreatingRoute()) {
            state.SkipWithError("the editor did not open");
            break;
        }

        watchdog.phase("dragging one waypoint pin");
        const int index = points / 2;
        const CodableCoordinate dropped{route.waypoints[index].coordinate.latitude + 2e-4,
                                        route.waypoints[index].coordinate.longitude - 2e-4};
        const double stallDragMs = stallOf([&map, index, dropped] { map.moveWaypoint(index, dropped); });

        if (const QString dir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR"); !dir.isEmpty()) {
            whole.canvas->setCenter(LocationCoordinate{dropped.latitude, dropped.longitude}, 17);
            runEventLoop(1000);
            whole.window->grab().save(dir + QStringLiteral("/editing-drive.png"));
        }

        watchdog.phase("saving");
        auto* hud = whole.window->findChild<RouteEditHUDView*>();
        if (!hud || !hud->hud().onFinish) {
            state.SkipWithError("no route panel over the map");
            break;
        }
        const double stallSaveMs = stallOf([finish = hud->hud().onFinish] { finish(); });
        const bool saved = !map.isCreatingRoute() &&
                           storage.routes().first().waypoints[index].coordinate.latitude == dropped.latitude;
        if (!saved) {
            state.SkipWithError("the edit was not saved");
            break;
        }
        const double peakMB = statusMB("VmHWM");

        watchdog.phase("playing the saved drive");
        const int playSeconds = qEnvironmentVariableIsSet("ORVEX_BENCH_PLAYBACK_SECONDS")
                                    ? qEnvironmentVariableIntValue("ORVEX_BENCH_PLAYBACK_SECONDS")
                                    : 60;
        if (playSeconds > 0) {
            NotificationCenter::defaultCenter().post(AppNotification::playbackPlay, {});
            runEventLoop(playSeconds * 1000);
            state.counters["playedPeakMB"] = statusMB("VmHWM");
            state.counters["played"] = whole.container->simulator().state().is(SimulationState::Case::navigating);
        }

        state.SetIterationTime(std::max({stallOpenMs, stallDragMs, stallSaveMs}) / 1000.0);
        state.counters["points"] = points;
        state.counters["stallOpenMs"] = stallOpenMs;
        state.counters["stallDragMs"] = stallDragMs;
        state.counters["stallSaveMs"] = stallSaveMs;
        state.counters["beforeMB"] = beforeMB;
        state.counters["peakMB"] = peakMB;
        if (!peakReset)
            state.SetLabel("peak is the process's since start (clear_refs refused)");
        watchdog.phase("closing the window");
    }
}

void BM_EditDriveInWholeWindow_473k(benchmark::State& state)
{
    editInWholeWindow(state, 473000, 300);
}
BENCHMARK(BM_EditDriveInWholeWindow_473k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
