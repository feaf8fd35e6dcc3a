// TLV8 records: order, chunking above 255 bytes, joined decode and the dropping of partial records.
#include "Orvex/Pairing/TLV8Codec.h"

#include <gtest/gtest.h>

using namespace orvex;

namespace {
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
QByteArray filled(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char(i % 251));
    return out;
}
} // namespace

TEST(TLV8CodecTest, WritesItemsInTheGivenOrder)
{
    EXPECT_EQ(TLV8Codec::encode({{TLV8Type::state, hex("01")}, {TLV8Type::method, hex("00")}}), hex("060101000100"));
    EXPECT_EQ(TLV8Codec::encode({{TLV8Type::method, hex("00")}, {TLV8Type::state, hex("01")}}), hex("000100060101"));
    EXPECT_EQ(TLV8Codec::encode({{TLV8Type::publicKey, QByteArray()}}), hex("0300"));
    EXPECT_TRUE(TLV8Codec::encode({}).isEmpty());
}

TEST(TLV8CodecTest, SplitsLongValuesInto255ByteRecordsAndJoinsThemBack)
{
    const struct {
        int length;
        QList<int> recordLengths;
    } cases[] = {
        {255, {255}},
        {256, {255, 1}},
        {300, {255, 45}},
        {510, {255, 255}},
        {511, {255, 255, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray value = filled(c.length);
        const QByteArray encoded = TLV8Codec::encode({{TLV8Type::encryptedData, value}});
        qsizetype position = 0;
        for (int n : c.recordLengths) {
            ASSERT_LT(position + 1, encoded.size());
            EXPECT_EQ(quint8(encoded[position]), 5);
            EXPECT_EQ(quint8(encoded[position + 1]), n);
            position += 2 + n;
        }
        EXPECT_EQ(position, encoded.size()); // no trailing empty record
        EXPECT_EQ(TLV8Codec::decode(encoded).at(5), value);
    }
}

TEST(TLV8CodecTest, DecodeJoinsOnlyAdjacentRecordsAndDropsPartialOnes)
{
    const struct {
        const char* input;
        TLV8Map expected;
    } cases[] = {
        {"060102", {{6, hex("02")}}},
        {"0601", {}},                                     // length 1, value byte missing
        {"06", {}},
        {"", {}},
        {"010141020142010143", {{1, hex("43")}, {2, hex("42")}}}, // non-adjacent repeat replaces
        {"06010207", {{6, hex("02")}}},                   // lone trailing byte ignored
        {"0300", {{3, QByteArray()}}},
        {"0502aabb0501cc", {{5, hex("aabbcc")}}},
        {"0601020405aabb", {{6, hex("02")}}},             // record claims 5 bytes, only 2 left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TLV8Codec::decode(hex(c.input)), c.expected);
    }
}

TEST(TLV8CodecTest, ByteValueReadsOnlySingleByteItems)
{
    const TLV8Map map{{6, hex("02")}, {7, hex("0203")}, {3, QByteArray()}};
    EXPECT_EQ(TLV8Codec::byteValue(map, TLV8Type::state), 2);
    EXPECT_EQ(TLV8Codec::byteValue(map, TLV8Type::error), std::nullopt);
    EXPECT_EQ(TLV8Codec::byteValue(map, TLV8Type::publicKey), std::nullopt);
    EXPECT_EQ(TLV8Codec::byteValue(map, TLV8Type::proof), std::nullopt);
    EXPECT_EQ(TLV8Codec::value(map, TLV8Type::publicKey), QByteArray());
    EXPECT_EQ(TLV8Codec::value(map, TLV8Type::salt), std::nullopt);
}
