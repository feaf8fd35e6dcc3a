// A local TCP listener on 127.0.0.1 that relays its clients to a TCP port of a USB device through usbmuxd, so code
// that only speaks TCP to an address (the tunnel set-up) reaches the device port over the cable.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/USB/UsbmuxdClient.h"

#include <QObject>
#include <QString>

#include <memory>

namespace orvex {

class UsbmuxdTCPBridge : public QObject {
    Q_OBJECT
public:
    class Error : public OrvexError {
    public:
        enum class Kind { usbmuxFailed, listenSocketFailed, bindFailed, getsocknameFailed, acceptFailed, alreadyStarted };
        Error(Kind kind, int errorNumber, QString text = {});
        Kind kind() const { return m_kind; }
        int errorNumber() const { return m_errno; }
        QString summary() const;
        QString userMessage() const override;

    private:
        Kind m_kind;
        int m_errno;
        QString m_text;
    };

    UsbmuxdTCPBridge(QString udid, quint16 devicePort, QString usbmuxdSocketPath = UsbmuxdClient::defaultSocketPath(),
                     Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~UsbmuxdTCPBridge() override;

    QString udid() const { return m_udid; }
    quint16 devicePort() const { return m_devicePort; }
    // After a successful start: the 127.0.0.1 port at which a client reaches the device port.
    quint16 localPort() const { return m_localPort; }
    bool isStopped() const { return m_stopped; }
    // Clients relayed so far (accepted and connected to the device).
    int relayedConnectionCount() const;

    // Connects to the device port through usbmuxd first (so an unreachable port fails here), then listens on
    // 127.0.0.1 at a port the system chooses and relays: the first client over that connection, every later one
    // over a new usbmuxd connection.
    QCoro::Task<> start(double timeoutSeconds = UsbmuxdClient::kDefaultTimeout);
    // Closes the listener and every relayed connection; idempotent; safe after a failed start.
    void stop();

    // Shared by the accept loop and the relayed connections (internal).
    struct State;

private:
    QCoro::Task<> acceptLoop(std::shared_ptr<State> state);

    QString m_udid;
    quint16 m_devicePort;
    Clock& m_clock;
    UsbmuxdClient m_client;
    quint16 m_localPort = 0;
    bool m_stopped = false;
    bool m_starting = false;
    std::shared_ptr<State> m_state;
};

} // namespace orvex
