// The emulated iPhone's "com.apple.dt.remotepairingdeviced.lockdown": lockdown's StartService hands the host a port
// on USB, the host speaks TLS there under its lockdown identity, then the remote-pairing conversation runs as on
// the network pairing port, against the device's one pairing identity, with pair setup prompting nobody (the
// lockdown pairing vouched for the computer already). Each connection is served on its own thread. Without TLS and
// trust it is the device's network pairing port, where pair setup waits for the user's Trust.
#pragma once

#include "tests/support/PairingDeviceSide.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orvex::test {

class FakeLockdownDevice;

class LockdownPairingService {
public:
    struct Config {
        bool useTLS = true;
        QByteArray tlsCertificate; // the device's identity before any Pair (PEM)
        QByteArray tlsKey;
        QByteArray trustedHostRoot;
        // After a Pair on this lockdown device: present the DeviceCertificate the host made, trust its root.
        FakeLockdownDevice* pairedIdentityFrom = nullptr;
        QJsonObject peerDeviceInfo;
        // False on the device's network pairing port: plain frames (useTLS false) and pair setup at the trust prompt.
        bool trustedConnection = true;
    };

    // `device` is shared with the device's other pairing doors; the service holds `deviceMutex` while it uses it.
    LockdownPairingService(Config config, PairingDeviceSide& device, QMutex& deviceMutex);
    ~LockdownPairingService();
    LockdownPairingService(const LockdownPairingService&) = delete;
    LockdownPairingService& operator=(const LockdownPairingService&) = delete;

    // Serves a descriptor handed over by usbmuxd; takes it over.
    void serve(int fd);
    int connections() const { return m_connections.load(); }

private:
    void run(int fd);

    Config m_config;
    PairingDeviceSide& m_device;
    QMutex& m_deviceMutex;
    QMutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<int> m_open;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
};

} // namespace orvex::test
