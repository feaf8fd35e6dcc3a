// Cuts the tunnel's plaintext into whole IPv6 packets. Each read asks for no more than the current header or payload
// still lacks, so the loop never has to keep bytes of the next packet between reads.
#include "Orvex/Tunnels/TunnelPacketTransport.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"

namespace orvex {

namespace {

QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

} // namespace

TunnelPacketTransport::TunnelPacketTransport(std::shared_ptr<ByteStream> connection, QString clientAddress,
                                             QString serverAddress, quint16 serverRSDPort, qint64 mtu)
    : m_connection(std::move(connection))
    , m_clientAddress(std::move(clientAddress))
    , m_serverAddress(std::move(serverAddress))
    , m_serverRSDPort(serverRSDPort)
    , m_mtu(mtu)
{
}

TunnelPacketTransport::~TunnelPacketTransport()
{
    if (m_state != State::closed && m_connection)
        m_connection->close();
    m_packets.finish();
}

void TunnelPacketTransport::start()
{
    if (m_state != State::idle)
        return;
    m_state = State::running;
    qCInfo(lcTunnel, "TunnelPacketTransport 啟動：%s ↔ %s", qUtf8Printable(m_clientAddress),
           qUtf8Printable(m_serverAddress));
    // The loop holds the transport weakly: dropping the last owner closes the connection, which ends the loop.
    detachTask(readLoop(weak_from_this(), m_connection), "TunnelPacketTransport.readLoop");
}

QCoro::Task<> TunnelPacketTransport::receiveInto(ByteStream& connection, QByteArray& buffer, qsizetype maxLength)
{
    QByteArray chunk = co_await connection.read(maxLength, std::nullopt);
    if (chunk.isEmpty())
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("tunnel 連線已關閉"));
    buffer.append(chunk);
}

QCoro::Task<> TunnelPacketTransport::readLoop(std::weak_ptr<TunnelPacketTransport> weak,
                                              std::shared_ptr<ByteStream> connection)
{
    qCDebug(lcTunnel, "readLoop 開始");
    const auto stillRunning = [&weak] {
        auto self = weak.lock();
        return self && self->m_state == State::running;
    };
    try {
        while (stillRunning()) {
            QByteArray packet;
            packet.reserve(kHeaderLength);
            while (packet.size() < kHeaderLength)
                co_await receiveInto(*connection, packet, kHeaderLength - packet.size());
            const qsizetype payloadLength = (qsizetype(uchar(packet[4])) << 8) | uchar(packet[5]);
            if (payloadLength > 0) {
                packet.reserve(kHeaderLength + payloadLength);
                while (packet.size() < kHeaderLength + payloadLength)
                    co_await receiveInto(*connection, packet, kHeaderLength + payloadLength - packet.size());
            }
            auto self = weak.lock();
            if (!self || self->m_state != State::running)
                break;
            self->m_packets.send(packet);
            qCDebug(lcTunnel, "收到 IPv6 封包：%lld bytes, payload=%lld", qint64(packet.size()), qint64(payloadLength));
        }
    } catch (const std::exception& error) {
        // A read that fails because close() took the connection away is the expected end, not an error.
        if (stillRunning())
            qCCritical(lcTunnel, "readLoop 錯誤：%s", qUtf8Printable(describe(error)));
    }
    qCDebug(lcTunnel, "readLoop 結束");
    if (auto self = weak.lock())
        self->loopEnded();
}

void TunnelPacketTransport::loopEnded()
{
    if (m_state != State::running)
        return;
    m_state = State::closed;
    m_packets.finish();
    // The device's end is gone; release the descriptor now rather than whenever the owner gets to close().
    if (m_connection)
        m_connection->close();
}

void TunnelPacketTransport::close()
{
    if (m_state == State::closed)
        return;
    m_state = State::closed;
    m_packets.finish();
    if (m_connection)
        m_connection->close();
    qCInfo(lcTunnel, "TunnelPacketTransport 已關閉");
}

QCoro::Task<> TunnelPacketTransport::sendPacket(QByteArray packet)
{
    // A tunnel that ran and was closed (here or by the device) is no fault of the device: it says so, and does not
    // send the user to restart the phone as a tunnel that never started does.
    if (m_state == State::closed)
        throw iOSDeviceError::tunnelClosed();
    if (m_state != State::running)
        throw iOSDeviceError::tunnelEstablishmentFailed(QStringLiteral("tunnel 未啟動"));
    std::shared_ptr<ByteStream> connection = m_connection;
    const std::weak_ptr<TunnelPacketTransport> weak = weak_from_this();
    std::exception_ptr failure;
    try {
        co_await connection->write(std::move(packet));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A send that a close cut short fails like every send after the close.
    const std::shared_ptr<TunnelPacketTransport> self = weak.lock();
    if (!self || self->m_state == State::closed)
        throw iOSDeviceError::tunnelClosed();
    std::rethrow_exception(failure);
}

} // namespace orvex
