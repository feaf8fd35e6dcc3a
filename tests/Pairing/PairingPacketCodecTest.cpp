// "RPPairing" / "CDTunnel" framing: sizes, partial buffers, bad prefixes and bodies.
#include "Orvex/Pairing/PairingPacketCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

QByteArray frame(const QByteArray& magic, const QByteArray& body, int declaredLength = -1)
{
    const int n = declaredLength < 0 ? body.size() : declaredLength;
    return magic + char(n >> 8) + char(n & 0xff) + body;
}

// A body whose compact JSON text is exactly `size` bytes: {"k":"xxxx..."} has 8 bytes of syntax.
QJsonObject bodyOfJsonSize(int size)
{
    return QJsonObject{{QStringLiteral("k"), QString(size - 8, QLatin1Char('x'))}};
}

void expectConnectionFailed(const QByteArray& buffer, const QString& detail)
{
    try {
        PairingPacketCodec::decode(buffer);
        ADD_FAILURE() << "decoded " << buffer.toHex().toStdString();
    } catch (const iOSDeviceError& e) {
        EXPECT_TRUE(e.is(iOSDeviceError::Case::connectionFailed));
        EXPECT_EQ(e.payload(), detail);
    }
}

} // namespace

TEST(PairingPacketCodecTest, EncodesMagicBigEndianLengthAndCompactJson)
{
    const QJsonObject body{{QStringLiteral("a"), 1}}; // {"a":1}: 7 bytes
    const QByteArray rp = PairingPacketCodec::encode(PairingPacketCodec::Magic::rpPairing, body);
    EXPECT_EQ(rp, QByteArray("RPPairing") + QByteArray("\x00\x07", 2) + QByteArray("{\"a\":1}"));
    const QByteArray cd = PairingPacketCodec::encode(PairingPacketCodec::Magic::cdTunnel, body);
    EXPECT_EQ(cd.size(), 17);
    EXPECT_EQ(cd, QByteArray("CDTunnel") + QByteArray("\x00\x07", 2) + QByteArray("{\"a\":1}"));
}

TEST(PairingPacketCodecTest, RoundTripsBothMagicsWithNestedValues)
{
    const QJsonObject body{
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("plain"), QJsonObject{{QStringLiteral("_0"), QJsonObject{{QStringLiteral("request"), QJsonObject{}}}}}}}},
        {QStringLiteral("originatedBy"), QStringLiteral("host")},
        {QStringLiteral("sequenceNumber"), 3},
        {QStringLiteral("flags"), QJsonArray{true, false, QStringLiteral("名稱")}},
    };
    for (auto magic : {PairingPacketCodec::Magic::rpPairing, PairingPacketCodec::Magic::cdTunnel}) {
        const QByteArray bytes = PairingPacketCodec::encode(magic, body);
        EXPECT_EQ(PairingPacketCodec::frameLength(bytes), bytes.size());
        const auto decoded = PairingPacketCodec::decode(bytes);
        EXPECT_EQ(decoded.magic, QString::fromLatin1(PairingPacketCodec::magicBytes(magic)));
        EXPECT_EQ(decoded.body, body);
    }
}

TEST(PairingPacketCodecTest, BodySizeLimitIsInclusiveAt65535)
{
    const QByteArray atLimit = PairingPacketCodec::encode(PairingPacketCodec::Magic::rpPairing, bodyOfJsonSize(65535));
    EXPECT_EQ(atLimit.size(), 11 + 65535);
    EXPECT_EQ(quint8(atLimit[9]), 0xff);
    EXPECT_EQ(quint8(atLimit[10]), 0xff);
    try {
        PairingPacketCodec::encode(PairingPacketCodec::Magic::rpPairing, bodyOfJsonSize(65536));
        ADD_FAILURE() << "oversized body framed";
    } catch (const iOSDeviceError& e) {
        EXPECT_TRUE(e.is(iOSDeviceError::Case::srpHandshakeFailed));
        EXPECT_EQ(e.payload(), QStringLiteral("封包 body 超過 65535 bytes 限制（65536 bytes）"));
    }
}

TEST(PairingPacketCodecTest, FrameLengthNeedsMagicAndBothLengthBytes)
{
    const struct {
        QByteArray buffer;
        std::optional<qsizetype> expected;
    } cases[] = {
        {QByteArray("RPPairing\x01", 10), std::nullopt},          // 10 bytes: too short for "RPPairing"
        {QByteArray("RPPairing\x01\x00", 11), 267},               // header only, body not yet here
        {QByteArray("CDTunnel\x00\x05", 10), 15},
        {QByteArray("CDTunnel\x00", 9), std::nullopt},
        {QByteArray("RPPairinX\x00\x01{", 12), std::nullopt},
        {QByteArray("\xff\xfe\xfdPairing\x00\x00", 12), std::nullopt}, // not UTF-8
        {QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer.toHex().toStdString());
        EXPECT_EQ(PairingPacketCodec::frameLength(c.buffer), c.expected);
    }
}

TEST(PairingPacketCodecTest, DecodeRejectsUnknownPrefixShortBodyAndNonObjects)
{
    expectConnectionFailed(QByteArray("RPPairing\x00", 10), QStringLiteral("無法識別的封包前綴"));
    expectConnectionFailed(QByteArray("XXPairing\x00\x02{}", 13), QStringLiteral("無法識別的封包前綴"));
    expectConnectionFailed(QByteArray("\xc3\x28Pairing\x00\x02{}", 13), QStringLiteral("無法識別的封包前綴"));
    expectConnectionFailed(frame("RPPairing", "{\"a\"", 10), QStringLiteral("封包 JSON body 不完整（預期 10 bytes，實際 4 bytes）"));
    expectConnectionFailed(frame("RPPairing", "[1,2]"), QStringLiteral("封包 JSON body 解析失敗"));
    EXPECT_THROW(PairingPacketCodec::decode(frame("RPPairing", "")), PairingPacketCodec::JSONError);
    EXPECT_THROW(PairingPacketCodec::decode(frame("CDTunnel", "{\"a\":")), PairingPacketCodec::JSONError);
    EXPECT_THROW(PairingPacketCodec::decode(frame("CDTunnel", "42")), OrvexError);
}

TEST(PairingPacketCodecTest, DecodeIgnoresBytesOfTheNextFrame)
{
    const QByteArray first = frame("CDTunnel", "{\"mtu\":16000}");
    const QByteArray next = frame("RPPairing", "{\"x\":1}").left(5);
    const auto decoded = PairingPacketCodec::decode(first + next);
    EXPECT_EQ(decoded.magic, QStringLiteral("CDTunnel"));
    EXPECT_EQ(decoded.body.value(QStringLiteral("mtu")).toInt(), 16000);
    EXPECT_EQ(PairingPacketCodec::frameLength(first + next), first.size());
}
