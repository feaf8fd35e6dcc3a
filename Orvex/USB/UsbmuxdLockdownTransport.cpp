#include "Orvex/USB/UsbmuxdLockdownTransport.h"

#include "Orvex/Platform/SystemLog.h"

namespace orvex {

UsbmuxdLockdownTransport::UsbmuxdLockdownTransport(QString udid, QString name, QString socketPath, Clock& clock,
                                                   QObject* parent)
    : QObject(parent), m_udid(std::move(udid)), m_name(std::move(name)), m_client(std::move(socketPath), clock)
{
}

QCoro::Task<int> UsbmuxdLockdownTransport::connect(quint16 port, double timeoutSeconds)
{
    SerialTurns::Turn turn = co_await SerialTurns::take(m_turns);
    const int fd = co_await m_client.connectToUDID(m_udid, port, timeoutSeconds);
    qCInfo(lcDevice).noquote() << QStringLiteral("[usbmuxd] connect UDID=%1… port=%2 fd=%3")
                                      .arg(m_udid.left(8))
                                      .arg(port)
                                      .arg(fd);
    co_return fd;
}

QCoro::Task<std::optional<QString>> UsbmuxdLockdownTransport::systemBUID(double timeoutSeconds)
{
    try {
        co_return co_await m_client.readBUID(timeoutSeconds);
    } catch (const UsbmuxdClient::Error& error) {
        qCInfo(lcDevice).noquote() << "[usbmuxd] ReadBUID 失敗：" << error.summary();
        co_return std::nullopt;
    }
}

} // namespace orvex
