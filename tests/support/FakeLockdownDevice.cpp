#include "FakeLockdownDevice.h"

#include "DeviceSideTls.h"

#include <QMutexLocker>
#include <QtEndian>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

namespace {

struct Connection {
    int fd = -1;
    gnutls_session_t tls = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;

    ~Connection()
    {
        if (tls) {
            gnutls_bye(tls, GNUTLS_SHUT_WR);
            gnutls_deinit(tls);
        }
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
    }

    std::optional<QByteArray> readExact(qsizetype n)
    {
        QByteArray out(n, Qt::Uninitialized);
        if (!deviceside::readExact(fd, tls, out.data(), n))
            return std::nullopt;
        return out;
    }

    bool writeAll(const QByteArray& bytes) { return deviceside::writeAll(fd, tls, bytes); }

    // The device's side of the session TLS. False when the handshake fails or the host certificate is refused.
    bool startTls(const QByteArray& cert, const QByteArray& key, const QByteArray& trustedHostRoot, bool* rejected)
    {
        return deviceside::startTls(fd, &tls, &credentials, cert, key, trustedHostRoot, rejected);
    }
};

QByteArray frame(const PlistDictionary& message)
{
    const QByteArray body = PlistValue(message).toXml();
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), reinterpret_cast<uchar*>(out.data()));
    return out + body;
}

PlistDictionary replyTo(const QString& request)
{
    PlistDictionary reply;
    reply.insert(QStringLiteral("Request"), request);
    return reply;
}

} // namespace

FakeLockdownDevice::FakeLockdownDevice(Config config) : m_config(std::move(config))
{
    m_pendingLeft = m_config.pairPendingReplies;
}

FakeLockdownDevice::~FakeLockdownDevice()
{
    m_stopping = true;
    {
        QMutexLocker lock(&m_mutex);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : m_threads)
        thread.join();
}

int FakeLockdownDevice::connectClient()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    serve(fds[1]);
    return fds[0];
}

void FakeLockdownDevice::serve(int fd)
{
    QMutexLocker lock(&m_mutex);
    m_fds.push_back(fd);
    m_threads.emplace_back([this, fd] { run(fd); });
}

void FakeLockdownDevice::record(const PlistDictionary& request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

QList<PlistDictionary> FakeLockdownDevice::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QStringList FakeLockdownDevice::requestNames() const
{
    QStringList names;
    for (const PlistDictionary& request : requests())
        names << request.value(QStringLiteral("Request")).toString().value_or(QString());
    return names;
}

PlistDictionary FakeLockdownDevice::lastPairRecord() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastPairRecord;
}

void FakeLockdownDevice::setConfig(const Config& config)
{
    QMutexLocker lock(&m_mutex);
    m_config = config;
    m_pendingLeft = config.pairPendingReplies;
}

FakeLockdownDevice::Config FakeLockdownDevice::config() const
{
    QMutexLocker lock(&m_mutex);
    return m_config;
}

void FakeLockdownDevice::run(int fd)
{
    {
        Connection connection;
        connection.fd = fd;
        bool inSession = false;
        while (!m_stopping) {
            const auto lengthBytes = connection.readExact(4);
            if (!lengthBytes)
                break;
            const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(lengthBytes->constData()));
            if (length == 0 || length > 1024 * 1024)
                break;
            const auto body = connection.readExact(length);
            if (!body)
                break;
            PlistDictionary request;
            try {
                const PlistValue value = PlistValue::fromAny(*body);
                if (const PlistDictionary* dict = value.dictionary())
                    request = *dict;
            } catch (...) {
                break;
            }
            record(request);
            const Config config = this->config();
            if (config.silent)
                continue;

            const QString name = request.value(QStringLiteral("Request")).toString().value_or(QString());
            PlistDictionary reply = replyTo(name);
            bool upgrade = false;
            if (name == QLatin1String("QueryType")) {
                if (!config.omitType)
                    reply.insert(QStringLiteral("Type"), config.type);
            } else if (name == QLatin1String("GetValue")) {
                const QString key = request.value(QStringLiteral("Key")).toString().value_or(QString());
                if (config.values.contains(key)) {
                    reply.insert(QStringLiteral("Key"), key);
                    reply.insert(QStringLiteral("Value"), config.values.value(key));
                } else {
                    reply.insert(QStringLiteral("Error"), QStringLiteral("MissingValue"));
                }
            } else if (name == QLatin1String("StartSession")) {
                const QString hostID = request.value(QStringLiteral("HostID")).toString().value_or(QString());
                if (!config.startSessionError.isEmpty()) {
                    reply.insert(QStringLiteral("Error"), config.startSessionError);
                } else if (!config.knownHostIDs.isEmpty() && !config.knownHostIDs.contains(hostID)) {
                    reply.insert(QStringLiteral("Error"), QStringLiteral("InvalidHostID"));
                } else {
                    if (!config.omitSessionID)
                        reply.insert(QStringLiteral("SessionID"), QStringLiteral("FAKE-SESSION-0001"));
                    reply.insert(QStringLiteral("EnableSessionSSL"), config.enableSessionSSL);
                    upgrade = config.enableSessionSSL;
                    inSession = true;
                }
            } else if (name == QLatin1String("StartService")) {
                const QString service = request.value(QStringLiteral("Service")).toString().value_or(QString());
                if (!inSession) {
                    reply.insert(QStringLiteral("Error"), QStringLiteral("NoRunningSession"));
                } else if (!config.startServiceError.isEmpty()) {
                    reply.insert(QStringLiteral("Error"), config.startServiceError);
                } else if (config.services.contains(service)) {
                    reply.insert(QStringLiteral("Service"), service);
                    reply.insert(QStringLiteral("Port"), qint64(config.services.value(service).port));
                    reply.insert(QStringLiteral("EnableServiceSSL"), config.services.value(service).enableServiceSSL);
                } else {
                    reply.insert(QStringLiteral("Error"), QStringLiteral("InvalidService"));
                }
            } else if (name == QLatin1String("Pair")) {
                const PlistDictionary pairRecord =
                    request.value(QStringLiteral("PairRecord")).dictionary() ? *request.value(QStringLiteral("PairRecord")).dictionary()
                                                                             : PlistDictionary();
                QMutexLocker lock(&m_mutex);
                m_lastPairRecord = pairRecord;
                if (m_pendingLeft > 0) {
                    --m_pendingLeft;
                    reply.insert(QStringLiteral("Error"), QStringLiteral("PairingDialogResponsePending"));
                } else if (!m_config.pairOutcome.isEmpty()) {
                    reply.insert(QStringLiteral("Error"), m_config.pairOutcome);
                } else {
                    reply.insert(QStringLiteral("EscrowBag"), m_config.escrowBag);
                    m_config.knownHostIDs.append(
                        pairRecord.value(QStringLiteral("HostID")).toString().value_or(QString()));
                    if (m_config.adoptPairedIdentity) {
                        m_config.tlsCertificate =
                            pairRecord.value(QStringLiteral("DeviceCertificate")).toData().value_or(QByteArray());
                        m_config.trustedHostRoot =
                            pairRecord.value(QStringLiteral("RootCertificate")).toData().value_or(QByteArray());
                    }
                }
            } else if (name == QLatin1String("StopSession")) {
                inSession = false;
            } else {
                reply.insert(QStringLiteral("Error"), QStringLiteral("InvalidRequest"));
            }
            if (!connection.writeAll(frame(reply)))
                break;
            if (upgrade) {
                bool rejected = false;
                const bool ok =
                    connection.startTls(config.tlsCertificate, config.tlsKey, config.trustedHostRoot, &rejected);
                if (rejected)
                    ++m_rejectedClients;
                if (!ok)
                    break;
                ++m_tlsSessions;
            }
        }
    }
    QMutexLocker lock(&m_mutex);
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
    ::close(fd);
}

} // namespace orvex::test
