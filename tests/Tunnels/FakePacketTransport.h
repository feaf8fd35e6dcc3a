// A packet transport that records what the user-space TCP sends and lets a test play the device's packets.
#pragma once

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Tunnels/IPv6TCPPacket.h"
#include "Orvex/Tunnels/PacketTransport.h"

#include <QList>

namespace orvex::test {

class FakePacketTransport final : public PacketTransport {
public:
    QString clientAddress() const override { return client; }
    QString serverAddress() const override { return server; }
    quint16 serverRSDPort() const override { return 58783; }
    qint64 mtu() const override { return mtuValue; }
    AsyncChannel<QByteArray>& incomingPackets() override { return channel; }
    void start() override { running = true; }
    void close() override
    {
        if (!closed)
            ++closeCount;
        closed = true;
        running = false;
        channel.finish();
    }
    QCoro::Task<> sendPacket(QByteArray packet) override
    {
        if (!running)
            throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("fake transport not running"));
        if (failSends)
            throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("fake write failed"));
        sent.append(packet);
        co_return;
    }

    // The sent packets, parsed; takes them out of the record.
    QList<IPv6TCPPacket::Parsed> takeSent()
    {
        QList<IPv6TCPPacket::Parsed> out;
        for (const QByteArray& packet : std::as_const(sent))
            out.append(*IPv6TCPPacket::parse(packet));
        sent.clear();
        return out;
    }

    QString client = QStringLiteral("fd00::1");
    QString server = QStringLiteral("fd00::2");
    qint64 mtuValue = 16000;
    AsyncChannel<QByteArray> channel;
    QList<QByteArray> sent;
    bool running = true;
    bool closed = false;
    bool failSends = false;
    int closeCount = 0;
};

} // namespace orvex::test
