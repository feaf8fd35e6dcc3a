// Pair setup, reconnect, pair verify, over connections the USB road opens.
#include "Orvex/Pairing/LockdownRemotePairing.h"

#include "Orvex/Pairing/NWConnectionPairingTransport.h"
#include "Orvex/Pairing/PairingSession.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SystemLog.h"

namespace orvex {

namespace {

void closeQuietly(const std::shared_ptr<ByteStream>& connection)
{
    if (connection && connection->isOpen())
        connection->close();
}

} // namespace

LockdownRemotePairing::LockdownRemotePairing(TrustedServiceConnector& connector, QString udid,
                                             QPointer<LogStore> logStore, Clock& clock)
    : m_connector(connector), m_udid(std::move(udid)), m_logStore(std::move(logStore)), m_clock(clock)
{
}

void LockdownRemotePairing::setTimeouts(double replySeconds, double consentSeconds)
{
    m_timeouts = std::make_pair(replySeconds, consentSeconds);
}

QCoro::Task<std::shared_ptr<ByteStream>> LockdownRemotePairing::open()
{
    auto opening = m_connector.openService(QString::fromLatin1(serviceName));
    co_return co_await std::move(opening);
}

QCoro::Task<PairRecord> LockdownRemotePairing::makeRecord()
{
    const QByteArray tag = m_udid.left(8).toUtf8();
    qCInfo(lcDevice, "[%s] 經 lockdown 建立 RemotePairing 配對記錄：%s", tag.constData(), serviceName);

    std::shared_ptr<ByteStream> connection = co_await open();
    std::optional<PairRecord> record;
    {
        PairingSession session(std::make_shared<NWConnectionPairingTransport>(connection, m_clock), m_udid, m_logStore);
        if (m_timeouts)
            session.setTimeouts(m_timeouts->first, m_timeouts->second);
        try {
            const PairingSession::HandshakeInfo handshake = co_await session.handshake();
            qCInfo(lcDevice, "[%s] lockdown 配對服務 handshake：allowsPairSetup=%d", tag.constData(),
                   int(handshake.allowsPairSetup));
            // The service answers pair setup whatever it announces: its connection is trusted already.
            record = co_await session.pairSetup(true);
        } catch (...) {
            closeQuietly(connection);
            throw;
        }
    }
    closeQuietly(connection);

    connection = co_await open();
    PairingSession session(std::make_shared<NWConnectionPairingTransport>(connection, m_clock), m_udid, m_logStore);
    if (m_timeouts)
        session.setTimeouts(m_timeouts->first, m_timeouts->second);
    bool refused = false;
    try {
        co_await session.pairVerify(false);
    } catch (const iOSDeviceError& error) {
        closeQuietly(connection);
        if (!error.is(iOSDeviceError::Case::pairingNeedsReconnect))
            throw;
        refused = true;
    } catch (...) {
        closeQuietly(connection);
        throw;
    }
    if (refused) {
        // A record the device does not accept would only send the next Wi-Fi connect into the same refusal.
        qCCritical(lcDevice, "[%s] 新配對記錄未通過 Pair Verify，刪除", tag.constData());
        auto deleting = PairRecord::deleteRecordAsync(m_udid);
        co_await std::move(deleting);
        throw iOSDeviceError::pairingNeedsReconnect();
    }
    closeQuietly(connection);
    qCInfo(lcDevice, "[%s] RemotePairing 配對記錄已建立並通過 Pair Verify", tag.constData());
    co_return *record;
}

} // namespace orvex
