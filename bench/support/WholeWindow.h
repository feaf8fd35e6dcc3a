// What the benchmarks of the whole window share: a throw-away profile, the GUI thread's longest busy stretch timed
// from its event loop's poll, the process's memory, a watchdog that ends a run past its budget, and the window as
// the app builds it with a recorded drive imported through the route panel.
#pragma once

#include "bench/support/DriveGPX.h"
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace orvex::bench {

inline constexpr QSize kMapSize(1280, 800);
// Far above today's peak (about 3.1 GB for the large file) yet below what would crowd the machine.
inline constexpr double kMemoryCapMB = 8192;

// Resident memory figures of this process, in MB (0 when /proc cannot be read).
inline double statusMB(const char* field)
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
inline bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The GUI thread's event loop waits in GLib's poll (Qt's dispatcher on Linux): the time from one poll's return to the
// next poll's start is a stretch the thread spent busy, unable to answer input or paint.
struct StallWatch {
    std::chrono::steady_clock::time_point woke;
    qint64 longestNs = 0;
    qint64 polls = 0;
    GPollFunc previous = nullptr;

    void restart()
    {
        woke = std::chrono::steady_clock::now();
        longestNs = 0;
    }
    // Closes the stretch under way (the caller's own turn of the loop counts as busy, up to now).
    double longestMs()
    {
        const qint64 open =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - woke).count();
        return double(std::max(longestNs, open)) / 1e6;
    }
};
inline StallWatch g_stalls;

inline gint watchedPoll(GPollFD* fds, guint count, gint timeout)
{
    const auto start = std::chrono::steady_clock::now();
    g_stalls.longestNs = std::max<qint64>(
        g_stalls.longestNs, std::chrono::duration_cast<std::chrono::nanoseconds>(start - g_stalls.woke).count());
    ++g_stalls.polls;
    const gint result = g_poll(fds, count, timeout);
    g_stalls.woke = std::chrono::steady_clock::now();
    return result;
}

inline void installStallWatch()
{
    GMainContext* context = g_main_context_default();
    g_stalls.previous = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, watchedPoll);
    g_stalls.polls = 0;
    g_stalls.restart();
}

inline void removeStallWatch()
{
    if (g_stalls.previous)
        g_main_context_set_poll_func(g_main_context_default(), g_stalls.previous);
    g_stalls.previous = nullptr;
}

// Runs the event loop as the app's runs (sleeping until something comes) for a while.
inline void runEventLoop(int milliseconds)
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
            std::unique_lock lock(m_mutex);
            while (!m_done) {
                if (m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_done; }))
                    break;
                const double rss = statusMB("VmRSS");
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

// A throw-away profile: the settings (shared by the whole run, as UserDefaults::standard() is made once) and a fresh
// data folder per file so no stored route carries over. Every map service points at a closed local port.
inline QString prepareProfile(const QString& name)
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

// A fresh profile named `name` and the drive of `points` points written into it; empty when it cannot be written.
inline QString prepareDriveFile(const QString& name, int points)
{
    const QString home = prepareProfile(name);
    return writeDriveGPX(home + QStringLiteral("/drive-") + name + QStringLiteral(".gpx"), points);
}

// The window as the app builds it, its map area 1280x800 and the route panel showing, with its container; closed
// (and what the allocator keeps of it given back) when it goes.
class WholeWindow {
public:
    WholeWindow()
    {
        container = new AppContainer();
        app = new OrvexApp(*container);
        app->show();
        window = app->mainWindow();
        runEventLoop(300);
        canvas = window->findChild<MapCanvas*>();
        panelView = window->findChild<InspectorPanelView*>();
        if (!canvas || !panelView)
            return;
        window->resize(window->size() + (kMapSize - canvas->size()));
        runEventLoop(300);
        panelView->panel().selectTab(InspectorTab::routes);
        runEventLoop(300);
    }
    ~WholeWindow()
    {
        removeStallWatch();
        delete app;
        delete container;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        malloc_trim(0);
    }
    bool isComplete() const { return canvas && panelView; }
    InspectorPanel& panel() const { return panelView->panel(); }

    // Imports the file through the route panel's action (the file dialog answered at once) and runs the event loop
    // until the route is stored and the panel no longer works on it; false when the import failed.
    bool importGPX(const QString& gpx)
    {
        bool failed = false;
        QEventLoop importing;
        InspectorPanel::FileDialogs dialogs;
        dialogs.open = [gpx](QString, std::function<void(std::optional<QString>)> done) { done(gpx); };
        dialogs.alert = [&failed, &importing](QString, QString) {
            failed = true;
            QMetaObject::invokeMethod(&importing, &QEventLoop::quit, Qt::QueuedConnection);
        };
        InspectorPanel& routes = panel();
        routes.setFileDialogs(std::move(dialogs));
        // An import quicker than the progress report's delay never reports progress: checked once the GUI thread
        // has finished what it does with the outcome.
        LocationStorage& storage = container->locationStorage();
        const auto checkDone = [&] {
            if (failed || (!routes.isWorkingOnGPX() && !storage.routes().isEmpty()))
                importing.quit();
        };
        QObject::connect(&routes, &InspectorPanel::gpxImportProgressChanged, &importing, checkDone,
                         Qt::QueuedConnection);
        QObject::connect(&storage, &LocationStorage::routesChanged, &importing, checkDone, Qt::QueuedConnection);
        QTimer::singleShot(0, &routes, [&routes] { routes.importGPX(); });
        g_stalls.restart();
        importing.exec();
        return !failed && !storage.routes().isEmpty();
    }

    AppContainer* container = nullptr;
    OrvexApp* app = nullptr;
    QMainWindow* window = nullptr;
    MapCanvas* canvas = nullptr;
    InspectorPanelView* panelView = nullptr;
};

} // namespace orvex::bench
