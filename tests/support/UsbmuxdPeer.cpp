#include "UsbmuxdPeer.h"

#include "UnshareChild.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvex::test {

namespace {
bool socketAccepts(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = path.toLocal8Bit();
    std::memcpy(address.sun_path, encoded.constData(), std::min<size_t>(size_t(encoded.size()), sizeof address.sun_path - 1));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}
} // namespace

UsbmuxdPeer::~UsbmuxdPeer()
{
    stop();
}

QString UsbmuxdPeer::skipReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private mount namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare (util-linux) is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("usbmuxd"), {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
        return QStringLiteral("usbmuxd is not installed");
    return {};
}

QString UsbmuxdPeer::socketPath() const
{
    return m_dir.filePath(QStringLiteral("run/usbmuxd"));
}

bool UsbmuxdPeer::start(int timeoutMs)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("run"));
    QDir(m_dir.path()).mkpath(QStringLiteral("varlib/lockdown"));
    const QString usbmuxd = QStandardPaths::findExecutable(QStringLiteral("usbmuxd"), {"/usr/sbin", "/sbin", "/usr/bin"});
    // Inside the new mount namespace only: the daemon's /run and /var/lib are our temporary folders.
    const QByteArray script = QStringLiteral("mount --bind '%1/run' /run && mount --bind '%1/varlib' /var/lib && exec '%2' -f -U root")
                                  .arg(m_dir.path(), usbmuxd)
                                  .toLocal8Bit();
    QList<QByteArray> args{"unshare", "-m", "--propagation", "private", "sh", "-c", script};
    const QByteArray logPath = m_dir.filePath(QStringLiteral("usbmuxd.log")).toLocal8Bit();
    const int rc = spawnUnshare(args, logPath, O_WRONLY | O_CREAT | O_TRUNC, &m_pid);
    if (rc != 0) {
        m_pid = -1;
        m_error = QStringLiteral("posix_spawn: %1").arg(rc);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (QFile::exists(socketPath()) && socketAccepts(socketPath()))
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = QStringLiteral("usbmuxd exited: ") + log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = QStringLiteral("usbmuxd socket did not appear: ") + log();
    stop();
    return false;
}

void UsbmuxdPeer::stop()
{
    stopChild(&m_pid, 150);
}

QString UsbmuxdPeer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("usbmuxd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace orvex::test
