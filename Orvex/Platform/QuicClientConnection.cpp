// The QUIC client. ngtcp2 owns the protocol; this file moves its datagrams, drives its timer from the Clock (so tests
// can run the time-outs on virtual time) and turns its outcomes into QuicError or connectionLost.
#include "Orvex/Platform/QuicClientConnection.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"

#include <QPointer>
#include <QSocketNotifier>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace orvex {

namespace {

constexpr size_t kDatagramBuffer = 65536;
constexpr size_t kSendBuffer = 1500;

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A numeric address with an optional "%zone", or nothing.
std::optional<Address> numericAddress(const QString& host, quint16 port)
{
    Address address;
    QString text = host;
    QString zone;
    if (const qsizetype percent = text.indexOf(QLatin1Char('%')); percent >= 0) {
        zone = text.mid(percent + 1);
        text = text.left(percent);
    }
    const QByteArray latin = text.toLatin1();
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, latin.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (!zone.isEmpty()) {
            bool numeric = false;
            const uint index = zone.toUInt(&numeric);
            v6->sin6_scope_id = numeric ? index : if_nametoindex(zone.toLocal8Bit().constData());
            if (v6->sin6_scope_id == 0)
                return std::nullopt;
        }
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (zone.isEmpty() && inet_pton(AF_INET, latin.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        return address;
    }
    return std::nullopt;
}

std::optional<Address> resolveName(const QByteArray& name, quint16 port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* results = nullptr;
    if (getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &results) != 0 || !results)
        return std::nullopt;
    Address address;
    std::memcpy(&address.storage, results->ai_addr, results->ai_addrlen);
    address.length = results->ai_addrlen;
    freeaddrinfo(results);
    return address;
}

QString closeErrorText(const ngtcp2_connection_close_error& error)
{
    QString text = QStringLiteral("對方關閉 QUIC 連線（錯誤碼 0x%1）").arg(error.error_code, 0, 16);
    if (error.reason && error.reasonlen > 0)
        text += QStringLiteral("：") + QString::fromUtf8(reinterpret_cast<const char*>(error.reason), qsizetype(error.reasonlen));
    return text;
}

} // namespace

struct QuicClientConnection::Impl : std::enable_shared_from_this<Impl> {
    QuicClientConnection* owner = nullptr;
    Clock* clock = nullptr;
    Options options;

    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    Address local;
    Address remote;
    QString peer;

    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    ngtcp2_crypto_conn_ref connRef{};
    QByteArray alpn;

    ScheduledCallHandle timer;
    std::optional<AsyncPromise<void>> connecting;
    bool connected = false;
    bool closed = false;

    ~Impl() { teardown(); }

    ngtcp2_tstamp now() const
    {
        // ngtcp2 wants a monotonic nanosecond count; the offset keeps the first stamp away from zero.
        return ngtcp2_tstamp((clock->now() + 1.0) * double(NGTCP2_SECONDS));
    }

    static ngtcp2_conn* connOf(ngtcp2_crypto_conn_ref* ref) { return static_cast<Impl*>(ref->user_data)->conn; }

    static void randomBytes(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*)
    {
        gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
    }

    static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void*)
    {
        if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length) != 0
            || gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        cid->datalen = length;
        return 0;
    }

    static int handshakeCompleted(ngtcp2_conn*, void* userData)
    {
        auto* self = static_cast<Impl*>(userData);
        self->connected = true;
        if (self->connecting) {
            self->connecting->resolve();
            self->connecting.reset();
        }
        return 0;
    }

    void setUp(const Address& address)
    {
        remote = address;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = remote.storage.ss_family;
        if (family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&remote.storage)->sin6_addr, text, sizeof text);
        else
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&remote.storage)->sin_addr, text, sizeof text);
        const quint16 port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&remote.storage)->sin6_port
                                                      : reinterpret_cast<sockaddr_in*>(&remote.storage)->sin_port);
        peer = family == AF_INET6 ? QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(port)
                                  : QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(port);

        fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw QuicError(QuicError::Kind::socketFailed, QString::fromLocal8Bit(strerror(errno)));
        // A connected socket reports ICMP errors (a port nobody listens on) to recv.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&remote.storage), remote.length) != 0)
            throw QuicError(QuicError::Kind::socketFailed, QString::fromLocal8Bit(strerror(errno)));
        local.length = sizeof local.storage;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local.storage), &local.length);

        if (gnutls_certificate_allocate_credentials(&credentials) != 0
            || gnutls_init(&tls, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) != 0
            || gnutls_priority_set_direct(tls, "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr) != 0
            || ngtcp2_crypto_gnutls_configure_client_session(tls) != 0)
            throw QuicError(QuicError::Kind::handshakeFailed, QStringLiteral("無法建立 QUIC 的 TLS 工作階段"));
        connRef.get_conn = &Impl::connOf;
        connRef.user_data = this;
        gnutls_session_set_ptr(tls, &connRef);
        gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(alpn.data()), unsigned(alpn.size())};
        gnutls_alpn_set_protocols(tls, &protocol, 1, GNUTLS_ALPN_MANDATORY);

        ngtcp2_callbacks callbacks{};
        callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.handshake_completed = &Impl::handshakeCompleted;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
        callbacks.rand = &Impl::randomBytes;
        callbacks.get_new_connection_id = &Impl::newConnectionId;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

        ngtcp2_cid dcid;
        ngtcp2_cid scid;
        dcid.datalen = 18;
        scid.datalen = 17;
        gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
        gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);

        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = now();
        // The caller bounds the handshake; ngtcp2's own deadline must not cut in first.
        settings.handshake_timeout = UINT64_MAX;
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_data = 1024 * 1024;
        params.initial_max_stream_data_bidi_local = 256 * 1024;
        params.initial_max_stream_data_bidi_remote = 256 * 1024;
        params.initial_max_stream_data_uni = 256 * 1024;
        params.initial_max_streams_bidi = 16;
        params.initial_max_streams_uni = 16;
        params.max_idle_timeout = ngtcp2_duration(options.idleTimeoutSeconds * double(NGTCP2_SECONDS));

        ngtcp2_path path{};
        ngtcp2_addr_init(&path.local, reinterpret_cast<sockaddr*>(&local.storage), local.length);
        ngtcp2_addr_init(&path.remote, reinterpret_cast<sockaddr*>(&remote.storage), remote.length);
        const int rc = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                                              &params, nullptr, this);
        if (rc != 0)
            throw QuicError(QuicError::Kind::handshakeFailed, QString::fromUtf8(ngtcp2_strerror(rc)));
        ngtcp2_conn_set_tls_native_handle(conn, tls);
        ngtcp2_conn_set_keep_alive_timeout(conn, ngtcp2_duration(options.keepAliveSeconds * double(NGTCP2_SECONDS)));

        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        std::weak_ptr<Impl> weak = weak_from_this();
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [weak] {
            if (auto self = weak.lock())
                self->onReadable();
        });
    }

    void flush()
    {
        if (closed || !conn)
            return;
        uint8_t buffer[kSendBuffer];
        for (;;) {
            ngtcp2_path_storage ps;
            ngtcp2_path_storage_zero(&ps);
            ngtcp2_pkt_info pi{};
            const ngtcp2_ssize n = ngtcp2_conn_write_pkt(conn, &ps.path, &pi, buffer, sizeof buffer, now());
            if (n < 0) {
                fail(QuicError::Kind::handshakeFailed, QString::fromUtf8(ngtcp2_strerror(int(n))));
                return;
            }
            if (n == 0)
                break;
            if (::send(fd, buffer, size_t(n), MSG_NOSIGNAL) < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    break; // dropped like any lost datagram; ngtcp2 retransmits
                fail(errno == ECONNREFUSED ? QuicError::Kind::refused : QuicError::Kind::socketFailed,
                     QString::fromLocal8Bit(strerror(errno)));
                return;
            }
        }
        armTimer();
    }

    void armTimer()
    {
        if (timer)
            timer->cancel();
        timer.reset();
        if (closed || !conn)
            return;
        const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
        if (expiry == UINT64_MAX)
            return;
        const ngtcp2_tstamp current = now();
        const double delay = expiry > current ? double(expiry - current) / double(NGTCP2_SECONDS) : 0.0;
        std::weak_ptr<Impl> weak = weak_from_this();
        timer = clock->schedule(delay, [weak] {
            if (auto self = weak.lock())
                self->onExpiry();
        });
    }

    void onExpiry()
    {
        if (closed || !conn)
            return;
        const int rc = ngtcp2_conn_handle_expiry(conn, now());
        if (rc == NGTCP2_ERR_IDLE_CLOSE) {
            fail(QuicError::Kind::idleTimeout, QStringLiteral("QUIC 連線閒置逾時"));
            return;
        }
        if (rc != 0) {
            fail(QuicError::Kind::handshakeFailed, QString::fromUtf8(ngtcp2_strerror(rc)));
            return;
        }
        flush();
    }

    void onReadable()
    {
        std::vector<uint8_t> buffer(kDatagramBuffer);
        while (!closed && conn) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                fail(errno == ECONNREFUSED ? QuicError::Kind::refused : QuicError::Kind::socketFailed,
                     QString::fromLocal8Bit(strerror(errno)));
                return;
            }
            ngtcp2_path path{};
            ngtcp2_addr_init(&path.local, reinterpret_cast<sockaddr*>(&local.storage), local.length);
            ngtcp2_addr_init(&path.remote, reinterpret_cast<sockaddr*>(&remote.storage), remote.length);
            ngtcp2_pkt_info pi{};
            const int rc = ngtcp2_conn_read_pkt(conn, &path, &pi, buffer.data(), size_t(n), now());
            if (rc == 0)
                continue;
            if (rc == NGTCP2_ERR_DRAINING) {
                ngtcp2_connection_close_error error;
                ngtcp2_conn_get_connection_close_error(conn, &error);
                fail(QuicError::Kind::closedByPeer, closeErrorText(error));
                return;
            }
            // Our side gives up (a TLS alert, a protocol violation): tell the peer before going.
            ngtcp2_connection_close_error error;
            ngtcp2_connection_close_error_default(&error);
            const uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
            if (rc == NGTCP2_ERR_CRYPTO && alert)
                ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
            else
                ngtcp2_connection_close_error_set_transport_error_liberr(&error, rc, nullptr, 0);
            sendClose(error);
            QString text = QString::fromUtf8(ngtcp2_strerror(rc));
            if (rc == NGTCP2_ERR_CRYPTO && alert)
                text += QStringLiteral("（TLS alert %1）").arg(alert);
            fail(QuicError::Kind::handshakeFailed, text);
            return;
        }
        flush();
    }

    void sendClose(const ngtcp2_connection_close_error& error)
    {
        if (!conn || fd < 0 || ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn))
            return;
        uint8_t buffer[kSendBuffer];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        const ngtcp2_ssize n =
            ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buffer, sizeof buffer, &error, now());
        if (n > 0)
            (void)::send(fd, buffer, size_t(n), MSG_NOSIGNAL);
    }

    void fail(QuicError::Kind kind, const QString& message)
    {
        if (closed)
            return;
        const bool wasConnected = connected;
        closed = true;
        connected = false;
        teardown();
        if (connecting) {
            auto promise = std::move(*connecting);
            connecting.reset();
            promise.rejectWith(QuicError(kind, message));
        } else if (wasConnected && owner) {
            // Reported from the next turn, so a handler that drops the connection never runs inside this call.
            QPointer<QuicClientConnection> target = owner;
            clock->nextTurn([target, message] {
                if (target)
                    Q_EMIT target->connectionLost(message);
            });
        }
    }

    void teardown()
    {
        if (timer)
            timer->cancel();
        timer.reset();
        notifier.reset();
        if (conn) {
            ngtcp2_conn_del(conn);
            conn = nullptr;
        }
        if (tls) {
            gnutls_deinit(tls);
            tls = nullptr;
        }
        if (credentials) {
            gnutls_certificate_free_credentials(credentials);
            credentials = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

QuicClientConnection::QuicClientConnection(Clock& clock) : QuicClientConnection(Options(), clock) {}

QuicClientConnection::QuicClientConnection(Options options, Clock& clock) : d(std::make_shared<Impl>())
{
    d->owner = this;
    d->clock = &clock;
    d->options = options;
}

QuicClientConnection::~QuicClientConnection()
{
    d->owner = nullptr;
    close();
}

QCoro::Task<> QuicClientConnection::connect(QString host, quint16 port, QByteArray alpn)
{
    std::shared_ptr<Impl> impl = d;
    if (impl->closed || impl->conn || impl->connecting)
        throw QuicError(QuicError::Kind::cancelled, QStringLiteral("連線已使用過"));
    std::optional<Address> address = numericAddress(host, port);
    if (!address && !host.contains(QLatin1Char(':'))) {
        const QByteArray name = host.toUtf8();
        auto lookUp = [name, port] { return resolveName(name, port); };
        address = co_await runInBackground(lookUp);
        if (impl->closed)
            throw QuicError(QuicError::Kind::cancelled, QStringLiteral("連線被取消"));
    }
    if (!address)
        throw QuicError(QuicError::Kind::resolveFailed, QStringLiteral("無法解析位址：%1").arg(host));
    impl->alpn = std::move(alpn);
    try {
        impl->setUp(*address);
    } catch (...) {
        impl->closed = true;
        impl->teardown();
        throw;
    }
    AsyncPromise<void> promise;
    impl->connecting = promise;
    impl->flush();
    co_await promise.future();
}

void QuicClientConnection::close()
{
    if (d->closed)
        return;
    if (d->connected) {
        ngtcp2_connection_close_error error;
        ngtcp2_connection_close_error_default(&error);
        ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
        d->sendClose(error);
    }
    d->closed = true;
    d->connected = false;
    d->teardown();
    if (d->connecting) {
        auto promise = std::move(*d->connecting);
        d->connecting.reset();
        promise.rejectWith(QuicError(QuicError::Kind::cancelled, QStringLiteral("連線被取消")));
    }
}

bool QuicClientConnection::isConnected() const
{
    return d->connected && !d->closed;
}

QString QuicClientConnection::negotiatedProtocol() const
{
    gnutls_datum_t protocol{};
    if (!d->tls || gnutls_alpn_get_selected_protocol(d->tls, &protocol) != 0)
        return {};
    return QString::fromLatin1(reinterpret_cast<const char*>(protocol.data), int(protocol.size));
}

QString QuicClientConnection::peerDescription() const
{
    return d->peer;
}

} // namespace orvex
