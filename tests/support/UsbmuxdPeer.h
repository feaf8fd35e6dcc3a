// Debian's real usbmuxd daemon, started privately for one test: a new mount namespace with a temporary folder bound
// over /run and /var/lib, so its socket lands in that folder and no system instance is touched. Needs root,
// unshare and usbmuxd; `skipReason()` says which is missing.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace orvex::test {

class UsbmuxdPeer {
public:
    UsbmuxdPeer() = default;
    ~UsbmuxdPeer();
    UsbmuxdPeer(const UsbmuxdPeer&) = delete;
    UsbmuxdPeer& operator=(const UsbmuxdPeer&) = delete;

    static QString skipReason();

    // Starts the daemon and waits until its socket accepts connections.
    bool start(int timeoutMs = 5000);
    void stop();

    QString socketPath() const;
    QString error() const { return m_error; }
    QString log() const;

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    QString m_error;
};

} // namespace orvex::test
