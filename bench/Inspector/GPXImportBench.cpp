// What the GUI thread spends on importing a day's drive recorded as GPX (31 MB, 473,000 points): the call that
// starts the import and the events that hand the route back and store it. The parsing and the file's write run on
// workers and are not GUI time; the benchmark counts every event-loop pass it drives, so nothing the GUI thread
// does is left out. The target is under 50 ms in total.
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
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

constexpr int kPoints = 473000;

QString writeDrive(const QTemporaryDir& directory)
{
    const QString path = directory.filePath(QStringLiteral("drive.gpx"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n"
               R"(<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>Drive</name>)"
               "\n");
    QByteArray chunk;
    for (int i = 0; i < kPoints; ++i) {
        chunk += QStringLiteral("  <rtept lat=\"%1\" lon=\"%2\"><name>P%3</name></rtept>\n")
                     .arg(25.0 + i * 1e-6, 0, 'f', 6)
                     .arg(121.0 + i * 1e-6, 0, 'f', 6)
                     .arg(i)
                     .toUtf8();
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.write("</rte></gpx>\n");
    return path;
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
        QElapsedTimer clock;
        qint64 busy = 0;
        clock.start();
        panel.importGPX();
        busy += clock.nsecsElapsed();
        while (panel.isWorkingOnGPX() || storage.routes().isEmpty()) {
            QThread::msleep(1);
            clock.restart();
            QCoreApplication::processEvents();
            busy += clock.nsecsElapsed();
        }
        guiMilliseconds = double(busy) / 1e6;
        state.SetIterationTime(guiMilliseconds / 1000.0);
        storage.flushWrites();
        state.ResumeTiming();
    }
    state.counters["guiMs"] = guiMilliseconds;
    state.counters["fileMB"] = double(QFile(gpx).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportLargeGPXGuiThreadTime)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
