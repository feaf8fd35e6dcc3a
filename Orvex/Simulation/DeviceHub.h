// What the simulation needs of the device hub: one call that sends a position to every connected device, and
// the events of devices lost on the way. The hub lives above this subsystem and implements (or is adapted to)
// this interface.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace orvex {

class DeviceHub : public QObject {
    Q_OBJECT
public:
    struct DeviceLostEvent {
        QString deviceName;
        QString reason;
        bool operator==(const DeviceLostEvent&) const = default;
    };

    struct BroadcastResult {
        int succeeded = 0;
        int failed = 0;
        // Devices still busy with an earlier position that a newer one reached before this one went out: they take
        // the newer one, which tells its own outcome; this one neither failed nor found no device.
        int replaced = 0;
        // The connected devices it was meant for: none means no device was connected.
        int sentTo = 0;
        // The devices that did not take it, each with why, in the words of its loss line (a device the user
        // disconnected meanwhile is not among them: it left with its disconnect).
        QList<DeviceLostEvent> missed;
        bool operator==(const BroadcastResult&) const = default;
    };

    using QObject::QObject;

    // Sends the coordinate to every connected device at once and reports how many took it and how many failed, and
    // which did not take it and why; (0, 0) and sent to none with no connected device. Never throws: a device's failure is its own error state and a
    // deviceLost event.
    virtual QCoro::Task<BroadcastResult> broadcastLocation(double latitude, double longitude) = 0;
    // Sends the position the simulation shows as active again to one device that is connected again after its
    // loss, and notes that in the log panel. False when the device is not connected or did not take it (its
    // failure is handled as in a broadcast). Never throws.
    virtual QCoro::Task<bool> resendLocation(QString deviceId, double latitude, double longitude) = 0;

Q_SIGNALS:
    // A device dropped without the user asking (repeats for one device within a few seconds are left out).
    void deviceLost(const orvex::DeviceHub::DeviceLostEvent& event);
    // A device whose loss was told (deviceLost) is connected again, named as its loss was.
    void deviceReconnected(const QString& deviceName, const QString& deviceId);
};

} // namespace orvex

Q_DECLARE_METATYPE(orvex::DeviceHub::DeviceLostEvent)
