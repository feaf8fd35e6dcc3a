// DTX payloads: header and auxiliary layouts, argument encoding rules, and lenient reading.
#include "Orvex/DeviceServices/DTXPayload.h"
#include "tests/support/PythonPlist.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace orvex;

namespace {

quint32 word(const QByteArray& b, int offset)
{
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray blob(const QByteArray& items, std::optional<quint64> declared = std::nullopt, char magic1 = 1)
{
    QByteArray out = QByteArray::fromHex("f0000000") + le32(0);
    out[1] = magic1;
    QByteArray len(8, '\0');
    qToLittleEndian(declared.value_or(quint64(items.size())), len.data());
    return out + len + items;
}

} // namespace

TEST(DTXPayload, SelectorWithoutArguments)
{
    const QByteArray payload = DTXPayload::build("stopLocationSimulation", {});
    const QByteArray archive = DTXPayload::archive(ArchiveValue("stopLocationSimulation"));
    EXPECT_EQ(word(payload, 0), 1u);
    EXPECT_EQ(word(payload, 4), 0u);
    EXPECT_EQ(word(payload, 8), quint32(archive.size()));
    EXPECT_EQ(word(payload, 12), 0u);
    EXPECT_EQ(payload.mid(16), archive);
    EXPECT_EQ(DTXPayload::parse(payload).selector, "stopLocationSimulation");
}

TEST(DTXPayload, ArgumentsAndTheirItemTypes)
{
    QByteArray primitive;
    DTXPayload::encodeAuxiliaryValue(PrimitiveInt32Arg{-1}, primitive);
    EXPECT_EQ(primitive.toHex(' '), "03 00 00 00 ff ff ff ff");

    QByteArray number;
    DTXPayload::encodeAuxiliaryValue(5, number);
    EXPECT_EQ(word(number, 0), 2u) << "plain integers are archived objects";

    const QByteArray payload = DTXPayload::build("_requestChannelWithCode:identifier:",
                                                 {PrimitiveInt32Arg{5}, "com.apple.instruments.x"});
    EXPECT_EQ(word(payload, 0), 2u);
    const quint32 aux = word(payload, 4);
    EXPECT_EQ(payload.mid(16, 8).toHex(' '), "f0 01 00 00 00 00 00 00");
    EXPECT_EQ(payload.mid(32, 12).toHex(' '), "0a 00 00 00 03 00 00 00 05 00 00 00");
    EXPECT_EQ(word(payload, 8), aux + quint32(payload.size() - 16 - int(aux)));
    const auto parsed = DTXPayload::parse(payload);
    EXPECT_EQ(parsed.selector, "_requestChannelWithCode:identifier:");
    EXPECT_EQ(parsed.arguments, (QList<ArchiveValue>{qint64(5), "com.apple.instruments.x"}));

    const auto location = DTXPayload::parse(DTXPayload::build("simulateLocationWithLatitude:longitude:", {25.033, 121.5654}));
    EXPECT_EQ(location.arguments, (QList<ArchiveValue>{25.033, 121.5654}));

    const ArchiveValue caps = ArchiveDictionary{{"com.apple.private.DTXBlockCompression", 0},
                                                {"nested", ArchiveValue::Array{1, "x"}}};
    EXPECT_EQ(DTXPayload::parse(DTXPayload::build("_notifyOfPublishedCapabilities:", {caps})).arguments.value(0), caps);
}

TEST(DTXPayload, AuxiliaryReadingRules)
{
    auto item = [](quint32 type, const QByteArray& data = {}) { return le32(type) + data; };
    double d = 1.5;
    QByteArray dbytes(8, '\0');
    qToLittleEndian(d, dbytes.data());
    const QByteArray items = item(10) + item(3, le32(5)) + item(10) + item(1, le32(3) + "abc") + item(10) + item(10) +
                             item(10) + item(9, dbytes);
    const QList<ArchiveValue> expected{qint64(5), "abc", 1.5};
    EXPECT_EQ(DTXPayload::decodeAuxiliary(blob(items)), expected);
    EXPECT_EQ(DTXPayload::decodeAuxiliary(blob(items, std::nullopt, 0)), expected) << "magic F0 00 00 00";
    EXPECT_EQ(DTXPayload::decodeAuxiliary(blob(item(10) + item(0x103, le32(9)))), QList<ArchiveValue>{qint64(9)})
        << "only the low byte of the type word counts";

    struct Case {
        const char* name;
        QByteArray blob;
        QList<ArchiveValue> values;
    } cases[] = {
        {"too short", QByteArray::fromHex("f0000000"), {}},
        {"wrong magic", blob(items).replace(0, 1, "\xf1"), {}},
        {"unknown type stops", blob(item(10) + item(3, le32(1)) + item(10) + item(7) + item(10) + item(3, le32(2))), {qint64(1)}},
        {"truncated item keeps earlier values", blob(item(10) + item(3, le32(1)) + item(10) + item(6, "abc")), {qint64(1)}},
        {"declared length beyond the bytes", blob(item(10) + item(3, le32(4)), 1000), {qint64(4)}},
        {"declared length near 2^64", blob(item(10) + item(3, le32(4)), ~quint64(0)), {qint64(4)}},
        {"declared length shorter than the items", blob(item(10) + item(3, le32(4)), 4), {}},
        {"invalid UTF-8 text is empty", blob(item(10) + item(1, le32(1) + "\xff")), {QString()}},
        {"undecodable object is its bytes", blob(item(10) + item(2, le32(3) + "xyz")), {QByteArray("xyz")}},
        {"64-bit integer", blob(item(10) + item(6, QByteArray::fromHex("feffffffffffffff"))), {qint64(-2)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DTXPayload::decodeAuxiliary(c.blob), c.values) << c.name;
}

TEST(DTXPayload, LenientParse)
{
    EXPECT_FALSE(DTXPayload::parse(QByteArray(15, '\0')).selector);
    QByteArray inverted = DTXPayload::build("sel", {1});
    qToLittleEndian(quint32(1), inverted.data() + 8); // total below the auxiliary length
    EXPECT_FALSE(DTXPayload::parse(inverted).selector);

    // An object part that archives a number: no selector, arguments still read.
    QByteArray numberObject = DTXPayload::build("x", {PrimitiveInt32Arg{3}});
    const quint32 aux = word(numberObject, 4);
    const QByteArray archived = DTXPayload::archive(ArchiveValue(7));
    numberObject = numberObject.left(16 + int(aux)) + archived;
    qToLittleEndian(aux + quint32(archived.size()), numberObject.data() + 8);
    const auto parsed = DTXPayload::parse(numberObject);
    EXPECT_FALSE(parsed.selector);
    EXPECT_EQ(parsed.arguments, QList<ArchiveValue>{qint64(3)});

    // A plain property list is read as itself; arbitrary bytes come back as bytes.
    EXPECT_EQ(DTXPayload::unarchive(PlistValue(PlistDictionary{{"a", 1}}).toXml()), ArchiveValue(ArchiveDictionary{{"a", 1}}));
    EXPECT_EQ(DTXPayload::unarchive("\x01\x02garbage"), ArchiveValue(QByteArray("\x01\x02garbage")));
}

TEST(DTXPayload, PythonArchivedErrorReply)
{
    const auto archive = test::pythonKeyedArchive(
        "['$null', {'NSCode': 7, 'NSDomain': UID(2), 'NSUserInfo': UID(3), '$class': UID(7)}, 'D',"
        " {'NS.keys': [UID(4)], 'NS.objects': [UID(5)], '$class': UID(6)}, 'NSLocalizedDescription', 'T',"
        " {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']},"
        " {'$classname': 'NSError', '$classes': ['NSError', 'NSObject']}]");
    ASSERT_TRUE(archive) << "python3 with plistlib is needed";
    const QByteArray items = le32(10) + le32(2) + le32(quint32(archive->size())) + *archive;
    const auto values = DTXPayload::decodeAuxiliary(blob(items));
    ASSERT_EQ(values.size(), 1);
    ASSERT_TRUE(values[0].error());
    EXPECT_EQ(values[0].error()->domain, "D");
    EXPECT_EQ(values[0].error()->localizedDescription(), "T");
}
