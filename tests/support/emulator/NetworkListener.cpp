// One thread per port: it joins the namespace first, so every socket it makes (the first one and any reopened
// one) belongs to the device's side of the link.
#include "tests/support/emulator/NetworkListener.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex::test {

NetworkListener::NetworkListener(QString namespacePath, std::function<void(int fd)> serve)
    : m_namespacePath(std::move(namespacePath)), m_serve(std::move(serve))
{
}

NetworkListener::~NetworkListener()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool NetworkListener::start(QString* whyNot)
{
    m_thread = std::thread([this] { run(); });
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(m_mutex);
            if (m_started) {
                if (!m_startError.isEmpty()) {
                    *whyNot = m_startError;
                    return false;
                }
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *whyNot = QStringLiteral("the emulated iPhone's network port did not come up");
    return false;
}

bool NetworkListener::listenOnPort(QString* error)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(m_port.load());
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = QStringLiteral("bind/listen: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fd);
        return false;
    }
    m_port = ntohs(address.sin6_port);
    m_listenFd = fd;
    return true;
}

void NetworkListener::run()
{
    QString error;
    if (!m_namespacePath.isEmpty()) {
        const int ns = ::open(m_namespacePath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0)
            error = QStringLiteral("cannot enter %1: %2").arg(m_namespacePath, QString::fromLocal8Bit(strerror(errno)));
        if (ns >= 0)
            ::close(ns);
    }
    if (error.isEmpty())
        listenOnPort(&error);
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_startError = error;
    }
    if (!error.isEmpty())
        return;

    while (!m_stopping) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closeRequested && m_listenFd >= 0) {
                ::close(m_listenFd);
                m_listenFd = -1;
                m_closeRequested = false;
                m_closed = true;
            }
            if (m_listenFd < 0 && std::chrono::steady_clock::now() >= m_reopenAt) {
                QString reopenError;
                if (listenOnPort(&reopenError))
                    m_closed = false;
            }
        }
        if (m_listenFd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_accepted;
        // A device answers at once; with its small frames held back for the host's delayed ACK, every exchange of
        // a connection would wait tens of milliseconds.
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_serve(client);
    }
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

void NetworkListener::refuseFor(int milliseconds)
{
    {
        std::lock_guard lock(m_mutex);
        m_closeRequested = true;
        m_closed = false;
        m_reopenAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    }
    // Returns once the port is closed: a connection made after this call is refused.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || !m_closeRequested)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace orvex::test
