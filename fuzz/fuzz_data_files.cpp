// The app's own data files as a damaged disk, an old version or a hand edit may leave them: any bytes at all as the
// route list, the place list, an interrupted save's ".new" sibling, the settings file or the Wi-Fi host map, read
// at start by the real readers. The first byte picks the file (or the list decoders alone), the rest is its
// content. Whatever the bytes, the start goes on, and the user's bytes survive: kept where they were, or set aside
// unchanged; a list that loads saves back to the same list.
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONPullReader.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/UserDefaults.h"
#include "fuzz/FuzzEventLoop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

namespace {

using namespace orvex;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Folders {
    QTemporaryDir root;
    QString data;
    std::unique_ptr<UserDefaults> defaults;  // the place and route lists' flag only, set once
    VirtualClock clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC)};
};

Folders& folders()
{
    static Folders* f = [] {
        auto* f = new Folders;
        f->data = f->root.filePath(QStringLiteral("data"));
        // Set, the identifier write-back never runs: a load reads and sets aside, and writes nothing of its own.
        f->defaults = std::make_unique<UserDefaults>(f->root.filePath(QStringLiteral("flag.json")));
        f->defaults->setBool(LocationStorage::didMigrateToULIDKey, true);
        f->defaults->flush();
        return f;
    }();
    return *f;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    check(file.write(bytes) == bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    check(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// The bytes are still at `name`, or set aside beside it unchanged; nothing of the user's is lost.
void keptOrSetAside(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QDir dir(folder);
    const QStringList aside = dir.entryList({name + QStringLiteral(".corrupt-*")}, QDir::Files);
    if (dir.exists(name) && readFile(dir.filePath(name)) == bytes)
        return;
    check(aside.size() == 1 && readFile(dir.filePath(aside[0])) == bytes);
}

// What decodes must encode and decode to the same list: a save of what was loaded keeps the user's data.
template<typename List, typename Decode, typename Encode>
std::optional<List> decodeAndRoundTrip(const QByteArray& bytes, Decode decode, Encode encode)
{
    std::optional<List> list;
    try {
        list = decode(bytes);
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
    QByteArray encoded;
    try {
        encoded = encode(*list);
    } catch (const JSONEncodingError&) {
        return list;  // refused whole by the save, which then leaves the file as it was
    }
    check(decode(encoded) == *list);
    return list;
}

QList<Route> decodeRoutes(const QByteArray& data)
{
    return LocationStorage::decodeRoutes(data);
}

QList<LocationBookmark> decodeBookmarks(const QByteArray& data)
{
    return LocationStorage::decodeBookmarks(data, &folders().clock);
}

// Any JSON text, of any shape, through the reader under the list decoders: keys, nesting, every kind of value.
void anyValue(const QByteArray& bytes)
{
    json::PullReader reader(bytes);
    try {
        reader.skipValue();
        reader.finish();
    } catch (const JSONDecodingError&) {
    }
}

void libraryFile(const QByteArray& bytes, bool routes)
{
    Folders& f = folders();
    const QString name = routes ? LocationStorage::routesFileName : LocationStorage::bookmarksFileName;
    const std::optional<QList<Route>> decodedRoutes =
        routes ? decodeAndRoundTrip<QList<Route>>(bytes, decodeRoutes, LocationStorage::encodeRoutes) : std::nullopt;
    const std::optional<QList<LocationBookmark>> decodedBookmarks =
        routes ? std::nullopt
               : decodeAndRoundTrip<QList<LocationBookmark>>(bytes, decodeBookmarks, LocationStorage::encodeBookmarks);
    writeFile(QDir(f.data).filePath(name), bytes);
    LocationStorage storage(f.data, *f.defaults, f.clock);
    // The list the start shows is the one the file holds, or none at all.
    check(storage.routes() == decodedRoutes.value_or(QList<Route>()));
    check(storage.bookmarks() == decodedBookmarks.value_or(QList<LocationBookmark>()));
    keptOrSetAside(f.data, name, bytes);
}

// An interrupted save: the sibling is adopted only when it decodes, and is otherwise set aside.
void newSibling(const QByteArray& bytes)
{
    Folders& f = folders();
    const QString name = LocationStorage::routesFileName + QStringLiteral(".new");
    writeFile(QDir(f.data).filePath(name), bytes);
    bool decodes = true;
    try {
        LocationStorage::decodeRoutes(bytes);
    } catch (const JSONDecodingError&) {
        decodes = false;
    }
    LocationStorage storage(f.data, *f.defaults, f.clock);
    check(!QDir(f.data).exists(name));
    if (decodes)
        check(readFile(QDir(f.data).filePath(LocationStorage::routesFileName)) == bytes);
    else
        keptOrSetAside(f.data, name, bytes);
}

void settingsFile(const QByteArray& bytes)
{
    const QString path = QDir(folders().data).filePath(QStringLiteral("defaults.json"));
    writeFile(path, bytes);
    {
        UserDefaults defaults(path);
        for (const QString& key : defaults.keys())
            check(defaults.contains(key));
    }
    keptOrSetAside(folders().data, QStringLiteral("defaults.json"), bytes);
}

void hostMapFile(const QByteArray& bytes)
{
    const QString path = QDir(folders().data).filePath(QStringLiteral("wifi-host-map.json"));
    writeFile(path, bytes);
    {
        WiFiHostMap map(path);
        const auto entries = map.snapshot();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            map.mostRecentEntry(it->udid);
    }
    keptOrSetAside(folders().data, QStringLiteral("wifi-host-map.json"), bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orvexFuzzStartEventLoop(argc, argv);
    folders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    Folders& f = folders();
    if (data[0] % 8 < 5) {
        QDir(f.data).removeRecursively();
        check(QDir().mkpath(f.data));
    }
    switch (data[0] % 8) {
    case 0: libraryFile(bytes, true); break;
    case 1: libraryFile(bytes, false); break;
    case 2: newSibling(bytes); break;
    case 3: settingsFile(bytes); break;
    case 4: hostMapFile(bytes); break;
    // The list decoders alone, a hundred times faster than a start from disk: most of the search happens here.
    case 5: decodeAndRoundTrip<QList<Route>>(bytes, decodeRoutes, LocationStorage::encodeRoutes); return 0;
    case 6: decodeAndRoundTrip<QList<LocationBookmark>>(bytes, decodeBookmarks, LocationStorage::encodeBookmarks); return 0;
    case 7: anyValue(bytes); return 0;
    }
    orvexFuzzSettle();
    return 0;
}
