// The reader of the device service's SQLite cache, over fixture databases built here: odd rows (BLOB, NULL, bad
// JSON, no object), spellings of UDIDs, a missing, a corrupt and a locked file.
#include "Orvex/Discovery/CoreDeviceCache.h"

#include "Orvex/Platform/SystemLog.h"
#include "tests/Discovery/CoreDeviceFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace orvex;

namespace {

using Row = test::CacheRow;
using test::compactJson;
using test::cachedDevice;
using test::writeCacheDatabase;

class CoreDeviceCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("db.sqlite");
    }
    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST(NormalizeNameForMatchingTest, KeepsAsciiLettersAndDigitsWithOneDashPerSpaceRun)
{
    const struct {
        const char16_t* name;
        const char* expected;
    } cases[] = {
        {u"Lab iPad (2)", "lab-ipad-2"},
        {u"John's iPhone", "johns-iphone"},
        {u"iPhone 15 Pro", "iphone-15-pro"},
        {u"  a  b  ", "a-b"},
        {u"a-b", "ab"},
        {u"", ""},
        {u"小明的 iPhone", "iphone"},
        {u"iPhone 😀 mini", "iphone-mini"},
        {u"ÄBC iPad", "bc-ipad"},
        {u"Tab\tName", "tabname"},
        // Whole characters, not UTF-16 units: a letter with a combining accent is one non-ASCII character and goes
        // whole, and so does a space that carries one.
        {u"Cafe\u0301 iPhone", "caf-iphone"},
        {u"Zoe\u0308 2", "zo-2"},
        {u"a \u0301b", "ab"},
        {u"1\u20e3 iPad", "ipad"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeNameForMatching(QString::fromUtf16(c.name)), QString::fromLatin1(c.expected))
            << QString::fromUtf16(c.name).toStdString();
}

TEST(MatchCoreDeviceEntryTest, ExactPassBeforeLongestContainment)
{
    auto entry = [](const char* udid, const char* name) {
        return CoreDeviceEntry{udid, name, std::nullopt, normalizeNameForMatching(name)};
    };
    const QList<CoreDeviceEntry> registry{
        entry("U-1", "Johns iPhone"),     // johns-iphone
        entry("U-2", "Johns iPhone Pro"), // johns-iphone-pro
        entry("U-3", ""),                 // never matches by containment
        entry("U-4", "iPad"),             // ipad
    };
    const struct {
        const char* host;
        const char* expected; // udid, or nullptr for none
    } cases[] = {
        {"Johns-iPhone.local.", "U-1"},       // exact after lower case and suffix
        {"JOHNS-IPHONE.local", "U-1"},
        {"johns-iphone--", "U-1"},            // trailing dashes
        {"johns-iphone-pro-2.local.", "U-2"}, // contains both; the longer name wins
        {"iphone", "U-2"},                    // contained in both; the longer wins
        {"ipad-air.local", "U-4"},
        {"pixel-7.local.", nullptr},
        {"", nullptr}, // the empty entry is never a containment candidate, and "" equals none exactly
    };
    for (const auto& c : cases) {
        const auto match = matchCoreDeviceEntry(c.host, registry);
        if (c.expected) {
            ASSERT_TRUE(match) << c.host;
            EXPECT_EQ(match->udid, c.expected) << c.host;
        } else {
            EXPECT_FALSE(match) << c.host << " matched " << match->udid.toStdString();
        }
    }
}

TEST(MatchCoreDeviceEntryTest, PartialMatchIsLogged)
{
    SystemLogCapture capture;
    const QList<CoreDeviceEntry> registry{{"U-1", "Johns iPhone", std::nullopt, "johns-iphone"}};
    ASSERT_TRUE(matchCoreDeviceEntry("johns-iphone-2.local.", registry));
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "CoreDevice 名稱部分比對"));
    SystemLogCapture exact;
    ASSERT_TRUE(matchCoreDeviceEntry("johns-iphone.local.", registry));
    EXPECT_FALSE(exact.contains("com.kestrand.Orvex.Device", "部分比對"));
}

TEST_F(CoreDeviceCacheTest, LookupSkipsOddRowsAndMatchesAnySpellingOfTheUdid)
{
    QJsonObject noVersion = cachedDevice("00008110-000A1B2C3D4E5F60", "Desk iPhone", "iPhone");
    QJsonObject badVersion = cachedDevice("00008120-0001", "Old", "iPhone");
    badVersion.insert("osVersionNumber", "17.5"); // not an object
    writeCacheDatabase(path, {
                            {Row::null, QByteArray()},
                            {Row::text, "{not json"},
                            {Row::text, "[1,2]"},
                            {Row::text, compactJson(QJsonObject{{"name", "no udid"}})},
                            // A BLOB column still reads as text: the device service is not bound to one type.
                            {Row::blob, compactJson(cachedDevice("00008030-0019", "Blob iPad", "iPad", "17.4"))},
                            {Row::text, compactJson(cachedDevice("00008101-000A11112222001E", "Lab iPhone", "iPhone", "17.5"))},
                            {Row::text, compactJson(cachedDevice("00008101000A11112222001E", "Second row", "iPhone", "16.0"))},
                            {Row::text, compactJson(noVersion)},
                            {Row::text, compactJson(badVersion)},
                        });
    const CoreDeviceCache cache(path);

    const struct {
        const char* udid;
        std::optional<QString> name;
        std::optional<QString> version;
    } cases[] = {
        {"00008101-000A11112222001E", "Lab iPhone", "17.5"},
        {"00008101000a11112222001e", "Lab iPhone", "17.5"}, // first matching row wins, any spelling
        {"0000-8030-0019", "Blob iPad", "17.4"},
        {"00008110000A1B2C3D4E5F60", "Desk iPhone", std::nullopt},
        {"00008120-0001", "Old", std::nullopt},
        {"FFFF", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const CoreDeviceCache::Lookup found = cache.lookupCoreDeviceEntry(c.udid);
        EXPECT_EQ(found.name, c.name) << c.udid;
        EXPECT_EQ(found.osVersion, c.version) << c.udid;
    }
    EXPECT_EQ(cache.lookupCoreDeviceEntry("00008101-000A11112222001E").productType, "iPhone15,2");
}

TEST_F(CoreDeviceCacheTest, RegistryKeepsIPhonesAndIPadsWithUdidAndName)
{
    QJsonObject noName = cachedDevice("U-5", "x", "iPhone");
    noName.remove("name");
    QJsonObject noType = cachedDevice("U-6", "No Type", "iPhone");
    noType.remove("deviceType");
    writeCacheDatabase(path, {
                            {Row::text, compactJson(cachedDevice("U-1", "Lab iPad (2)", "iPad", "17.1"))},
                            {Row::text, compactJson(cachedDevice("U-2", "Watch", "appleWatch"))},
                            {Row::text, compactJson(cachedDevice("U-3", "Lower", "iphone"))},
                            {Row::text, compactJson(noName)},
                            {Row::text, compactJson(noType)},
                            {Row::null, QByteArray()},
                            {Row::text, compactJson(cachedDevice("U-1", "Lab iPad (2)", "iPad"))}, // same UDID again: kept
                            {Row::text, compactJson(cachedDevice("U-7", "John's iPhone", "iPhone"))},
                        });
    const QList<CoreDeviceEntry> registry = CoreDeviceCache(path).loadCoreDeviceRegistry();
    const QList<CoreDeviceEntry> expected{
        {"U-1", "Lab iPad (2)", "17.1", "lab-ipad-2"},
        {"U-1", "Lab iPad (2)", std::nullopt, "lab-ipad-2"},
        {"U-7", "John's iPhone", std::nullopt, "johns-iphone"},
    };
    EXPECT_EQ(registry, expected);
}

// Rows found by fuzzing the reader: an empty "udid" (or one of only "-") or an empty "name" is a damaged row and
// gives no device. The first row is the reduced finding; the second shows that the JSON reader takes raw control
// bytes inside a string, so a name made of nearly nothing still reaches us.
TEST_F(CoreDeviceCacheTest, RowsWithAnEmptyUdidOrNameAreNoDevice)
{
    writeCacheDatabase(path, {
                            {Row::text, R"({"udid":"","name":"","deviceType":"iPad"})"},
                            {Row::text, QByteArray(R"({"udid":"" , "name": ".)") + QByteArray("\x01\0\0(9)", 6)
                                            + R"(", "deviceType": "iPad"})"},
                            {Row::text, R"({"udid":"00008110-0001","name":"","deviceType":"iPhone"})"},
                            {Row::text, R"({"udid":"-","name":"Dash","deviceType":"iPhone"})"},
                            {Row::text, compactJson(cachedDevice("00008110-0002", "Lab iPad (2)", "iPad"))},
                        });
    const CoreDeviceCache cache(path);
    const QList<CoreDeviceEntry> registry = cache.loadCoreDeviceRegistry();
    const QList<CoreDeviceEntry> expected{{"00008110-0002", "Lab iPad (2)", std::nullopt, "lab-ipad-2"}};
    EXPECT_EQ(registry, expected);
    EXPECT_FALSE(matchCoreDeviceEntry("dash.local.", registry));
    EXPECT_FALSE(matchCoreDeviceEntry("9.local.", registry)) << "the row without a udid must not be found by its \"(9)\"";
    EXPECT_EQ(matchCoreDeviceEntry("lab-ipad-2.local.", registry), expected.last());

    // A udid of nothing but dashes names no row, whatever was asked for.
    for (const char* asked : {"", "-", "--"})
        EXPECT_EQ(cache.lookupCoreDeviceEntry(asked), CoreDeviceCache::Lookup{}) << asked;
    EXPECT_EQ(cache.lookupCoreDeviceEntry("000081100002").name, "Lab iPad (2)");
}

TEST_F(CoreDeviceCacheTest, MissingCorruptAndForeignFilesGiveEmptyAnswers)
{
    SystemLogCapture capture;
    const CoreDeviceCache missing(dir.filePath("nothing/db.sqlite"));
    EXPECT_EQ(missing.lookupCoreDeviceEntry("U-1"), CoreDeviceCache::Lookup{});
    EXPECT_TRUE(missing.loadCoreDeviceRegistry().isEmpty());
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "CoreDevice 資料庫不存在：" + dir.filePath("nothing/db.sqlite")));
    EXPECT_FALSE(QFile::exists(dir.filePath("nothing/db.sqlite"))) << "a read must never create the file";

    QFile corrupt(path);
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray(4096, '\x5a'));
    corrupt.close();
    EXPECT_EQ(CoreDeviceCache(path).lookupCoreDeviceEntry("U-1"), CoreDeviceCache::Lookup{});
    EXPECT_TRUE(CoreDeviceCache(path).loadCoreDeviceRegistry().isEmpty());
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "CoreDevice 資料庫查詢失敗"));

    // A database of another program: no such table.
    QFile::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_TRUE(CoreDeviceCache(path).loadCoreDeviceRegistry().isEmpty());
}

TEST_F(CoreDeviceCacheTest, LockedDatabaseGivesEmptyAnswerAfterTheBusyTimeout)
{
    writeCacheDatabase(path, {{Row::text, compactJson(cachedDevice("U-1", "Lab iPhone", "iPhone", "17.5"))}});
    ASSERT_EQ(CoreDeviceCache(path).lookupCoreDeviceEntry("U-1").name, "Lab iPhone");

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    SystemLogCapture capture;
    EXPECT_EQ(CoreDeviceCache(path).lookupCoreDeviceEntry("U-1"), CoreDeviceCache::Lookup{});
    EXPECT_TRUE(CoreDeviceCache(path).loadCoreDeviceRegistry().isEmpty());
    EXPECT_TRUE(capture.contains("com.kestrand.Orvex.Device", "locked")) << "the log names the lock";
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);

    EXPECT_EQ(CoreDeviceCache(path).lookupCoreDeviceEntry("U-1").name, "Lab iPhone");
}
