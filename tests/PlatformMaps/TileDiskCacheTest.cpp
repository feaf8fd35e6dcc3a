// The tile cache on disk keeps under its cap by dropping the least recently used tiles, across restarts too.
#include "Orvex/Platform/Maps/TileDiskCache.h"
#include "Orvex/Platform/Maps/TileKey.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

const QString kSource = QStringLiteral("http://127.0.0.1:1/{z}/{x}/{y}.png");

TileKey key(int i)
{
    return {kSource, 15, 1000 + i, 2000};
}

qint64 bytesOnDisk(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

TEST(TileDiskCache, HoldsItsCapLeastRecentlyUsedFirst)
{
    QTemporaryDir dir;
    const QByteArray tile(1000, 'x');
    {
        TileDiskCache cache(dir.path(), 10'000);
        for (int i = 0; i < 10; ++i)
            cache.write(key(i), tile);
        ASSERT_TRUE(cache.read(key(0)));   // tile 0 is now the most recently used
        for (int i = 10; i < 40; ++i) {
            cache.write(key(i), tile);
            ASSERT_LE(cache.sizeBytes(), 10'000);
            ASSERT_LE(bytesOnDisk(dir.path()), 10'000);
        }
        EXPECT_EQ(cache.tileCount(), 10);
        EXPECT_FALSE(cache.read(key(1)));
        EXPECT_EQ(cache.read(key(39)), tile);
        // A tile larger than the whole cache is not kept.
        cache.write(key(99), QByteArray(20'000, 'y'));
        EXPECT_FALSE(cache.read(key(99)));
    }
    // A new session finds the tiles and keeps the cap when it shrinks.
    TileDiskCache reopened(dir.path(), 10'000);
    EXPECT_EQ(reopened.tileCount(), 10);
    EXPECT_EQ(reopened.read(key(39)), tile);
    reopened.setCapacityBytes(3'000);
    EXPECT_LE(bytesOnDisk(dir.path()), 3'000);
    EXPECT_EQ(reopened.read(key(39)), tile);   // the most recently read survives
    reopened.clear();
    EXPECT_EQ(bytesOnDisk(dir.path()), 0);
    EXPECT_EQ(reopened.tileCount(), 0);
}

TEST(TileKey, AddressesAreBuiltFromNumbersOnly)
{
    struct Case {
        TileKey key;
        const char* url;
    };
    const Case cases[] = {
        {{"https://tile.example.org/{z}/{x}/{y}.png", 3, 4, 5}, "https://tile.example.org/3/4/5.png"},
        {{"https://{s}.tiles.example.org/{z}/{y}/{x}.jpg", 1, 1, 0}, "https://b.tiles.example.org/1/0/1.jpg"},
        {{"https://tile.example.org/{z}/{x}/{y}.png", 3, 8, 0}, ""},   // column outside the world
        {{"file:///tmp/{z}/{x}/{y}.png", 3, 1, 1}, ""},                 // not http(s)
        {{"{z}/{x}/{y}.png", 3, 1, 1}, ""},                             // no host
    };
    for (const Case& c : cases)
        EXPECT_EQ(tileURL(c.key).toString(), QString::fromUtf8(c.url)) << c.url;
}

} // namespace
