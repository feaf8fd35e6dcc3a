// A usbmuxd stand-in on a Unix socket in a temporary folder, for what the real daemon cannot show without a device:
// listed devices, attach/detach events, Connect that succeeds (the socket then becomes an echo pipe or is handed to
// a device fake), pair records. One blocking thread per client connection.
#pragma once

#include "Orvex/Platform/PropertyList.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace orvex::test {

class FakeUsbmuxd {
public:
    struct Device {
        quint32 deviceID = 1;
        QString udid;
        QString connectionType = QStringLiteral("USB");
    };

    FakeUsbmuxd();
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    QString socketPath() const { return m_socketPath; }
    bool isListening() const { return m_listenFd >= 0; }

    // Adds a device and tells every Listen connection ("Attached").
    void attach(const Device& device);
    // Removes it and tells every Listen connection ("Detached").
    void detach(quint32 deviceID);

    // Ports (host byte order) whose Connect succeeds and turns the connection into an echo pipe.
    void addEchoPort(quint16 port);
    // Ports whose Connect succeeds and hands the descriptor to `handler` (which takes it over).
    void addHandledPort(quint16 port, std::function<void(int fd)> handler);
    // The same for one device only, so two devices on one daemon each serve their own ports; a device's own handler
    // comes before one for every device.
    void addHandledPort(quint32 deviceID, quint16 port, std::function<void(int fd)> handler);
    // Detaches the device and drops its handlers, returning once no Connect is still handing a descriptor to one:
    // what served them may then go away while the daemon serves others.
    void forget(quint32 deviceID);

    void setBUID(const QString& buid);
    void setPairRecord(const QString& udid, const QByteArray& plist);
    // Connections are accepted but requests never answered.
    void setSilent(bool silent);

    QList<PlistDictionary> requests() const;
    // The "PortNumber" values seen in Connect requests, as sent (network byte order read as an integer).
    QList<qint64> connectPortNumbers() const;
    int echoConnections() const { return m_echoConnections.load(); }

private:
    void acceptLoop();
    void serve(int fd);
    void sendTo(int fd, const PlistDictionary& message, quint32 tag);

    QTemporaryDir m_dir;
    QString m_socketPath;
    int m_listenFd = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    mutable QMutex m_mutex;
    std::vector<std::thread> m_threads;
    QSet<int> m_openFds;
    QSet<int> m_listeners;
    QList<Device> m_devices;
    QSet<quint16> m_echoPorts;
    QMap<quint16, std::function<void(int)>> m_handlers;
    QMap<std::pair<quint32, quint16>, std::function<void(int)>> m_deviceHandlers;
    int m_handing = 0; // Connects between taking a handler and its return
    std::condition_variable_any m_handed;
    QString m_buid = QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    QMap<QString, QByteArray> m_pairRecords;
    bool m_silent = false;
    QList<PlistDictionary> m_requests;
    QList<qint64> m_connectPorts;
    std::atomic<int> m_echoConnections{0};
};

} // namespace orvex::test
