// The device-information cache another program keeps: its rows (one JSON document each, any bytes at all in a
// hostile or damaged file) read into registry entries, looked up by udid and matched against a Wi-Fi host name.
// The input holds the rows, split at 0x1e; the last piece is also the host name and the udid asked for.
#include "Orvex/Discovery/CoreDeviceCache.h"
#include "fuzz/FuzzQuiet.h"

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdlib>

namespace {

struct Database {
    QTemporaryDir folder;
    QString path;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

Database& database()
{
    static Database* d = [] {
        auto* d = new Database;
        d->path = d->folder.filePath(QStringLiteral("cache.sqlite"));
        // Each input rewrites the table: without the journal and the syncs a run is about the reader, not the disk.
        if (sqlite3_open(QFile::encodeName(d->path).constData(), &d->db) != SQLITE_OK
            || sqlite3_exec(d->db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr)
                   != SQLITE_OK
            || sqlite3_exec(d->db, "CREATE TABLE local_device_info_cache (deviceInfoJSON TEXT)", nullptr, nullptr,
                            nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(d->db, "INSERT INTO local_device_info_cache VALUES (?)", -1, &d->insert, nullptr)
                   != SQLITE_OK)
            std::abort();
        return d;
    }();
    return *d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    database();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Database& d = database();
    const QList<QByteArray> rows = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\x1e');
    if (rows.size() > 64)
        return 0;
    sqlite3_exec(d.db, "BEGIN; DELETE FROM local_device_info_cache", nullptr, nullptr, nullptr);
    for (const QByteArray& row : rows) {
        sqlite3_reset(d.insert);
        sqlite3_bind_text(d.insert, 1, row.constData(), int(row.size()), SQLITE_TRANSIENT);
        sqlite3_step(d.insert);
    }
    sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);

    const orvex::CoreDeviceCache cache(d.path);
    const QList<orvex::CoreDeviceEntry> registry = cache.loadCoreDeviceRegistry();
    for (const auto& entry : registry) {
        if (QString(entry.udid).remove(u'-').isEmpty() || entry.name.isEmpty()
            || entry.normalizedHostname != orvex::normalizeNameForMatching(entry.name))
            std::abort();
    }
    const QString asked = QString::fromUtf8(rows.last());
    cache.lookupCoreDeviceEntry(asked);
    if (const auto match = orvex::matchCoreDeviceEntry(asked, registry); match && !registry.contains(*match))
        std::abort();
    return 0;
}
