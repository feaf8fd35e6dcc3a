// The packet codec against bytes computed by an independent implementation of the layout and the checksum.
#include "Orvex/Tunnels/IPv6TCPPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace orvex;
namespace IP = orvex::IPv6TCPPacket;

namespace {

QByteArray addr(const char* text)
{
    QByteArray bytes(16, '\0');
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

const QByteArray kHost = addr("fd00::1");
const QByteArray kDevice = addr("fd00::2");

IP::Segment segment(quint16 src, quint16 dst, quint32 seq, quint32 ack, quint8 flags)
{
    IP::Segment s;
    s.srcAddr = kHost;
    s.dstAddr = kDevice;
    s.srcPort = src;
    s.dstPort = dst;
    s.seqNum = seq;
    s.ackNum = ack;
    s.flags = flags;
    return s;
}

// A bare 60-byte packet with the given next header and TCP header-length nibble, padded to `length`.
QByteArray rawPacket(int length, quint8 nextHeader, quint8 offsetNibble)
{
    QByteArray p(length, '\0');
    p[0] = char(0x60);
    p[6] = char(nextHeader);
    if (length > 52)
        p[52] = char(offsetNibble << 4);
    return p;
}

} // namespace

TEST(IPv6TCPPacket, BuildsTheSynWithItsOptionsWindowAndChecksum)
{
    const QByteArray syn = IP::build(segment(49152, 58783, 0x12345678, 0, IP::SYN));
    EXPECT_EQ(syn.toHex(),
              "60000000001c0640fd000000000000000000000000000001fd000000000000000000000000000002"
              "c000e59f12345678000000007002ffff7b0a00000204057801010402");
}

TEST(IPv6TCPPacket, BuildsDataAndResetLayouts)
{
    const QByteArray data = IP::build(segment(49152, 58783, 0x12345679, 0xA0B0C0D1, IP::PSH | IP::ACK), "hello");
    EXPECT_EQ(data.toHex(),
              "6000000000190640fd000000000000000000000000000001fd000000000000000000000000000002"
              "c000e59f12345679a0b0c0d15018ffff0221000068656c6c6f");
    const QByteArray reset = IP::build(segment(58783, 49152, 0xDEADBEEF, 0, IP::RST | IP::ACK));
    EXPECT_EQ(reset.toHex(),
              "6000000000140640fd000000000000000000000000000001fd000000000000000000000000000002"
              "e59fc000deadbeef000000005014ffff728e0000");
}

TEST(IPv6TCPPacket, ChecksumOfAnOddLengthSegmentPadsTheLastByteLow)
{
    QByteArray seg;
    for (int i = 1; i <= 21; ++i)
        seg.append(char(i));
    EXPECT_EQ(IP::tcpChecksum(kHost, kDevice, seg, 21), 0x8c71);
    // A checksum written into its segment makes the whole sum verify to zero.
    const QByteArray odd = IP::build(segment(1, 2, 3, 4, IP::ACK | IP::PSH), "abc");
    QByteArray tcp = odd.mid(40);
    EXPECT_EQ(IP::tcpChecksum(kHost, kDevice, tcp, quint32(tcp.size())), 0);
}

TEST(IPv6TCPPacket, ParsesWhatItBuildsAndReadsTheSynMSS)
{
    const QByteArray data = IP::build(segment(49152, 58783, 4294967295u, 7, IP::PSH | IP::ACK), "xyz");
    const auto parsed = IP::parse(data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->srcAddr, kHost);
    EXPECT_EQ(parsed->dstAddr, kDevice);
    EXPECT_EQ(parsed->srcPort, 49152);
    EXPECT_EQ(parsed->dstPort, 58783);
    EXPECT_EQ(parsed->seqNum, 4294967295u);
    EXPECT_EQ(parsed->ackNum, 7u);
    EXPECT_EQ(parsed->flags, IP::PSH | IP::ACK);
    EXPECT_EQ(parsed->windowSize, 65535);
    EXPECT_EQ(parsed->dataOffset, 20);
    EXPECT_EQ(parsed->payload, "xyz");
    EXPECT_FALSE(parsed->mss);

    const auto syn = IP::parse(IP::build(segment(1, 2, 3, 0, IP::SYN)));
    ASSERT_TRUE(syn);
    EXPECT_EQ(syn->dataOffset, 28);
    EXPECT_TRUE(syn->payload.isEmpty());
    EXPECT_EQ(syn->mss, quint16(1400));
}

TEST(IPv6TCPPacket, ParseEdgeCases)
{
    struct Case {
        const char* what;
        QByteArray packet;
        bool parses;
        int payloadLength;
    } cases[] = {
        {"59 bytes", rawPacket(59, 6, 5), false, 0},
        {"60 bytes, TCP", rawPacket(60, 6, 5), true, 0},
        {"UDP", rawPacket(80, 17, 5), false, 0},
        {"ICMPv6", rawPacket(80, 58, 5), false, 0},
        {"hop-by-hop extension header", rawPacket(80, 0, 5), false, 0},
        {"32-byte header in 72 bytes", rawPacket(72, 6, 8), true, 0},
        {"32-byte header in 80 bytes", rawPacket(80, 6, 8), true, 8},
        {"header length 15 beyond the end", rawPacket(60, 6, 15), true, 0},
        {"header length 0 is taken as given", rawPacket(64, 6, 0), true, 24},
    };
    for (const Case& c : cases) {
        const auto parsed = IP::parse(c.packet);
        EXPECT_EQ(bool(parsed), c.parses) << c.what;
        if (parsed)
            EXPECT_EQ(parsed->payload.size(), c.payloadLength) << c.what;
    }
}

TEST(IPv6TCPPacket, AWrongChecksumStillParses)
{
    QByteArray packet = IP::build(segment(1, 2, 3, 4, IP::ACK));
    packet[56] = char(packet[56] ^ 0xFF);
    EXPECT_TRUE(IP::parse(packet));
}

TEST(IPv6TCPPacket, MalformedSynOptionsAreNotReadPastTheHeader)
{
    QByteArray syn = IP::build(segment(1, 2, 3, 0, IP::SYN));
    syn[60] = char(0x05); // unknown option kind whose length runs past the header
    syn[61] = char(0x40);
    auto parsed = IP::parse(syn);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->mss);
    syn[61] = char(0x00); // zero length would loop for ever
    parsed = IP::parse(syn);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(parsed->mss);
}

TEST(IPv6TCPPacket, FlagTexts)
{
    struct Case {
        quint8 flags;
        const char* text;
    } cases[] = {
        {0x00, "none"}, {0x20, "none"}, {0x12, "SYN+ACK"}, {0x11, "ACK+FIN"}, {0x18, "ACK+PSH"},
        {0x14, "ACK+RST"}, {0x1F, "SYN+ACK+FIN+RST+PSH"}, {0x02, "SYN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IP::flagsDescription(c.flags), QString::fromLatin1(c.text)) << int(c.flags);
}
