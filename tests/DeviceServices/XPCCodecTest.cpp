// XPC wire codec: byte layouts of both writers, the reader's exact failure texts, and hostile input.
#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace orvex;

namespace {

QByteArray hexBytes(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray longWrapped(const QByteArray& body, quint64 id = 0)
{
    return writeRemoteXPCWrapper(remotexpc::flagsData, id, body);
}

QByteArray shortWrapped(const QByteArray& body)
{
    QByteArray out = le32(xpc::wrapperMagic) + le32(1);
    QByteArray len(8, '\0');
    qToLittleEndian(quint64(body.size()), len.data());
    return out + len + body;
}

// The decoder's text for a failing input, or "" when it decodes.
QString decodeFailure(const QByteArray& message)
{
    try {
        decodeXPCMessage(message);
        return {};
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::xpcDeserializationFailed);
        return error.payload();
    }
}

XPCDictionary everyType()
{
    XPCDictionary nested{{"inner", XPCValue("x")}};
    return XPCDictionary{
        {"null", XPCValue::null()},
        {"t", XPCValue(true)},
        {"f", XPCValue(false)},
        {"i", XPCValue(qint64(-5))},
        {"u", XPCValue::uint64(0xFFFFFFFFFFFFFFFFull)},
        {"d", XPCValue(2.5)},
        {"date", XPCValue(XPCDate{1700000000.5})},
        {"data", XPCValue::data(QByteArray("\x01\x02\x03", 3))},
        {"s", XPCValue("héllo")},
        {"empty", XPCValue("")},
        {"uuid", XPCValue(QUuid("{01234567-89ab-cdef-0123-456789abcdef}"))},
        {"array", XPCValue::array({XPCValue(1), XPCValue("two"), XPCValue(nested)})},
        {"dict", XPCValue(nested)},
        {"file", XPCValue(XPCFileTransfer{4096})},
    };
}

} // namespace

TEST(XPCCodec, WorkedExamplesMatchTheWireBytes)
{
    const XPCDictionary dict{{"k", XPCValue::uint64(1)}};
    const QByteArray body = encodeXPCDictionaryBody(dict);
    EXPECT_EQ(body.toHex(' '), "42 37 13 42 05 00 00 00 00 f0 00 00 14 00 00 00 01 00 00 00 6b 00 00 00 00 40 00 00 "
                               "01 00 00 00 00 00 00 00");
    EXPECT_EQ(longWrapped(body, 7).left(24).toHex(' '),
              "92 0b b0 29 01 01 00 00 24 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00");
    EXPECT_EQ(encodeXPCMessage(dict).toHex(' '),
              "92 0b b0 29 01 00 00 00 24 00 00 00 00 00 00 00 42 37 13 42 05 00 00 00 01 00 00 00 01 00 00 00 "
              "6b 00 00 00 00 40 00 00 08 00 00 00 01 00 00 00 00 00 00 00");
    EXPECT_EQ(encodeXPCDictionaryBody({}), emptyXPCDictionaryPayload());
    EXPECT_EQ(emptyXPCDictionaryPayload().toHex(' '), "42 37 13 42 05 00 00 00 00 f0 00 00 04 00 00 00 00 00 00 00");
}

TEST(XPCCodec, StandardValueLayouts)
{
    struct Case {
        XPCValue value;
        const char* hex;
    } cases[] = {
        {XPCValue::null(), "00100000"},
        {XPCValue(true), "0020000001000000"},
        {XPCValue(qint64(-1)), "00300000ffffffffffffffff"},
        {XPCValue(1.0), "00500000000000000000f03f"},
        {XPCValue(XPCDate{-1.5}), "00600000" "00d197a6ffffffff"},      // -1,500,000,000 ns
        {XPCValue(XPCDate{1e-10}), "006000000000000000000000"},          // below 1 ns truncates to 0
        {XPCValue::data(QByteArray("ab")), "0080000002000000" "61620000"},
        {XPCValue(""), "0090000001000000" "00000000"},
        {XPCValue("abc"), "0090000004000000" "61626300"},
        {XPCValue(QUuid("{00112233-4455-6677-8899-aabbccddeeff}")), "00a00000" "00112233445566778899aabbccddeeff"},
        {XPCValue::array({XPCValue(true)}), "00e00000" "0c000000" "01000000" "0020000001000000"},
        {XPCValue(XPCFileTransfer{2}), "00a00100" "0200000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeXPCValue(c.value).toHex(), QByteArray(c.hex)) << c.hex;
}

TEST(XPCCodec, LengthPrefixedValueLayouts)
{
    struct Case {
        XPCValue value;
        const char* hex;
    } cases[] = {
        {XPCValue::null(), "0010000000000000"},
        {XPCValue(false), "002000000400000000000000"},
        {XPCValue::uint64(3), "00400000080000000300000000000000"},
        {XPCValue(QUuid("{00112233-4455-6677-8899-aabbccddeeff}")), "00a0000010000000" "00112233445566778899aabbccddeeff"},
        {XPCValue::array({XPCValue::null()}), "00e00000" "01000000" "0010000000000000"},
        {XPCValue(XPCDictionary{{"type", XPCValue::null()}}),
         "00f00000" "01000000" "04000000" "7479706500000000" "0010000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeXPCMessageValue(c.value).toHex(), QByteArray(c.hex)) << c.hex;
}

TEST(XPCCodec, KeysArePaddedToFourByteBoundaries)
{
    for (int length = 0; length <= 8; ++length) {
        XPCDictionary dict;
        dict.subscriptSet(QString(length, 'k'), XPCValue::null());
        const int keyBytes = encodeXPCDictionaryBody(dict).size() - 20 - 4;
        EXPECT_EQ(keyBytes, (length / 4 + 1) * 4) << length;
    }
}

TEST(XPCCodec, EveryTypeRoundTripsBehindBothWrappers)
{
    const XPCDictionary dict = everyType();
    const QByteArray body = encodeXPCDictionaryBody(dict);
    EXPECT_EQ(decodeXPCMessage(longWrapped(body, 42)), dict);
    EXPECT_EQ(decodeXPCMessage(shortWrapped(body)), dict);
    EXPECT_EQ(decodeXPCMessage(longWrapped(body) + QByteArray(13, 'x')), dict); // trailing bytes ignored
}

TEST(XPCCodec, ReaderQuirksThatDevicesRelyOn)
{
    // Root written as the entry count alone (no 0xF000 code and byte length).
    QByteArray countOnly = le32(xpc::bodyMagic) + le32(7) + le32(1) + hexBytes("6b000000 0020000002000000");
    const XPCDictionary d = decodeXPCMessage(longWrapped(countOnly));
    EXPECT_EQ(d.subscriptGet("k"), XPCValue(true)); // bool word 2 reads as true, version 7 accepted

    // A repeated key keeps the first position and the last value.
    XPCDictionary repeated;
    repeated.appendEntry("a", XPCValue(1));
    repeated.appendEntry("b", XPCValue(2));
    repeated.appendEntry("a", XPCValue(3));
    const XPCDictionary decoded = decodeXPCMessage(longWrapped(encodeXPCDictionaryBody(repeated)));
    EXPECT_EQ(decoded.keys(), QStringList({"a", "b"}));
    EXPECT_EQ(decoded.subscriptGet("a"), XPCValue(3));

    // A string with a NUL is written whole and reads back up to the NUL.
    const XPCDictionary nul{{"s", XPCValue(QString::fromUtf8("ab\0cd", 5))}};
    EXPECT_EQ(decodeXPCMessage(longWrapped(encodeXPCDictionaryBody(nul))).subscriptGet("s"), XPCValue("ab"));

    // Body length 0, or nothing after the wrapper: an empty dictionary.
    QByteArray zeroLength = writeRemoteXPCWrapper(1, 0, std::nullopt) + encodeXPCDictionaryBody(everyType());
    EXPECT_TRUE(decodeXPCMessage(zeroLength).isEmpty());
    EXPECT_TRUE(decodeXPCMessage(writeRemoteXPCWrapper(1, 0, std::nullopt)).isEmpty());
    EXPECT_TRUE(decodeXPCMessage(shortWrapped(emptyXPCDictionaryPayload())).isEmpty());
}

TEST(XPCCodec, DecodeFailureTexts)
{
    const QByteArray good = longWrapped(encodeXPCDictionaryBody({{"k", XPCValue("v")}}));
    QByteArray badBodyMagic = good;
    badBodyMagic[24] = 0x41;
    QByteArray unknownType = longWrapped(le32(xpc::bodyMagic) + le32(5) + le32(1) + hexBytes("6b000000 00700000"));
    QByteArray badString = longWrapped(le32(xpc::bodyMagic) + le32(5) + le32(1) + hexBytes("6b000000 00900000 02000000 ff000000"));
    QByteArray badKey = longWrapped(le32(xpc::bodyMagic) + le32(5) + le32(1) + hexBytes("ff000000 00100000"));
    QByteArray hugeCount = longWrapped(le32(xpc::bodyMagic) + le32(5) + le32(0xF000) + le32(0) + le32(0xFFFFFFFF) + hexBytes("6b000000 00100000"));
    QByteArray hugeData = longWrapped(le32(xpc::bodyMagic) + le32(5) + le32(1) + hexBytes("6b000000 00800000 ffffff7f"));

    struct Case {
        QByteArray input;
        QString text;
    } cases[] = {
        {QByteArray(), "讀取 UInt32 超出範圍：offset=0, size=4, total=0"},
        {hexBytes("11223344 01000000"), "Wrapper magic 不匹配：預期 0x29b00b92，實際 0x44332211"},
        {hexBytes("920bb029 01000000 1400"), "讀取 UInt64 超出範圍：offset=8, size=8, total=10"},
        {shortWrapped(emptyXPCDictionaryPayload().left(8)), "資料不足：剩餘 8 bytes"},
        {badBodyMagic, "Body magic 不匹配：預期 0x42133742，實際 0x42133741"},
        {unknownType, "未知的型別碼：0x7000"},
        {badString, "無法解碼字串值"},
        {badKey, "無法解碼 key 字串"},
        {hugeCount, "讀取 UInt32 超出範圍：offset=52, size=4, total=52"},
        {hugeData, "讀取 2147483647 bytes 超出範圍：offset=48, total=48"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeFailure(c.input), c.text);
}

TEST(XPCCodec, EveryTruncationFailsCleanly)
{
    const QByteArray full = longWrapped(encodeXPCDictionaryBody(everyType()));
    for (qsizetype n = 36; n < full.size(); ++n)
        EXPECT_FALSE(decodeFailure(full.left(n)).isEmpty()) << "prefix " << n;
}

TEST(XPCCodec, DeepNestingIsRefusedBothWays)
{
    XPCValue value("leaf");
    for (int i = 0; i < xpc::maxNestingDepth + 2; ++i)
        value = XPCValue::array({value});
    EXPECT_THROW(encodeXPCDictionaryBody({{"deep", value}}), iOSDeviceError);

    // Hand-built: 200 nested one-element arrays, each claiming a byte length the decoder ignores.
    QByteArray nested;
    for (int i = 0; i < 200; ++i)
        nested += hexBytes("00e00000 00000000 01000000");
    nested += hexBytes("00100000");
    const QString text = decodeFailure(longWrapped(le32(xpc::bodyMagic) + le32(5) + le32(1) + hexBytes("6b000000") + nested));
    EXPECT_TRUE(text.contains("巢狀")) << text.toStdString();
}

TEST(XPCDictionary, SubscriptSetKeepsPositionsAndRemoves)
{
    XPCDictionary d;
    d.subscriptSet("a", XPCValue(1));
    d.subscriptSet("b", XPCValue(2));
    d.subscriptSet("a", XPCValue(3));
    EXPECT_EQ(d.keys(), QStringList({"a", "b"}));
    EXPECT_EQ(d.subscriptGet("a"), XPCValue(3));
    d.subscriptSet("missing", std::nullopt);
    EXPECT_EQ(d.size(), 2);
    d.subscriptSet("a", std::nullopt);
    EXPECT_EQ(d.keys(), QStringList({"b"}));
    EXPECT_FALSE(d.subscriptGet("a"));

    EXPECT_FALSE(XPCValue(qint64(5)).uint64Value());
    EXPECT_EQ(XPCValue::uint64(5).uint64Value(), 5u);
    EXPECT_EQ(XPCValue(XPCFileTransfer{1}).typeIndex(), 11);
    EXPECT_EQ(XPCValue::null().typeIndex(), 0);
}
