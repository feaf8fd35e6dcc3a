// The client of the system's usbmuxd daemon: lists iPhones and iPads, follows attach and detach events, reads the
// system BUID and pair records, and turns a socket into a byte pipe to a TCP port of a device.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/FdByteStream.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/PropertyList.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvex {

// One device as usbmuxd reports it.
struct UsbmuxdDevice {
    quint32 deviceID = 0;
    QString serialNumber; // the UDID
    QString connectionType; // "USB" or "Network"
    quint32 locationID = 0;
    quint32 productID = 0;
    bool operator==(const UsbmuxdDevice&) const = default;

    bool isUSB() const { return connectionType.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0; }
    static std::optional<UsbmuxdDevice> fromProperties(const PlistDictionary& properties);
};

// Follows a Listen connection: attach and detach events until the daemon goes away or `close`.
class UsbmuxdListener : public QObject {
    Q_OBJECT
public:
    UsbmuxdListener(int fd, Clock& clock, QObject* parent = nullptr);
    ~UsbmuxdListener() override;
    void close();
    bool isOpen() const;

signals:
    void deviceAttached(const orvex::UsbmuxdDevice& device);
    void deviceDetached(quint32 deviceID);
    void devicePaired(quint32 deviceID);
    // The daemon closed the connection or sent something that is not usbmuxd.
    void disconnected();

private:
    QCoro::Task<> readLoop();
    std::unique_ptr<FdByteStream> m_stream;
    bool m_closed = false;
};

class UsbmuxdClient : public QObject {
    Q_OBJECT
public:
    class Error : public OrvexError {
    public:
        enum class Kind { socketUnavailable, protocolError, resultError, deviceNotFound, timeout, connectionClosed };
        Error(Kind kind, QString text, qint64 number = 0);
        Kind kind() const { return m_kind; }
        QString text() const { return m_text; }
        // The errno (socketUnavailable) or usbmuxd's result number (resultError).
        qint64 number() const { return m_number; }
        QString summary() const;
        QString userMessage() const override;

    private:
        Kind m_kind;
        QString m_text;
        qint64 m_number;
    };

    static QString defaultSocketPath() { return QStringLiteral("/var/run/usbmuxd"); }
    static constexpr double kDefaultTimeout = 5.0;

    explicit UsbmuxdClient(QString socketPath = defaultSocketPath(), Clock& clock = Clock::system(),
                           QObject* parent = nullptr);

    QString socketPath() const { return m_socketPath; }

    QCoro::Task<QList<UsbmuxdDevice>> listDevices(double timeoutSeconds = kDefaultTimeout);
    // The device with this UDID (compared without "-" and letter case), a USB entry before a network one.
    QCoro::Task<std::optional<UsbmuxdDevice>> findDevice(QString udid, double timeoutSeconds = kDefaultTimeout);
    // A connected, blocking socket descriptor that is now a byte pipe to `port` of the device; the caller owns it.
    QCoro::Task<int> connect(quint32 deviceID, quint16 port, double timeoutSeconds = kDefaultTimeout);
    // Looks the device up by UDID (deviceNotFound when absent), then connects.
    QCoro::Task<int> connectToUDID(QString udid, quint16 port, double timeoutSeconds = kDefaultTimeout);
    QCoro::Task<QString> readBUID(double timeoutSeconds = kDefaultTimeout);
    // The daemon's pair record for the UDID (a property list), or nothing when it has none.
    QCoro::Task<std::optional<QByteArray>> readPairRecord(QString udid, double timeoutSeconds = kDefaultTimeout);
    // A listener already subscribed (the daemon answered Result 0); it reports the attached devices first.
    QCoro::Task<std::unique_ptr<UsbmuxdListener>> listen(double timeoutSeconds = kDefaultTimeout);

private:
    int openSocket();
    QCoro::Task<PlistDictionary> exchange(int fd, QString messageType, PlistDictionary request,
                                          double timeoutSeconds);

    QString m_socketPath;
    Clock& m_clock;
    quint32 m_nextTag = 1;
};

} // namespace orvex
