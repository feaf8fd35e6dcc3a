// Keyed archives: our writer read back by plistlib, plistlib-written archives read by us, and hostile graphs.
#include "Orvex/Platform/KeyedArchive.h"
#include "tests/support/PythonPlist.h"

#include <gtest/gtest.h>

using namespace orvex;

namespace {

ArchiveValue sampleGraph()
{
    ArchivedError error{"DTXErrorDomain", 7, std::make_shared<const ArchiveDictionary>(
                                                 ArchiveDictionary{{"NSLocalizedDescription", "denied"}})};
    return ArchiveDictionary{
        {"text", "héllo"},
        {"int", qint64(-42)},
        {"real", 1.5},
        {"flag", true},
        {"data", QByteArray("\x00\x01", 2)},
        {"date", PlistDate{1000.5}},
        {"null", ArchiveValue()},
        {"list", ArchiveValue::Array{1, "two", ArchiveValue::Array{}}},
        {"set", ArchiveValue::set({"a"})},
        {"error", error},
    };
}

} // namespace

TEST(KeyedArchive, RoundTripsEverySupportedClass)
{
    const ArchiveValue graph = sampleGraph();
    EXPECT_EQ(KeyedArchive::unarchive(KeyedArchive::archive(graph)), graph);
    EXPECT_EQ(KeyedArchive::unarchive(KeyedArchive::archive("just a string")), ArchiveValue("just a string"));
    EXPECT_EQ(sampleGraph().dictionary()->find("error")->error()->localizedDescription(), "denied");
    EXPECT_EQ((ArchivedError{"D", 3, nullptr}).localizedDescription(),
              QString::fromUtf8("The operation couldn’t be completed. (D error 3.)"));
}

TEST(KeyedArchive, PythonReadsOurArchive)
{
    // plistlib resolves nothing by itself: walk $top → root → NS.keys/NS.objects like an unarchiver would.
    const auto out = test::runPython(
        "a = plistlib.loads(sys.stdin.buffer.read())\n"
        "o = a['$objects']\n"
        "assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000 and o[0] == '$null'\n"
        "root = o[a['$top']['root'].data]\n"
        "cls = o[root['$class'].data]\n"
        "keys = [o[k.data] for k in root['NS.keys']]\n"
        "vals = [o[v.data] for v in root['NS.objects']]\n"
        "print(cls['$classname'], cls['$classes'][-1], keys[0], vals[0], vals[1], vals[2])\n",
        KeyedArchive::archive(sampleGraph()));
    ASSERT_TRUE(out) << "python3 with plistlib is needed";
    EXPECT_EQ(QString::fromUtf8(*out).trimmed(), "NSMutableDictionary NSObject text héllo -42 1.5");
}

TEST(KeyedArchive, ReadsArchivesWrittenByPython)
{
    const auto bytes = test::pythonKeyedArchive(
        "['$null', {'NS.keys': [UID(2), UID(3)], 'NS.objects': [UID(4), UID(6)], '$class': UID(9)},"
        " 'com.apple.private.DTXConnection', 'err', 1,"
        " 'unused', {'NSCode': 7, 'NSDomain': UID(7), 'NSUserInfo': UID(8), '$class': UID(10)},"
        " 'D', {'NS.keys': [], 'NS.objects': [], '$class': UID(9)},"
        " {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']},"
        " {'$classname': 'NSError', '$classes': ['NSError', 'NSObject']}]");
    ASSERT_TRUE(bytes) << "python3 with plistlib is needed";
    const ArchiveValue value = KeyedArchive::unarchive(*bytes);
    ASSERT_TRUE(value.dictionary());
    EXPECT_EQ(value.dictionary()->find("com.apple.private.DTXConnection")->toInteger(), 1);
    const ArchivedError* error = value.dictionary()->find("err")->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "D");
    EXPECT_EQ(error->code, 7);
}

TEST(KeyedArchive, RefusesHostileGraphs)
{
    const QString dictClass = "{'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}";
    struct Case {
        const char* name;
        QString objects;
        KeyedArchiveError::Kind kind;
    } cases[] = {
        {"cycle", "['$null', {'NS.objects': [UID(1)], '$class': UID(2)}, " + dictClass + "]",
         KeyedArchiveError::Kind::undecodable},
        {"UID out of range", "['$null', {'NS.objects': [UID(99)], '$class': UID(2)}, " + dictClass + "]",
         KeyedArchiveError::Kind::undecodable},
        {"class not allowed",
         "['$null', {'$class': UID(2)}, {'$classname': 'NSURL', '$classes': ['NSURL', 'NSObject']}]",
         KeyedArchiveError::Kind::undecodable},
        {"no class", "['$null', {'NS.objects': []}]", KeyedArchiveError::Kind::undecodable},
        // Each level lists the next twice: 2^40 expansions if nothing counted them.
        {"exponential sharing",
         "['$null'] + [{'NS.objects': [UID(i + 1), UID(i + 1)], '$class': UID(45)} for i in range(1, 41)] + "
         "['leaf', 'x', 'x', 'x'] + [" + dictClass + "]",
         KeyedArchiveError::Kind::undecodable},
    };
    for (const auto& c : cases) {
        const auto bytes = test::pythonKeyedArchive(c.objects);
        ASSERT_TRUE(bytes) << c.name;
        try {
            KeyedArchive::unarchive(*bytes);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const KeyedArchiveError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
        }
    }
    EXPECT_THROW(KeyedArchive::unarchive("not a plist"), KeyedArchiveError);
    try {
        KeyedArchive::unarchive(PlistValue(PlistDictionary{{"a", 1}}).toBinary());
    } catch (const KeyedArchiveError& error) {
        EXPECT_EQ(error.kind(), KeyedArchiveError::Kind::notAnArchive);
    }
}
