// Property lists through libplist: round trips in both encodings, and hostile input refused cleanly.
#include "Orvex/Platform/PropertyList.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;

namespace orvex {
void PrintTo(const PlistValue& value, std::ostream* os)
{
    *os << (value.isValid() ? value.toXml().toStdString() : std::string("<invalid>"));
}
} // namespace orvex

namespace {
PlistValue sample()
{
    return PlistDictionary{
        {"MessageType", "Connect"},
        {"DeviceID", 7},
        {"PortNumber", qint64(0x7ef2)},
        {"Negative", qint64(-5)},
        {"Ratio", 0.25},
        {"Enabled", true},
        {"Blob", QByteArray("\x00\x01\xff", 3)},
        {"When", PlistDate{86400.0}}, // XML property lists keep whole seconds only
        {"List", PlistValue::Array{"a", 1, PlistDictionary{{"nested", false}}}},
    };
}
} // namespace

TEST(PropertyList, RoundTripsEveryTypeInBothEncodings)
{
    const PlistValue value = sample();
    const QByteArray xml = value.toXml();
    EXPECT_TRUE(xml.startsWith("<?xml"));
    EXPECT_EQ(PlistValue::fromXml(xml), value);
    const QByteArray binary = value.toBinary();
    EXPECT_TRUE(binary.startsWith("bplist00"));
    EXPECT_EQ(PlistValue::fromBinary(binary), value);
    EXPECT_EQ(PlistValue::fromAny(binary), value);

    const PlistValue fractional = PlistDictionary{{"When", PlistDate{86400.5}}};
    EXPECT_EQ(PlistValue::fromBinary(fractional.toBinary()), fractional);

    EXPECT_EQ(value["DeviceID"].toInteger(), 7);
    EXPECT_EQ(value["Negative"].toInteger(), -5);
    EXPECT_EQ(value["Negative"].toUnsigned(), std::nullopt);
    EXPECT_EQ(value["Ratio"].toString(), std::nullopt);
    EXPECT_FALSE(value["Missing"].isValid());
    EXPECT_EQ(value["List"].array()->at(2)["nested"].toBool(), false);
}

TEST(PropertyList, UidsSurviveBinaryEncoding)
{
    const PlistValue value = PlistDictionary{{"$top", PlistDictionary{{"root", PlistUid{1}}}}};
    EXPECT_EQ(PlistValue::fromBinary(value.toBinary())["$top"]["root"].toUid(), PlistUid{1});
}

TEST(PropertyList, HostileOrBrokenInputIsAnError)
{
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>"),
        QByteArray("bplist00\xff\xff\xff", 11),
        QByteArray("not a plist at all"),
    };
    for (const QByteArray& bytes : cases)
        EXPECT_THROW(PlistValue::fromAny(bytes), PlistError) << bytes.toStdString();
    EXPECT_THROW(PlistValue::fromXml(sample().toBinary()), PlistError);
    EXPECT_THROW(PlistValue::fromBinary(sample().toXml()), PlistError);

    QByteArray deep = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < 200; ++i)
        deep += "<array>";
    for (int i = 0; i < 200; ++i)
        deep += "</array>";
    deep += "</plist>";
    EXPECT_THROW(PlistValue::fromXml(deep), PlistError);
}

TEST(PropertyList, PythonPlistlibReadsWhatWeWrite)
{
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    const QString path = dir.path() + "/sample.plist";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sample().toBinary());
    file.close();
    QProcess process;
    process.start(python, {"-c",
                           "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                           "print(d['MessageType'], d['DeviceID'], d['Negative'], d['Blob'].hex(), d['List'][2]['nested'])",
                           path});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.readAllStandardOutput().trimmed(), QByteArray("Connect 7 -5 0001ff False"));
}
