#include "Orvex/Platform/UnixSignalWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace orvex {

namespace {
// Self-pipe: the signal handler may only write a byte; the event loop does the real work.
int g_signalPair[2] = {-1, -1};
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
} // namespace

void UnixSignalWatcher::installHandlers()
{
    // The pipe is made once; the handlers are set again by each watcher, since the one before reset them.
    if (g_signalPair[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPair) != 0)
        return;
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
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t ignored = ::write(g_signalPair[0], &number, 1);
}

} // namespace orvex
