// A recorded drive imported into the whole window, as a user meets it: the main window built by the app with its map
// (map area 1280x800), the GPX chosen through the route panel's import action (the file dialog answered at once), the
// imported route selected and framed on the map as the app does it. Reported per file:
//   stallImportMs  longest stretch the GUI thread was busy between two waits of its event loop, from the import action
//                  until the panel reports the import done (the route stored, selected and handed to the map);
//   stallAfterMs   the same over the 15 s that follow (what the map and the views do with the new route);
//   repaintFramedMs / repaintStreetMs  a full repaint of the map widget into an image, median of several, with the
//                  drive framed as the app frames it, then at street zoom (16) on the middle of the drive;
//   beforeMB / peakMB / routeMB  resident memory with the window up before the import, the peak from the import to
//                  the last repaint, and their difference (what the route costs); afterMB what stays at the end.
// The time column (and importMs) is the import's wall time, from the action to the panel's report.
// Targets: stalls under 50 ms (16 ms for the 62,000-point file), repaints under 16 ms, peak under 600 MB.
// A watchdog ends the process when a file takes longer than its budget or the process grows past its memory cap, so a
// slow map cannot hold the run for ever; it prints what it saw up to then.
//   build/bench/bench_App --benchmark_filter=ImportDrive   (offscreen; about 20 s and 45 s with today's map)
#include "bench/support/WholeWindow.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <vector>

using namespace orvex;
using namespace orvex::bench;

namespace {

constexpr int kQuietAfterImportMs = 15000;
constexpr double kStreetZoom = 16;

double medianRepaintMs(MapCanvas& canvas, int repaints)
{
    QImage target(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int i = 0; i < repaints; ++i) {
        QElapsedTimer clock;
        clock.start();
        canvas.render(&target);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void importIntoWholeWindow(benchmark::State& state, int points, int budgetSeconds)
{
    const QString gpx = prepareDriveFile(QString::number(points), points);
    if (gpx.isEmpty()) {
        state.SkipWithError("could not write the GPX file");
        return;
    }
    double middleLatitude = 0;
    double middleLongitude = 0;
    bench::driveMiddle(points, middleLatitude, middleLongitude);

    for (auto _ : state) {
        Watchdog watchdog("BM_ImportDriveIntoWholeWindow (" + std::to_string(points) + " points)", budgetSeconds,
                          kMemoryCapMB);
        watchdog.phase("building the window");
        WholeWindow whole;
        if (!whole.isComplete()) {
            state.SkipWithError("the window has no map or no route panel");
            break;
        }
        MapCanvas* canvas = whole.canvas;

        const double beforeMB = statusMB("VmRSS");
        const bool peakReset = resetPeakMemory();
        installStallWatch();

        watchdog.phase("importing");
        QElapsedTimer importClock;
        importClock.start();
        const bool imported = whole.importGPX(gpx);
        const double stallImportMs = g_stalls.longestMs();
        const double importMs = double(importClock.nsecsElapsed()) / 1e6;

        watchdog.phase("the 15 s after the import");
        g_stalls.restart();
        runEventLoop(kQuietAfterImportMs);
        const double stallAfterMs = g_stalls.longestMs();
        const qint64 polls = g_stalls.polls;

        if (!imported || polls == 0) {
            state.SkipWithError(polls == 0 ? "the event loop does not wait in GLib's poll"
                                           : "the drive was not imported");
            break;
        }
        const int repaints = points > 100000 ? 5 : 9;
        watchdog.phase("repainting the framed drive");
        const double framedZoom = canvas->viewport().zoom();
        const double repaintFramedMs = medianRepaintMs(*canvas, repaints);
        watchdog.phase("repainting at street zoom");
        canvas->setCenter(LocationCoordinate{middleLatitude, middleLongitude}, kStreetZoom);
        runEventLoop(500);
        const double repaintStreetMs = medianRepaintMs(*canvas, repaints);
        const double peakMB = statusMB("VmHWM");
        const double afterMB = statusMB("VmRSS");

        state.SetIterationTime(importMs / 1000.0);
        state.counters["points"] = points;
        state.counters["importMs"] = importMs;
        state.counters["stallImportMs"] = stallImportMs;
        state.counters["stallAfterMs"] = stallAfterMs;
        state.counters["repaintFramedMs"] = repaintFramedMs;
        state.counters["repaintStreetMs"] = repaintStreetMs;
        state.counters["framedZoom"] = framedZoom;
        state.counters["beforeMB"] = beforeMB;
        state.counters["peakMB"] = peakMB;
        state.counters["routeMB"] = peakMB - beforeMB;
        state.counters["afterMB"] = afterMB;
        state.counters["mapW"] = canvas->width();
        state.counters["mapH"] = canvas->height();
        if (!peakReset)
            state.SetLabel("peak is the process's since start (clear_refs refused)");

        watchdog.phase("closing the window");
    }
}

// The 4 MB file first: its peak must not be measured over the larger file's leftovers.
void BM_ImportDriveIntoWholeWindow_62k(benchmark::State& state)
{
    importIntoWholeWindow(state, 62000, 120);
}
BENCHMARK(BM_ImportDriveIntoWholeWindow_62k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One iteration: today the import alone holds the window for seconds and takes gigabytes.
void BM_ImportDriveIntoWholeWindow_473k(benchmark::State& state)
{
    importIntoWholeWindow(state, 473000, 300);
}
BENCHMARK(BM_ImportDriveIntoWholeWindow_473k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
