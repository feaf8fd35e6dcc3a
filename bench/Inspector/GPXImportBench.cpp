// What the GUI thread spends on importing a day's drive recorded as GPX (31 MB, 473,000 points): the call that
// starts the import and the events that hand the route back and store it. The parsing and the file's write run on
// workers and are not GUI time; every moment the GUI thread is awake during the import is counted, so nothing it
// does is left out. The target is under 50 ms in total. This is the panel alone; bench/App/WindowGPXImportBench.cpp
// imports the same drive into the whole window with its map.
#include "bench/support/DriveGPX.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <glib.h>

using namespace orvex;

namespace {

constexpr int kPoints = 473000;

QString writeDrive(const QTemporaryDir& directory)
{
    return bench::writeDriveGPX(directory.filePath(QStringLiteral("drive.gpx")), kPoints);
}

// The GUI thread's event loop waits in GLib's poll (Qt's dispatcher on Linux); timing that poll separates waiting from
// working.
qint64 g_waited = 0;

gint timedPoll(GPollFD* fds, guint count, gint timeout)
{
    QElapsedTimer clock;
    clock.start();
    const gint result = g_poll(fds, count, timeout);
    g_waited += clock.nsecsElapsed();
    return result;
}

template<typename Work>
qint64 busyNanoseconds(Work work)
{
    GMainContext* context = g_main_context_default();
    GPollFunc previous = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, timedPoll);
    g_waited = 0;
    QElapsedTimer clock;
    clock.start();
    work();
    const qint64 total = clock.nsecsElapsed();
    g_main_context_set_poll_func(context, previous);
    return total - g_waited;
}

void BM_ImportLargeGPXGuiThreadTime(benchmark::State& state)
{
    QTemporaryDir temp;
    const QString gpx = writeDrive(temp);
    UserDefaults defaults(temp.path() + QStringLiteral("/defaults.json"));
    LogStore logStore(defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
                      LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")});
    UserPreferences preferences(defaults);
    DeviceManager hub(DeviceManager::Platforms{}, nullptr, Clock::system());
    double guiMilliseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LocationStorage storage(temp.path() + QStringLiteral("/store"), defaults, Clock::system());
        storage.setRoutes({});
        InspectorPanel panel(InspectorPanel::Services{storage, logStore, hub, preferences, defaults}, {});
        InspectorPanel::FileDialogs dialogs;
        dialogs.open = [&gpx](QString, std::function<void(std::optional<QString>)> done) { done(gpx); };
        panel.setFileDialogs(std::move(dialogs));
        // What the panel does when it is made is not part of the import.
        QCoreApplication::processEvents();
        // The loop sleeps until an event comes, as the app's does; the time counted is all but the time spent
        // waiting in the event loop's poll: the GUI thread's busy time, without the wake-ups of a polling loop.
        QEventLoop loop;
        QObject::connect(
            &panel, &InspectorPanel::gpxImportProgressChanged, &loop,
            [&] {
                if (!panel.isWorkingOnGPX())
                    loop.quit();
            },
            Qt::QueuedConnection);
        const qint64 busy = busyNanoseconds([&] {
            panel.importGPX();
            loop.exec();
        });
        guiMilliseconds = double(busy) / 1e6;
        if (storage.routes().isEmpty()) {
            state.SkipWithError("the drive was not imported");
            break;
        }
        state.SetIterationTime(guiMilliseconds / 1000.0);
        storage.flushWrites();
        state.ResumeTiming();
    }
    state.counters["guiMs"] = guiMilliseconds;
    state.counters["fileMB"] = double(QFile(gpx).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportLargeGPXGuiThreadTime)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
