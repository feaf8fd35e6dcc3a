// Lockdown session, StartService, the service's own connection.
#include "Orvex/Tunnels/LockdownServiceConnector.h"

#include "Orvex/Platform/FdByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/USB/LockdownClient.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownIO.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/LockdownTransport.h"

namespace orvex {

LockdownServiceConnector::LockdownServiceConnector(QString udid, LockdownTransport& transport, Clock& clock,
                                                   double timeoutSeconds)
    : m_udid(std::move(udid)), m_transport(transport), m_clock(clock), m_timeout(timeoutSeconds)
{
}

QCoro::Task<std::shared_ptr<ByteStream>> LockdownServiceConnector::openService(QString serviceName)
{
    const std::optional<LockdownPairRecord> record = LockdownPairRecord::load(m_udid);
    if (!record)
        throw LockdownError::pairRecordStoreFailed(QStringLiteral("找不到 lockdown 配對記錄"));

    LockdownServiceInfo service;
    {
        const int fd = co_await m_transport.connect(LockdownClient::kLockdownPort, m_timeout);
        // The client owns the socket from here; its destruction closes it on every path.
        auto client = std::make_unique<LockdownClient>(fd, m_udid, m_clock);
        co_await client->queryType(m_timeout);
        auto session = client->startSession(*record, m_timeout);
        co_await std::move(session);
        auto starting = client->startService(serviceName, std::nullopt, m_timeout);
        service = co_await std::move(starting);
        client->close();
    }
    qCInfo(lcDevice, "[Lockdown] StartService %s → port=%hu ssl=%d", qUtf8Printable(serviceName), service.port,
           int(service.enableServiceSSL));

    const int serviceFd = co_await m_transport.connect(service.port, m_timeout);
    auto stream = std::make_shared<FdByteStream>(serviceFd, serviceName, m_clock);
    if (!service.enableServiceSSL)
        co_return stream;
    TlsClientConfig config;
    config.certificatePem = record->hostCertificate;
    config.privateKeyPem = record->hostPrivateKey;
    config.trustedRootPem = record->rootCertificate;
    auto tls = std::make_shared<TlsSession>(stream, config, m_clock);
    std::exception_ptr failure;
    try {
        co_await tls->handshake(m_timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        tls->close();
        throw toLockdownError(failure, serviceName + QStringLiteral(" TLS handshake"));
    }
    co_return tls;
}

} // namespace orvex
