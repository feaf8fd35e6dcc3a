// Turns SIGTERM/SIGINT/SIGHUP into a normal Qt quit, so settings and logs are flushed as on a menu quit.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvex {

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    // Installs handlers for SIGTERM, SIGINT and SIGHUP that quit the application from the event loop, even when a
    // window refuses to close, and end the keyring calls that would keep the GUI thread from its event loop.
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    // Takes the quit signals over before anything else runs: a signal that comes while the window is being built
    // waits in the self-pipe and quits the app from its first turn of the event loop, instead of ending the
    // process by the signal's default action. The watcher made later reads it.
    static void installHandlers();

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    static void handle(int signalNumber);
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace orvex
