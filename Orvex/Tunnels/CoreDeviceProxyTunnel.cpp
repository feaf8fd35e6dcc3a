// CoreDeviceProxy service connection: transport connect on the caller's thread, then the blocking TLS and CDTunnel
// exchange on a worker thread, each step bounded by the caller's time-out.
#include "Orvex/Tunnels/CoreDeviceProxyTunnel.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownIO.h"
#include "Orvex/USB/LockdownTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cmath>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr char kMagic[] = "CDTunnel";
constexpr int kMagicLength = 8;
// GnuTLS's GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR: the status reported for a device certificate that does not come
// from the pairing's root, the same one the lockdown session reports.
constexpr int kCertificateRejectedStatus = -348;

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr certificateFromPem(const QByteArray& pem)
{
    if (pem.isEmpty())
        return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return nullptr;
    X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

// The device's certificate must be issued and signed by the pairing's root. Checked here rather than by the TLS
// layer's chain verification, so pair records made with SHA-1 signatures keep working.
bool chainsToRoot(const QByteArray& leafDer, X509* root)
{
    const auto* p = reinterpret_cast<const unsigned char*>(leafDer.constData());
    X509Ptr leaf(d2i_X509(nullptr, &p, long(leafDer.size())));
    if (!leaf || !root)
        return false;
    if (X509_check_issued(root, leaf.get()) != X509_V_OK)
        return false;
    EVP_PKEY* rootKey = X509_get0_pubkey(root);
    return rootKey && X509_verify(leaf.get(), rootKey) == 1;
}

QString renderReply(const QJsonObject& reply)
{
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

struct ConnectOutcome {
    std::shared_ptr<TlsSession> tls;
    CoreDeviceProxyTunnel::HandshakeResult result;
};

// Runs on a worker thread: TLS (when asked), the request, the reply. The descriptor stays the tunnel's.
ConnectOutcome runHandshake(int fd, bool useSSL, const LockdownPairRecord& record, double timeout)
{
    ConnectOutcome out;
    if (useSSL) {
        if (!certificateFromPem(record.hostCertificate))
            throw LockdownError::tlsHandshakeFailed(-10);
        X509Ptr root = certificateFromPem(record.rootCertificate);
        if (!root)
            throw LockdownError::tlsHandshakeFailed(-30);
        TlsClientConfig config;
        config.certificatePem = record.hostCertificate;
        config.privateKeyPem = record.hostPrivateKey;
        config.verifyServer = false; // checked below against the record's root
        try {
            out.tls = std::make_shared<TlsSession>(fd, config);
            out.tls->handshakeBlocking(timeout);
        } catch (...) {
            throw toLockdownError(std::current_exception(), QStringLiteral("CoreDeviceProxy TLS handshake"));
        }
        if (!chainsToRoot(out.tls->peerCertificateDer(), root.get())) {
            qCCritical(lcDevice, "[CDProxy] 設備憑證不是由配對記錄的根憑證簽發，拒絕連線");
            throw LockdownError::tlsHandshakeFailed(kCertificateRejectedStatus);
        }
        qCInfo(lcDevice, "[CDProxy] TLS upgrade 完成");
    }

    const QByteArray frame = CoreDeviceProxyTunnel::makeFrame(CoreDeviceProxyTunnel::handshakeRequestBody());
    qCDebug(lcDevice, "[CDProxy] →send clientHandshakeRequest (%ld bytes)", long(frame.size()));
    auto readExactly = [&](qsizetype n) {
        return out.tls ? sslReadExact(n, *out.tls, timeout) : readExact(n, fd, timeout);
    };
    if (out.tls)
        sslWriteAll(frame, *out.tls, timeout);
    else
        writeAll(frame, fd, timeout);

    CoreDeviceProxyTunnel::checkMagic(readExactly(kMagicLength));
    const QByteArray lengthBytes = readExactly(2);
    const int length = (uchar(lengthBytes[0]) << 8) | uchar(lengthBytes[1]);
    const QByteArray body = length > 0 ? readExactly(length) : QByteArray();
    out.result = CoreDeviceProxyTunnel::parseHandshakeReply(body);
    return out;
}

} // namespace

CoreDeviceProxyTunnel::CoreDeviceProxyTunnel(QString udid, LockdownTransport& transport, quint16 servicePort,
                                             bool useSSL, LockdownPairRecord pairRecord)
    : m_udid(std::move(udid)),
      m_transport(&transport),
      m_transportName(transport.name()),
      m_servicePort(servicePort),
      m_useSSL(useSSL),
      m_pairRecord(std::move(pairRecord))
{
}

CoreDeviceProxyTunnel::~CoreDeviceProxyTunnel()
{
    close();
}

QByteArray CoreDeviceProxyTunnel::makeFrame(const QByteArray& body)
{
    Q_ASSERT(body.size() <= 0xFFFF);
    QByteArray frame(kMagic, kMagicLength);
    frame.append(char((body.size() >> 8) & 0xFF));
    frame.append(char(body.size() & 0xFF));
    frame.append(body);
    return frame;
}

QByteArray CoreDeviceProxyTunnel::handshakeRequestBody()
{
    QJsonObject request{{QStringLiteral("type"), QStringLiteral("clientHandshakeRequest")},
                        {QStringLiteral("mtu"), kRequestedMTU}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

void CoreDeviceProxyTunnel::checkMagic(const QByteArray& magic)
{
    if (magic == QByteArray(kMagic, kMagicLength))
        return;
    throw LockdownError::coreDeviceProxyHandshakeFailed(QStringLiteral("CDTunnel magic 不對：")
                                                        + QString::fromLatin1(magic.toHex()));
}

CoreDeviceProxyTunnel::HandshakeResult CoreDeviceProxyTunnel::parseHandshakeReply(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw LockdownError::coreDeviceProxyHandshakeFailed(QStringLiteral("response JSON 解析失敗"));
    const QJsonObject reply = document.object();

    const QJsonValue type = reply.value(QStringLiteral("type"));
    if (type.toString() != QStringLiteral("serverHandshakeResponse") || !type.isString()) {
        QString typeText = QStringLiteral("nil");
        if (!type.isUndefined())
            typeText = type.isString() ? type.toString()
                                       : QString::fromUtf8(QJsonDocument(QJsonArray{type}).toJson(
                                                               QJsonDocument::Compact))
                                             .mid(1)
                                             .chopped(1);
        throw LockdownError::coreDeviceProxyHandshakeFailed(QStringLiteral("unexpected type=") + typeText
                                                            + QStringLiteral(": ") + renderReply(reply));
    }

    const QJsonValue parameters = reply.value(QStringLiteral("clientParameters"));
    const QJsonValue address = parameters.toObject().value(QStringLiteral("address"));
    const std::optional<qint64> mtu = jsonInteger(parameters.toObject().value(QStringLiteral("mtu")));
    if (!parameters.isObject() || !address.isString() || !mtu)
        throw LockdownError::coreDeviceProxyHandshakeFailed(QStringLiteral("clientParameters 缺欄位：")
                                                            + renderReply(reply));

    const QJsonValue serverAddress = reply.value(QStringLiteral("serverAddress"));
    const std::optional<qint64> rsdPort = jsonInteger(reply.value(QStringLiteral("serverRSDPort")));
    if (!serverAddress.isString() || !rsdPort)
        throw LockdownError::coreDeviceProxyHandshakeFailed(QStringLiteral("server 欄位缺：") + renderReply(reply));
    if (*rsdPort < 0 || *rsdPort > 65535)
        throw LockdownError::coreDeviceProxyHandshakeFailed(QStringLiteral("serverRSDPort 超出範圍：")
                                                            + renderReply(reply));

    HandshakeResult result;
    result.clientAddress = address.toString();
    result.clientMTU = *mtu;
    result.serverAddress = serverAddress.toString();
    result.serverRSDPort = quint16(*rsdPort);
    return result;
}

QCoro::Task<CoreDeviceProxyTunnel::HandshakeResult> CoreDeviceProxyTunnel::connect(double timeoutSeconds)
{
    auto self = shared_from_this();
    if (m_closed || m_fd >= 0 || !m_transport)
        throw LockdownError::lockdownProtocolError(QStringLiteral("CoreDeviceProxyTunnel 只能連線一次"));
    LockdownTransport* transport = std::exchange(m_transport, nullptr);
    const int fd = co_await transport->connect(m_servicePort, timeoutSeconds);
    if (m_closed) {
        ::close(fd);
        throw LockdownError::eof();
    }
    m_fd = fd;
    qCInfo(lcDevice, "[CDProxy] transport=%s connect → port=%hu fd=%d ssl=%d", qUtf8Printable(m_transportName),
           m_servicePort, fd, int(m_useSSL));

    m_connecting = true;
    ConnectOutcome outcome;
    std::exception_ptr failure;
    // The worker's lambda captures only trivially destructible values and the task is not a temporary of the
    // co_await expression: GCC 12 destroys such temporaries, and a coroutine's by-value lambda captures, twice.
    // The record it reads lives in this frame until the task has finished.
    const LockdownPairRecord record = m_pairRecord;
    const LockdownPairRecord* recordPointer = &record;
    QCoro::Task<ConnectOutcome> handshakeTask =
        runInBackground([fd, useSSL = m_useSSL, recordPointer, timeoutSeconds] {
            return runHandshake(fd, useSSL, *recordPointer, timeoutSeconds);
        });
    try {
        outcome = co_await std::move(handshakeTask);
    } catch (...) {
        failure = std::current_exception();
    }
    m_connecting = false;
    if (m_closed) {
        // Closed while the handshake ran: release what the worker has let go of now.
        outcome.tls.reset();
        release();
        if (!failure)
            failure = std::make_exception_ptr(LockdownError::eof());
    }
    if (failure)
        std::rethrow_exception(failure);
    m_tls = std::move(outcome.tls);
    const HandshakeResult& r = outcome.result;
    qCInfo(lcDevice, "[CDProxy] handshake OK clientAddr=%s mtu=%ld serverAddr=%s serverRSDPort=%ld",
           qUtf8Printable(r.clientAddress), long(r.clientMTU), qUtf8Printable(r.serverAddress),
           long(r.serverRSDPort));
    co_return r;
}

void CoreDeviceProxyTunnel::interrupt()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

void CoreDeviceProxyTunnel::setBeforeClose(std::function<void()> hook)
{
    QMutexLocker lock(&m_hookMutex);
    m_beforeClose = std::move(hook);
}

void CoreDeviceProxyTunnel::close()
{
    std::function<void()> hook;
    {
        QMutexLocker lock(&m_hookMutex);
        hook = std::exchange(m_beforeClose, {});
    }
    if (hook)
        hook(); // the packet transport's reader stops before the stream it reads goes away
    m_closed = true;
    if (m_connecting) {
        // A worker thread is inside the handshake on this socket: wake it; the socket is released when the
        // worker has let go of it (below, on a later close, or at destruction).
        interrupt();
        return;
    }
    release();
}

void CoreDeviceProxyTunnel::release()
{
    if (m_tls) {
        try {
            m_tls->closeBlocking();
        } catch (...) {
        }
        m_tls.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace orvex
