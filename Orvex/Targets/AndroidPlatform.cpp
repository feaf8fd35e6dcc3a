// Android devices through adb: the scan, emulator starts, the helper app's preparation and location broadcasts.
#include "Orvex/Targets/AndroidPlatform.h"

#include "Orvex/Devices/LocationNotClearedError.h"
#include "Orvex/Devices/ProcessRunner.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Targets/AndroidPlatformError.h"
#include "Orvex/Targets/TovrinPackage.h"
#include "Orvex/Targets/TovrinUpdateService.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace orvex {

namespace {

bool isEmulatorSerial(const QString& serial)
{
    return serial.startsWith(u"emulator-"_s);
}

// The error's case and payload, for the system log (never the user text).
QString plainDescription(const std::exception& error)
{
    if (const auto* android = dynamic_cast<const AndroidPlatformError*>(&error))
        return android->debugDescription();
    if (const auto* process = dynamic_cast<const ProcessRunnerError*>(&error)) {
        switch (process->errorCase()) {
        case ProcessRunnerError::Case::executableNotFound: return u"executableNotFound(\"%1\")"_s.arg(process->text());
        case ProcessRunnerError::Case::launchFailed: return u"launchFailed(\"%1\")"_s.arg(process->text());
        case ProcessRunnerError::Case::nonZeroExit:
            return u"nonZeroExit(command: \"%1\", exitCode: %2, stderr: \"%3\")"_s.arg(
                process->command(), QString::number(process->exitCode()), process->stderrText());
        case ProcessRunnerError::Case::timeout:
            return u"timeout(command: \"%1\", seconds: %2)"_s.arg(process->command(),
                                                                  ProcessRunner::formatSeconds(process->seconds()));
        }
    }
    return QString::fromUtf8(error.what());
}

// Names sort by Unicode scalar values after canonical composition: capitals before small letters, no locale.
bool nameLess(const Device& a, const Device& b)
{
    const QList<uint> left = a.name.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.name.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

QString serialList(const QList<AdbRunner::AdbDevice>& devices)
{
    if (devices.isEmpty())
        return u"（無）"_s;
    QStringList parts;
    for (const auto& device : devices)
        parts << device.serial + u'=' + device.state;
    return parts.join(u',');
}

QCoro::Task<QList<AdbRunner::AdbDevice>> listDevicesOrEmpty()
{
    try {
        const QList<AdbRunner::AdbDevice> devices = co_await AdbRunner::listDevices();
        co_return devices;
    } catch (const std::exception&) {
        co_return QList<AdbRunner::AdbDevice>();
    }
}

} // namespace

AndroidPlatform::AndroidPlatform(UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock)
{
}

AndroidPlatform::~AndroidPlatform()
{
    // Nobody may wait forever for a broadcast that will never be sent.
    for (auto& [id, queue] : m_broadcasts) {
        if (queue.pending) {
            for (auto& waiter : queue.pending->waiters)
                waiter.rejectWith(CancelledError());
        }
    }
}

QString AndroidPlatform::serialOf(const Device& device)
{
    return device.runtimeSerial && !device.runtimeSerial->isEmpty() ? *device.runtimeSerial : device.id;
}

bool AndroidPlatform::isToolsUnavailable(const std::exception& error)
{
    const auto* android = dynamic_cast<const AndroidPlatformError*>(&error);
    return android && android->errorCase() == AndroidPlatformError::Case::adbNotFound;
}

void AndroidPlatform::reportStage(const QString& deviceId, ConnectionStage stage) const
{
    if (const auto handler = onStageChange())
        handler(deviceId, stage);
}

bool AndroidPlatform::autoUpgradeTovrin() const
{
    return m_defaults.boolValue(u"autoUpgradeTovrin"_s).value_or(true);
}

// ---- scan ----

DeviceConnectionState AndroidPlatform::connectionState(const QString& adbState)
{
    if (adbState == u"device"_s)
        return DeviceConnectionState::disconnected();
    if (adbState == u"unauthorized"_s)
        return DeviceConnectionState::error(u"USB 偵錯未授權，請拔接 USB 後在裝置上允許"_s);
    if (adbState == u"offline"_s)
        return DeviceConnectionState::error(u"裝置 offline，請拔接 USB 重試"_s);
    return DeviceConnectionState::error(u"未知 adb 狀態："_s + adbState);
}

std::optional<QString> AndroidPlatform::androidVersionByAPILevel(qint64 apiLevel)
{
    static const std::map<qint64, QString> table = {
        {21, u"5.0"_s}, {22, u"5.1"_s}, {23, u"6.0"_s}, {24, u"7.0"_s}, {25, u"7.1"_s}, {26, u"8.0"_s},
        {27, u"8.1"_s}, {28, u"9"_s},   {29, u"10"_s},  {30, u"11"_s},  {31, u"12"_s},  {32, u"12L"_s},
        {33, u"13"_s},  {34, u"14"_s},  {35, u"15"_s},  {36, u"16"_s},
    };
    const auto found = table.find(apiLevel);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

QCoro::Task<QString> AndroidPlatform::fetchOSVersion(QString serial, QString adbState)
{
    if (adbState != u"device"_s)
        co_return QString();
    QString release;
    try {
        release = co_await AdbRunner::getprop(u"ro.build.version.release"_s, serial);
    } catch (const std::exception&) {
        co_return QString();
    }
    if (release.isEmpty())
        co_return QString();
    co_return u"Android "_s + release;
}

QCoro::Task<QList<Device>> AndroidPlatform::discoverDevices()
{
    if (!AdbRunner::locateAdb()) {
        qCInfo(lcDevice).noquote() << u"未偵測到 adb，跳過 Android 裝置掃描"_s;
        throw AndroidPlatformError::adbNotFound();
    }
    qCInfo(lcDevice).noquote() << u"開始掃描 Android 裝置"_s;
    const QList<AdbRunner::AdbDevice> entries = co_await AdbRunner::listDevices();
    qCDebug(lcDevice).noquote() << u"adb 偵測到 %1 台裝置"_s.arg(entries.size());

    std::map<QString, QString> avdBySerial;
    for (const auto& entry : entries) {
        if (!isEmulatorSerial(entry.serial))
            continue;
        const QString serial = entry.serial;
        const std::optional<QString> name = co_await AdbRunner::getAvdNameForSerial(serial, m_clock);
        if (name)
            avdBySerial[serial] = *name;
    }

    QList<Device> devices;
    for (const auto& entry : entries) {
        Device device;
        const auto avd = avdBySerial.find(entry.serial);
        const bool knownEmulator = avd != avdBySerial.end();
        device.id = knownEmulator ? avd->second : entry.serial;
        if (knownEmulator)
            device.name = avd->second;
        else if (entry.model && !entry.model->isEmpty())
            device.name = *entry.model;
        else
            device.name = entry.serial;
        device.platform = DevicePlatform::android;
        const QString serial = entry.serial;
        const QString state = entry.state;
        const QString osVersion = co_await fetchOSVersion(serial, state);
        device.osVersion = osVersion;
        device.connectionState = connectionState(entry.state);
        if (isEmulatorSerial(entry.serial))
            device.transport = DeviceTransport::simulator;
        else if (entry.serial.contains(u':'))
            device.transport = DeviceTransport::wifi;
        else
            device.transport = DeviceTransport::usb;
        device.availableTransports = {device.transport};
        device.wifiPairStatus = WiFiPairStatus::notApplicable;
        device.isLaunched = true;
        if (isEmulatorSerial(entry.serial))
            device.runtimeSerial = entry.serial;
        qCDebug(lcDevice).noquote() << u"  [%1] %2 (%3…) transport=%4"_s.arg(entry.state, device.name,
                                                                             entry.serial.left(8), toRaw(device.transport));
        devices << device;
    }

    QSet<QString> running;
    for (const auto& [serial, name] : avdBySerial)
        running.insert(name);
    const QStringList images = co_await AdbRunner::listAvds();
    for (const QString& image : images) {
        if (running.contains(image))
            continue;
        const auto info = AdbRunner::avdInfo(image);
        const auto version = info.apiLevel ? androidVersionByAPILevel(*info.apiLevel) : std::nullopt;
        Device device;
        device.id = image;
        device.name = image;
        device.platform = DevicePlatform::android;
        device.osVersion = version ? u"Android "_s + *version : QString();
        device.connectionState = DeviceConnectionState::disconnected();
        device.transport = DeviceTransport::simulator;
        device.availableTransports = {DeviceTransport::simulator};
        device.wifiPairStatus = WiFiPairStatus::notApplicable;
        device.isLaunched = false;
        qCDebug(lcDevice).noquote() << u"  [未啟動 AVD] %1 (%2)"_s.arg(image, device.osVersion);
        devices << device;
    }

    const auto launched = std::count_if(devices.begin(), devices.end(), [](const Device& d) { return d.isLaunched; });
    const auto reachable =
        std::count_if(devices.begin(), devices.end(), [](const Device& d) { return !d.connectionState.isError(); });
    qCInfo(lcDevice).noquote()
        << u"Android 掃描完成：共 %1 台（%2 已啟動 / %3 可達）"_s.arg(devices.size()).arg(launched).arg(reachable);
    std::stable_sort(devices.begin(), devices.end(), nameLess);
    co_return devices;
}

QCoro::Task<Platform::LaunchState> AndroidPlatform::probeLaunchState(Device device)
{
    if (device.transport != DeviceTransport::simulator) {
        const QString id = device.id;
        const std::optional<QString> state = co_await AdbRunner::getState(id);
        const bool running = state == u"device"_s;
        co_return LaunchState{running, std::nullopt};
    }
    QList<AdbRunner::AdbDevice> entries;
    try {
        entries = co_await AdbRunner::listDevices();
    } catch (const std::exception&) {
        co_return LaunchState{device.isLaunched, device.runtimeSerial};
    }
    for (const auto& entry : entries) {
        if (!isEmulatorSerial(entry.serial))
            continue;
        // An emulator that is still "offline" but already answers with its AVD name is this image, running.
        const QString serial = entry.serial;
        const std::optional<QString> name = co_await AdbRunner::getAvdNameForSerial(serial, m_clock);
        if (name == device.id)
            co_return LaunchState{true, serial};
    }
    co_return LaunchState{false, std::nullopt};
}

QCoro::Task<std::optional<QString>> AndroidPlatform::bootDevice(Device device)
{
    const QString serial = co_await startEmulator(device);
    co_return serial;
}

void AndroidPlatform::spawnEmulator(const QString& emulatorPath, const QString& avdName)
{
    // The emulator outlives this call and the application: it is started detached and never awaited.
    QProcess process;
    process.setProgram(emulatorPath);
    process.setArguments({u"-avd"_s, avdName});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw ProcessRunnerError::launchFailed(process.errorString());
}

QCoro::Task<QString> AndroidPlatform::startEmulator(Device device, CancellationToken token)
{
    QPointer<AndroidPlatform> self(this);
    const LaunchState launch = co_await probeLaunchState(device);
    if (launch.isLaunched && launch.runtimeSerial)
        co_return *launch.runtimeSerial;
    if (!self)
        throw CancelledError();

    QSet<QString> known;
    const QList<AdbRunner::AdbDevice> before = co_await listDevicesOrEmpty();
    for (const auto& entry : before) {
        if (isEmulatorSerial(entry.serial))
            known.insert(entry.serial);
    }
    if (!self)
        throw CancelledError();
    const auto emulator = AdbRunner::locateEmulator();
    if (!emulator)
        throw AndroidPlatformError::adbNotFound();

    Clock& clock = m_clock;
    const EmulatorTimings timings = m_timings;
    const QString avd = device.id;
    const double start = clock.now();
    qCInfo(lcDevice).noquote() << u"spawn emulator -avd %1"_s.arg(avd);
    spawnEmulator(*emulator, avd);
    const double deadline = start + timings.startBudgetSeconds;
    const auto elapsed = [&clock, start] { return static_cast<qint64>(clock.now() - start); };

    std::optional<QString> started;
    for (int poll = 1; !started; ++poll) {
        if (clock.now() >= deadline)
            throw AndroidPlatformError::commandFailed(
                u"emulator 啟動逾時（%1 秒）："_s.arg(static_cast<qint64>(timings.startBudgetSeconds)) + avd);
        co_await clock.sleep(timings.pollIntervalSeconds, token);

        QList<AdbRunner::AdbDevice> fresh;
        const QList<AdbRunner::AdbDevice> listed = co_await listDevicesOrEmpty();
        for (const auto& entry : listed) {
            if (isEmulatorSerial(entry.serial) && !known.contains(entry.serial))
                fresh << entry;
        }
        if (poll % 5 == 0)
            qCInfo(lcDevice).noquote()
                << u"[%1] 等候啟動 %2s，新增 emulator：%3"_s.arg(avd, QString::number(elapsed()), serialList(fresh));
        for (const auto& entry : fresh) {
            // Another image coming up at the same time, or ours before adb can talk to it, is passed over.
            if (entry.state != u"device"_s)
                continue;
            const QString serial = entry.serial;
            const std::optional<QString> name = co_await AdbRunner::getAvdNameForSerial(serial, clock);
            if (name == avd) {
                started = serial;
                break;
            }
        }
    }

    qCInfo(lcDevice).noquote()
        << u"emulator %1 adb 就緒（%2s）→ %3，等待 framework boot 完成…"_s.arg(avd, QString::number(elapsed()), *started);
    const QString startedSerial = *started;
    const bool booted = co_await AdbRunner::waitForBootCompleted(startedSerial, timings.bootBudgetSeconds, clock);
    if (booted)
        qCInfo(lcDevice).noquote() << u"emulator %1 完整啟動（%2s）→ %3"_s.arg(avd, QString::number(elapsed()), startedSerial);
    else
        qCCritical(lcDevice).noquote()
            << u"emulator %1 framework boot 等待逾時（%2s）但 adb 已就緒，仍回 serial 讓後續流程嘗試"_s.arg(avd, QString::number(elapsed()));
    co_return *started;
}

QCoro::Task<bool> AndroidPlatform::isConnected(Device device)
{
    const QString serial = serialOf(device);
    const std::optional<QString> state = co_await AdbRunner::getState(serial);
    co_return state == u"device"_s;
}

// ---- helper package ----

std::optional<AndroidPlatform::BundledTovrinInfo> AndroidPlatform::findTovrinPackage()
{
    QStringList candidates;
    if (const auto cached = TovrinUpdateService::cachedAPKPath())
        candidates << *cached;
    if (const auto bundled = bundledTovrinPackagePath())
        candidates << *bundled;
    candidates << manualTovrinPackagePath();
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        BundledTovrinInfo info{path, std::nullopt, std::nullopt};
        if (const auto sidecar = readTovrinSidecar(path)) {
            info.version = AdbRunner::TovrinVersion{sidecar->versionCode, sidecar->versionName};
            info.sha256 = sidecar->sha256;
        }
        return info;
    }
    return std::nullopt;
}

QCoro::Task<> AndroidPlatform::verifyPackageDigest(const BundledTovrinInfo& package)
{
    if (!package.sha256)
        co_return;
    const QString expected = *package.sha256;
    const QString path = package.apkPath;
    // Hashing a package of several megabytes is kept off the thread that awaits it.
    // The job is a named object: a lambda built inside the awaited call would be copied into the coroutine
    // without its captures' copy constructors by the compiler this code is built with.
    auto hashJob = [path]() -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return hexDigest(sha256Digest(file.readAll()));
    };
    const std::optional<QString> actual = co_await runInBackground(std::move(hashJob));
    if (!actual)
        throw AndroidPlatformError::tovrinSha256Mismatch(expected, u"<檔案讀取失敗>"_s);
    if (*actual != expected.toLower())
        throw AndroidPlatformError::tovrinSha256Mismatch(expected, *actual);
}

// ---- connect ----

QCoro::Task<> AndroidPlatform::connect(Device device)
{
    QPointer<AndroidPlatform> self(this);
    const QString serial = serialOf(device);
    const QString id = device.id;
    reportStage(id, ConnectionStage::discovering);

    const std::optional<QString> state = co_await AdbRunner::getState(serial);
    if (state != u"device"_s)
        throw AndroidPlatformError::deviceUnauthorized(serial);
    if (!self)
        throw CancelledError();

    const std::optional<BundledTovrinInfo> package = findTovrinPackage();
    const bool autoUpgrade = autoUpgradeTovrin();
    const bool alreadyInstalled = co_await AdbRunner::isTovrinInstalled(serial);
    if (!self)
        throw CancelledError();
    if (!alreadyInstalled)
        co_await installHelper(device, serial, package);
    if (alreadyInstalled)
        co_await upgradeHelperIfOlder(device, serial, package, autoUpgrade);
    if (!self)
        throw CancelledError();
    co_await ensureMockLocation(device, serial);
    if (!self)
        throw CancelledError();

    reportStage(id, ConnectionStage::openingChannel);
    co_await startHelperApp(serial);
    qCInfo(lcDevice).noquote() << u"Android 裝置連線成功：%1 (adb=%2)"_s.arg(id, serial);
}

QCoro::Task<> AndroidPlatform::installHelper(const Device& device, const QString& serial, const std::optional<BundledTovrinInfo>& package)
{
    // Installing unasked is only done on emulators; on a phone the user installs the app.
    if (device.transport != DeviceTransport::simulator || !package)
        throw AndroidPlatformError::tovrinNotInstalled(serial);
    reportStage(device.id, ConnectionStage::upgradingHelper);
    qCInfo(lcDevice).noquote() << u"[%1] Tovrin 未安裝，自動安裝：%2"_s.arg(device.id, package->apkPath);
    co_await verifyPackageDigest(*package);
    co_await AdbRunner::installApk(serial, package->apkPath, 120);
    const bool nowInstalled = co_await AdbRunner::isTovrinInstalled(serial);
    if (!nowInstalled)
        throw AndroidPlatformError::tovrinNotInstalled(serial);
}

QCoro::Task<> AndroidPlatform::upgradeHelperIfOlder(const Device& device, const QString& serial,
                                                    const std::optional<BundledTovrinInfo>& package, bool autoUpgrade)
{
    if (!package || !package->version)
        co_return;
    const AdbRunner::TovrinVersion bundled = *package->version;
    const std::optional<AdbRunner::TovrinVersion> installed = co_await AdbRunner::installedTovrinVersion(serial);
    if (!installed)
        co_return;
    const QString id = device.id;
    if (installed->versionCode == bundled.versionCode) {
        qCDebug(lcDevice).noquote()
            << u"[%1] Tovrin 版本一致：%2 (%3)"_s.arg(id, installed->versionName, QString::number(installed->versionCode));
        co_return;
    }
    if (installed->versionCode > bundled.versionCode) {
        // A newer app on the device is never replaced by an older package.
        qCCritical(lcDevice).noquote() << u"[%1] 裝置 Tovrin 版本 %2 (%3) 比 bundled %4 (%5) 新，跳過升級"_s
                                              .arg(id, installed->versionName, QString::number(installed->versionCode),
                                                   bundled.versionName, QString::number(bundled.versionCode));
        co_return;
    }
    if (!autoUpgrade) {
        qCInfo(lcDevice).noquote()
            << u"[%1] Tovrin 有新版 %2 但 autoUpgradeTovrin=false，跳過"_s.arg(id, bundled.versionName);
        co_return;
    }
    reportStage(id, ConnectionStage::upgradingHelper);
    qCInfo(lcDevice).noquote() << u"[%1] Tovrin 升級：%2 (%3) → %4 (%5)"_s.arg(id, installed->versionName, QString::number(installed->versionCode),
                                                                        bundled.versionName,
                                                                        QString::number(bundled.versionCode));
    co_await verifyPackageDigest(*package);
    co_await AdbRunner::installApk(serial, package->apkPath, 120);
}

QCoro::Task<> AndroidPlatform::ensureMockLocation(Device device, QString serial)
{
    const bool permitted = co_await AdbRunner::hasMockLocationPermission(serial);
    if (permitted)
        co_return;
    // On a phone the user picks the mock-location app in the developer options, as the error explains.
    if (device.transport != DeviceTransport::simulator)
        throw AndroidPlatformError::tovrinNotMockAuthorized(serial);
    qCInfo(lcDevice).noquote() << u"[%1] mock_location 未授權，自動授權"_s.arg(device.id);
    co_await AdbRunner::grantMockLocation(serial);
    const bool granted = co_await AdbRunner::hasMockLocationPermission(serial);
    if (!granted)
        throw AndroidPlatformError::tovrinNotMockAuthorized(serial);
}

QCoro::Task<> AndroidPlatform::startHelperApp(QString serial)
{
    const std::optional<QString> adb = AdbRunner::locateAdb();
    if (!adb)
        co_return;
    // Bringing the app to the front only helps it take broadcasts at once; its answer does not matter.
    const QStringList arguments = AdbRunner::startAppArguments(serial);
    try {
        co_await ProcessRunner::run(*adb, arguments, 5);
    } catch (const std::exception&) {
    }
}

// ---- location ----

QCoro::Task<> AndroidPlatform::setLocation(Device device, double latitude, double longitude)
{
    const std::optional<std::pair<double, double>> coordinate = std::make_pair(latitude, longitude);
    co_await enqueue(device, coordinate);
}

QCoro::Task<> AndroidPlatform::clearLocation(Device device)
{
    // One that did not land leaves the phone at the simulated place, which the hub marks and tells as it does for an
    // iPhone, instead of a plain "disconnected" or nothing at all.
    QString cause;
    try {
        const std::optional<std::pair<double, double>> clear;
        co_await enqueue(device, clear);
        co_return;
    } catch (const AndroidPlatformError& error) {
        cause = error.errorCase() == AndroidPlatformError::Case::broadcastFailed ? error.payload().trimmed()
                                                                                 : error.userMessage().section(u'\n', 0, 0);
    } catch (const OrvexError& error) {
        cause = error.userMessage().section(u'\n', 0, 0);
    } catch (const std::exception& error) {
        cause = QString::fromUtf8(error.what());
    }
    throw LocationNotClearedError(cause, LocationNotClearedError::Target::android);
}

QCoro::Task<> AndroidPlatform::disconnect(Device device)
{
    qCDebug(lcDevice).noquote() << u"[%1] 斷線（Android 端無 session，僅清除模擬位置）"_s.arg(device.id);
    // The clear is all a disconnect does here.
    co_await clearLocation(device);
}

QCoro::Task<> AndroidPlatform::enqueue(Device device, std::optional<std::pair<double, double>> coordinate)
{
    AsyncPromise<void> done;
    const QString id = device.id;
    BroadcastQueue& queue = m_broadcasts[id];
    if (queue.pending) {
        // A newer request replaces the one still waiting; both callers learn how the newer one went.
        queue.pending->device = std::move(device);
        queue.pending->coordinate = coordinate;
        queue.pending->waiters << done;
    } else {
        queue.pending = QueuedBroadcast{std::move(device), coordinate, {done}};
    }
    if (!queue.running) {
        queue.running = true;
        detachTask(drainBroadcasts(id), "AndroidPlatform.drainBroadcasts");
    }
    co_await done.future();
}

QCoro::Task<> AndroidPlatform::drainBroadcasts(QString deviceId)
{
    QPointer<AndroidPlatform> self(this);
    while (true) {
        auto found = m_broadcasts.find(deviceId);
        if (found == m_broadcasts.end())
            co_return;
        if (!found->second.pending) {
            m_broadcasts.erase(found);
            co_return;
        }
        QueuedBroadcast next = std::move(*found->second.pending);
        found->second.pending.reset();
        std::exception_ptr failure;
        try {
            const Device target = next.device;
            if (next.coordinate) {
                const double latitude = next.coordinate->first;
                const double longitude = next.coordinate->second;
                co_await sendLocation(target, latitude, longitude);
            } else {
                co_await sendClear(target);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        for (auto& waiter : next.waiters) {
            if (failure)
                waiter.reject(failure);
            else
                waiter.resolve();
        }
        if (!self)
            co_return;
    }
}

QCoro::Task<> AndroidPlatform::sendLocation(Device device, double latitude, double longitude)
{
    QPointer<AndroidPlatform> self(this);
    const QString serial = serialOf(device);
    qCDebug(lcDevice).noquote() << u"[%1] 模擬位置：%2, %3"_s.arg(device.id, AdbRunner::coordinateText(latitude),
                                                                 AdbRunner::coordinateText(longitude));
    std::exception_ptr failure;
    QString description;
    try {
        const auto adb = AdbRunner::locateAdb();
        if (!adb)
            throw AndroidPlatformError::adbNotFound();
        const QStringList arguments = AdbRunner::setLocationArguments(serial, latitude, longitude);
        const ProcessResult result = co_await ProcessRunner::run(*adb, arguments, 10);
        AdbRunner::checkBroadcastResult(result);
        co_return;
    } catch (const std::exception& error) {
        failure = std::current_exception();
        description = plainDescription(error);
    }
    qCCritical(lcDevice).noquote() << u"[%1] 模擬位置失敗：%2"_s.arg(device.id, description);
    if (self)
        co_await detectLostConnection(device);
    std::rethrow_exception(failure);
}

QCoro::Task<> AndroidPlatform::sendClear(Device device)
{
    QPointer<AndroidPlatform> self(this);
    qCDebug(lcDevice).noquote() << u"[%1] 清除模擬位置"_s.arg(device.id);
    std::exception_ptr failure;
    QString description;
    try {
        const QString serial = serialOf(device);
        co_await AdbRunner::clearLocation(serial);
        co_return;
    } catch (const std::exception& error) {
        failure = std::current_exception();
        description = plainDescription(error);
    }
    qCCritical(lcDevice).noquote() << u"[%1] 清除模擬位置失敗：%2"_s.arg(device.id, description);
    if (self)
        co_await detectLostConnection(device);
    std::rethrow_exception(failure);
}

QCoro::Task<> AndroidPlatform::detectLostConnection(Device device)
{
    QPointer<AndroidPlatform> self(this);
    const bool reachable = co_await isConnected(device);
    if (reachable)
        co_return;
    if (!self)
        co_return;
    qCInfo(lcDevice).noquote() << u"[%1] 偵測到 adb 已失聯，標記為非人為斷線"_s.arg(device.id);
    if (const auto handler = onUnexpectedDisconnect())
        handler(device.id, QString::fromUtf8(lostReason));
}

} // namespace orvex
