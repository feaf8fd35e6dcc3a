// A private network namespace for the calling thread: only a loopback interface, down, and no route anywhere.
// Sockets opened from it (and threads started from it) stay inside. Needs root.
#pragma once

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace orvex::test {

// Moves the calling thread into a new, empty network namespace; the destructor moves it back. Sockets and TUN
// devices made meanwhile stay in the private namespace, which vanishes with the last of them.
class PrivateNetworkNamespace {
public:
    static std::unique_ptr<PrivateNetworkNamespace> enter(QString* error)
    {
        const int original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original < 0) {
            *error = QStringLiteral("cannot open the current network namespace: %1").arg(strerror(errno));
            return nullptr;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            *error = QStringLiteral("unshare(CLONE_NEWNET) failed: %1").arg(strerror(errno));
            ::close(original);
            return nullptr;
        }
        std::unique_ptr<PrivateNetworkNamespace> ns(new PrivateNetworkNamespace(original));
        ns->m_private = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        return ns;
    }
    ~PrivateNetworkNamespace()
    {
        setns(m_original, CLONE_NEWNET);
        ::close(m_original);
        if (m_private >= 0)
            ::close(m_private);
    }
    // Lets another thread join the namespace (setns with CLONE_NEWNET).
    int privateNamespaceFd() const { return m_private; }

private:
    explicit PrivateNetworkNamespace(int original) : m_original(original) {}
    int m_original;
    int m_private = -1;
};

} // namespace orvex::test
