#include "Orvex/Platform/TlsSession.h"

#include "Orvex/Platform/Async.h"

#include <QElapsedTimer>
#include <QPointer>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {

constexpr const char* kCertificatePriority = "NORMAL:-VERS-ALL:+VERS-TLS1.2";
// The device tunnels speak TLS 1.2 PSK with TLS_PSK_WITH_AES_128_GCM_SHA256 (0x00A8) and
// TLS_PSK_WITH_CHACHA20_POLY1305_SHA256 (0xCCAB) only.
constexpr const char* kPskPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK:-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305:-MAC-ALL:+AEAD";
constexpr qsizetype kRecordChunk = 16 * 1024 + 512;
// How long a closing session lets its close_notify wait for the transport. A peer that stopped reading never takes
// it, and the socket must not stay open on its account.
constexpr double kCloseAlertSeconds = 0.5;

// The one error of every write that a close ended or that came after it.
TlsError closedError()
{
    return TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("連線已關閉"));
}

QString gnutlsText(int code)
{
    return QString::fromUtf8(gnutls_strerror(code));
}

struct GnutlsGlobal {
    GnutlsGlobal() { gnutls_global_init(); }
};

void ensureGnutls()
{
    static GnutlsGlobal global;
    (void)global;
}

gnutls_datum_t datum(const QByteArray& bytes)
{
    gnutls_datum_t d;
    d.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
    d.size = unsigned(bytes.size());
    return d;
}

// Monotonic deadline for the blocking mode.
struct Deadline {
    QElapsedTimer timer;
    qint64 limitMs = -1;
    void start(double seconds)
    {
        timer.start();
        limitMs = seconds < 0 ? -1 : qint64(std::ceil(seconds * 1000.0));
    }
    int remainingMs() const
    {
        if (limitMs < 0)
            return -1;
        return int(std::max<qint64>(0, limitMs - timer.elapsed()));
    }
    bool expired() const { return limitMs >= 0 && timer.elapsed() >= limitMs; }
};

} // namespace

TlsError::TlsError(Kind kind, int code, QString detail)
    : m_kind(kind), m_code(code), m_detail(std::move(detail))
{
}

QString TlsError::userMessage() const
{
    QString head;
    switch (m_kind) {
    case Kind::setupFailed:
        head = QStringLiteral("TLS 設定失敗");
        break;
    case Kind::handshakeFailed:
        head = QStringLiteral("TLS handshake 失敗");
        break;
    case Kind::certificateRejected:
        head = QStringLiteral("TLS 對方憑證未通過驗證");
        break;
    case Kind::ioFailed:
        head = QStringLiteral("TLS 傳輸失敗");
        break;
    case Kind::notConnected:
        head = QStringLiteral("TLS 連線未建立或已關閉");
        break;
    }
    QString text = head;
    if (m_code != 0)
        text += QStringLiteral("（%1）").arg(m_code);
    if (!m_detail.isEmpty())
        text += QStringLiteral("：") + m_detail;
    return text;
}

struct TlsSession::Impl {
    bool blocking = false;
    int fd = -1;
    std::shared_ptr<ByteStream> transport;
    Clock* clock = nullptr;
    TlsClientConfig config;

    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t certCred = nullptr;
    gnutls_psk_client_credentials_t pskCred = nullptr;
    gnutls_pcert_st pcerts[2] = {};
    unsigned pcertCount = 0;
    gnutls_privkey_t privkey = nullptr;
    gnutls_x509_crt_t root = nullptr;

    // Awaited mode: ciphertext queues between GnuTLS and the transport.
    QByteArray inbound;
    qsizetype inboundOffset = 0;
    QByteArray outbound;
    bool transportEnded = false;

    // Blocking mode.
    Deadline deadline;
    bool timedOut = false;
    // Why the socket refused the last blocking transfer (its errno), 0 while none failed.
    int transportErrno = 0;

    bool handshakeDone = false;
    bool closed = false;
    bool sessionEnded = false;
    QString rejection; // why the server certificate was refused
    QByteArray plainBuffer;

    ~Impl()
    {
        if (session)
            gnutls_deinit(session);
        for (unsigned i = 0; i < pcertCount; ++i)
            gnutls_pcert_deinit(&pcerts[i]);
        if (privkey)
            gnutls_privkey_deinit(privkey);
        if (root)
            gnutls_x509_crt_deinit(root);
        if (certCred)
            gnutls_certificate_free_credentials(certCred);
        if (pskCred)
            gnutls_psk_free_client_credentials(pskCred);
    }

    void setup();

    static ssize_t pushAwaited(gnutls_transport_ptr_t ptr, const void* data, size_t size)
    {
        auto* self = static_cast<Impl*>(ptr);
        self->outbound.append(static_cast<const char*>(data), qsizetype(size));
        return ssize_t(size);
    }
    static ssize_t pullAwaited(gnutls_transport_ptr_t ptr, void* data, size_t size)
    {
        auto* self = static_cast<Impl*>(ptr);
        const qsizetype available = self->inbound.size() - self->inboundOffset;
        if (available == 0) {
            if (self->transportEnded)
                return 0;
            gnutls_transport_set_errno(self->session, EAGAIN);
            return -1;
        }
        const qsizetype n = std::min<qsizetype>(available, qsizetype(size));
        memcpy(data, self->inbound.constData() + self->inboundOffset, size_t(n));
        self->inboundOffset += n;
        if (self->inboundOffset == self->inbound.size()) {
            self->inbound.clear();
            self->inboundOffset = 0;
        }
        return ssize_t(n);
    }
    // Waits (within the deadline) until the socket is ready for `events`, then moves bytes with `transfer`;
    // interrupted or spurious wake-ups go round again so GnuTLS only ever sees progress, an error or a time-out.
    template<class Transfer>
    static ssize_t transferBlocking(gnutls_transport_ptr_t ptr, short events, Transfer transfer)
    {
        auto* self = static_cast<Impl*>(ptr);
        for (;;) {
            pollfd entry{self->fd, events, 0};
            const int ready = ::poll(&entry, 1, self->deadline.remainingMs());
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                self->timedOut = true;
                gnutls_transport_set_errno(self->session, EAGAIN);
                return -1;
            }
            const ssize_t n = transfer(self->fd);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n < 0) {
                self->transportErrno = errno;
                gnutls_transport_set_errno(self->session, self->transportErrno);
            }
            return n;
        }
    }
    static ssize_t pushBlocking(gnutls_transport_ptr_t ptr, const void* data, size_t size)
    {
        return transferBlocking(ptr, POLLOUT, [=](int fd) { return ::send(fd, data, size, MSG_NOSIGNAL); });
    }
    static ssize_t pullBlocking(gnutls_transport_ptr_t ptr, void* data, size_t size)
    {
        return transferBlocking(ptr, POLLIN, [=](int fd) { return ::recv(fd, data, size, 0); });
    }

    static int retrieveCertificate(gnutls_session_t session, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*,
                                   int, gnutls_pcert_st** pcert, unsigned* pcertLength, gnutls_privkey_t* key)
    {
        // Always offer the one identity: a device's certificate request may name no authority or one we do not
        // recognise, and GnuTLS would otherwise send no certificate at all.
        auto* self = static_cast<Impl*>(gnutls_session_get_ptr(session));
        if (!self || self->pcertCount == 0 || !self->privkey) {
            *pcertLength = 0;
            *pcert = nullptr;
            *key = nullptr;
            return 0;
        }
        *pcertLength = self->pcertCount;
        *pcert = self->pcerts;
        *key = self->privkey;
        return 0;
    }

    static int verifyServer(gnutls_session_t session)
    {
        auto* self = static_cast<Impl*>(gnutls_session_get_ptr(session));
        if (!self)
            return GNUTLS_E_CERTIFICATE_ERROR;
        unsigned count = 0;
        const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
        if (!chain || count == 0) {
            self->rejection = QStringLiteral("對方沒有出示憑證");
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        gnutls_x509_crt_t leaf = nullptr;
        if (gnutls_x509_crt_init(&leaf) < 0)
            return GNUTLS_E_CERTIFICATE_ERROR;
        int rc = gnutls_x509_crt_import(leaf, &chain[0], GNUTLS_X509_FMT_DER);
        if (rc < 0) {
            gnutls_x509_crt_deinit(leaf);
            self->rejection = QStringLiteral("對方憑證無法解析：%1").arg(gnutlsText(rc));
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        // The root is private to one pairing, so its validity dates carry no meaning; a host clock that is off
        // must not break a device that we paired ourselves.
        unsigned status = 0;
        rc = gnutls_x509_crt_list_verify(&leaf, 1, &self->root, 1, nullptr, 0,
                                         GNUTLS_VERIFY_DISABLE_TIME_CHECKS
                                             | GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS,
                                         &status);
        gnutls_x509_crt_deinit(leaf);
        if (rc < 0 || status != 0) {
            gnutls_datum_t text{};
            QString reason = rc < 0 ? gnutlsText(rc) : QString();
            if (rc >= 0 && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0) {
                reason = QString::fromUtf8(reinterpret_cast<const char*>(text.data), int(text.size));
                gnutls_free(text.data);
            }
            self->rejection = reason.isEmpty() ? QStringLiteral("憑證不是由配對的根憑證簽發") : reason;
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        return 0;
    }

    // Maps a failed handshake call to the error the caller sees.
    [[noreturn]] void throwHandshake(int rc)
    {
        if (!rejection.isEmpty())
            throw TlsError(TlsError::Kind::certificateRejected, GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR,
                           rejection);
        QString detail = gnutlsText(rc);
        if (rc == GNUTLS_E_WARNING_ALERT_RECEIVED || rc == GNUTLS_E_FATAL_ALERT_RECEIVED)
            detail += QStringLiteral("（alert：%1）")
                          .arg(QString::fromUtf8(gnutls_alert_get_name(gnutls_alert_get(session))));
        throw TlsError(TlsError::Kind::handshakeFailed, rc, detail);
    }

    QByteArray takePlain(qsizetype maxLength)
    {
        const qsizetype n = maxLength < 0 ? plainBuffer.size() : std::min(maxLength, plainBuffer.size());
        QByteArray out = plainBuffer.left(n);
        plainBuffer.remove(0, n);
        return out;
    }
};

void TlsSession::Impl::setup()
{
    ensureGnutls();
    int rc = gnutls_init(&session, GNUTLS_CLIENT | (blocking ? 0u : GNUTLS_NONBLOCK));
    if (rc < 0)
        throw TlsError(TlsError::Kind::setupFailed, rc, gnutlsText(rc));
    gnutls_session_set_ptr(session, this);

    const QString priority =
        !config.priority.isEmpty() ? config.priority
                                   : QString::fromLatin1(config.isPsk() ? kPskPriority : kCertificatePriority);
    const QByteArray priorityUtf8 = priority.toUtf8();
    const char* errorPos = nullptr;
    rc = gnutls_priority_set_direct(session, priorityUtf8.constData(), &errorPos);
    if (rc < 0)
        throw TlsError(TlsError::Kind::setupFailed, rc,
                       QStringLiteral("priority %1：%2").arg(priority, gnutlsText(rc)));

    if (config.isPsk()) {
        rc = gnutls_psk_allocate_client_credentials(&pskCred);
        if (rc < 0)
            throw TlsError(TlsError::Kind::setupFailed, rc, gnutlsText(rc));
        // The datum form keeps every byte of the identity, including a lone 0x00.
        const gnutls_datum_t identity = datum(config.pskIdentity);
        const gnutls_datum_t key = datum(config.pskKey);
        rc = gnutls_psk_set_client_credentials2(pskCred, &identity, &key, GNUTLS_PSK_KEY_RAW);
        if (rc < 0)
            throw TlsError(TlsError::Kind::setupFailed, rc, gnutlsText(rc));
        rc = gnutls_credentials_set(session, GNUTLS_CRD_PSK, pskCred);
        if (rc < 0)
            throw TlsError(TlsError::Kind::setupFailed, rc, gnutlsText(rc));
    } else {
        rc = gnutls_certificate_allocate_credentials(&certCred);
        if (rc < 0)
            throw TlsError(TlsError::Kind::setupFailed, rc, gnutlsText(rc));
        if (config.verifyServer) {
            if (config.trustedRootPem.isEmpty())
                throw TlsError(TlsError::Kind::setupFailed, 0, QStringLiteral("缺少用來驗證對方的根憑證"));
            gnutls_x509_crt_init(&root);
            const gnutls_datum_t rootDatum = datum(config.trustedRootPem);
            rc = gnutls_x509_crt_import(root, &rootDatum, GNUTLS_X509_FMT_PEM);
            if (rc < 0)
                throw TlsError(TlsError::Kind::setupFailed, rc,
                               QStringLiteral("根憑證無法解析：%1").arg(gnutlsText(rc)));
            gnutls_certificate_set_verify_function(certCred, &Impl::verifyServer);
        }
        if (!config.certificatePem.isEmpty()) {
            const gnutls_datum_t cert = datum(config.certificatePem);
            rc = gnutls_pcert_import_x509_raw(&pcerts[0], &cert, GNUTLS_X509_FMT_PEM, 0);
            if (rc < 0)
                throw TlsError(TlsError::Kind::setupFailed, rc,
                               QStringLiteral("客戶端憑證無法解析：%1").arg(gnutlsText(rc)));
            pcertCount = 1;
            if (!config.trustedRootPem.isEmpty()) {
                // The chain names its root too, as the device expects to see it.
                const gnutls_datum_t rootDatum = datum(config.trustedRootPem);
                if (gnutls_pcert_import_x509_raw(&pcerts[1], &rootDatum, GNUTLS_X509_FMT_PEM, 0) >= 0)
                    pcertCount = 2;
            }
            gnutls_privkey_init(&privkey);
            const gnutls_datum_t key = datum(config.privateKeyPem);
            rc = gnutls_privkey_import_x509_raw(privkey, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
            if (rc < 0)
                throw TlsError(TlsError::Kind::setupFailed, rc,
                               QStringLiteral("客戶端私鑰無法解析：%1").arg(gnutlsText(rc)));
            gnutls_certificate_set_retrieve_function2(certCred, &Impl::retrieveCertificate);
        }
        rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, certCred);
        if (rc < 0)
            throw TlsError(TlsError::Kind::setupFailed, rc, gnutlsText(rc));
    }
    if (!config.serverName.isEmpty()) {
        const QByteArray name = config.serverName.toUtf8();
        gnutls_server_name_set(session, GNUTLS_NAME_DNS, name.constData(), size_t(name.size()));
    }

    gnutls_transport_set_ptr(session, this);
    if (blocking) {
        gnutls_transport_set_push_function(session, &Impl::pushBlocking);
        gnutls_transport_set_pull_function(session, &Impl::pullBlocking);
    } else {
        gnutls_transport_set_push_function(session, &Impl::pushAwaited);
        gnutls_transport_set_pull_function(session, &Impl::pullAwaited);
    }
}

TlsSession::TlsSession(std::shared_ptr<ByteStream> transport, TlsClientConfig config, Clock& clock)
    : d(std::make_unique<Impl>())
{
    d->transport = std::move(transport);
    d->clock = &clock;
    d->config = std::move(config);
    d->setup();
}

TlsSession::TlsSession(int socketFd, TlsClientConfig config) : d(std::make_unique<Impl>())
{
    d->blocking = true;
    d->fd = socketFd;
    d->config = std::move(config);
    d->setup();
}

TlsSession::~TlsSession() = default;

QCoro::Task<> TlsSession::flushAwaited()
{
    while (!d->outbound.isEmpty()) {
        QByteArray chunk = std::exchange(d->outbound, QByteArray());
        co_await d->transport->write(std::move(chunk));
    }
}

QCoro::Task<> TlsSession::handshake(double timeoutSeconds)
{
    if (d->blocking || d->closed)
        throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("handshake 不適用於此連線"));
    Clock& clock = *d->clock;
    const double deadline = clock.now() + timeoutSeconds;
    std::shared_ptr<ByteStream> transport = d->transport;
    for (;;) {
        const int rc = gnutls_handshake(d->session);
        co_await flushAwaited();
        if (rc == 0)
            break;
        if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
            if (d->closed)
                throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("連線已關閉"));
            const double remaining = deadline - clock.now();
            if (remaining <= 0)
                throw TimeoutError(QStringLiteral("TLS handshake 逾時"));
            QByteArray bytes = co_await transport->read(kRecordChunk, remaining);
            if (bytes.isEmpty()) {
                d->transportEnded = true;
                throw TlsError(TlsError::Kind::handshakeFailed, GNUTLS_E_PREMATURE_TERMINATION,
                               QStringLiteral("對方在 handshake 中關閉連線"));
            }
            d->inbound.append(bytes);
            continue;
        }
        if (!gnutls_error_is_fatal(rc))
            continue;
        d->throwHandshake(rc);
    }
    d->handshakeDone = true;
}

QCoro::Task<> TlsSession::write(QByteArray data)
{
    if (d->closed)
        throw closedError();
    if (d->blocking || !d->handshakeDone)
        throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("TLS 尚未連線"));
    // A close while this write waits on the transport ends it with the closed error, whatever the transport's
    // own failure says.
    const auto flushOrClosed = [this]() -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await flushAwaited();
        } catch (...) {
            failure = std::current_exception();
        }
        if (d->closed)
            throw closedError();
        if (failure)
            std::rethrow_exception(failure);
    };
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t n = gnutls_record_send(d->session, data.constData() + offset, size_t(data.size() - offset));
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            // The push side never blocks in this mode; AGAIN only asks for the same call again.
            co_await flushOrClosed();
            continue;
        }
        if (n < 0)
            throw TlsError(TlsError::Kind::ioFailed, int(n), gnutlsText(int(n)));
        offset += n;
    }
    co_await flushOrClosed();
}

QCoro::Task<QByteArray> TlsSession::read(qsizetype maxLength, std::optional<double> timeoutSeconds)
{
    if (d->blocking || !d->handshakeDone)
        throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("TLS 尚未連線"));
    if (!d->plainBuffer.isEmpty())
        co_return d->takePlain(maxLength);
    if (d->closed || d->sessionEnded)
        co_return QByteArray();
    Clock& clock = *d->clock;
    const std::optional<double> deadline =
        timeoutSeconds ? std::optional<double>(clock.now() + *timeoutSeconds) : std::nullopt;
    std::shared_ptr<ByteStream> transport = d->transport;
    QByteArray buffer(kRecordChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = gnutls_record_recv(d->session, buffer.data(), size_t(buffer.size()));
        co_await flushAwaited();
        if (n > 0) {
            d->plainBuffer.append(buffer.constData(), n);
            co_return d->takePlain(maxLength);
        }
        if (n == 0) {
            d->sessionEnded = true;
            co_return QByteArray();
        }
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            if (d->closed)
                co_return QByteArray();
            std::optional<double> remaining;
            if (deadline) {
                remaining = *deadline - clock.now();
                if (*remaining <= 0)
                    throw TimeoutError(QStringLiteral("TLS 讀取逾時"));
            }
            QByteArray bytes = co_await transport->read(kRecordChunk, remaining);
            if (bytes.isEmpty()) {
                // End of the transport without close_notify: the peer is gone all the same.
                d->transportEnded = true;
                d->sessionEnded = true;
                co_return QByteArray();
            }
            d->inbound.append(bytes);
            continue;
        }
        if (n == GNUTLS_E_PREMATURE_TERMINATION) {
            d->sessionEnded = true;
            co_return QByteArray();
        }
        if (n == GNUTLS_E_REHANDSHAKE || !gnutls_error_is_fatal(int(n)))
            continue;
        throw TlsError(TlsError::Kind::ioFailed, int(n), gnutlsText(int(n)));
    }
}

QCoro::Task<QByteArray> TlsSession::readExactly(qsizetype n, std::optional<double> timeoutSeconds)
{
    QByteArray out;
    if (n <= 0)
        co_return out;
    Clock& clock = d->blocking ? Clock::system() : *d->clock;
    const std::optional<double> deadline =
        timeoutSeconds ? std::optional<double>(clock.now() + *timeoutSeconds) : std::nullopt;
    while (out.size() < n) {
        std::optional<double> remaining;
        if (deadline) {
            remaining = *deadline - clock.now();
            if (*remaining <= 0)
                throw TimeoutError(QStringLiteral("TLS 讀取逾時"));
        }
        QByteArray chunk = co_await read(n - out.size(), remaining);
        if (chunk.isEmpty())
            throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("對方已結束 TLS 連線"));
        out.append(chunk);
    }
    co_return out;
}

void TlsSession::close()
{
    if (d->closed)
        return;
    d->closed = true;
    if (d->blocking) {
        closeBlocking();
        return;
    }
    std::shared_ptr<ByteStream> transport = d->transport;
    if (!transport)
        return;
    if (d->handshakeDone && !d->sessionEnded && transport->isOpen()) {
        // close_notify goes out best effort; nobody waits for the peer's. It queues behind whatever the transport
        // still holds, so it gets a short while and then the transport goes down with or without it (failing the
        // writes still queued).
        gnutls_bye(d->session, GNUTLS_SHUT_WR);
        QByteArray alert = std::exchange(d->outbound, QByteArray());
        if (!alert.isEmpty()) {
            auto sendThenClose = [](std::shared_ptr<ByteStream> transport, QByteArray bytes,
                                    Clock* clock) -> QCoro::Task<> {
                try {
                    auto sending = withTimeout(transport->write(std::move(bytes)), kCloseAlertSeconds, {}, *clock);
                    co_await std::move(sending);
                } catch (...) {
                }
                transport->close();
            };
            detachTask(sendThenClose(transport, std::move(alert), d->clock), "TLS close_notify");
            return;
        }
    }
    transport->close();
}

bool TlsSession::isOpen() const
{
    if (d->closed || d->sessionEnded)
        return false;
    if (d->blocking)
        return d->fd >= 0;
    return d->transport && d->transport->isOpen();
}

QString TlsSession::peerDescription() const
{
    if (d->transport)
        return d->transport->peerDescription();
    return QStringLiteral("fd=%1").arg(d->fd);
}

void TlsSession::handshakeBlocking(double timeoutSeconds)
{
    if (!d->blocking)
        throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("handshakeBlocking 只適用於 socket 模式"));
    d->deadline.start(timeoutSeconds);
    d->timedOut = false;
    for (;;) {
        const int rc = gnutls_handshake(d->session);
        if (rc == 0)
            break;
        if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
            if (d->timedOut || d->deadline.expired())
                throw TimeoutError(QStringLiteral("TLS handshake 逾時"));
            continue;
        }
        if (!gnutls_error_is_fatal(rc))
            continue;
        d->throwHandshake(rc);
    }
    d->handshakeDone = true;
}

void TlsSession::writeAllBlocking(const QByteArray& data, double timeoutSeconds)
{
    if (!d->blocking || !d->handshakeDone || d->closed)
        throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("TLS 尚未連線"));
    d->deadline.start(timeoutSeconds);
    d->timedOut = false;
    d->transportErrno = 0;
    qsizetype offset = 0;
    while (offset < data.size()) {
        // After AGAIN GnuTLS wants the same call with the same arguments; it resumes the buffered record.
        const ssize_t n = gnutls_record_send(d->session, data.constData() + offset, size_t(data.size() - offset));
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            if (d->timedOut || d->deadline.expired())
                throw TimeoutError(QStringLiteral("TLS 寫入逾時"));
            continue;
        }
        if (n < 0)
            throw TlsError(TlsError::Kind::ioFailed, int(n), gnutlsText(int(n)));
        offset += n;
    }
}

QByteArray TlsSession::readBlocking(qsizetype maxLength, double timeoutSeconds)
{
    if (!d->blocking || !d->handshakeDone)
        throw TlsError(TlsError::Kind::notConnected, 0, QStringLiteral("TLS 尚未連線"));
    if (!d->plainBuffer.isEmpty())
        return d->takePlain(maxLength);
    if (d->closed || d->sessionEnded)
        return QByteArray();
    d->deadline.start(timeoutSeconds);
    d->timedOut = false;
    QByteArray buffer(std::max<qsizetype>(1, std::min<qsizetype>(maxLength, kRecordChunk)), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = gnutls_record_recv(d->session, buffer.data(), size_t(buffer.size()));
        if (n > 0)
            return buffer.left(n);
        if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) {
            d->sessionEnded = true;
            return QByteArray();
        }
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            if (d->timedOut || d->deadline.expired())
                throw TimeoutError(QStringLiteral("TLS 讀取逾時"));
            continue;
        }
        if (n == GNUTLS_E_REHANDSHAKE || !gnutls_error_is_fatal(int(n)))
            continue;
        throw TlsError(TlsError::Kind::ioFailed, int(n), gnutlsText(int(n)));
    }
}

void TlsSession::closeBlocking()
{
    d->closed = true;
    if (d->blocking && d->handshakeDone && !d->sessionEnded) {
        d->deadline.start(0.5);
        gnutls_bye(d->session, GNUTLS_SHUT_WR);
        d->sessionEnded = true;
    }
}

bool TlsSession::isHandshakeComplete() const
{
    return d->handshakeDone;
}

int TlsSession::lastTransportError() const
{
    return d->transportErrno;
}

bool TlsSession::hasPendingPlaintext() const
{
    return !d->plainBuffer.isEmpty() || (d->session && gnutls_record_check_pending(d->session) > 0);
}

QByteArray TlsSession::peerCertificateDer() const
{
    if (!d->session || d->config.isPsk())
        return QByteArray();
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(d->session, &count);
    if (!chain || count == 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(chain[0].data), int(chain[0].size));
}

QString TlsSession::protocolName() const
{
    if (!d->session)
        return QString();
    return QString::fromUtf8(gnutls_protocol_get_name(gnutls_protocol_get_version(d->session)));
}

QString TlsSession::cipherSuiteName() const
{
    if (!d->session)
        return QString();
    const char* name = gnutls_cipher_suite_get_name(gnutls_kx_get(d->session), gnutls_cipher_get(d->session),
                                                    gnutls_mac_get(d->session));
    return name ? QString::fromUtf8(name) : QString();
}

} // namespace orvex
