// The lockdown transport of a USB device: every connection is a usbmuxd Connect to the device with this UDID.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/USB/LockdownTransport.h"
#include "Orvex/USB/SerialTurns.h"
#include "Orvex/USB/UsbmuxdClient.h"

#include <QObject>

namespace orvex {

class UsbmuxdLockdownTransport : public QObject, public LockdownTransport {
    Q_OBJECT
public:
    UsbmuxdLockdownTransport(QString udid, QString name,
                             QString socketPath = UsbmuxdClient::defaultSocketPath(),
                             Clock& clock = Clock::system(), QObject* parent = nullptr);

    QString udid() const { return m_udid; }
    QString name() const override { return m_name; }
    // Connections are made one at a time, as the transport is a serial object.
    QCoro::Task<int> connect(quint16 port, double timeoutSeconds = kDefaultConnectTimeout) override;
    QCoro::Task<std::optional<QString>> systemBUID(double timeoutSeconds = kDefaultConnectTimeout) override;

private:
    QString m_udid;
    QString m_name;
    UsbmuxdClient m_client;
    std::shared_ptr<SerialTurns> m_turns = std::make_shared<SerialTurns>();
};

} // namespace orvex
