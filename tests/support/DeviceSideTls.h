#pragma once

#include <QByteArray>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>

// The fake device servers speak plain or, once the session asks for it, TLS on the same socket;
// these keep their byte loops and their server-side handshake identical.
namespace orvex::test::deviceside {

// Reads exactly n bytes through the session when there is one, else straight from fd.
inline bool readExact(int fd, gnutls_session_t tls, char* out, qsizetype n)
{
    qsizetype got = 0;
    while (got < n) {
        ssize_t r;
        if (tls) {
            r = gnutls_record_recv(tls, out + got, size_t(n - got));
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
                continue;
        } else {
            r = ::recv(fd, out + got, size_t(n - got), 0);
            if (r < 0 && errno == EINTR)
                continue;
        }
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

// Plain writes never raise SIGPIPE: a departed host is a failed write, not a dead test process.
inline bool writeAll(int fd, gnutls_session_t tls, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        ssize_t r;
        if (tls) {
            r = gnutls_record_send(tls, bytes.constData() + sent, size_t(bytes.size() - sent));
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED)
                continue;
        } else {
            r = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
        }
        if (r <= 0)
            return false;
        sent += r;
    }
    return true;
}

// Runs the server handshake of *tls on fd; on failure *tls is released and null.
inline bool handshakeOn(int fd, gnutls_session_t* tls)
{
    gnutls_transport_set_int(*tls, fd);
    // The host may hang up while the device still writes: fail the write instead of raising SIGPIPE.
    gnutls_transport_set_push_function(*tls, [](gnutls_transport_ptr_t ptr, const void* data, size_t size) -> ssize_t {
        return ::send(int(reinterpret_cast<intptr_t>(ptr)), data, size, MSG_NOSIGNAL);
    });
    int rc;
    do {
        rc = gnutls_handshake(*tls);
    } while (rc < 0 && !gnutls_error_is_fatal(rc));
    if (rc < 0) {
        gnutls_deinit(*tls);
        *tls = nullptr;
        return false;
    }
    return true;
}

// The device's side of the session TLS on fd. False when the handshake fails or the host's certificate
// is refused (then *rejected is set). The caller owns *tls and *credentials whatever the outcome.
inline bool startTls(int fd, gnutls_session_t* tls, gnutls_certificate_credentials_t* credentials,
                     const QByteArray& cert, const QByteArray& key, const QByteArray& trustedHostRoot, bool* rejected)
{
    gnutls_certificate_allocate_credentials(credentials);
    gnutls_datum_t c{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.constData())), unsigned(cert.size())};
    gnutls_datum_t k{reinterpret_cast<unsigned char*>(const_cast<char*>(key.constData())), unsigned(key.size())};
    if (gnutls_certificate_set_x509_key_mem(*credentials, &c, &k, GNUTLS_X509_FMT_PEM) < 0)
        return false;
    if (!trustedHostRoot.isEmpty()) {
        gnutls_datum_t r{reinterpret_cast<unsigned char*>(const_cast<char*>(trustedHostRoot.constData())),
                         unsigned(trustedHostRoot.size())};
        gnutls_certificate_set_x509_trust_mem(*credentials, &r, GNUTLS_X509_FMT_PEM);
    }
    gnutls_init(tls, GNUTLS_SERVER);
    gnutls_priority_set_direct(*tls, "NORMAL:-VERS-ALL:+VERS-TLS1.2", nullptr);
    gnutls_credentials_set(*tls, GNUTLS_CRD_CERTIFICATE, *credentials);
    gnutls_certificate_server_set_request(*tls, GNUTLS_CERT_REQUIRE);
    if (!handshakeOn(fd, tls))
        return false;
    if (!trustedHostRoot.isEmpty()) {
        unsigned status = 0;
        if (gnutls_certificate_verify_peers2(*tls, &status) < 0 || status != 0) {
            *rejected = true;
            return false;
        }
    }
    return true;
}

// The device's side of a tunnel's TLS on fd: TLS 1.2 with the pre-shared key of pair verify, under the identity
// the host sends (the single byte 0x00). False when the handshake fails (a host with another key). The caller owns
// *tls and *credentials whatever the outcome.
inline bool startPskTls(int fd, gnutls_session_t* tls, gnutls_psk_server_credentials_t* credentials,
                        const QByteArray& key)
{
    gnutls_psk_allocate_server_credentials(credentials);
    // The callback has no user pointer: the key travels in the session's pointer.
    gnutls_psk_set_server_credentials_function(
        *credentials, [](gnutls_session_t session, const char*, gnutls_datum_t* out) -> int {
            const auto* secret = static_cast<const QByteArray*>(gnutls_session_get_ptr(session));
            out->data = static_cast<unsigned char*>(gnutls_malloc(size_t(secret->size())));
            if (!out->data)
                return -1;
            memcpy(out->data, secret->constData(), size_t(secret->size()));
            out->size = unsigned(secret->size());
            return 0;
        });
    gnutls_init(tls, GNUTLS_SERVER);
    gnutls_session_set_ptr(*tls, const_cast<QByteArray*>(&key));
    gnutls_priority_set_direct(
        *tls, "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+PSK:-CIPHER-ALL:+AES-128-GCM:+CHACHA20-POLY1305", nullptr);
    gnutls_credentials_set(*tls, GNUTLS_CRD_PSK, *credentials);
    return handshakeOn(fd, tls);
}

} // namespace orvex::test::deviceside
