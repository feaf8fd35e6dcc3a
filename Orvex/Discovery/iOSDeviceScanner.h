// One scan for real iPhones and iPads, and the learning of their Wi-Fi host names. The iOS device platform holds
// one scanner and calls it: the scan runs the USB side (interface map, then the device list) beside the Wi-Fi
// browse, merges both with the CoreDevice cache and the Wi-Fi host map into one row per physical device, records
// each Wi-Fi device's endpoint and tells Wi-Fi-only rows whether they can be connected straight away.
#pragma once

#include "Orvex/Devices/Device.h"
#include "Orvex/Devices/WiFiHostMap.h"
#include "Orvex/Discovery/CoreDeviceCache.h"
#include "Orvex/Discovery/USBDeviceScan.h"
#include "Orvex/Discovery/WiFiDeviceBrowser.h"
#include "Orvex/Discovery/WiFiEndpointTable.h"
#include "Orvex/Tunnels/LinkLocalNetwork.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class Clock;
class LogStore;

class iOSDeviceScanner {
public:
    // Everything the scanner reads or fills. Unset callables take the app's real ones; the log store and the host
    // map are read anew at each use, since the hub hands them to the platform after it is built.
    struct Services {
        std::function<LogStore*()> logStore;
        std::function<std::shared_ptr<WiFiHostMap>()> wifiHostMap;
        // The platform's table; the scan empties it at its start and the merge fills it.
        std::shared_ptr<WiFiEndpointTable> wifiEndpoints;
        // Remote-pairing record usable (file and keys). Only asked for valid UDIDs.
        std::function<bool(const QString& udid)> pairRecordExists;
        // Lockdown pair-record file present. Only asked for valid UDIDs.
        std::function<bool(const QString& udid)> lockdownPairRecordExists;
        std::shared_ptr<CoreDeviceCache> coreDeviceCache;

        // The three sources of a scan.
        std::function<QCoro::Task<QHash<QString, QString>>(double timeout)> refreshUSBInterfaceMap;
        std::function<QCoro::Task<QList<USBDeviceInfo>>()> scanUSBDevices;
        std::function<QCoro::Task<QList<WiFiDeviceBrowser::Result>>(QSet<QString> excluded, double timeout)>
            discoverWiFi;

        std::function<QList<LinkLocalInterface>()> linkLocalInterfaces;
        std::function<std::optional<QString>(const QString& interfaceName)> macAddress;
        // Interfaces that belong to attached devices, left out of the Wi-Fi browse besides the "en" rule.
        std::function<QSet<QString>()> usbNetworkInterfaces;

        Clock* clock = nullptr; // the 1 s wait before the USB retry
    };

    explicit iOSDeviceScanner(Services services);

    // One scan: one row per physical device; never fails. Runs its blocking reads in the background and writes
    // the log panel's lines on the calling (GUI) thread, in order.
    QCoro::Task<QList<Device>> discoverDevices();

    // After a USB connection: browse Wi-Fi for a few seconds and remember which host name belongs to the device,
    // by its name or as the only device on the network. Never fails; does nothing without a host map.
    QCoro::Task<> learnWiFiHostname(QString udid, QString deviceName, QString osVersion);

    // The names of link-local interfaces that the Wi-Fi browse leaves out: "en" + a number above 3, and the
    // interfaces of attached devices.
    QSet<QString> excludedWiFiInterfaces() const;

    const Services& services() const { return m_services; }

    // The Wi-Fi pairing status texts shown in the log panel.
    static QString pairStatusText(WiFiPairStatus status);

    // Which candidate host name belongs to a device of normalised name N (at least 8 characters to compare by
    // name); the evidence text for the log, or none. Exposed for tests.
    struct HostnameChoice {
        WiFiDeviceBrowser::Result candidate;
        QString evidence;
    };
    static std::optional<HostnameChoice> chooseHostname(const QString& normalizedName,
                                                        const QList<WiFiDeviceBrowser::Result>& candidates);

    // "HH:mm:ss" of now, the first argument of the scan's system-log lines.
    static QString timeOfDay();

private:
    Services m_services;
};

} // namespace orvex
