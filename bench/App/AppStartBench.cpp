// Cold start to a painted window: every service of the composition root built, the main window (and the first-run
// guide over it, as on a fresh start) shown, until the window's first paint has run. Process start-up and the Qt
// platform plugin are outside the measure; what the app does itself is inside.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Cold starts under the shared settings, with the data folder `dataHome`; each start must find `routes` routes.
// The window is up when it has painted once; a large route list may still be read then, and lands afterwards
// (outside the measure unless `untilRoutesLand`).
void coldStarts(benchmark::State& state, const QString& dataHome, qsizetype routes, bool untilRoutesLand = false)
{
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    orvex::UserDefaults& defaults = orvex::UserDefaults::standard();
    defaults.setBool("autoDetectSimulators", false);
    defaults.setBool("autoDetectPhysicalDevices", false);

    for (auto _ : state) {
        state.PauseTiming();
        defaults.remove("hasCompletedOnboarding");
        state.ResumeTiming();

        auto* container = new orvex::AppContainer();
        auto* app = new orvex::OrvexApp(*container);
        FirstPaint watcher;
        app->show();
        app->mainWindow()->installEventFilter(&watcher);
        app->mainWindow()->update();
        while (!watcher.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const orvex::LocationStorage& storage = container->locationStorage();
        if (untilRoutesLand) {
            while (storage.isLoadingRoutes())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }

        state.PauseTiming();
        while (storage.isLoadingRoutes())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qsizetype found = container->locationStorage().routes().size();
        delete app;
        delete container;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        if (found != routes) {
            state.SkipWithError("the stored routes were not loaded");
            break;
        }
    }
}

void BM_ColdStartToPaintedWindow(benchmark::State& state)
{
    static QTemporaryDir data;
    coldStarts(state, data.path(), 0);
}
BENCHMARK(BM_ColdStartToPaintedWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

// A data folder holding a recorded drive of 62,000 points, as a GPX import leaves it (a waypoint per point and a
// straight leg between each two); empty when it could not be stored.
QString storedDriveHome()
{
    static QTemporaryDir data;
    static const bool stored = [] {
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        orvex::Route drive;
        drive.id = QStringLiteral("01JDRIVE000000000000000000");
        drive.name = QStringLiteral("Drive");
        drive.movementMode = orvex::MovementMode::car;
        drive.createdAt = drive.updatedAt = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 62000; ++i) {
            const orvex::CodableCoordinate at{25.0 + i * 1e-6, 121.0 + i * 1e-6};
            drive.waypoints.append({QStringLiteral("01JDRIVEPOINT%1").arg(i, 13, 10, QLatin1Char('0')), at,
                                    QStringLiteral("P%1").arg(i), orvex::WaypointType::waypoint});
            if (i > 0)
                drive.navigationSegments.append({QStringLiteral("01JDRIVELEG%1").arg(i, 15, 10, QLatin1Char('0')),
                                                 drive.waypoints[i - 1].id, drive.waypoints[i].id,
                                                 {drive.waypoints[i - 1].coordinate, at}});
        }
        orvex::LocationStorage storage;
        storage.setRoutes({drive});
        storage.saveRoutes();
        return storage.flushWrites();
    }();
    return stored ? data.path() : QString();
}

// The start with the drive stored, until the window is up: the target is within 50 ms of the empty profile's start.
void BM_ColdStartWithAStoredDrive(benchmark::State& state)
{
    const QString home = storedDriveHome();
    if (home.isEmpty()) {
        state.SkipWithError("could not store the drive");
        return;
    }
    coldStarts(state, home, 1);
}
BENCHMARK(BM_ColdStartWithAStoredDrive)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same start until the drive is in the route list: the window comes up first, the drive follows once decoded.
void BM_ColdStartUntilTheStoredDriveIsListed(benchmark::State& state)
{
    const QString home = storedDriveHome();
    if (home.isEmpty()) {
        state.SkipWithError("could not store the drive");
        return;
    }
    coldStarts(state, home, 1, true);
}
BENCHMARK(BM_ColdStartUntilTheStoredDriveIsListed)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
