// The one packet shape of the user-space TCP inside a device tunnel: a fixed 40-byte IPv6 header without extension
// headers, directly followed by one TCP segment. Building, parsing, the checksum and the flag text of log lines.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvex::IPv6TCPPacket {

inline constexpr quint8 FIN = 0x01;
inline constexpr quint8 SYN = 0x02;
inline constexpr quint8 RST = 0x04;
inline constexpr quint8 PSH = 0x08;
inline constexpr quint8 ACK = 0x10;

inline constexpr int ipv6HeaderLength = 40;
inline constexpr int tcpHeaderLength = 20;
// A data segment's payload must keep 20 + n inside the 16-bit payload-length field.
inline constexpr int maxSegmentPayload = 0xFFFF - tcpHeaderLength;
// The window every packet advertises: the stack sends no window-scale option and buffers received data without
// bound, so a constant window is honest.
inline constexpr quint16 advertisedWindow = 0xFFFF;
// The maximum segment size the SYN announces (option bytes 02 04 05 78).
inline constexpr quint16 advertisedMSS = 1400;

// One received segment. Owns copies of the addresses and the payload.
struct Parsed {
    QByteArray srcAddr;
    QByteArray dstAddr;
    quint16 srcPort = 0;
    quint16 dstPort = 0;
    quint32 seqNum = 0;
    quint32 ackNum = 0;
    quint8 flags = 0;
    quint16 windowSize = 0;
    QByteArray payload;
    int dataOffset = 0;
    // The peer's maximum segment size option, read only from segments that carry SYN.
    std::optional<quint16> mss;

    bool has(quint8 flag) const { return (flags & flag) != 0; }
    bool operator==(const Parsed&) const = default;
};

// Nothing when the packet is shorter than 60 bytes or its next header is not TCP (extension headers count as not
// TCP). The received checksum is not verified: the tunnel below is authenticated and the device's stack is trusted.
std::optional<Parsed> parse(QByteArrayView packet);

// The TCP checksum over the IPv6 pseudo-header (both addresses must be 16 bytes). `segment` is the TCP header,
// options and data with a zero checksum field; `length` is its length.
quint16 tcpChecksum(QByteArrayView srcAddr, QByteArrayView dstAddr, QByteArrayView segment, quint32 length);

// "SYN", "ACK", "FIN", "RST", "PSH" in this order for the bits set, joined by "+"; "none" when none of them is set.
QString flagsDescription(quint8 flags);
inline QString flagsDescription(const Parsed& packet)
{
    return flagsDescription(packet.flags);
}

// The fields of one packet to send; addresses are 16 bytes each.
struct Segment {
    QByteArrayView srcAddr;
    QByteArrayView dstAddr;
    quint16 srcPort = 0;
    quint16 dstPort = 0;
    quint32 seqNum = 0;
    quint32 ackNum = 0;
    quint8 flags = 0;
};

// A complete packet with the checksum filled in. A segment with SYN carries the 8 option bytes (MSS 1400, two no-operations,
// selective acknowledgment permitted) and no data; any other segment carries `data` (at most maxSegmentPayload).
QByteArray build(const Segment& segment, QByteArrayView data = {});

} // namespace orvex::IPv6TCPPacket
