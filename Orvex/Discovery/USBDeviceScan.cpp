#include "Orvex/Discovery/USBDeviceScan.h"

#include "Orvex/Pairing/RemotePairingBrowser.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/USB/LockdownPairRecord.h"
#include "Orvex/USB/UsbmuxdClient.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace orvex {

namespace {

constexpr quint16 kAppleVendorID = 0x05AC;
// The product ids usbmuxd itself claims as iPhone, iPad and iPod: what the original host reads from the device's
// "SupportsIPhoneOS" property. Other Apple USB devices (keyboards, adapters) are not of interest.
constexpr quint16 kMobileProductLow = 0x1290;
constexpr quint16 kMobileProductHigh = 0x12AF;

std::mutex& interfaceMapLock()
{
    static std::mutex lock;
    return lock;
}

QHash<QString, QString>& interfaceMap()
{
    static QHash<QString, QString> map;
    return map;
}

QString readAttribute(const QString& directory, const char* name)
{
    QFile file(directory + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // sysfs attributes are one short line; a bound keeps a stray large file from being read whole.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

std::optional<quint32> readHex(const QString& directory, const char* name)
{
    bool ok = false;
    const quint32 value = readAttribute(directory, name).toUInt(&ok, 16);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

// The bus number in the top byte and one nibble per port of the bus path, as the original host's "locationID".
// Ports beyond the sixth, or above 15, do not fit and are left out.
quint32 locationIDOf(const QString& directory)
{
    bool ok = false;
    const quint32 bus = readAttribute(directory, "busnum").toUInt(&ok);
    quint32 location = ok ? (bus & 0xFF) << 24 : 0;
    const QStringList ports = readAttribute(directory, "devpath").split(QLatin1Char('.'), Qt::SkipEmptyParts);
    int shift = 20;
    for (const QString& port : ports) {
        const quint32 number = port.toUInt(&ok);
        if (!ok || shift < 0)
            break;
        location |= (std::min<quint32>(number, 15) & 0xF) << shift;
        shift -= 4;
    }
    return location;
}

struct SysfsDevice {
    QString path; // canonical directory
    quint16 productID = 0;
    QString serial;
    QString product;
    quint32 locationID = 0;
    QStringList networkInterfaces; // names found below it, in directory order
};

// Network devices below one USB device: "<interface dir>/net/<name>". Symbolic links are not followed, so the
// walk stays inside the device (sysfs links point back up the tree).
QStringList networkInterfacesBelow(const QString& devicePath)
{
    QStringList names;
    QDirIterator it(devicePath, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList netDirs;
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isSymLink())
            continue;
        if (it.fileName() == QLatin1String("net"))
            netDirs.append(path);
    }
    netDirs.sort();
    for (const QString& netDir : netDirs) {
        QStringList entries = QDir(netDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : entries) {
            if (!names.contains(name))
                names.append(name);
        }
    }
    return names;
}

// Every Apple USB device in sysfs, in bus order.
QList<SysfsDevice> appleSysfsDevices(const QString& sysfsRoot, bool withInterfaces)
{
    QList<SysfsDevice> devices;
    QDir dir(sysfsRoot + QStringLiteral("/bus/usb/devices"));
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        // Interfaces ("1-2:1.0") and root hubs ("usb1") are not devices of interest.
        if (entry.contains(QLatin1Char(':')) || entry.startsWith(QLatin1String("usb")))
            continue;
        const QString path = QFileInfo(dir.filePath(entry)).canonicalFilePath();
        if (path.isEmpty())
            continue;
        if (readHex(path, "idVendor").value_or(0) != kAppleVendorID)
            continue;
        SysfsDevice device;
        device.path = path;
        device.productID = static_cast<quint16>(readHex(path, "idProduct").value_or(0));
        device.serial = readAttribute(path, "serial");
        device.product = readAttribute(path, "product");
        device.locationID = locationIDOf(path);
        if (withInterfaces)
            device.networkInterfaces = networkInterfacesBelow(path);
        devices.append(device);
    }
    return devices;
}

QList<LinkLocalInterface> linkLocalOf(const USBScanEnvironment& env)
{
    return env.linkLocalInterfaces ? env.linkLocalInterfaces() : linkLocalInterfaces();
}

std::optional<QString> macOf(const USBScanEnvironment& env, const QString& name)
{
    return env.macAddress ? env.macAddress(name) : macAddress(name);
}

QStringList candidatesFrom(const USBScanEnvironment& env, const QSet<QString>& appleInterfaces)
{
    QStringList kept;
    for (const LinkLocalInterface& interface : linkLocalOf(env)) {
        if (kept.contains(interface.name))
            continue;
        bool candidate = appleInterfaces.contains(interface.name);
        if (!candidate && isNumberedEnInterfaceAbove3(interface.name)) {
            const auto mac = macOf(env, interface.name);
            candidate = mac && mac->toLower().startsWith(QLatin1String("ac:de:48"));
        }
        if (candidate)
            kept.append(interface.name);
    }
    kept.sort();
    return kept;
}

void storeInterface(const QString& key, const QString& name)
{
    std::lock_guard lock(interfaceMapLock());
    interfaceMap().insert(key, name);
}

// The device's interface from sysfs: the first network device below it that is a current candidate.
std::optional<QString> interfaceFromSysfs(const SysfsDevice& device, const QStringList& candidates)
{
    if (device.networkInterfaces.isEmpty())
        return std::nullopt;
    for (const QString& name : device.networkInterfaces) {
        if (candidates.contains(name))
            return name;
    }
    QStringList quoted;
    for (const QString& name : device.networkInterfaces)
        quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
    qCCritical(lcDevice).noquote()
        << QStringLiteral("USB 裝置下的網路介面 candidates=[%1] 皆無 IPv6 link-local 位址，視為未就緒 → nil")
               .arg(quoted.join(QStringLiteral(", ")));
    return std::nullopt;
}

struct SysfsScan {
    QList<SysfsDevice> devices;
    QStringList candidates;
};

SysfsScan readSysfs(const USBScanEnvironment& env)
{
    SysfsScan scan;
    scan.devices = appleSysfsDevices(env.sysfsRoot, true);
    QSet<QString> appleInterfaces;
    for (const SysfsDevice& device : scan.devices) {
        for (const QString& name : device.networkInterfaces)
            appleInterfaces.insert(name);
    }
    scan.candidates = candidatesFrom(env, appleInterfaces);
    return scan;
}

} // namespace

namespace {

QCoro::Task<RemotePairingBrowser::Result> findOn(std::shared_ptr<RemotePairingBrowser> browser, QString interfaceName)
{
    co_return co_await browser->findDevice(std::move(interfaceName));
}

// The device behind one interface: its pairing service's "identifier". The browser stays alive in the search's own
// frame, so a search the time-out gave up on can still finish safely.
QCoro::Task<std::optional<QString>> pairingIdentifierOn(QString interfaceName, double timeout)
{
    QCoro::Task<RemotePairingBrowser::Result> search =
        findOn(std::make_shared<RemotePairingBrowser>(), std::move(interfaceName));
    const RemotePairingBrowser::Result found = co_await withTimeout(std::move(search), timeout);
    co_return found.txt.value(QStringLiteral("identifier"));
}

} // namespace

USBScanEnvironment& USBScanEnvironment::system()
{
    static USBScanEnvironment environment = [] {
        USBScanEnvironment env;
        env.remotePairingIdentifier = pairingIdentifierOn;
        return env;
    }();
    return environment;
}

QString deviceKey(const QString& udid)
{
    return QString(udid).remove(QLatin1Char('-')).toLower();
}

bool isNumberedEnInterfaceAbove3(const QString& name)
{
    if (!name.startsWith(QLatin1String("en")) || name.size() <= 2)
        return false;
    const QStringView rest = QStringView(name).mid(2);
    for (const QChar c : rest) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qulonglong number = rest.toULongLong(&ok);
    // A number too long to read is still a number above 3.
    return !ok || number > 3;
}

QSet<QString> appleUSBNetworkInterfaces(const USBScanEnvironment& env)
{
    QSet<QString> names;
    for (const SysfsDevice& device : appleSysfsDevices(env.sysfsRoot, true)) {
        for (const QString& name : device.networkInterfaces)
            names.insert(name);
    }
    return names;
}

QStringList ncmCandidateInterfaces(const USBScanEnvironment& env)
{
    return candidatesFrom(env, appleUSBNetworkInterfaces(env));
}

std::optional<QString> findNetworkInterface(const QString& udid, const USBScanEnvironment& env)
{
    const QString key = deviceKey(udid);
    {
        std::lock_guard lock(interfaceMapLock());
        auto it = interfaceMap().constFind(key);
        if (it != interfaceMap().constEnd())
            return *it;
    }
    // sysfs says which device each link belongs to: another device's link is never this one's "only candidate".
    QHash<QString, QString> owners;
    QSet<QString> appleInterfaces;
    for (const SysfsDevice& device : appleSysfsDevices(env.sysfsRoot, true)) {
        for (const QString& name : device.networkInterfaces) {
            owners.insert(name, deviceKey(device.serial));
            appleInterfaces.insert(name);
        }
    }
    QStringList candidates = candidatesFrom(env, appleInterfaces);
    candidates.removeIf([&](const QString& name) { return owners.contains(name) && owners.value(name) != key; });
    if (candidates.size() == 1)
        return candidates.first();
    if (candidates.isEmpty()) {
        // The usual case of a phone without a USB network link (lockdown still reaches it): nothing to report.
        qCDebug(lcDevice).noquote() << QStringLiteral("findNetworkInterface：%1 沒有 USB 網路介面候選").arg(key.left(8));
        return std::nullopt;
    }
    qCCritical(lcDevice).noquote() << QStringLiteral("findNetworkInterface 多 USB 候選但 %1 無 mapping：%2")
                                          .arg(key.left(8), candidates.join(QStringLiteral(", ")));
    return std::nullopt;
}

QCoro::Task<QList<USBDeviceInfo>> scanUSBDevices(const USBScanEnvironment& envIn)
{
    const USBScanEnvironment env = envIn; // the caller's object may not outlive the awaits
    qCInfo(lcDevice).noquote() << "開始掃描 USB 連接的 iOS 設備";

    auto read = [env] { return readSysfs(env); };
    const SysfsScan sysfs = co_await runInBackground(read);

    // usbmuxd knows the devices it serves even where sysfs is not visible (a container, another mount); a daemon
    // that is not running simply adds nothing.
    QList<UsbmuxdDevice> muxed;
    try {
        UsbmuxdClient client(env.usbmuxdSocketPath.isEmpty() ? UsbmuxdClient::defaultSocketPath()
                                                             : env.usbmuxdSocketPath);
        muxed = co_await client.listDevices(env.usbmuxdTimeout);
    } catch (const std::exception& error) {
        qCDebug(lcDevice).noquote() << "[usbmuxd] 無法列出設備：" << error.what();
    }
    QSet<QString> muxedKeys;
    for (const UsbmuxdDevice& device : muxed) {
        if (device.isUSB())
            muxedKeys.insert(deviceKey(device.serialNumber));
    }

    QList<USBDeviceInfo> result;
    QSet<QString> listed;
    for (const SysfsDevice& device : sysfs.devices) {
        const bool mobile = device.productID >= kMobileProductLow && device.productID <= kMobileProductHigh;
        if (!mobile && !muxedKeys.contains(deviceKey(device.serial)))
            continue;
        // The serial names files and secret-store items later: one of another shape reads as no serial.
        if (device.serial.isEmpty() || !LockdownPairRecord::isValidUDID(device.serial))
            continue;
        USBDeviceInfo info;
        info.locationID = device.locationID;
        info.vendorID = kAppleVendorID;
        info.productID = device.productID;
        info.serialNumber = device.serial;
        info.name = device.product.isEmpty() ? QStringLiteral("Unknown Apple Device") : device.product;
        if (const auto name = interfaceFromSysfs(device, sysfs.candidates)) {
            storeInterface(deviceKey(info.serialNumber), *name);
            qCInfo(lcDevice).noquote() << QStringLiteral("[sysfs-DEBUG] serial=%1… → 介面=%2（sysfs 子節點直查）")
                                              .arg(info.serialNumber.left(8), *name);
            info.networkInterface = *name;
        } else {
            auto lookup = [serial = info.serialNumber, env] { return findNetworkInterface(serial, env); };
            info.networkInterface = co_await runInBackground(lookup);
            qCInfo(lcDevice).noquote() << QStringLiteral("[sysfs-DEBUG] serial=%1… → sysfs 子節點查不到；fallback=%2")
                                              .arg(info.serialNumber.left(8),
                                                   info.networkInterface.value_or(QStringLiteral("nil")));
        }
        listed.insert(deviceKey(info.serialNumber));
        result.append(info);
    }
    for (const UsbmuxdDevice& device : muxed) {
        const QString key = deviceKey(device.serialNumber);
        if (!device.isUSB() || listed.contains(key) || !LockdownPairRecord::isValidUDID(device.serialNumber))
            continue;
        USBDeviceInfo info;
        info.locationID = device.locationID;
        info.vendorID = kAppleVendorID;
        info.productID = static_cast<quint16>(device.productID);
        info.serialNumber = device.serialNumber;
        info.name = QStringLiteral("Unknown Apple Device");
        auto lookup = [serial = info.serialNumber, env] { return findNetworkInterface(serial, env); };
        info.networkInterface = co_await runInBackground(lookup);
        listed.insert(key);
        result.append(info);
    }

    qCInfo(lcDevice).noquote() << QStringLiteral("發現 %1 個 iOS 設備").arg(result.size());
    for (const USBDeviceInfo& info : result) {
        qCDebug(lcDevice).noquote() << QStringLiteral("  - %1（%2…）介面=%3")
                                           .arg(info.name, info.serialNumber.left(8),
                                                info.networkInterface.value_or(QStringLiteral("無")));
    }
    co_return result;
}

QCoro::Task<QHash<QString, QString>> refreshUSBInterfaceMap(double timeoutSeconds, const USBScanEnvironment& envIn)
{
    const USBScanEnvironment env = envIn;
    auto list = [env] { return ncmCandidateInterfaces(env); };
    const QStringList candidates = co_await runInBackground(list);
    if (candidates.isEmpty())
        co_return usbInterfaceMapSnapshot();

    // One browse per interface, all at once; pairs are kept in the order the browses finish.
    auto found = std::make_shared<QList<std::pair<QString, QString>>>();
    std::vector<QCoro::Task<>> children;
    if (env.remotePairingIdentifier) {
        for (const QString& name : candidates) {
            auto child = [](USBScanEnvironment env, QString name, double timeout,
                            std::shared_ptr<QList<std::pair<QString, QString>>> found) -> QCoro::Task<> {
                try {
                    const std::optional<QString> identifier = co_await env.remotePairingIdentifier(name, timeout);
                    if (identifier && !identifier->isEmpty())
                        found->append({deviceKey(*identifier), name});
                } catch (...) {
                    // No device answered on this interface.
                }
            };
            children.push_back(child(env, name, timeoutSeconds, found));
        }
    }
    for (QCoro::Task<>& child : children)
        co_await child;

    QHash<QString, QString> collected;
    for (const auto& [key, name] : *found)
        collected.insert(key, name);
    {
        std::lock_guard lock(interfaceMapLock());
        for (auto it = collected.constBegin(); it != collected.constEnd(); ++it)
            interfaceMap().insert(it.key(), it.value());
    }
    qCInfo(lcDevice).noquote()
        << QStringLiteral("USB 介面映射更新：%1 條（候選介面 %2 個）").arg(collected.size()).arg(candidates.size());
    co_return collected;
}

QStringList usbInterfaceMapLines(const QHash<QString, QString>& map)
{
    QStringList lines;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        lines.append(it.key().left(8) + QStringLiteral("…→") + it.value());
    return lines;
}

QHash<QString, QString> usbInterfaceMapSnapshot()
{
    std::lock_guard lock(interfaceMapLock());
    return interfaceMap();
}

void resetUSBInterfaceMapForTesting()
{
    std::lock_guard lock(interfaceMapLock());
    interfaceMap().clear();
}

} // namespace orvex
