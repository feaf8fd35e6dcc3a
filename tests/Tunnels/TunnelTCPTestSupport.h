// A device played by the test over a FakePacketTransport, on virtual time.
#pragma once

#include "FakePacketTransport.h"

#include "Orvex/Platform/Clock.h"
#include "Orvex/Tunnels/TunnelTCPProxy.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace orvex::test {

namespace IP = orvex::IPv6TCPPacket;

template<class T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    bool done = false;
    QString errorText() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const iOSDeviceError& e) {
            // The detail text, or the whole message of a case that has none.
            return iOSDeviceError::hasPayload(e.errorCase()) ? e.payload() : e.userMessage();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
};

// Starts a task and records how it ends, without waiting for it.
template<class T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome<T>>();
    [](QCoro::Task<T> inner, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
                out->value.emplace();
            } else {
                out->value.emplace(co_await inner);
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

inline QByteArray ipv6(const char* text)
{
    QByteArray bytes(16, '\0');
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

class TunnelTCPTest : public ::testing::Test {
protected:
    static constexpr quint16 kDevicePort = 58783;
    static constexpr quint32 kDeviceIsn = 5000;

    void SetUp() override
    {
        proxy = std::make_shared<TunnelTCPProxy>(transport, clock);
        proxy->setInitialSequenceSource([this] { return isn; });
        proxy->start();
    }

    // A packet from the device to the host.
    void deliver(quint16 devicePort, quint16 localPort, quint32 seq, quint32 ack, quint8 flags,
                 QByteArray data = {}, quint16 window = 65535)
    {
        IP::Segment s;
        const QByteArray src = ipv6("fd00::2");
        const QByteArray dst = ipv6("fd00::1");
        s.srcAddr = src;
        s.dstAddr = dst;
        s.srcPort = devicePort;
        s.dstPort = localPort;
        s.seqNum = seq;
        s.ackNum = ack;
        s.flags = flags;
        QByteArray packet = IP::build(s, data);
        packet[54] = char(window >> 8);
        packet[55] = char(window & 0xFF);
        transport->channel.send(packet);
        processEvents();
    }
    void deliver(const TunnelTCPSession& s, quint32 seq, quint32 ack, quint8 flags, QByteArray data = {},
                 quint16 window = 65535)
    {
        deliver(s.dstPort(), s.srcPort(), seq, ack, flags, std::move(data), window);
    }

    // Connects to the device port and answers the SYN; returns the established session.
    std::shared_ptr<TunnelTCPSession> open(quint16 port = kDevicePort, quint16 window = 65535)
    {
        auto connecting = start(proxy->connect(port));
        processEvents();
        auto sent = transport->takeSent();
        EXPECT_EQ(sent.size(), 1);
        if (sent.isEmpty())
            return nullptr;
        EXPECT_EQ(sent[0].flags, IP::SYN);
        deliver(port, sent[0].srcPort, kDeviceIsn, sent[0].seqNum + 1, IP::SYN | IP::ACK, {}, window);
        processEvents();
        EXPECT_TRUE(connecting->done);
        EXPECT_FALSE(connecting->error) << connecting->errorText().toStdString();
        transport->takeSent(); // the handshake ACK
        return connecting->value ? *connecting->value : nullptr;
    }

    quint32 isn = 1000;
    VirtualClock clock;
    std::shared_ptr<FakePacketTransport> transport = std::make_shared<FakePacketTransport>();
    std::shared_ptr<TunnelTCPProxy> proxy;
};

} // namespace orvex::test
