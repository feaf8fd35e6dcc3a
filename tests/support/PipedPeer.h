// A real peer program started in the calling thread's network namespace (a test that entered a private one keeps
// the peer inside it), optionally with its standard input and output on pipes the test drives. Also: waiting until
// something listens on a TCP port there, and a relay that carries a piped peer's plaintext into a TUN device.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <sys/types.h>

namespace orvex::test {

class PipedPeer {
public:
    PipedPeer() = default;
    ~PipedPeer();
    PipedPeer(const PipedPeer&) = delete;
    PipedPeer& operator=(const PipedPeer&) = delete;

    // Starts `program`; with `pipes` its stdin and stdout are the test's, else stdin is /dev/null and stdout goes
    // to the log with stderr. False (with error()) when it cannot start.
    bool start(const QString& program, const QStringList& arguments, bool pipes);
    // SIGTERM, then SIGKILL; reaps the child and stops the relay. Idempotent.
    void stop();

    // Exactly n bytes of the peer's stdout, or fewer when it ends or `timeoutMs` pass.
    QByteArray read(qsizetype n, int timeoutMs = 5000);
    // A CDTunnel or RPPairing frame written by the host: the 10-byte header (for "CDTunnel") and its body.
    QByteArray readFrame(int timeoutMs = 5000);
    // Without blocking: the next whole frame (as readFrame) once it has arrived, else nothing.
    std::optional<QByteArray> takeFrameIfComplete();
    bool write(const QByteArray& bytes);
    // The peer's stdout carries whole IPv6 packets (once the handshake is done): relay them into `tunFd`, and every
    // IPv6 packet the TUN device gives back into the peer's stdin, on threads of their own until stop().
    void relayToTun(int tunFd);

    QString error() const { return m_error; }
    QString log() const;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    QString m_error;
    QString m_logPath;
    QByteArray m_pending; // stdout bytes read ahead of the relay
    std::atomic<bool> m_stopRelay{false};
    std::thread m_relay;     // peer's stdout into the TUN device
    std::thread m_relayBack; // TUN device into the peer's stdin
};

// Whether a TCP socket listens on `port` (IPv4 or IPv6) in the calling thread's network namespace, waiting up to
// `timeoutMs` for one to appear.
bool waitForTcpListener(quint16 port, int timeoutMs = 5000);

// The same for a bound UDP socket.
bool waitForUdpSocket(quint16 port, int timeoutMs = 5000);

// Why a test that starts these peers in a private network namespace cannot run here, or empty.
QString pipedPeerSkipReason(const QStringList& programs);

} // namespace orvex::test
