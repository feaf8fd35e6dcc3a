// TLS as lockdown's services do, then RPPairing frames through the shared responder.
#include "tests/support/emulator/LockdownPairingService.h"

#include "tests/support/DeviceSideTls.h"
#include "tests/support/FakeLockdownDevice.h"
#include "tests/support/RPPairingTestServer.h"

#include <QMutexLocker>

#include <gnutls/gnutls.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

LockdownPairingService::LockdownPairingService(Config config, PairingDeviceSide& device, QMutex& deviceMutex)
    : m_config(std::move(config)), m_device(device), m_deviceMutex(deviceMutex)
{
}

LockdownPairingService::~LockdownPairingService()
{
    m_stopping = true;
    {
        QMutexLocker lock(&m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
}

void LockdownPairingService::serve(int fd)
{
    QMutexLocker lock(&m_mutex);
    m_open.push_back(fd);
    ++m_connections;
    m_threads.emplace_back([this, fd] { run(fd); });
}

void LockdownPairingService::run(int fd)
{
    gnutls_session_t tls = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    const auto finish = [&] {
        if (tls)
            gnutls_deinit(tls);
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
        QMutexLocker lock(&m_mutex);
        std::erase(m_open, fd);
        ::close(fd);
    };
    if (m_config.useTLS) {
        QByteArray certificate = m_config.tlsCertificate;
        QByteArray root = m_config.trustedHostRoot;
        if (m_config.pairedIdentityFrom) {
            const PlistDictionary paired = m_config.pairedIdentityFrom->lastPairRecord();
            certificate = paired.value(QStringLiteral("DeviceCertificate")).toData().value_or(certificate);
            root = paired.value(QStringLiteral("RootCertificate")).toData().value_or(root);
        }
        bool rejected = false;
        if (!deviceside::startTls(fd, &tls, &credentials, certificate, m_config.tlsKey, root, &rejected))
            return finish();
    }
    RPPairingResponder responder(m_device);
    responder.trustedConnection = m_config.trustedConnection;
    responder.peerDeviceInfo = m_config.peerDeviceInfo;
    char buffer[4096];
    while (!m_stopping) {
        ssize_t n;
        if (tls) {
            n = gnutls_record_recv(tls, buffer, sizeof buffer);
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                continue;
        } else {
            n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
        }
        if (n <= 0)
            break;
        QByteArray answers;
        {
            QMutexLocker lock(&m_deviceMutex);
            answers = responder.feed(QByteArray(buffer, int(n)));
        }
        if (!answers.isEmpty() && !deviceside::writeAll(fd, tls, answers))
            break;
    }
    finish();
}

} // namespace orvex::test
