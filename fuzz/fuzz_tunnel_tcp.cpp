// The user-space TCP fed by a hostile device through its proxy: after a normal handshake, the input is a script of
// device segments (relative to the session's sequence numbers, so they reach the state machine), raw packets, app
// writes and closes, and the passing of time. However the script ends, stopping the proxy must end every write.
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "fuzz/FuzzEventLoop.h"
#include "tests/Tunnels/FakePacketTransport.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

namespace IP = orvex::IPv6TCPPacket;

struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return uint16_t(byte() << 8 | byte()); }
    uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
    QByteArray bytes(size_t n)
    {
        n = std::min(n, size - std::min(at, size));
        QByteArray out(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += n;
        return out;
    }
};

QByteArray address(const char* last)
{
    QByteArray bytes(16, '\0');
    bytes[0] = char(0xfd);
    bytes[15] = *last;
    return bytes;
}

QByteArray devicePacket(const orvex::TunnelTCPSession& session, quint32 seq, quint32 ack, quint8 flags,
                        const QByteArray& payload, quint16 window)
{
    const QByteArray src = address("\x02");
    const QByteArray dst = address("\x01");
    IP::Segment s;
    s.srcAddr = src;
    s.dstAddr = dst;
    s.srcPort = session.dstPort();
    s.dstPort = session.srcPort();
    s.seqNum = seq;
    s.ackNum = ack;
    s.flags = flags;
    QByteArray packet = IP::build(s, payload);
    packet[54] = char(window >> 8);
    packet[55] = char(window & 0xFF);
    return packet;
}

QCoro::Task<> track(QCoro::Task<> write, std::shared_ptr<bool> done)
{
    try {
        co_await std::move(write);
    } catch (...) {
    }
    *done = true;
}

QCoro::Task<> open(std::shared_ptr<orvex::TunnelTCPProxy> proxy,
                   std::shared_ptr<std::shared_ptr<orvex::TunnelTCPSession>> out)
{
    try {
        *out = co_await proxy->connect(58783);
    } catch (...) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orvexFuzzStartEventLoop(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using orvex::test::FakePacketTransport;
    orvex::VirtualClock clock;
    auto transport = std::make_shared<FakePacketTransport>();
    auto proxy = std::make_shared<orvex::TunnelTCPProxy>(transport, clock);
    proxy->setInitialSequenceSource([] { return 4294967000u; }); // near the wrap, where slips show
    proxy->start();

    Script script{data, size};
    auto opened = std::make_shared<std::shared_ptr<orvex::TunnelTCPSession>>();
    open(proxy, opened);
    orvexFuzzSettle();
    const auto syn = transport->takeSent();
    auto opening = syn.size() == 1 ? proxy->session(syn[0].srcPort, 58783) : nullptr;
    if (!opening)
        std::abort();
    const quint32 deviceIsn = script.u32();
    transport->channel.send(devicePacket(*opening, deviceIsn, syn[0].seqNum + 1, IP::SYN | IP::ACK, {}, script.u16()));
    orvexFuzzSettle();
    std::shared_ptr<orvex::TunnelTCPSession> session = *opened;
    if (!session)
        std::abort(); // a SYN and ACK for our SYN always opens the connection

    std::vector<std::shared_ptr<bool>> writes;
    for (int step = 0; step < 256 && !script.empty(); ++step) {
        switch (script.byte() % 6) {
        case 0:
        case 1: { // a segment placed around what the session expects and what it sent
            const quint8 flags = script.byte() & (IP::FIN | IP::SYN | IP::RST | IP::PSH | IP::ACK);
            const quint32 seq = session->recvSeq() + quint32(qint32(qint16(script.u16())));
            const quint32 ack = session->sendUnacked() + quint32(qint32(qint16(script.u16())));
            const quint16 window = script.u16();
            const QByteArray payload = flags & IP::SYN ? QByteArray() : script.bytes(script.byte());
            transport->channel.send(devicePacket(*session, seq, ack, flags, payload, window));
            break;
        }
        case 2: { // any packet at all, parser first
            transport->channel.send(script.bytes(script.u16() % 2048));
            break;
        }
        case 3: {
            auto done = std::make_shared<bool>(false);
            writes.push_back(done);
            track(session->send(QByteArray(int(script.u16() % 8192), 'w')), done);
            break;
        }
        case 4:
            session->close();
            break;
        case 5:
            clock.advance(double(script.byte()) / 8.0);
            clock.runDue();
            break;
        }
        orvexFuzzSettle();
        transport->takeSent();
    }

    proxy->stop();
    orvexFuzzSettle();
    for (const auto& done : writes) {
        if (!*done)
            std::abort(); // a write outlived its connection
    }
    session.reset();
    proxy.reset();
    orvexFuzzSettle();
    return 0;
}
