#include "NetnsPeer.h"

#include "UnshareChild.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvex::test {

namespace {
ino_t netnsInode(const QString& path)
{
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    return st.st_ino;
}
} // namespace

NetnsPeer::~NetnsPeer()
{
    stop();
    if (!m_outputPath.isEmpty())
        QFile::remove(m_outputPath);
}

QString NetnsPeer::skipReason(const QString& program)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private network namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare (util-linux) is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()
        && !QFile::exists(QStringLiteral("/usr/sbin/ip")) && !QFile::exists(QStringLiteral("/sbin/ip")))
        return QStringLiteral("ip (iproute2) is not installed");
    if (QStandardPaths::findExecutable(program).isEmpty())
        return program + QStringLiteral(" is not installed");
    return {};
}

bool NetnsPeer::start(const QString& program, const QStringList& arguments)
{
    QTemporaryFile output(QDir::tempPath() + QStringLiteral("/orvex-peer-XXXXXX.log"));
    output.setAutoRemove(false);
    if (!output.open()) {
        m_error = QStringLiteral("cannot create the output file");
        return false;
    }
    m_outputPath = output.fileName();
    output.close();

    const QString executable = QStandardPaths::findExecutable(program);
    QList<QByteArray> args{"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                           executable.toLocal8Bit()};
    for (const QString& a : arguments)
        args << a.toLocal8Bit();
    pid_t pid = -1;
    const int rc = spawnUnshare(args, m_outputPath.toLocal8Bit(), O_WRONLY | O_TRUNC, &pid);
    if (rc != 0) {
        m_error = QStringLiteral("posix_spawn: %1").arg(rc);
        return false;
    }
    m_pid = pid;
    // The namespace exists once unshare has run in the child: wait for its inode to differ from ours, so no
    // connection can ever reach the machine's own loopback by mistake.
    const ino_t own = netnsInode(QStringLiteral("/proc/self/ns/net"));
    for (int i = 0; i < 250; ++i) {
        const ino_t theirs = netnsInode(QStringLiteral("/proc/%1/ns/net").arg(m_pid));
        if (theirs != 0 && theirs != own)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = QStringLiteral("peer exited at start: ") + this->output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = QStringLiteral("the network namespace did not appear");
    stop();
    return false;
}

int NetnsPeer::connectTcp(quint16 port, int timeoutMs) const
{
    if (m_pid <= 0)
        return -1;
    int result = -1;
    const QByteArray nsPath = QStringLiteral("/proc/%1/ns/net").arg(m_pid).toLocal8Bit();
    // setns moves only the calling thread: a short-lived thread joins the namespace and opens the socket there.
    std::thread worker([&] {
        const int nsFd = ::open(nsPath.constData(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0)
            return;
        const bool joined = ::setns(nsFd, CLONE_NEWNET) == 0;
        ::close(nsFd);
        if (!joined)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                result = fd;
                return;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    worker.join();
    return result;
}

void NetnsPeer::stop()
{
    stopChild(&m_pid, 100);
}

QString NetnsPeer::output() const
{
    QFile file(m_outputPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

} // namespace orvex::test
