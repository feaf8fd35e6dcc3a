// Costs on the Android side that do not belong to adb itself: reading a long device list and a package dump,
// locating adb (repeated on every call, nothing is cached), and hashing a helper package before an install.
#include "Orvex/Targets/AdbRunner.h"
#include "Orvex/Targets/AndroidPlatform.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace orvex;

namespace {

QString deviceList(int count)
{
    QString text = QStringLiteral("List of devices attached\n");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("emulator-%1    device product:sdk_gphone64_arm64 model:sdk_gphone64_arm64 "
                               "device:emu64a transport_id:%2\n")
                    .arg(5554 + 2 * i)
                    .arg(i + 1);
    return text;
}

void BM_ParseDeviceList(benchmark::State& state)
{
    const QString text = deviceList(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AdbRunner::parseDevices(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseDeviceList)->Arg(4)->Arg(64);

void BM_ParsePackageDump(benchmark::State& state)
{
    // A real dump runs to hundreds of lines of permissions before and after the two version lines.
    QString dump = QStringLiteral("Packages:\n  Package [com.kestrand.orvex.tovrin] (1a2b3c):\n");
    for (int i = 0; i < 300; ++i)
        dump += QStringLiteral("      android.permission.SOMETHING_%1: granted=true\n").arg(i);
    dump += QStringLiteral("    versionCode=17 minSdk=26 targetSdk=34\n    versionName=1.7.0\n");
    for (int i = 0; i < 300; ++i)
        dump += QStringLiteral("      runtime permission %1\n").arg(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(AdbRunner::parseTovrinVersion(dump));
}
BENCHMARK(BM_ParsePackageDump);

void BM_LocateAdb(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(AdbRunner::locateAdb());
}
BENCHMARK(BM_LocateAdb);

void BM_VerifyPackageDigest(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tovrin.apk"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(static_cast<qsizetype>(state.range(0)) << 20, 'x'));
    file.close();
    const AndroidPlatform::BundledTovrinInfo package{path, std::nullopt, QString(64, u'0')};
    for (auto _ : state) {
        bool mismatch = false;
        QEventLoop loop;
        auto check = [&]() -> QCoro::Task<> {
            try {
                co_await AndroidPlatform::verifyPackageDigest(package);
            } catch (const std::exception&) {
                mismatch = true;
            }
            loop.quit();
        };
        auto task = check();
        if (!mismatch)
            loop.exec();
        benchmark::DoNotOptimize(mismatch);
    }
    state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_VerifyPackageDigest)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
