// TLS 1.2 client sessions through GnuTLS, for the device protocols: a certificate identity whose peer must chain to
// a pinned root (lockdown and its services), or a pre-shared key with a raw identity (the device tunnels).
//
// Two ways to drive one session:
// - over any ByteStream, awaited (handshake/read/write are coroutines): the session is itself a ByteStream of the
//   plaintext, so protocol code runs unchanged over TLS or not;
// - over a connected socket descriptor, blocking with time-outs, for code that owns an I/O thread.
// The ciphertext moves through GnuTLS transport callbacks in both cases; the session never owns the transport.
// Awaited mode: one pending read and writes may overlap (a tunnel's read loop beside its senders), all on the
// owning thread. Blocking mode: one thread drives the session; another thread must not close it while that thread
// is inside a call.
#pragma once

#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace orvex {

class TlsError : public OrvexError {
public:
    enum class Kind {
        setupFailed,         // credentials or session could not be made (bad PEM, bad key)
        handshakeFailed,     // the handshake failed (alert, protocol error, peer closed during it)
        certificateRejected, // the server certificate does not chain to the pinned root
        ioFailed,            // a record could not be sent or received after the handshake
        notConnected,        // used before a successful handshake or after close
    };
    TlsError(Kind kind, int code, QString detail);

    Kind kind() const { return m_kind; }
    // The GnuTLS error code (negative), or 0 when the failure has none.
    int code() const { return m_code; }
    QString detail() const { return m_detail; }
    QString userMessage() const override;

private:
    Kind m_kind;
    int m_code;
    QString m_detail;
};

struct TlsClientConfig {
    // Certificate mode: the client identity (PEM certificate and its PKCS#1 or PKCS#8 PEM key), optional.
    QByteArray certificatePem;
    QByteArray privateKeyPem;
    // The server certificate must be signed by this root (PEM). Required in certificate mode unless
    // `verifyServer` is false, which is only for peers authenticated by other means.
    QByteArray trustedRootPem;
    bool verifyServer = true;

    // PSK mode (chosen when `pskKey` is not empty): the identity is sent byte for byte, so a single 0x00 byte
    // is a valid identity; the key is the raw secret.
    QByteArray pskIdentity;
    QByteArray pskKey;

    // GnuTLS priority string; empty chooses TLS 1.2 only, with AES-128-GCM and ChaCha20-Poly1305 in PSK mode.
    QString priority;
    // Server name indication, optional.
    QString serverName;

    bool isPsk() const { return !pskKey.isEmpty(); }
};

class TlsSession final : public ByteStream {
public:
    // Awaited mode over `transport` (the ciphertext carrier), which must outlive the session's use.
    TlsSession(std::shared_ptr<ByteStream> transport, TlsClientConfig config, Clock& clock = Clock::system());
    // Blocking mode over a connected socket; the descriptor stays the caller's.
    TlsSession(int socketFd, TlsClientConfig config);
    ~TlsSession() override;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // ---- awaited mode ----
    // TlsError on failure, TimeoutError when the peer is silent past `timeoutSeconds`.
    QCoro::Task<> handshake(double timeoutSeconds);
    QCoro::Task<> write(QByteArray data) override;
    // Up to maxLength plaintext bytes; empty when the peer ended the session (close_notify or end of stream).
    QCoro::Task<QByteArray> read(qsizetype maxLength, std::optional<double> timeoutSeconds) override;
    // Exactly n bytes; TlsError (notConnected) when the session ends first, TimeoutError when they do not come.
    QCoro::Task<QByteArray> readExactly(qsizetype n, std::optional<double> timeoutSeconds);
    // Sends close_notify (best effort, without waiting for the peer's) and closes the transport too.
    void close() override;
    bool isOpen() const override;
    QString peerDescription() const override;

    // ---- blocking mode ----
    void handshakeBlocking(double timeoutSeconds);
    // Sends every byte or throws (TlsError ioFailed, TimeoutError).
    void writeAllBlocking(const QByteArray& data, double timeoutSeconds);
    // The errno of the socket call that failed the last blocking write (0 when it did not fail there): the kernel's
    // own word for why, which a later probe of the socket may no longer see once the failed call consumed it.
    int lastTransportError() const;
    // Up to maxLength bytes; empty at the end of the session; TimeoutError when nothing comes in time.
    QByteArray readBlocking(qsizetype maxLength, double timeoutSeconds);
    // Sends close_notify (best effort) without closing the socket.
    void closeBlocking();

    // ---- both ----
    bool isHandshakeComplete() const;
    // Plaintext already decrypted or buffered, readable without touching the transport.
    bool hasPendingPlaintext() const;
    // The DER of the server's leaf certificate (empty in PSK mode).
    QByteArray peerCertificateDer() const;
    // "TLS1.2", "PSK-AES-128-GCM-SHA256" style names for log lines.
    QString protocolName() const;
    QString cipherSuiteName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QCoro::Task<> flushAwaited();
};

} // namespace orvex
