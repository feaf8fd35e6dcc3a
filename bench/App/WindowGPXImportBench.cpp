// A recorded drive imported into the whole window, as a user meets it: the main window built by the app with its map
// (map area 1280x800), the GPX chosen through the route panel's import action (the file dialog answered at once), the
// imported route selected and framed on the map as the app does it. Reported per file:
//   stallImportMs  longest stretch the GUI thread was busy between two waits of its event loop, from the import action
//                  until the panel reports the import done (the route stored, selected and handed to the map);
//   stallAfterMs   the same over the 15 s that follow (what the map and the views do with the new route);
//   repaintFramedMs / repaintStreetMs  a full repaint of the map widget into an image, median of several, with the
//                  drive framed as the app frames it, then at street zoom (16) on the middle of the drive, tiles shown;
//   zoomFramedMs / zoomStreetMs  the GUI thread's busy time for one wheel notch in, at each of those views, with no
//                  tile to show;
//   zoomFramedTilesMs / zoomStreetTilesMs  the same with the tiles of both zooms in the disk cache (a user who has
//                  looked there before): they are read, decoded and drawn in the step;
//   zoomFramedTilesLongestMs / zoomStreetTilesLongestMs  the longest stretch of that time without a break;
//   beforeMB / peakMB / routeMB  resident memory with the window up before the import, the peak from the import to
//                  the last repaint, and their difference (what the route costs); afterMB what stays at the end.
// The time column (and importMs) is the import's wall time, from the action to the panel's report.
// Targets: stalls under 50 ms (16 ms for the 62,000-point file), repaints and zoom steps under 16 ms, peak under
// 600 MB.
// A watchdog ends the process when a file takes longer than its budget or the process grows past its memory cap, so a
// slow map cannot hold the run for ever; it prints what it saw up to then. ORVEX_BENCH_MEMORY_TRACE=1 has it print the
// resident size with the phase under way whenever it moved by 10 MB or more (sampled every 200 ms), to see which
// phase makes a peak.
//   build/bench/bench_App --benchmark_filter=ImportDrive   (offscreen; about 20 s and 45 s with today's map)
#include "bench/support/CpuHog.h"
#include "bench/support/DriveGPX.h"
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/PlaybackControl.h"
#include "Orvex/Simulation/PlaybackHUD.h"
#include "Orvex/Simulation/SquareIconButton.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QMainWindow>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace orvex;

namespace {

constexpr QSize kMapSize(1280, 800);
constexpr int kQuietAfterImportMs = 15000;
constexpr double kStreetZoom = 16;
// Far above today's peak (about 3.1 GB for the large file) yet below what would crowd the machine.
constexpr double kMemoryCapMB = 8192;

// Resident memory figures of this process, in MB (0 when /proc cannot be read).
double statusMB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The peak (VmHWM) starts again from the current size, so each file's peak is its own.
bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The GUI thread's event loop waits in GLib's poll (Qt's dispatcher on Linux): the time from one poll's return to the
// next poll's start is a stretch the thread spent busy, unable to answer input or paint.
struct StallWatch {
    std::chrono::steady_clock::time_point woke;
    qint64 longestNs = 0;
    qint64 busyNs = 0;
    qint64 polls = 0;
    GPollFunc previous = nullptr;

    void restart()
    {
        woke = std::chrono::steady_clock::now();
        longestNs = 0;
        busyNs = 0;
    }
    // Closes the stretch under way (the caller's own turn of the loop counts as busy, up to now).
    double longestMs()
    {
        const qint64 open =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - woke).count();
        return double(std::max(longestNs, open)) / 1e6;
    }
};
StallWatch g_stalls;

gint watchedPoll(GPollFD* fds, guint count, gint timeout)
{
    const auto start = std::chrono::steady_clock::now();
    const qint64 busy = std::chrono::duration_cast<std::chrono::nanoseconds>(start - g_stalls.woke).count();
    g_stalls.longestNs = std::max(g_stalls.longestNs, busy);
    g_stalls.busyNs += busy;
    // ORVEX_BENCH_STALL_TRACE=1: each stretch over 15 ms, on the monotonic clock (`perf record -k mono` takes the
    // same), to find what a long one was.
    static const bool trace = qEnvironmentVariableIntValue("ORVEX_BENCH_STALL_TRACE") == 1;
    if (trace && busy > 15'000'000) {
        const auto seconds = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double>(t.time_since_epoch()).count();
        };
        std::fprintf(stderr, "stall %.4f-%.4f (%.1f ms)\n", seconds(g_stalls.woke), seconds(start), busy / 1e6);
    }
    ++g_stalls.polls;
    const gint result = g_poll(fds, count, timeout);
    g_stalls.woke = std::chrono::steady_clock::now();
    return result;
}

void installStallWatch()
{
    GMainContext* context = g_main_context_default();
    g_stalls.previous = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, watchedPoll);
    g_stalls.polls = 0;
    g_stalls.restart();
}

void removeStallWatch()
{
    if (g_stalls.previous)
        g_main_context_set_poll_func(g_main_context_default(), g_stalls.previous);
    g_stalls.previous = nullptr;
}

// Runs the event loop as the app's runs (sleeping until something comes) for a while.
void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ends the process when one file's run passes its time budget or the process its memory cap: today's map can hold
// the GUI thread for many seconds and take gigabytes, and a benchmark must end.
class Watchdog {
public:
    Watchdog(std::string name, int budgetSeconds, double capMB) : m_name(std::move(name))
    {
        m_thread = std::thread([this, budgetSeconds, capMB] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(budgetSeconds);
            const bool trace = qEnvironmentVariableIsSet("ORVEX_BENCH_MEMORY_TRACE");
            double traced = 0;
            std::unique_lock lock(m_mutex);
            while (!m_done) {
                if (m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_done; }))
                    break;
                const double rss = statusMB("VmRSS");
                if (trace && std::abs(rss - traced) >= 10) {
                    traced = rss;
                    std::fprintf(stderr, "memory: %-45s resident %6.0f MB, peak %6.0f MB\n", m_phase.load(), rss,
                                 statusMB("VmHWM"));
                }
                const bool late = std::chrono::steady_clock::now() > deadline;
                if (late || rss > capMB) {
                    std::fprintf(stderr,
                                 "%s: gave up %s (phase: %s, resident %.0f MB, peak %.0f MB, budget %d s, "
                                 "cap %.0f MB)\n",
                                 m_name.c_str(), late ? "after its time budget" : "past its memory cap", m_phase.load(),
                                 rss, statusMB("VmHWM"), budgetSeconds, capMB);
                    std::fflush(stderr);
                    std::_Exit(3);
                }
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void phase(const char* name) { m_phase = name; }

private:
    std::string m_name;
    std::atomic<const char*> m_phase{"start"};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// One notch of the wheel in on the map's centre, as a user zooms: the GUI thread's busy time from the notch until
// the map has settled (the stretched picture, the new one drawn on the worker, the tiles of the new zoom read from
// the disk cache, the region report a quarter second later that picks the pins again), and the longest stretch of
// it the thread was busy without a break (what a frame of the zoom waits for).
struct ZoomStep {
    double busyMs = 0;
    double longestMs = 0;
};
ZoomStep zoomStep(MapCanvas& canvas)
{
    runEventLoop(300);
    const QPointF at(canvas.width() / 2.0, canvas.height() / 2.0);
    QWheelEvent notch(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    g_stalls.restart();
    QCoreApplication::sendEvent(&canvas, &notch);
    canvas.repaint();
    runEventLoop(600);
    return {double(g_stalls.busyNs) / 1e6, g_stalls.longestMs()};
}

// A street map's tile as the servers send it: a light ground crossed by roads of a few widths, about 20-40 KB of
// PNG, so reading and decoding it costs what a real tile does.
QByteArray streetTile(const TileKey& key)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(242, 239, 233));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator random(quint32(key.z * 7919 + key.x * 104729 + key.y));
    for (int road = 0; road < 40; ++road) {
        painter.setPen(QPen(QColor::fromHsv(random.bounded(360), 40 + random.bounded(60), 200 + random.bounded(55)),
                            1 + random.bounded(6)));
        painter.drawLine(QPointF(random.bounded(256.0), random.bounded(256.0)),
                         QPointF(random.bounded(256.0), random.bounded(256.0)));
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The tiles of the view and of the view one wheel notch in are in the disk cache, as they are for a user who has
// looked at the drive before; the view then asks for its tiles again and shows them, so a zoom step reads, decodes
// and draws tiles as it does for that user.
void seedTilesAround(MapCanvas& canvas)
{
    TileStore& store = *canvas.tileStore();
    MapViewport closer = canvas.viewport();
    closer.zoomBy(MapCanvas::kWheelZoomPerNotch, QPointF(canvas.width() / 2.0, canvas.height() / 2.0));
    for (const QString& source : {store.settings().baseTilesURL(canvas.mapType()), store.settings().labelTilesURL(canvas.mapType())}) {
        if (source.isEmpty())
            continue;
        for (const MapViewport& view : {canvas.viewport(), closer})
            for (const TileKey& key : MapRenderer::visibleTiles(view, source))
                if (!store.diskCache().contains(key))
                    store.diskCache().write(key, streetTile(key));
    }
    canvas.setCenter(canvas.viewport().centerCoordinate(), canvas.viewport().zoom());
    runEventLoop(500);
}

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

// A throw-away profile: the settings (shared by the whole run, as UserDefaults::standard() is made once) and a fresh
// data folder per file so no stored route carries over. Every map service points at a closed local port.
QString prepareProfile(const QString& name)
{
    static QTemporaryDir home;
    static bool configured = false;
    if (!configured) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache")));
        configured = true;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data-") + name));
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool(QStringLiteral("autoDetectSimulators"), false);
    defaults.setBool(QStringLiteral("autoDetectPhysicalDevices"), false);
    defaults.setBool(QStringLiteral("hasCompletedOnboarding"), true);
    const QString closed = QStringLiteral("http://127.0.0.1:9");
    defaults.setString(QStringLiteral("map.tiles.standardURL"), closed + QStringLiteral("/{z}/{x}/{y}.png"));
    defaults.setString(QStringLiteral("map.services.directionsURL"), closed);
    defaults.setString(QStringLiteral("map.services.geocoderURL"), closed);
    defaults.setString(QStringLiteral("map.services.completionURL"), closed);
    defaults.setString(QStringLiteral("map.services.overpassURL"), closed + QStringLiteral("/api/interpreter"));
    defaults.setString(QStringLiteral("TovrinUpdate.releaseURL"),
                       QStringLiteral("https://127.0.0.1:9/releases/latest"));
    return home.path();
}

// The main window as the app builds it, its map area 1280x800, on the route panel, with a GPX import under way.
struct WholeWindow {
    AppContainer* container = nullptr;
    OrvexApp* app = nullptr;
    QMainWindow* window = nullptr;
    MapCanvas* canvas = nullptr;
    InspectorPanel* panel = nullptr;
    double beforeMB = 0;
    bool peakReset = false;

    ~WholeWindow() { close(); }
    void close()
    {
        if (!app)
            return;
        removeStallWatch();
        delete std::exchange(app, nullptr);
        delete std::exchange(container, nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // What the allocator keeps of a closed window would count as the next file's "before".
        malloc_trim(0);
    }

    // Builds the window and imports `gpx` through the panel's action (the file dialog answered at once), with the
    // GUI thread watched from the import on; an empty text when the route is stored, else what went wrong.
    // `stallImportMs` and `importMs` are the import's longest stall and wall time.
    QString importDrive(Watchdog& watchdog, const QString& gpx, double& stallImportMs, double& importMs)
    {
        watchdog.phase("building the window");
        container = new AppContainer();
        app = new OrvexApp(*container);
        app->show();
        window = app->mainWindow();
        runEventLoop(300);
        canvas = window->findChild<MapCanvas*>();
        auto* panelView = window->findChild<InspectorPanelView*>();
        if (!canvas || !panelView)
            return QStringLiteral("the window has no map or no route panel");
        // The map area the user looks at is 1280x800, whatever the panels around it take.
        window->resize(window->size() + (kMapSize - canvas->size()));
        runEventLoop(300);
        panel = &panelView->panel();
        panel->selectTab(InspectorTab::routes);
        runEventLoop(300);

        bool failed = false;
        QEventLoop importing;
        InspectorPanel::FileDialogs dialogs;
        dialogs.open = [gpx](QString, std::function<void(std::optional<QString>)> done) { done(gpx); };
        dialogs.alert = [&failed, &importing](QString, QString) {
            failed = true;
            QMetaObject::invokeMethod(&importing, &QEventLoop::quit, Qt::QueuedConnection);
        };
        panel->setFileDialogs(std::move(dialogs));

        beforeMB = statusMB("VmRSS");
        peakReset = resetPeakMemory();
        installStallWatch();

        watchdog.phase("importing");
        QElapsedTimer importClock;
        importClock.start();
        // Done when the route is stored and the panel no longer works on it (an import quicker than the progress
        // report's delay never reports progress), or when the import failed; checked once the GUI thread has
        // finished what it does with the outcome.
        LocationStorage& storage = container->locationStorage();
        InspectorPanel& routes = *panel;
        const auto checkDone = [&] {
            if (failed || (!routes.isWorkingOnGPX() && !storage.routes().isEmpty()))
                importing.quit();
        };
        QObject::connect(panel, &InspectorPanel::gpxImportProgressChanged, &importing, checkDone,
                         Qt::QueuedConnection);
        QObject::connect(&storage, &LocationStorage::routesChanged, &importing, checkDone, Qt::QueuedConnection);
        QTimer::singleShot(0, panel, [&routes] { routes.importGPX(); });
        g_stalls.restart();
        importing.exec();
        stallImportMs = g_stalls.longestMs();
        importMs = double(importClock.nsecsElapsed()) / 1e6;
        if (failed || storage.routes().isEmpty())
            return QStringLiteral("the drive was not imported");
        return {};
    }
    // The same, ending the benchmark's run with the reason when the drive is not in the window.
    bool importDriveOrSkip(benchmark::State& state, Watchdog& watchdog, const QString& gpx, double& stallImportMs,
                           double& importMs)
    {
        const QString failure = importDrive(watchdog, gpx, stallImportMs, importMs);
        if (!failure.isEmpty())
            state.SkipWithError(failure.toUtf8().constData());
        return failure.isEmpty();
    }
};

void importIntoWholeWindow(benchmark::State& state, int points, int budgetSeconds)
{
    const QString name = QString::number(points);
    const QString home = prepareProfile(name);
    const QString gpx = bench::writeDriveGPX(home + QStringLiteral("/drive-") + name + QStringLiteral(".gpx"), points);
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
        WholeWindow whole;
        double stallImportMs = 0;
        double importMs = 0;
        if (!whole.importDriveOrSkip(state, watchdog, gpx, stallImportMs, importMs))
            break;

        watchdog.phase("the 15 s after the import");
        g_stalls.restart();
        runEventLoop(kQuietAfterImportMs);
        const double stallAfterMs = g_stalls.longestMs();
        if (g_stalls.polls == 0) {
            state.SkipWithError("the event loop does not wait in GLib's poll");
            break;
        }

        MapCanvas& canvas = *whole.canvas;
        const int repaints = points > 100000 ? 5 : 9;
        // Each view is zoomed twice: with no tile to read (as the figures were first taken), then again from the
        // same view with the tiles of both zooms in the disk cache.
        canvas.tileStore()->clearCache();
        const LocationCoordinate framedCenter = canvas.viewport().centerCoordinate();
        const double framedZoom = canvas.viewport().zoom();
        const LocationCoordinate streetCenter{middleLatitude, middleLongitude};
        const auto zoomTwice = [&](LocationCoordinate center, double zoom, double& repaintMs, ZoomStep& bare,
                                   ZoomStep& withTiles) {
            canvas.setCenter(center, zoom);
            runEventLoop(500);
            bare = zoomStep(canvas);
            canvas.setCenter(center, zoom);
            runEventLoop(300);
            seedTilesAround(canvas);
            repaintMs = medianRepaintMs(canvas, repaints);
            withTiles = zoomStep(canvas);
        };
        double repaintFramedMs = 0, repaintStreetMs = 0;
        ZoomStep zoomFramed, zoomFramedWithTiles, zoomStreet, zoomStreetWithTiles;
        watchdog.phase("zoom steps on the framed drive");
        zoomTwice(framedCenter, framedZoom, repaintFramedMs, zoomFramed, zoomFramedWithTiles);
        watchdog.phase("zoom steps at street zoom");
        zoomTwice(streetCenter, kStreetZoom, repaintStreetMs, zoomStreet, zoomStreetWithTiles);
        const double peakMB = statusMB("VmHWM");
        const double afterMB = statusMB("VmRSS");

        state.SetIterationTime(importMs / 1000.0);
        state.counters["points"] = points;
        state.counters["importMs"] = importMs;
        state.counters["stallImportMs"] = stallImportMs;
        state.counters["stallAfterMs"] = stallAfterMs;
        state.counters["repaintFramedMs"] = repaintFramedMs;
        state.counters["repaintStreetMs"] = repaintStreetMs;
        state.counters["zoomFramedMs"] = zoomFramed.busyMs;
        state.counters["zoomStreetMs"] = zoomStreet.busyMs;
        state.counters["zoomFramedTilesMs"] = zoomFramedWithTiles.busyMs;
        state.counters["zoomStreetTilesMs"] = zoomStreetWithTiles.busyMs;
        state.counters["zoomFramedTilesLongestMs"] = zoomFramedWithTiles.longestMs;
        state.counters["zoomStreetTilesLongestMs"] = zoomStreetWithTiles.longestMs;
        state.counters["framedZoom"] = framedZoom;
        state.counters["beforeMB"] = whole.beforeMB;
        state.counters["peakMB"] = peakMB;
        state.counters["routeMB"] = peakMB - whole.beforeMB;
        state.counters["afterMB"] = afterMB;
        state.counters["mapW"] = canvas.width();
        state.counters["mapH"] = canvas.height();
        if (!whole.peakReset)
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

// The 473,000-point drive played late in its course, in the whole window: imported and shown as above, played from
// the display's play button, moved to 90 % with the progress slider, then left to play. Reported:
//   cpuPct        the process's CPU time over 30 s of playback, as a percentage of one core (every thread);
//   stallPlayMs   the longest GUI-thread stall over those 30 s;
//   stallDragMs   the longest stall while the progress slider is dragged from start to end of the drive in 3 s;
//                 with the argument 1 taken on a busy machine (every other core spun by a child process);
//   peakMB        the peak resident memory from the import to the end.
// Targets: under 5 % of a core, no stall over 33 ms while playing, none over 33 ms during the drag.
// ORVEX_BENCH_SCREENSHOT=file.png keeps a picture of the window playing late in the drive.
//   build/bench/bench_App --benchmark_filter=PlayDrive   (offscreen; about 90 s)
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A profile of its own for one benchmark with the drive written into it; empty, the run skipped, when it cannot be.
QString driveFileOrSkip(benchmark::State& state, QString name, int points)
{
    // The quiet and the busy run each start from an empty data folder: the busy one must not find the route the
    // quiet one edited beside the one it imports.
    if (state.range(0) != 0)
        name += QStringLiteral("-busy");
    const QString home = prepareProfile(name);
    const QString gpx = bench::writeDriveGPX(home + QStringLiteral("/drive-") + name + QStringLiteral(".gpx"), points);
    if (gpx.isEmpty())
        state.SkipWithError("could not write the GPX file");
    return gpx;
}

// A run on the machine as it is (busy:0) and one with every other core spun (busy:1), once each.
void onQuietAndBusyMachine(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("busy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

void BM_PlayDriveLateInItsCourse(benchmark::State& state)
{
    const bool busy = state.range(0) != 0;
    constexpr int kPoints = 473000;
    constexpr int kPlaySeconds = 30;
    constexpr int kDragMs = 3000;
    const QString gpx = driveFileOrSkip(state, QStringLiteral("play"), kPoints);
    if (gpx.isEmpty())
        return;
    for (auto _ : state) {
        Watchdog watchdog("BM_PlayDriveLateInItsCourse", 300, kMemoryCapMB);
        WholeWindow whole;
        double stallImportMs = 0;
        double importMs = 0;
        if (!whole.importDriveOrSkip(state, watchdog, gpx, stallImportMs, importMs))
            break;
        watchdog.phase("the drive settling on the map");
        runEventLoop(5000);
        auto* hud = whole.window->findChild<PlaybackHUD*>();
        if (!hud || !hud->isVisible()) {
            state.SkipWithError("the playback display is not shown for the imported drive");
            break;
        }
        watchdog.phase("playing to 90 %");
        hud->control()->playButton()->click();
        runEventLoop(1000);
        QSlider* slider = hud->progressSlider();
        const auto dragTo = [slider](int value) {
            slider->setSliderDown(true);
            slider->setValue(value);
            slider->setSliderDown(false);
        };
        dragTo(int(slider->maximum() * 0.9));
        runEventLoop(2000);
        LocationSimulator& simulator = whole.container->simulator();
        if (!simulator.state().is(SimulationState::Case::navigating) || simulator.progress() < 0.89) {
            state.SkipWithError("the drive does not play from 90 %");
            break;
        }

        watchdog.phase("playing late in the drive");
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer playClock;
        playClock.start();
        g_stalls.restart();
        runEventLoop(kPlaySeconds * 1000);
        const double stallPlayMs = g_stalls.longestMs();
        const double cpuPct = (processCpuSeconds() - cpuBefore) * 100.0 / (double(playClock.nsecsElapsed()) / 1e9);
        if (const QByteArray shot = qgetenv("ORVEX_BENCH_SCREENSHOT"); !shot.isEmpty())
            whole.window->grab().save(QString::fromLocal8Bit(shot));

        watchdog.phase("dragging the progress slider");
        const bench::CpuHog hog(busy, 60);
        // Pointer moves at 120 Hz across the slider's whole range, the route playing underneath.
        slider->setSliderDown(true);
        g_stalls.restart();
        const int moves = kDragMs * 120 / 1000;
        QElapsedTimer dragClock;
        dragClock.start();
        for (int i = 0; i <= moves; ++i) {
            slider->setValue(slider->maximum() * i / moves);
            const qint64 due = qint64(i + 1) * kDragMs / moves;
            runEventLoop(int(std::max<qint64>(1, due - dragClock.elapsed())));
        }
        slider->setSliderDown(false);
        runEventLoop(500);
        const double stallDragMs = g_stalls.longestMs();

        state.SetIterationTime(double(playClock.nsecsElapsed()) / 1e9);
        state.counters["cpuPct"] = cpuPct;
        state.counters["stallPlayMs"] = stallPlayMs;
        state.counters["stallDragMs"] = stallDragMs;
        state.counters["stallImportMs"] = stallImportMs;
        state.counters["peakMB"] = statusMB("VmHWM");
        watchdog.phase("closing the window");
    }
}
BENCHMARK(BM_PlayDriveLateInItsCourse)->Apply(onQuietAndBusyMachine);

// The longest GUI stall from running `step` on a later turn of the loop until the window has settled (every queued
// reaction, worker measure and repaint that follows it).
// ORVEX_BENCH_PERF_CTL=fifo (a perf record --control fifo, started disabled): the step named by
// ORVEX_BENCH_PERF_STEP (open, drag, save, stopover, delete, undo, redo, saveDelete, openStopover; saveDelete by
// default) and the
// seconds after it are recorded, nothing else.
void perfControl(const char* command)
{
    static const QString fifo = qEnvironmentVariable("ORVEX_BENCH_PERF_CTL");
    if (fifo.isEmpty())
        return;
    QFile control(fifo);
    if (control.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        control.write(QByteArray(command) + '\n');
}

bool profiledStep(const char* name)
{
    static const QString chosen = qEnvironmentVariable("ORVEX_BENCH_PERF_STEP", QStringLiteral("saveDelete"));
    return chosen == QLatin1String(name);
}

double stallOf(std::function<void()> step, bool profiled = false)
{
    constexpr int kSettleMs = 4000;
    if (profiled)
        perfControl("enable");
    const auto stopProfiling = qScopeGuard([profiled] {
        if (profiled)
            perfControl("disable");
    });
    QTimer::singleShot(0, [step = std::move(step)] {
        QElapsedTimer clock;
        clock.start();
        step();
        if (qEnvironmentVariableIsSet("ORVEX_BENCH_STEP_TIMES"))
            std::fprintf(stderr, "step itself: %.1f ms\n", double(clock.nsecsElapsed()) / 1e6);
    });
    g_stalls.restart();
    runEventLoop(kSettleMs);
    return g_stalls.longestMs();
}

// Editing the 473,000-point drive in the whole window, as a user does it: imported and shown as above, then four
// sessions of the route panel's edit button, each ended with the check mark of the route panel over the map: one
// waypoint pin dragged and dropped in the middle of the drive (the drop the map hands to the model); a stopover put
// on a leg a quarter into the drive; a waypoint three quarters in deleted, the deletion undone and done again; a
// stopover put a third into the drive on the turn the editor has opened, before anything was prepared for it. Then
// the saved drive played for a minute. With the argument 1 every step is taken on a busy machine (every other core
// spun by a child process, from the first opening to the last save). Reported:
//   stallOpenMs / stallDragMs / stallSaveMs  the longest GUI-thread stall over the seconds after each step of the
//                 first session (what the window, the map and the panels do with it);
//   stallStopoverMs / stallSaveStopoverMs  the same for the stopover and the save after it;
//   stallDeleteMs / stallUndoMs / stallRedoMs / stallSaveDeleteMs  the same for the deletion, its undo and redo, and
//                 the save after them; stallReopenMs the longest of the two later openings;
//   stallOpenStopoverMs / stallSaveOpenStopoverMs  the opening with the stopover on its heels, and the save after;
//   peakMB        the peak resident memory from the import to the end of the last save; playedPeakMB the same after
//                 ORVEX_BENCH_PLAYBACK_SECONDS of playback (60 by default; 0 leaves it out).
// Targets: every stall under 50 ms; the peak over import, edits and playback under 700 MB.
// ORVEX_BENCH_EDIT_SCREENSHOT=file.png keeps a picture of the window with the dragged pin; ORVEX_BENCH_STEP_TIMES=1
// prints how long each step's own call took (the rest of its stall is what the window does after it);
// ORVEX_BENCH_PERF_CTL=fifo lets perf record one step (see perfControl).
//   build/bench/bench_App --benchmark_filter=EditDrive   (offscreen; about 40 s and the playback)
void BM_EditDriveInWholeWindow(benchmark::State& state)
{
    constexpr int kPoints = 473000;
    const bool busy = state.range(0) != 0;
    const QString gpx = driveFileOrSkip(state, QStringLiteral("edit"), kPoints);
    if (gpx.isEmpty())
        return;
    for (auto _ : state) {
        Watchdog watchdog("BM_EditDriveInWholeWindow", 400, kMemoryCapMB);
        WholeWindow whole;
        double stallImportMs = 0;
        double importMs = 0;
        if (!whole.importDriveOrSkip(state, watchdog, gpx, stallImportMs, importMs))
            break;
        watchdog.phase("the drive settling on the map");
        runEventLoop(4000);
        LocationStorage& storage = whole.container->locationStorage();
        // The editor opens on the drive with its legs: on a loaded machine they are still being made 4 s later.
        QElapsedTimer legsClock;
        legsClock.start();
        while (storage.routes().first().navigationSegments.size() != kPoints - 1 && legsClock.elapsed() < 60000)
            runEventLoop(100);
        if (storage.routes().first().navigationSegments.size() != kPoints - 1) {
            state.SkipWithError("the drive's legs were not made");
            break;
        }
        std::optional<bench::CpuHog> hog(std::in_place, busy, 300);
        MapViewModel& map = whole.container->mapViewModel();
        InspectorPanel* panel = whole.panel;
        // The route panel's edit button on the drive as it is stored now; the stall of the opening, or a negative
        // figure when the editor did not open.
        const auto openEditor = [&] {
            const Route stored = storage.routes().first();
            const double stall = stallOf([panel, stored] {
                if (const auto onEdit = panel->routeRow(stored).onEditRoute)
                    onEdit(stored);
            }, profiledStep("open"));
            return map.isCreatingRoute() ? stall : -1.0;
        };
        // The check mark of the panel over the map; negative when the editor stayed open.
        const auto save = [&](bool profiled) {
            auto* editPanel = whole.window->findChild<RouteEditHUDView*>();
            if (!editPanel || !editPanel->hud().onFinish)
                return -1.0;
            const double stall = stallOf([finish = editPanel->hud().onFinish] { finish(); }, profiled);
            return map.isCreatingRoute() ? -1.0 : stall;
        };
        const Route route = storage.routes().first();

        watchdog.phase("opening the editor");
        const double stallOpenMs = openEditor();
        if (stallOpenMs < 0) {
            state.SkipWithError("the editor did not open");
            break;
        }

        watchdog.phase("dragging one waypoint pin");
        const int index = kPoints / 2;
        const CodableCoordinate dropped{route.waypoints[index].coordinate.latitude + 2e-4,
                                        route.waypoints[index].coordinate.longitude - 2e-4};
        const double stallDragMs = stallOf([&map, index, dropped] { map.moveWaypoint(index, dropped); }, profiledStep("drag"));
        if (const QString shot = qEnvironmentVariable("ORVEX_BENCH_EDIT_SCREENSHOT"); !shot.isEmpty()) {
            whole.canvas->setCenter(LocationCoordinate{dropped.latitude, dropped.longitude}, 17);
            runEventLoop(1000);
            whole.window->grab().save(shot);
        }

        watchdog.phase("saving");
        const double stallSaveMs = save(profiledStep("save"));
        if (stallSaveMs < 0 || storage.routes().first().waypoints[index].coordinate.latitude != dropped.latitude) {
            std::fprintf(stderr, "not saved: save %.1f ms, editor %s, edits %s\n", stallSaveMs,
                         map.isCreatingRoute() ? "open" : "closed", map.hasEditsWaiting() ? "waiting" : "in");
            state.SkipWithError("the edit was not saved");
            break;
        }

        watchdog.phase("a stopover on a leg");
        const double stallReopenStopoverMs = openEditor();
        const int stopoverLeg = kPoints / 4;
        const CodableCoordinate stopoverAt{route.waypoints[stopoverLeg].coordinate.latitude + 1e-4,
                                           route.waypoints[stopoverLeg].coordinate.longitude + 1e-4};
        const double stallStopoverMs =
            stallOf([&map, stopoverLeg, stopoverAt] { map.createStopover(stopoverLeg, stopoverAt); },
                    profiledStep("stopover"));
        const double stallSaveStopoverMs = save(false);
        if (stallReopenStopoverMs < 0 || stallSaveStopoverMs < 0
            || storage.routes().first().waypoints.size() != kPoints + 1) {
            const std::string why = "the stopover was not saved (open " + std::to_string(stallReopenStopoverMs) + " ms, save "
                                    + std::to_string(stallSaveStopoverMs) + " ms, "
                                    + std::to_string(storage.routes().first().waypoints.size()) + " points)";
            state.SkipWithError(why.c_str());
            break;
        }

        watchdog.phase("a waypoint deleted, undone and deleted again");
        const double stallReopenDeleteMs = openEditor();
        const int deleted = kPoints * 3 / 4;
        const double stallDeleteMs = stallOf([&map, deleted] { map.deleteWaypoint(deleted); }, profiledStep("delete"));
        const double stallUndoMs = stallOf([&map] { map.undo(); }, profiledStep("undo"));
        const double stallRedoMs = stallOf([&map] { map.redo(); }, profiledStep("redo"));
        const double stallSaveDeleteMs = save(profiledStep("saveDelete"));
        if (stallReopenDeleteMs < 0 || stallSaveDeleteMs < 0 || storage.routes().first().waypoints.size() != kPoints) {
            const std::string why = "the deletion was not saved (open " + std::to_string(stallReopenDeleteMs) + " ms, save "
                                    + std::to_string(stallSaveDeleteMs) + " ms, "
                                    + std::to_string(storage.routes().first().waypoints.size()) + " points)";
            state.SkipWithError(why.c_str());
            break;
        }

        watchdog.phase("a stopover on the turn the editor opens");
        const int earlyLeg = kPoints / 3;
        const CodableCoordinate earlyAt{route.waypoints[earlyLeg].coordinate.latitude - 1e-4,
                                        route.waypoints[earlyLeg].coordinate.longitude + 1e-4};
        const Route beforeEarly = storage.routes().first();
        // The stopover goes in on the first turn the editor is open, however the panel's button reaches it.
        std::function<void()> stopoverOnceOpen = [&] {
            if (map.isCreatingRoute())
                map.createStopover(earlyLeg, earlyAt);
            else
                QTimer::singleShot(0, stopoverOnceOpen);
        };
        const double stallOpenStopoverMs = stallOf([&] {
            if (const auto onEdit = panel->routeRow(beforeEarly).onEditRoute)
                onEdit(beforeEarly);
            stopoverOnceOpen();
        }, profiledStep("openStopover"));
        const double stallSaveOpenStopoverMs = save(false);
        if (stallSaveOpenStopoverMs < 0 || storage.routes().first().waypoints.size() != kPoints + 1) {
            const std::string why = "the stopover made at once was not saved ("
                                    + std::to_string(storage.routes().first().waypoints.size()) + " points)";
            state.SkipWithError(why.c_str());
            break;
        }
        hog.reset();
        state.counters["peakMB"] = statusMB("VmHWM");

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
        state.SetIterationTime(std::max({stallOpenMs, stallDragMs, stallSaveMs, stallStopoverMs, stallSaveStopoverMs,
                                         stallDeleteMs, stallUndoMs, stallRedoMs, stallSaveDeleteMs,
                                         stallOpenStopoverMs, stallSaveOpenStopoverMs})
                               / 1000.0);
        state.counters["stallOpenStopoverMs"] = stallOpenStopoverMs;
        state.counters["stallSaveOpenStopoverMs"] = stallSaveOpenStopoverMs;
        state.counters["stallOpenMs"] = stallOpenMs;
        state.counters["stallDragMs"] = stallDragMs;
        state.counters["stallSaveMs"] = stallSaveMs;
        state.counters["stallReopenMs"] = std::max(stallReopenStopoverMs, stallReopenDeleteMs);
        state.counters["stallStopoverMs"] = stallStopoverMs;
        state.counters["stallSaveStopoverMs"] = stallSaveStopoverMs;
        state.counters["stallDeleteMs"] = stallDeleteMs;
        state.counters["stallUndoMs"] = stallUndoMs;
        state.counters["stallRedoMs"] = stallRedoMs;
        state.counters["stallSaveDeleteMs"] = stallSaveDeleteMs;
        state.counters["beforeMB"] = whole.beforeMB;
        if (!whole.peakReset)
            state.SetLabel("peak is the process's since start (clear_refs refused)");
        watchdog.phase("closing the window");
    }
}
BENCHMARK(BM_EditDriveInWholeWindow)->Apply(onQuietAndBusyMachine);

} // namespace
