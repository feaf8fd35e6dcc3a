// A real peer program started in a private network namespace (only loopback, brought up), so servers that bind
// every address (gnutls-serv, nghttpd) stay invisible to the machine; the test reaches them by opening its
// socket from a thread that has joined that namespace. Needs root; `skipReason()` says why it cannot run.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace orvex::test {

class NetnsPeer {
public:
    NetnsPeer() = default;
    ~NetnsPeer();
    NetnsPeer(const NetnsPeer&) = delete;
    NetnsPeer& operator=(const NetnsPeer&) = delete;

    // Why peers cannot run here (not root, unshare or the program missing), or empty.
    static QString skipReason(const QString& program);

    // Starts `program` with `arguments` inside a new network namespace; returns false (with `error()`) when it
    // cannot. Standard output and error go to a file readable through `output()`.
    bool start(const QString& program, const QStringList& arguments);
    // A TCP socket connected to 127.0.0.1:port inside the namespace (blocking descriptor, the caller owns it),
    // retrying until the peer listens or `timeoutMs` pass; -1 on failure.
    int connectTcp(quint16 port, int timeoutMs = 5000) const;
    // Stops the peer (SIGTERM, then SIGKILL) and reaps it; idempotent.
    void stop();

    pid_t pid() const { return m_pid; }
    QString error() const { return m_error; }
    QString output() const;

private:
    pid_t m_pid = -1;
    QString m_error;
    QString m_outputPath;
};

} // namespace orvex::test
