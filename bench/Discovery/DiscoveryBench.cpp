// Costs of discovery: one lookup in a device cache of 1,000 devices (the scan makes one per device it names), the
// registry load of the same cache, and a whole scan with nothing attached and no Wi-Fi answer.
#include "Orvex/Discovery/CoreDeviceCache.h"
#include "Orvex/Discovery/iOSDeviceScanner.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace orvex;

namespace {

QString udidOf(int i)
{
    return QStringLiteral("00008101-%1").arg(i, 16, 16, QLatin1Char('0')).toUpper();
}

// A cache as the device service keeps it, with `count` iPhones; returns its path inside `dir`.
QString makeCache(const QTemporaryDir& dir, int count)
{
    const QString path = dir.filePath(QStringLiteral("db.sqlite"));
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, "CREATE TABLE local_device_info_cache (id INTEGER PRIMARY KEY, deviceInfoJSON TEXT)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO local_device_info_cache (deviceInfoJSON) VALUES (?)", -1, &statement, nullptr);
    for (int i = 0; i < count; ++i) {
        const QJsonObject row{{"udid", udidOf(i)},
                              {"name", QStringLiteral("Lab iPhone %1").arg(i)},
                              {"deviceType", "iPhone"},
                              {"productType", "iPhone15,2"},
                              {"osVersionNumber", QJsonObject{{"stringValue", "17.5"}}},
                              {"hardwareProperties", QJsonObject{{"cpuType", "arm64e"}, {"platform", "iOS"}}}};
        const QByteArray text = QJsonDocument(row).toJson(QJsonDocument::Compact);
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// Worst case for a lookup: the device is the last row, so every row is parsed.
void BM_CoreDeviceLookupLastOf1000(benchmark::State& state)
{
    QTemporaryDir dir;
    const CoreDeviceCache cache(makeCache(dir, 1000));
    const QString wanted = udidOf(999);
    for (auto _ : state) {
        auto found = cache.lookupCoreDeviceEntry(wanted);
        benchmark::DoNotOptimize(found);
        if (!found.name)
            state.SkipWithError("device not found");
    }
}
BENCHMARK(BM_CoreDeviceLookupLastOf1000)->Unit(benchmark::kMillisecond);

void BM_CoreDeviceRegistryOf1000(benchmark::State& state)
{
    QTemporaryDir dir;
    const CoreDeviceCache cache(makeCache(dir, 1000));
    for (auto _ : state) {
        auto registry = cache.loadCoreDeviceRegistry();
        benchmark::DoNotOptimize(registry);
    }
}
BENCHMARK(BM_CoreDeviceRegistryOf1000)->Unit(benchmark::kMillisecond);

// The whole scan on this machine's real sources (sysfs, usbmuxd socket, interfaces) with no Wi-Fi browse answer:
// what a refresh costs when nothing is attached.
void BM_ScanWithNothingAttached(benchmark::State& state)
{
    QTemporaryDir dir;
    iOSDeviceScanner::Services services;
    services.coreDeviceCache = std::make_shared<CoreDeviceCache>(dir.filePath(QStringLiteral("missing.sqlite")));
    services.pairRecordExists = [](const QString&) { return false; };
    services.lockdownPairRecordExists = [](const QString&) { return false; };
    USBScanEnvironment::system().usbmuxdSocketPath = dir.filePath(QStringLiteral("no-usbmuxd"));
    iOSDeviceScanner scanner(services);
    for (auto _ : state) {
        bool done = false;
        QEventLoop loop;
        auto drive = [](iOSDeviceScanner& scanner, bool& done, QEventLoop& loop) -> QCoro::Task<> {
            auto rows = co_await scanner.discoverDevices();
            benchmark::DoNotOptimize(rows);
            done = true;
            loop.quit();
        };
        auto task = drive(scanner, done, loop);
        if (!done)
            loop.exec();
    }
    USBScanEnvironment::system().usbmuxdSocketPath.clear();
}
BENCHMARK(BM_ScanWithNothingAttached)->Unit(benchmark::kMillisecond);

} // namespace
