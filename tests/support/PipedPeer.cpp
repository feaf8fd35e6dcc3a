#include "PipedPeer.h"

#include "UnshareChild.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvex::test {

PipedPeer::~PipedPeer()
{
    stop();
    if (!m_logPath.isEmpty())
        QFile::remove(m_logPath);
}

bool PipedPeer::start(const QString& program, const QStringList& arguments, bool pipes)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) {
        m_error = program + QStringLiteral(" is not installed");
        return false;
    }
    QTemporaryFile log(QDir::tempPath() + QStringLiteral("/orvex-peer-XXXXXX.log"));
    log.setAutoRemove(false);
    if (!log.open()) {
        m_error = QStringLiteral("cannot create the log file");
        return false;
    }
    m_logPath = log.fileName();
    log.close();

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    QList<QByteArray> args{executable.toLocal8Bit()};
    for (const QString& a : arguments)
        args << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray logPath = m_logPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, logPath.constData(), O_WRONLY | O_APPEND, 0600);
    // posix_spawn clones the calling thread, so the child starts in this thread's network namespace.
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipes) {
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    if (rc != 0) {
        m_pid = -1;
        m_error = QStringLiteral("posix_spawn: %1").arg(rc);
        return false;
    }
    return true;
}

void PipedPeer::stop()
{
    m_stopRelay = true;
    if (m_relay.joinable())
        m_relay.join();
    if (m_relayBack.joinable())
        m_relayBack.join();
    stopChild(&m_pid, 50);
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_stdout >= 0)
        ::close(m_stdout);
    m_stdin = m_stdout = -1;
}

QByteArray PipedPeer::read(qsizetype n, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pending.size() < n && m_stdout >= 0) {
        const auto left = std::max<qint64>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{m_stdout, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) {
            if (left == 0)
                break;
            continue;
        }
        char buffer[65536];
        const ssize_t got = ::read(m_stdout, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        m_pending.append(buffer, got);
    }
    const QByteArray taken = m_pending.left(n);
    m_pending.remove(0, taken.size());
    return taken;
}

QByteArray PipedPeer::readFrame(int timeoutMs)
{
    QByteArray frame = read(10, timeoutMs);
    if (frame.size() < 10)
        return frame;
    const qsizetype length = (qsizetype(uchar(frame[8])) << 8) | uchar(frame[9]);
    return frame + read(length, timeoutMs);
}

std::optional<QByteArray> PipedPeer::takeFrameIfComplete()
{
    pollfd p{m_stdout, POLLIN, 0};
    while (m_stdout >= 0 && ::poll(&p, 1, 0) > 0) {
        char buffer[65536];
        const ssize_t got = ::read(m_stdout, buffer, sizeof buffer);
        if (got <= 0)
            break;
        m_pending.append(buffer, got);
    }
    if (m_pending.size() < 10)
        return std::nullopt;
    const qsizetype whole = 10 + ((qsizetype(uchar(m_pending[8])) << 8) | uchar(m_pending[9]));
    if (m_pending.size() < whole)
        return std::nullopt;
    const QByteArray frame = m_pending.left(whole);
    m_pending.remove(0, whole);
    return frame;
}

bool PipedPeer::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size() && m_stdin >= 0) {
        const ssize_t n = ::write(m_stdin, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The relay makes stdin non-blocking so that stop() is never stuck behind a full pipe.
            if (m_stopRelay)
                return false;
            pollfd out{m_stdin, POLLOUT, 0};
            ::poll(&out, 1, 50);
            continue;
        }
        if (n <= 0)
            return false;
        done += n;
    }
    return done == bytes.size();
}

void PipedPeer::relayToTun(int tunFd)
{
    m_stopRelay = false;
    ::fcntl(m_stdin, F_SETFL, ::fcntl(m_stdin, F_GETFL) | O_NONBLOCK);
    // One thread a direction: a single thread blocked writing into the peer's full stdin could no longer drain its
    // stdout, and the peer, blocked on that, would never read its stdin again.
    m_relay = std::thread([this, tunFd, buffer = std::exchange(m_pending, QByteArray())]() mutable {
        std::vector<char> chunk(1 << 16);
        while (!m_stopRelay) {
            pollfd in{m_stdout, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(m_stdout, chunk.data(), chunk.size());
            if (n <= 0)
                return;
            buffer.append(chunk.data(), n);
            while (buffer.size() >= 40) {
                const qsizetype whole = 40 + ((qsizetype(uchar(buffer[4])) << 8) | uchar(buffer[5]));
                if (buffer.size() < whole)
                    break;
                (void)!::write(tunFd, buffer.constData(), size_t(whole));
                buffer.remove(0, whole);
            }
        }
    });
    m_relayBack = std::thread([this, tunFd] {
        std::vector<char> chunk(1 << 16);
        while (!m_stopRelay) {
            pollfd in{tunFd, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0)
                continue;
            for (;;) {
                const ssize_t n = ::read(tunFd, chunk.data(), chunk.size());
                if (n <= 0)
                    break;
                // The kernel's own router solicitations and MLD reports are not the device's to send.
                if ((uchar(chunk[0]) >> 4) == 6 && uchar(chunk[6]) == 6 && !write(QByteArray(chunk.data(), n)))
                    return;
            }
        }
    });
}

QString PipedPeer::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

namespace {
bool waitForSocket(std::initializer_list<const char*> tables, const QByteArray& state, quint16 port, int timeoutMs)
{
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const char* table : tables) {
            QFile file(QString::fromLatin1(table));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                // "sl local_address rem_address st": state 0A is LISTEN.
                if (fields.size() > 3 && fields[1].endsWith(":" + portHex) && (state.isEmpty() || fields[3] == state))
                    return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

bool waitForTcpListener(quint16 port, int timeoutMs)
{
    return waitForSocket({"/proc/thread-self/net/tcp6", "/proc/thread-self/net/tcp"}, "0A", port, timeoutMs);
}

bool waitForUdpSocket(quint16 port, int timeoutMs)
{
    return waitForSocket({"/proc/thread-self/net/udp6", "/proc/thread-self/net/udp"}, {}, port, timeoutMs);
}

QString pipedPeerSkipReason(const QStringList& programs)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private network namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}).isEmpty())
        return QStringLiteral("ip (iproute2) is not installed");
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program + QStringLiteral(" is not installed");
    }
    return {};
}

} // namespace orvex::test
