// Packet codec of the user-space TCP: every multi-byte field is big-endian.
#include "Orvex/Tunnels/IPv6TCPPacket.h"

#include <QStringList>

#include <cstring>

namespace orvex::IPv6TCPPacket {

namespace {

inline quint16 be16(const uchar* p)
{
    return quint16((p[0] << 8) | p[1]);
}

inline quint32 be32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

inline void put16(uchar* p, quint16 v)
{
    p[0] = uchar(v >> 8);
    p[1] = uchar(v);
}

inline void put32(uchar* p, quint32 v)
{
    p[0] = uchar(v >> 24);
    p[1] = uchar(v >> 16);
    p[2] = uchar(v >> 8);
    p[3] = uchar(v);
}

// One's-complement sum of big-endian 16-bit words, unfolded. Summing 32-bit words and folding later gives the same
// result with half the additions; an odd last byte is the high byte of a final word.
quint64 sumWords(const uchar* p, qsizetype n)
{
    quint64 sum = 0;
    while (n >= 4) {
        sum += be32(p);
        p += 4;
        n -= 4;
    }
    if (n >= 2) {
        sum += be16(p);
        p += 2;
        n -= 2;
    }
    if (n == 1)
        sum += quint64(p[0]) << 8;
    return sum;
}

std::optional<quint16> readMSSOption(const uchar* options, qsizetype length)
{
    qsizetype i = 0;
    while (i < length) {
        const uchar kind = options[i];
        if (kind == 0) // end of option list
            break;
        if (kind == 1) { // no-operation
            ++i;
            continue;
        }
        if (i + 1 >= length)
            break;
        const uchar optionLength = options[i + 1];
        if (optionLength < 2 || i + optionLength > length)
            break; // malformed: stop rather than read past the header
        if (kind == 2 && optionLength == 4)
            return be16(options + i + 2);
        i += optionLength;
    }
    return std::nullopt;
}

} // namespace

std::optional<Parsed> parse(QByteArrayView packet)
{
    if (packet.size() < ipv6HeaderLength + tcpHeaderLength)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(packet.data());
    if (p[6] != 6)
        return std::nullopt;

    Parsed out;
    out.srcAddr = QByteArray(packet.data() + 8, 16);
    out.dstAddr = QByteArray(packet.data() + 24, 16);
    const uchar* tcp = p + ipv6HeaderLength;
    out.srcPort = be16(tcp);
    out.dstPort = be16(tcp + 2);
    out.seqNum = be32(tcp + 4);
    out.ackNum = be32(tcp + 8);
    out.dataOffset = (tcp[12] >> 4) * 4;
    out.flags = tcp[13];
    out.windowSize = be16(tcp + 14);
    const qsizetype payloadStart = ipv6HeaderLength + out.dataOffset;
    if (payloadStart < packet.size())
        out.payload = QByteArray(packet.data() + payloadStart, packet.size() - payloadStart);
    if ((out.flags & SYN) && out.dataOffset > tcpHeaderLength) {
        const qsizetype optionsEnd = std::min<qsizetype>(payloadStart, packet.size());
        out.mss = readMSSOption(tcp + tcpHeaderLength, optionsEnd - ipv6HeaderLength - tcpHeaderLength);
    }
    return out;
}

quint16 tcpChecksum(QByteArrayView srcAddr, QByteArrayView dstAddr, QByteArrayView segment, quint32 length)
{
    Q_ASSERT(srcAddr.size() == 16 && dstAddr.size() == 16);
    quint64 sum = sumWords(reinterpret_cast<const uchar*>(srcAddr.data()), 16);
    sum += sumWords(reinterpret_cast<const uchar*>(dstAddr.data()), 16);
    sum += (length >> 16) + (length & 0xFFFF) + 6;
    sum += sumWords(reinterpret_cast<const uchar*>(segment.data()), segment.size());
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum & 0xFFFF);
}

QString flagsDescription(quint8 flags)
{
    static constexpr struct {
        quint8 bit;
        const char* name;
    } names[] = {{SYN, "SYN"}, {ACK, "ACK"}, {FIN, "FIN"}, {RST, "RST"}, {PSH, "PSH"}};
    QStringList parts;
    for (const auto& n : names) {
        if (flags & n.bit)
            parts << QLatin1String(n.name);
    }
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char('+'));
}

QByteArray build(const Segment& s, QByteArrayView data)
{
    Q_ASSERT(s.srcAddr.size() == 16 && s.dstAddr.size() == 16);
    const bool syn = (s.flags & SYN) != 0;
    const int headerLength = syn ? tcpHeaderLength + 8 : tcpHeaderLength;
    const qsizetype dataLength = syn ? 0 : data.size();
    Q_ASSERT(dataLength <= maxSegmentPayload);
    const qsizetype segmentLength = headerLength + dataLength;

    QByteArray packet(ipv6HeaderLength + segmentLength, Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(packet.data());
    std::memset(p, 0, ipv6HeaderLength + headerLength);
    p[0] = 0x60;
    put16(p + 4, quint16(segmentLength));
    p[6] = 6;
    p[7] = 64;
    std::memcpy(p + 8, s.srcAddr.data(), 16);
    std::memcpy(p + 24, s.dstAddr.data(), 16);

    uchar* tcp = p + ipv6HeaderLength;
    put16(tcp, s.srcPort);
    put16(tcp + 2, s.dstPort);
    put32(tcp + 4, s.seqNum);
    put32(tcp + 8, s.ackNum);
    tcp[12] = uchar((headerLength / 4) << 4);
    tcp[13] = s.flags;
    put16(tcp + 14, advertisedWindow);
    if (syn) {
        static constexpr uchar options[8] = {0x02, 0x04, 0x05, 0x78, 0x01, 0x01, 0x04, 0x02};
        std::memcpy(tcp + tcpHeaderLength, options, sizeof options);
    } else if (dataLength > 0) {
        std::memcpy(tcp + headerLength, data.data(), dataLength);
    }
    const quint16 checksum = tcpChecksum(s.srcAddr, s.dstAddr,
                                         QByteArrayView(packet.constData() + ipv6HeaderLength, segmentLength),
                                         quint32(segmentLength));
    put16(tcp + 16, checksum);
    return packet;
}

} // namespace orvex::IPv6TCPPacket
