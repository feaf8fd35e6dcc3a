// The app's iOS road as the composition root builds it (device hub, iOS platform with the system layers, USB
// scanner), pointed at an emulated iPhone: only usbmuxd's socket and an empty sysfs are the emulator's.
#pragma once

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Discovery/USBDeviceScan.h"
#include "Orvex/Discovery/iOSDeviceScanner.h"
#include "Orvex/Pairing/PairRecord.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/iOSDevice/SystemiOSDeviceLayers.h"
#include "Orvex/iOSDevice/iOSDevicePlatform.h"
#include "tests/support/AvahiNetnsPair.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/SkippingClock.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/emulator/EmulatediPhone.h"

#include <QTemporaryDir>

namespace orvex::test {

struct HubRoad {
    ~HubRoad() { stop(); }

    // False, with the reason, when the emulated iPhone cannot run here.
    bool start(const EmulatediPhone::Options& options, QString* whyNot)
    {
        // A USB connection makes the Wi-Fi pair record in the background: its keys go to a private keyring.
        if (!testsupport::PrivateSecretService::ensureRunning(whyNot))
            return false;
        SecretStore::removeAll(QString::fromLatin1(PairRecord::keychainService));
        // The Wi-Fi browses after a USB connection see the phone's network side when there is one, and never the
        // machine's own daemon (libdbus keeps the first system bus address a process uses).
        if (!savedSystemBus) {
            savedSystemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", AvahiNetnsPair::busAddress('b').toUtf8());
        }
        phone = EmulatediPhone::start(options, whyNot);
        if (!phone)
            return false;

        // The platform's layers are the app's own, on the emulator's usbmuxd socket, in real time that a test may
        // skip ahead through a protocol wait.
        auto layers = std::make_shared<SystemiOSDeviceLayers>(roadClock, phone->usbmuxdSocketPath());
        platform = std::make_shared<iOSDevicePlatform>(layers);
        platform->setLogStore(&logStore);

        // The scan: no Apple device in (an empty) sysfs, so the phone is known from usbmuxd alone; what it sees
        // on Wi-Fi is tied to the phone through the platform's host map and left in the platform's endpoint table,
        // as the platform's own scanner does.
        usbEnvironment.sysfsRoot = sysfs.path();
        usbEnvironment.usbmuxdSocketPath = phone->usbmuxdSocketPath();
        usbEnvironment.linkLocalInterfaces = [] { return QList<LinkLocalInterface>(); };
        usbEnvironment.macAddress = [](const QString&) { return std::optional<QString>(); };
        iOSDeviceScanner::Services scanning;
        scanning.logStore = [this] { return &logStore; };
        scanning.scanUSBDevices = [this] { return scanUSBDevices(usbEnvironment); };
        scanning.refreshUSBInterfaceMap = [](double) -> QCoro::Task<QHash<QString, QString>> { co_return {}; };
        scanning.linkLocalInterfaces = usbEnvironment.linkLocalInterfaces;
        scanning.macAddress = usbEnvironment.macAddress;
        scanning.usbNetworkInterfaces = [] { return QSet<QString>(); };
        std::weak_ptr<iOSDevicePlatform> weakPlatform = platform;
        scanning.wifiHostMap = [weakPlatform] {
            auto strong = weakPlatform.lock();
            return strong ? strong->wifiHostMap() : std::shared_ptr<WiFiHostMap>();
        };
        scanning.wifiEndpoints = platform->scanner().services().wifiEndpoints;
        scanner = std::make_shared<iOSDeviceScanner>(scanning);

        DeviceManager::Platforms platforms;
        std::weak_ptr<iOSDeviceScanner> weakScanner = scanner;
        platforms.device.platform = platform;
        platforms.device.discoverDevices = [weakScanner]() -> QCoro::Task<QList<Device>> {
            auto strong = weakScanner.lock();
            if (!strong)
                co_return QList<Device>();
            co_return co_await strong->discoverDevices();
        };
        platforms.deviceServices = DeviceManager::iOSDeviceServices::of(platform);
        manager = std::make_unique<DeviceManager>(platforms);
        manager->setLogStore(&logStore);
        return true;
    }
    // Two phones on one usbmuxd, as two cables into one computer: `second` is given its own device number, udid
    // and tunnel address when it has the first's. Each phone's services live in a network namespace of its own.
    bool startTwo(EmulatediPhone::Options first, EmulatediPhone::Options second, QString* whyNot)
    {
        sharedUsbmuxd = std::make_unique<FakeUsbmuxd>();
        first.usbmuxd = second.usbmuxd = sharedUsbmuxd.get();
        if (second.deviceID == first.deviceID)
            second.deviceID = first.deviceID + 1;
        if (second.udid == first.udid)
            second.udid = QStringLiteral("00008110-000B33334444002E");
        if (second.serverAddress == first.serverAddress)
            second.serverAddress = QStringLiteral("fd00::12");
        second.privateAppData = false; // the host pair records go where the first phone put the app's data
        if (!start(first, whyNot))
            return false;
        secondPhone = EmulatediPhone::start(second, whyNot);
        return secondPhone != nullptr;
    }

    // The same, with the phone also on a network: its ports on side A of a veth link whose daemon announces it,
    // the app (this thread, its sockets and its Bonjour browses) on side B.
    bool startOnNetwork(const EmulatediPhone::Options& options, QString* whyNot)
    {
        *whyNot = AvahiNetnsPair::skipReason();
        if (!whyNot->isEmpty())
            return false;
        link = std::make_unique<AvahiNetnsPair>();
        if (!link->up()) {
            *whyNot = link->error();
            return false;
        }
        if (!start(options, whyNot))
            return false;
        if (!phone->joinNetwork(*link, whyNot))
            return false;
        if (!link->enterB()) {
            *whyNot = link->error();
            return false;
        }
        return true;
    }

    // The app's objects go before the phone: the phone's destruction leaves the private network namespace.
    void stop()
    {
        manager.reset();
        std::weak_ptr<iOSDevicePlatform> released = platform;
        platform.reset();
        scanner.reset();
        // The background Wi-Fi pairing that follows a USB connection holds the platform through its first wait
        // (5 s) and its pairing over lockdown; it ends by itself, and the platform goes with it.
        waitUntil([&] { return released.expired(); }, 15000);
        processEvents();
        // Back into the phone's namespace first, which the phone's destruction leaves in its turn.
        if (link)
            link->leaveB();
        // Each phone goes back to the namespace it was started from: the last one started leaves first.
        secondPhone.reset();
        phone.reset();
        sharedUsbmuxd.reset();
        link.reset();
        if (savedSystemBus) {
            if (savedSystemBus->isNull())
                qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            else
                qputenv("DBUS_SYSTEM_BUS_ADDRESS", *savedSystemBus);
            savedSystemBus.reset();
        }
    }

    // Over USB, as a user first does: connected, the Wi-Fi record made in the background, the phone's Wi-Fi host
    // name learnt; then disconnected and the cable pulled. False, with the step that failed, otherwise.
    bool pairOverUSBAndUnplug(QString* whyNot)
    {
        try {
            runTask(manager->refreshPhysicalDevices(), 30000);
            const auto found = listedPhone();
            if (!found || found->transport != DeviceTransport::usb) {
                *whyNot = QStringLiteral("the scan did not list the phone on USB");
                return false;
            }
            runTask(manager->connect(*found), 60000);
        } catch (const std::exception& error) {
            *whyNot = QStringLiteral("the USB connection failed: ") + QString::fromUtf8(error.what());
            return false;
        }
        // "完成 — Wi-Fi 直通已就緒", or below iOS 18.2 the record kept for later.
        if (!waitUntil([&] { return logged(QStringLiteral("[背景補配對] 完成 — ")); }, 60000)
            || !PairRecord::exists(phone->udid())) {
            *whyNot = QStringLiteral("no Wi-Fi record was made over USB");
            return false;
        }
        if (!waitUntil([&] { return platform->wifiHostMap() && platform->wifiHostMap()->mostRecentHostname(phone->udid()); },
                       30000)) {
            *whyNot = QStringLiteral("the phone's Wi-Fi host name was not learnt");
            return false;
        }
        try {
            runTask(manager->disconnect(*listedPhone()), 20000);
        } catch (const std::exception& error) {
            *whyNot = QStringLiteral("the USB disconnect failed: ") + QString::fromUtf8(error.what());
            return false;
        }
        phone->unplug();
        return true;
    }

    // The scan after the cable was pulled: the phone's row, on Wi-Fi when the announcement was seen. The
    // announcement may need a browse or two to cross the link after the daemons came up.
    std::optional<Device> findOnWiFi()
    {
        std::optional<Device> row;
        for (int attempt = 0; attempt < 5; ++attempt) {
            runTask(manager->refreshPhysicalDevices(), 30000);
            row = listedPhone();
            if (row && row->transport == DeviceTransport::wifi)
                break;
        }
        return row;
    }

    bool logged(const QString& fragment) const
    {
        for (const LogEntry& entry : logStore.entries()) {
            if (entry.plainText().contains(fragment))
                return true;
        }
        return false;
    }

    std::optional<Device> listedPhone() const { return listed(phone->udid()); }
    std::optional<Device> listed(const QString& udid) const
    {
        for (const Device& device : manager->devices()) {
            if (device.id == udid)
                return device;
        }
        return std::nullopt;
    }

    LogStore logStore;
    SkippingClock roadClock;
    QTemporaryDir sysfs;
    USBScanEnvironment usbEnvironment;
    std::unique_ptr<FakeUsbmuxd> sharedUsbmuxd; // outlives the phones plugged into it
    std::unique_ptr<EmulatediPhone> phone;
    std::unique_ptr<EmulatediPhone> secondPhone;
    std::shared_ptr<iOSDeviceScanner> scanner;
    std::shared_ptr<iOSDevicePlatform> platform;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<AvahiNetnsPair> link;
    std::optional<QByteArray> savedSystemBus;
};

} // namespace orvex::test
