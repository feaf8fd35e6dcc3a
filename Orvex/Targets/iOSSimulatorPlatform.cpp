#include "Orvex/Targets/iOSSimulatorPlatform.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Devices/PlatformError.h"
#include "Orvex/Devices/ProcessRunner.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SystemLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace orvex {

namespace {

const QString kBooted = QStringLiteral("Booted");

// Names in order of their Unicode code points, canonically equivalent spellings counting as equal.
bool nameLess(const Device& a, const Device& b)
{
    const auto left = a.name.normalized(QString::NormalizationForm_C).toUcs4();
    const auto right = b.name.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

std::optional<iOSSimulatorPlatform::SimctlDevice> readDevice(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue udid = object.value(QLatin1String("udid"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue state = object.value(QLatin1String("state"));
    const QJsonValue available = object.value(QLatin1String("isAvailable"));
    const QJsonValue deviceType = object.value(QLatin1String("deviceTypeIdentifier"));
    if (!udid.isString() || !name.isString() || !state.isString() || !available.isBool())
        return std::nullopt;
    if (!deviceType.isUndefined() && !deviceType.isNull() && !deviceType.isString())
        return std::nullopt;
    return iOSSimulatorPlatform::SimctlDevice{udid.toString(), name.toString(), state.toString(), available.toBool()};
}

std::optional<iOSSimulatorPlatform::SimctlDevice> findDevice(const QList<iOSSimulatorPlatform::SimctlRuntime>& runtimes,
                                                             const QString& udid)
{
    for (const auto& runtime : runtimes) {
        for (const auto& device : runtime.devices) {
            if (device.udid == udid)
                return device;
        }
    }
    return std::nullopt;
}

bool isIOSRuntime(const QString& identifier)
{
    const QStringList pieces = identifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    return !pieces.isEmpty() && pieces.constLast().toLower().startsWith(QStringLiteral("ios-"));
}

} // namespace

iOSSimulatorPlatform::iOSSimulatorPlatform(std::shared_ptr<SimulatorLocationSender> locationSender)
    : iOSSimulatorPlatform(std::move(locationSender), Settings())
{
}

iOSSimulatorPlatform::iOSSimulatorPlatform(std::shared_ptr<SimulatorLocationSender> locationSender, Settings settings,
                                           Clock& clock)
    : m_locationSender(std::move(locationSender)), m_settings(std::move(settings)), m_clock(clock)
{
}

QString iOSSimulatorPlatform::simulatorOSVersion(const QString& runtimeIdentifier)
{
    const QStringList pieces = runtimeIdentifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return runtimeIdentifier;
    const QString last = pieces.constLast();
    QStringList parts = last.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return last;
    const QString system = parts.takeFirst();
    return system + QLatin1Char(' ') + parts.join(QLatin1Char('.'));
}

QList<iOSSimulatorPlatform::SimctlRuntime> iOSSimulatorPlatform::readListing(const QString& listing)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(listing.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw JSONDecodingError(QStringLiteral("simctl JSON 解析失敗：") + parseError.errorString());
    if (!document.isObject() || !document.object().value(QLatin1String("devices")).isObject())
        throw JSONDecodingError(QStringLiteral("simctl JSON 解析失敗：缺少 devices 物件"));
    const QJsonObject devices = document.object().value(QLatin1String("devices")).toObject();
    QList<SimctlRuntime> runtimes;
    for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
        SimctlRuntime runtime;
        runtime.identifier = it.key();
        const QJsonArray array = it.value().toArray();
        if (!it.value().isArray())
            runtime.skipped = 1;
        for (const QJsonValue& value : array) {
            if (auto device = readDevice(value))
                runtime.devices.append(*device);
            else
                ++runtime.skipped;
        }
        runtimes.append(std::move(runtime));
    }
    return runtimes;
}

QList<Device> iOSSimulatorPlatform::parseDeviceList(const QString& listing) const
{
    const QList<SimctlRuntime> runtimes = readListing(listing);
    qCDebug(lcDevice, "解析到 %lld 個 runtime 分類", static_cast<long long>(runtimes.size()));
    QList<Device> kept;
    for (const SimctlRuntime& runtime : runtimes) {
        if (runtime.skipped > 0) {
            qCDebug(lcDevice, "  %s：略過 %d 個欄位不完整的模擬器", qUtf8Printable(runtime.identifier), runtime.skipped);
        }
        const long long listed = runtime.devices.size() + runtime.skipped;
        if (!isIOSRuntime(runtime.identifier)) {
            qCDebug(lcDevice, "  略過非 iOS runtime：%s（%lld 個）", qUtf8Printable(runtime.identifier), listed);
            continue;
        }
        const QString osVersion = simulatorOSVersion(runtime.identifier);
        QList<SimctlDevice> available;
        for (const SimctlDevice& device : runtime.devices) {
            if (device.isAvailable)
                available.append(device);
        }
        if (available.isEmpty())
            continue;
        qCDebug(lcDevice, "  %s：%lld 個模擬器，%lld 個可用", qUtf8Printable(osVersion), listed,
                static_cast<long long>(available.size()));
        for (const SimctlDevice& simulator : available) {
            const QString lowered = simulator.name.toLower();
            if (!lowered.startsWith(QStringLiteral("iphone")) && !lowered.startsWith(QStringLiteral("ipad")))
                continue;
            qCDebug(lcDevice, "    [%s] %s (%s...)", qUtf8Printable(simulator.state), qUtf8Printable(simulator.name),
                    qUtf8Printable(simulator.udid.left(8)));
            const bool booted = simulator.state == kBooted;
            Device device;
            device.id = simulator.udid;
            device.name = simulator.name;
            device.platform = DevicePlatform::iOSSimulator;
            device.osVersion = osVersion;
            device.connectionState = booted ? DeviceConnectionState::connected() : DeviceConnectionState::disconnected();
            device.transport = DeviceTransport::simulator;
            device.wifiPairStatus = WiFiPairStatus::notApplicable;
            device.isLaunched = booted;
            kept.append(std::move(device));
        }
    }
    std::stable_sort(kept.begin(), kept.end(), nameLess);
    return kept;
}

QStringList iOSSimulatorPlatform::listArguments() const
{
    return {QStringLiteral("simctl"), QStringLiteral("list"), QStringLiteral("devices"), QStringLiteral("-j")};
}

QCoro::Task<QString> iOSSimulatorPlatform::runListing()
{
    co_return co_await ProcessRunner::runForOutput(m_settings.xcrunPath, listArguments(), m_settings.listTimeout, m_clock);
}

QCoro::Task<bool> iOSSimulatorPlatform::checkToolsAvailable()
{
    const QString xcodeSelect = m_settings.xcodeSelectPath;
    if (!ProcessRunner::isExecutableFile(xcodeSelect))
        co_return false;
    ProcessResult result;
    try {
        const QStringList arguments{QStringLiteral("-p")};
        result = co_await ProcessRunner::run(xcodeSelect, arguments, m_settings.toolsCheckTimeout, m_clock);
    } catch (const ProcessRunnerError&) {
        co_return false;
    }
    if (result.exitCode != 0)
        co_return false;
    const QString developerDirectory = result.stdout.trimmed();
    if (developerDirectory.isEmpty())
        co_return false;
    co_return ProcessRunner::isExecutableFile(developerDirectory + QStringLiteral("/usr/bin/simctl"));
}

QCoro::Task<QList<Device>> iOSSimulatorPlatform::discoverDevices()
{
    if (!co_await checkToolsAvailable()) {
        qCInfo(lcDevice, "未偵測到 iOS 模擬器工具（xcrun simctl），跳過模擬器掃描");
        throw PlatformError::toolchainUnavailable();
    }
    qCInfo(lcDevice, "開始掃描 iOS 模擬器清單");
    const QString listing = co_await runListing();
    qCDebug(lcDevice, "simctl 回傳 %lld 字元的 JSON 資料", static_cast<long long>(listing.size()));
    QList<Device> devices = parseDeviceList(listing);
    const auto booted = std::count_if(devices.cbegin(), devices.cend(), [](const Device& device) {
        return device.connectionState.stateCase() == DeviceConnectionState::Case::connected;
    });
    qCInfo(lcDevice, "掃描完成：共 %lld 個可用模擬器，其中 %lld 個已啟動", static_cast<long long>(devices.size()),
           static_cast<long long>(booted));
    co_return devices;
}

QCoro::Task<Platform::LaunchState> iOSSimulatorPlatform::probeLaunchState(Device device)
{
    QList<SimctlRuntime> runtimes;
    try {
        runtimes = readListing(co_await runListing());
    } catch (const std::exception&) {
        co_return LaunchState{device.isLaunched, std::nullopt};
    }
    const auto found = findDevice(runtimes, device.id);
    co_return LaunchState{found && found->state == kBooted, std::nullopt};
}

QCoro::Task<bool> iOSSimulatorPlatform::isConnected(Device device)
{
    QList<SimctlRuntime> runtimes;
    try {
        runtimes = readListing(co_await runListing());
    } catch (const std::exception&) {
        co_return false;
    }
    const auto found = findDevice(runtimes, device.id);
    co_return found && found->isAvailable && found->state == kBooted;
}

QCoro::Task<std::optional<QString>> iOSSimulatorPlatform::bootSimulator(Device device)
{
    const QString udid = device.id;
    const QString xcrun = m_settings.xcrunPath;
    const QString listing = co_await runListing();
    QList<SimctlRuntime> runtimes;
    try {
        runtimes = readListing(listing);
    } catch (const JSONDecodingError&) {
        throw PlatformError::commandFailed(QStringLiteral("無法取得模擬器狀態"));
    }
    const auto found = findDevice(runtimes, udid);
    if (!found)
        throw PlatformError::deviceNotFound(udid);
    if (found->state == kBooted)
        co_return std::nullopt;

    qCInfo(lcDevice, "iOS Simulator boot：%s", qUtf8Printable(udid));
    const QStringList bootArguments{QStringLiteral("simctl"), QStringLiteral("boot"), udid};
    co_await ProcessRunner::runForOutput(xcrun, bootArguments, m_settings.bootTimeout, m_clock);

    if (m_settings.openPath) {
        try {
            const QStringList openArguments{QStringLiteral("-a"), QStringLiteral("Simulator")};
            co_await ProcessRunner::run(*m_settings.openPath, openArguments, m_settings.openTimeout, m_clock);
        } catch (const std::exception&) {
            // The simulator runs without its window; the location notification still reaches it.
        }
    }

    qCInfo(lcDevice, "iOS Simulator 等待 framework boot 完成…");
    try {
        const QStringList statusArguments{QStringLiteral("simctl"), QStringLiteral("bootstatus"), udid,
                                          QStringLiteral("-b")};
        co_await ProcessRunner::runForOutput(xcrun, statusArguments, m_settings.bootStatusTimeout, m_clock);
    } catch (const std::exception&) {
        // bootstatus is known to hang or fail on some runtimes; the SpringBoard wait below decides readiness.
    }

    qCInfo(lcDevice, "iOS Simulator framework boot 完成，等待 SpringBoard render…");
    const double start = m_clock.now();
    const QStringList probe{QStringLiteral("simctl"), QStringLiteral("spawn"), udid, QStringLiteral("launchctl"),
                            QStringLiteral("print"), QStringLiteral("system/com.apple.SpringBoard")};
    while (m_clock.now() - start < m_settings.springBoardBudget) {
        std::optional<ProcessResult> result;
        try {
            result = co_await ProcessRunner::run(xcrun, probe, m_settings.springBoardProbeTimeout, m_clock);
        } catch (const std::exception&) {
        }
        if (result && result->stdout.contains(QStringLiteral("state = running"))) {
            qCInfo(lcDevice, "iOS Simulator SpringBoard ready（額外 %ss）",
                   qUtf8Printable(cFormat("%.1f", m_clock.now() - start)));
            co_await m_clock.sleep(m_settings.springBoardSettlePause);
            break;
        }
        co_await m_clock.sleep(m_settings.springBoardPollPause);
    }
    qCInfo(lcDevice, "iOS Simulator 完整啟動：%s", qUtf8Printable(udid));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> iOSSimulatorPlatform::bootDevice(Device device)
{
    co_return co_await bootSimulator(device);
}

QCoro::Task<> iOSSimulatorPlatform::connect(Device device)
{
    co_await bootSimulator(device);
}

QCoro::Task<> iOSSimulatorPlatform::disconnect(Device device)
{
    const QStringList udids{device.id};
    co_await m_locationSender->clearLocation(udids);
}

QCoro::Task<> iOSSimulatorPlatform::setLocation(Device device, double latitude, double longitude)
{
    const QStringList udids{device.id};
    co_await m_locationSender->sendLocation(latitude, longitude, udids);
}

} // namespace orvex
