// HTTP/2 frame builders and parser of the RemoteXPC framing layer.
#include "Orvex/DeviceServices/RemoteXPCFrame.h"
#include "Orvex/Platform/SystemLog.h"

#include <gtest/gtest.h>

using namespace orvex;
using SID = RemoteXPCFrame::SettingsID;

TEST(RemoteXPCFrame, BuildersWriteTheHandshakeBytes)
{
    EXPECT_EQ(RemoteXPCFrame::preface().toHex(' '),
              "50 52 49 20 2a 20 48 54 54 50 2f 32 2e 30 0d 0a 0d 0a 53 4d 0d 0a 0d 0a");
    EXPECT_EQ(RemoteXPCFrame::settingsFrame({{SID::maxConcurrentStreams, 100}, {SID::initialWindowSize, 1048576}}, false)
                  .toHex(' '),
              "00 00 0c 04 00 00 00 00 00 00 03 00 00 00 64 00 04 00 10 00 00");
    EXPECT_EQ(RemoteXPCFrame::settingsFrame(
                  {{SID::initialWindowSize, 65535}, {SID::maxFrameSize, 16384}, {SID::maxConcurrentStreams, 100}}, false)
                  .toHex(' '),
              "00 00 12 04 00 00 00 00 00 00 04 00 00 ff ff 00 05 00 00 40 00 00 03 00 00 00 64");
    EXPECT_EQ(RemoteXPCFrame::settingsFrame({}, true).toHex(' '), "00 00 00 04 01 00 00 00 00");
    EXPECT_EQ(RemoteXPCFrame::windowUpdateFrame(0, 983041).toHex(' '), "00 00 04 08 00 00 00 00 00 00 0f 00 01");
    EXPECT_EQ(RemoteXPCFrame::goawayFrame(3, 0).toHex(' '), "00 00 08 07 00 00 00 00 00 00 00 00 03 00 00 00 00");
    EXPECT_EQ(RemoteXPCFrame::encode(1, 4, 1, {}).toHex(' '), "00 00 00 01 04 00 00 00 01");
    EXPECT_EQ(RemoteXPCFrame::encode(0, 0, 0x80000005, "x").toHex(' '), "00 00 01 00 00 00 00 00 05 78");
    EXPECT_EQ(RemoteXPCFrame::pingFrame("\x01\x02\x03", true).toHex(' '), "00 00 08 06 01 00 00 00 00 01 02 03 00 00 00 00 00");
    EXPECT_EQ(RemoteXPCFrame::pingFrame("0123456789ab", false).mid(9), "01234567");
}

TEST(RemoteXPCFrame, HpackIntegersAndLiteralHeaderBlocks)
{
    struct Case {
        quint64 value;
        const char* hex;
    } cases[] = {{126, "7e"}, {127, "7f00"}, {200, "7f49"}, {1337 + 127, "7fb90a"}};
    for (const auto& c : cases) {
        QByteArray out;
        RemoteXPCFrame::hpackInteger(c.value, 7, out);
        EXPECT_EQ(out.toHex(), QByteArray(c.hex)) << c.value;
    }
    EXPECT_TRUE(RemoteXPCFrame::headersBlock({}).isEmpty());
    const QByteArray block = RemoteXPCFrame::headersBlock(
        {{":method", "POST"}, {":path", "/"}, {"content-type", "application/octet-stream"}, {"content-length", "52"}});
    EXPECT_EQ(block.size(), 81);
    EXPECT_EQ(block.toHex(' '),
              "00 07 3a 6d 65 74 68 6f 64 04 50 4f 53 54 00 05 3a 70 61 74 68 01 2f 00 0c 63 6f 6e 74 65 6e 74 2d 74 "
              "79 70 65 18 61 70 70 6c 69 63 61 74 69 6f 6e 2f 6f 63 74 65 74 2d 73 74 72 65 61 6d 00 0e 63 6f 6e 74 "
              "65 6e 74 2d 6c 65 6e 67 74 68 02 35 32");
    EXPECT_EQ(RemoteXPCFrame::headersBlock({{"v", QString(127, 'a')}}).mid(3, 2).toHex(), "7f00");
}

TEST(RemoteXPCFrame, ParserWaitsForWholeFramesAndReadsAtOffsets)
{
    EXPECT_FALSE(RemoteXPCFrame::parse(QByteArray(8, '\0')));
    EXPECT_FALSE(RemoteXPCFrame::parse(QByteArray::fromHex("00000a000000000001") + QByteArray(9, 'x')));

    const QByteArray two = RemoteXPCFrame::encode(0, 1, 3, "hello") + RemoteXPCFrame::encode(6, 0, 0, "12345678");
    auto first = RemoteXPCFrame::parse(two);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->consumed, 14);
    EXPECT_EQ(first->frame, (RemoteXPCFrame::Frame{RemoteXPCFrame::FrameType::data, 1, 3, "hello"}));
    auto second = RemoteXPCFrame::parse(two, first->consumed);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frame.type, RemoteXPCFrame::FrameType::ping);
    EXPECT_EQ(second->frame.payload, "12345678");
    EXPECT_FALSE(RemoteXPCFrame::parse(two, first->consumed + second->consumed));

    auto reserved = RemoteXPCFrame::parse(QByteArray::fromHex("000000040080000001"));
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->frame.streamID, 1u);
}

TEST(RemoteXPCFrame, UnknownTypeBecomesAnEmptyDataFrame)
{
    SystemLogCapture log;
    const QByteArray bytes = QByteArray::fromHex("0000050a0100000007") + "abcde" + RemoteXPCFrame::encode(4, 1, 0, {});
    auto unknown = RemoteXPCFrame::parse(bytes);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->consumed, 14);
    EXPECT_EQ(unknown->frame, (RemoteXPCFrame::Frame{RemoteXPCFrame::FrameType::data, 1, 7, {}}));
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "未知的 HTTP/2 frame type: 0xa"));
    auto next = RemoteXPCFrame::parse(bytes, unknown->consumed);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->frame.type, RemoteXPCFrame::FrameType::settings);
}
