// The log panel under a busy device: lines arriving at 1 kHz while the panel is open (the window redraws at most
// once a frame, about every 16 lines), and the search narrowing 100,000 lines keystroke by keystroke.
#include "Orvex/Data/LogStore.h"
#include "Orvex/MainWindow/DebugAreaView.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace orvex;

namespace {

constexpr int kEntries = 100000;
// At 1 kHz a 60 Hz screen sees about 16 new lines per frame.
constexpr int kLinesPerFrame = 16;

struct Fixture {
    QTemporaryDir temp;
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    LogStore store{defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
                   LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")}};
    DebugAreaView panel{store, defaults};

    Fixture()
    {
        panel.resize(1280, 300);
        panel.setExpanded(true);
        panel.show();
        QCoreApplication::processEvents();
    }

    void append(int i)
    {
        if (i % 10 == 0)
            store.append(LogEntry::make(LogLevel::warn, {LogSegment{QStringLiteral("["), LogSegmentRole::plain},
                                                         LogSegment{QStringLiteral("iPhone 15"), LogSegmentRole::name},
                                                         LogSegment{QStringLiteral("] 廣播失敗：逾時"),
                                                                    LogSegmentRole::plain}}));
        else
            store.info(QStringLiteral("[Tunnel] 封包 %1 已送出，座標 25.047800, 121.517000").arg(i));
    }
};

// Runs `work`, then lets a frame fall due (the wait is the screen's, not counted) and draws it; returns the
// nanoseconds spent in the work and the drawing.
template<class F>
qint64 timedFrame(F work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    QCoreApplication::processEvents();
    qint64 spent = timer.nsecsElapsed();
    // The screen's pause between frames: no events run, so the panel's frame timer falls due meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(17));
    timer.restart();
    QCoreApplication::processEvents();
    return spent + timer.nsecsElapsed();
}

// The share of the GUI thread each line costs once the log holds 100,000 lines: the append with its row
// bookkeeping, and every 16th line the frame that draws the list.
void BM_LogPanelAppendAt1kHz(benchmark::State& state)
{
    constexpr int kTimed = 10000;
    for (auto _ : state) {
        Fixture fixture;
        for (int i = 0; i < kEntries - kTimed; ++i) {
            fixture.append(i);
            if (i % 1000 == 0)
                QCoreApplication::processEvents();
        }
        qint64 spent = 0;
        for (int i = kEntries - kTimed; i < kEntries; i += kLinesPerFrame) {
            spent += timedFrame([&] {
                for (int j = i; j < i + kLinesPerFrame; ++j) {
                    fixture.append(j);
                    QCoreApplication::processEvents();
                }
            });
        }
        state.SetIterationTime(double(spent) / 1e9);
        state.counters["ms_per_line"] = double(spent) / 1e6 / kTimed;
    }
}
BENCHMARK(BM_LogPanelAppendAt1kHz)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One keystroke in the search field over 100,000 lines: the rows rebuilt and the next frame drawn.
void BM_LogPanelFilterKeystroke(benchmark::State& state)
{
    Fixture fixture;
    for (int i = 0; i < kEntries; ++i)
        fixture.append(i);
    QCoreApplication::processEvents();
    const QStringList typing{QStringLiteral("t"), QStringLiteral("tu"), QStringLiteral("tun"),
                             QStringLiteral("tunn"), QStringLiteral("tun"), QStringLiteral("廣"),
                             QStringLiteral("廣播"), QString()};
    qint64 worst = 0;
    for (auto _ : state) {
        qint64 spent = 0;
        for (const QString& text : typing) {
            const qint64 keystroke = timedFrame([&] { fixture.store.setSearchText(text); });
            worst = std::max(worst, keystroke);
            spent += keystroke;
        }
        state.SetIterationTime(double(spent) / 1e9 / typing.size());
    }
    state.counters["worst_ms"] = double(worst) / 1e6;
}
BENCHMARK(BM_LogPanelFilterKeystroke)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
