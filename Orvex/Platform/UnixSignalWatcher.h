// Turns SIGTERM/SIGINT/SIGHUP into a normal Qt quit, so settings and logs are flushed as on a menu quit.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace orvex {

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    // Installs handlers for SIGTERM, SIGINT and SIGHUP that quit the application from the event loop, even when a
    // window refuses to close.
    explicit UnixSignalWatcher(QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    static void handle(int signalNumber);
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace orvex
