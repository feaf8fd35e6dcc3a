// The iPhones and iPads attached by USB, and the network interface each one brings up on the host. Linux has no
// I/O registry: the devices come from sysfs (vendor 05ac: serial, product name, bus path) joined with what usbmuxd
// lists, and a device's interface is a network device below it in sysfs that has an IPv6 link-local address.
// A process-wide map from device key to interface name remembers every tie seen, for the connect path.
#pragma once

#include "Orvex/Tunnels/LinkLocalNetwork.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

struct USBDeviceInfo {
    quint32 locationID = 0; // bus number in the top byte, then one nibble per port of the bus path
    quint16 vendorID = 0;   // always 0x05AC in a result
    quint16 productID = 0;
    QString serialNumber; // the UDID; never empty in a result
    QString name;         // the product name, or "Unknown Apple Device"
    std::optional<QString> networkInterface;
    bool operator==(const USBDeviceInfo&) const = default;
};

// What the USB side looks at. Tests point it at a fake sysfs tree, a private usbmuxd and canned interface lists.
struct USBScanEnvironment {
    QString sysfsRoot = QStringLiteral("/sys");
    QString usbmuxdSocketPath; // empty: usbmuxd's standard socket
    double usbmuxdTimeout = 2.0;
    std::function<QList<LinkLocalInterface>()> linkLocalInterfaces;
    std::function<std::optional<QString>(const QString& interfaceName)> macAddress;
    // The "identifier" TXT item of the remote-pairing service seen on one interface, or none when no device
    // answers within the time-out. Unset: no interface is browsed.
    std::function<QCoro::Task<std::optional<QString>>(QString interfaceName, double timeout)> remotePairingIdentifier;

    // The environment of the running app (real sysfs, usbmuxd and interfaces); tests may adjust it.
    static USBScanEnvironment& system();
};

// The UDID or identifier without "-", lower-cased: the form under which USB, usbmuxd, the host map and the
// CoreDevice cache meet whatever their spelling.
QString deviceKey(const QString& udid);

// Apple devices from sysfs joined with usbmuxd's USB devices, in bus order (usbmuxd-only devices last).
// Blocking sysfs reads run in the background; never fails (an empty list).
QCoro::Task<QList<USBDeviceInfo>> scanUSBDevices(const USBScanEnvironment& env = USBScanEnvironment::system());

// The interfaces that may belong to an attached device: link-local interfaces that are either the network device of
// an Apple USB device in sysfs or named "en" + a number of at least 4 with a MAC beginning "ac:de:48". Sorted.
QStringList ncmCandidateInterfaces(const USBScanEnvironment& env = USBScanEnvironment::system());

// The network devices below Apple USB devices in sysfs, whether up or not: the Wi-Fi browse leaves them out,
// since an attached device advertises the same service over its cable.
QSet<QString> appleUSBNetworkInterfaces(const USBScanEnvironment& env = USBScanEnvironment::system());

// The device's interface from the process-wide map (any spelling of the UDID), else the only candidate interface;
// none when there are none or several (logged). Blocking; call it off the GUI thread.
std::optional<QString> findNetworkInterface(const QString& udid,
                                            const USBScanEnvironment& env = USBScanEnvironment::system());

// Browses the remote-pairing service on every candidate interface at once and records the identifiers found.
// Returns this run's pairs (device key to interface), or the whole recorded map when there is no candidate.
QCoro::Task<QHash<QString, QString>> refreshUSBInterfaceMap(double timeoutSeconds,
                                                            const USBScanEnvironment& env = USBScanEnvironment::system());

// "00008101…→eth1" per entry, for the scan's log.
QStringList usbInterfaceMapLines(const QHash<QString, QString>& map);

// The process-wide map itself (a copy), and a reset for tests.
QHash<QString, QString> usbInterfaceMapSnapshot();
void resetUSBInterfaceMapForTesting();

// "en" followed by a decimal number greater than 3: the names the original host gives attached devices' links.
bool isNumberedEnInterfaceAbove3(const QString& name);

} // namespace orvex
