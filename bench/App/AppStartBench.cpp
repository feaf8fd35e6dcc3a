// Cold start to a painted window: every service of the composition root built, the main window (and the first-run
// guide over it, as on a fresh start) shown, until the window's first paint has run. Process start-up and the Qt
// platform plugin are outside the measure; what the app does itself is inside.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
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

void BM_ColdStartToPaintedWindow(benchmark::State& state)
{
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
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

        state.PauseTiming();
        delete app;
        delete container;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdStartToPaintedWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
