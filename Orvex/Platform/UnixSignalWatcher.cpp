#include "Orvex/Platform/UnixSignalWatcher.h"

#include "Orvex/Platform/SecretStore.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {
// Self-pipe: the signal handler may only write a byte; the event loop does the real work.
int g_signalPair[2] = {-1, -1};
// The same byte for a thread of its own. The GUI thread can be stuck where the event loop never runs: a keyring
// call waits in a main loop of its own for a prompt the user may leave open. That thread ends such calls, so the
// GUI thread returns to its event loop and reads the quit.
int g_interruptPair[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void startInterruptThread()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_interruptPair) != 0) {
        g_interruptPair[0] = g_interruptPair[1] = -1;
        return;
    }
    // A handler never blocks on a full pipe; the bytes already waiting say the same.
    ::fcntl(g_interruptPair[0], F_SETFL, O_NONBLOCK);
    // Lives as long as the process; it blocks in read() and touches nothing else until a signal comes.
    std::thread([fd = g_interruptPair[1]] {
        for (;;) {
            unsigned char number = 0;
            const ssize_t n = ::read(fd, &number, 1);
            if (n == 1)
                SecretStore::interrupt();
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;
        }
    }).detach();
}
} // namespace

void UnixSignalWatcher::installHandlers()
{
    // The pipes are made once; the handlers are set again by each watcher, since the one before reset them.
    if (g_signalPair[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPair) != 0) {
            g_signalPair[0] = g_signalPair[1] = -1;
            return;
        }
        startInterruptThread();
    }
    struct sigaction action {};
    action.sa_handler = &UnixSignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP: the terminal that started the app was closed. The default would end the process on the spot and
    // lose the pending save of the place and route lists.
    for (const int number : kQuitSignals)
        sigaction(number, &action, nullptr);
}

UnixSignalWatcher::UnixSignalWatcher(QObject* parent) : QObject(parent)
{
    installHandlers();
    if (g_signalPair[0] < 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        if (::read(g_signalPair[1], &number, 1) == 1) {
            Q_EMIT terminationRequested(number);
            QCoreApplication::quit();
            // A window may turn a quit down (a share sheet while its upload runs). A signal is not a question the
            // user can be asked: if the loop is still running on its next turn, it ends all the same.
            QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
        }
    });
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    for (const int number : kQuitSignals)
        signal(number, SIG_DFL);
}

void UnixSignalWatcher::handle(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t ignored = ::write(g_signalPair[0], &number, 1);
    if (g_interruptPair[0] >= 0)
        ignored = ::write(g_interruptPair[0], &number, 1);
    errno = savedErrno;
}

} // namespace orvex
