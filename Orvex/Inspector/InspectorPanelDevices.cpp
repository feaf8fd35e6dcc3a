// The side panel's device tab: its sections and rows, connecting and disconnecting, and the live Android log.
#include "Orvex/Inspector/InspectorPanel.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/Pasteboard.h"
#include "Orvex/Platform/RuntimeDirectory.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Targets/AdbRunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace orvex {

using namespace inspectorpanel;

namespace {

// Single quotes keep every character but the quote itself literal in bash.
QString shellQuoted(const QString& value)
{
    QString result = u"'"_s;
    for (QChar c : value) {
        if (c == u'\'')
            result += u"'\\''"_s;
        else
            result += c;
    }
    return result + u'\'';
}

} // namespace

// ---- device tab ----

QString InspectorPanel::SimulatorGroup::title() const
{
    return toRaw(category) + u" ("_s + QString::number(devices.size()) + u')';
}

SimulatorCategory InspectorPanel::simulatorCategory(const Device& device)
{
    return device.name.toLower().startsWith(u"ipad"_s) ? SimulatorCategory::iPad : SimulatorCategory::iPhone;
}

QList<InspectorPanel::SimulatorGroup> InspectorPanel::simulatorGroups() const
{
    SimulatorGroup phones{SimulatorCategory::iPhone, {}};
    SimulatorGroup tablets{SimulatorCategory::iPad, {}};
    for (const Device& device : m_deviceManager.simulatorDevices())
        (simulatorCategory(device) == SimulatorCategory::iPad ? tablets : phones).devices.append(device);
    QList<SimulatorGroup> groups;
    if (!phones.devices.isEmpty())
        groups.append(phones);
    if (!tablets.devices.isEmpty())
        groups.append(tablets);
    return groups;
}

InspectorPanel::SimulatorSectionContent InspectorPanel::simulatorSectionContent() const
{
    const std::optional<bool> simulatorTools = m_deviceManager.simulatorToolsAvailable();
    const std::optional<bool> androidTools = m_deviceManager.androidToolsAvailable();
    SimulatorSectionContent content;
    if (simulatorTools == false && androidTools == false) {
        content.showsToolchainNotice = true;
        return content;
    }
    content.showsToolchainNotice = simulatorTools == false;
    content.showsSimulatorGroups = simulatorTools != false;
    content.showsAndroidEmulatorGroup = !m_deviceManager.androidEmulators().isEmpty();
    return content;
}

QString InspectorPanel::deviceCountText() const
{
    return u'(' + QString::number(m_deviceManager.connectedDevices().size()) + u'/'
        + QString::number(m_deviceManager.devices().size()) + u')';
}

InspectorPanel::DeviceSectionHeader InspectorPanel::simulatorHeader() const
{
    return {u"模擬器"_s, u"desktopcomputer"_s,
            int(m_deviceManager.simulatorDevices().size() + m_deviceManager.androidEmulators().size()),
            m_deviceManager.isRefreshingSimulators() || m_deviceManager.isRefreshingAndroidEmulators()};
}

InspectorPanel::DeviceSectionHeader InspectorPanel::physicalHeader() const
{
    return {u"iOS 實體設備"_s, u"iphone"_s, int(m_deviceManager.physicalDevices().size()),
            m_deviceManager.isRefreshingPhysical()};
}

InspectorPanel::DeviceSectionHeader InspectorPanel::androidHeader() const
{
    return {u"Android 設備"_s, u"candybarphone"_s, int(m_deviceManager.androidPhysicalDevices().size()),
            m_deviceManager.isRefreshingAndroidPhysical()};
}

QString InspectorPanel::addWifiAndroidTooltip()
{
    return u"新增 Wi-Fi "_s + u"Android 設備"_s;
}

DeviceRow InspectorPanel::deviceRow(const Device& device, DeviceListKind kind) const
{
    DeviceRow row(device);
    const std::optional<Device>& selected = m_deviceManager.selectedDevice();
    row.isSelected = selected && selected->id == device.id;
    row.isLockedByOtherConnecting = m_deviceManager.hasConnectingDevice()
        && device.connectionState.stateCase() != DeviceConnectionState::Case::connecting;
    row.developerMode = DeviceRow::readDeveloperMode(m_defaults);
    // The panel outlives no row it builds, but a row's callback may run after the panel is gone.
    QPointer<InspectorPanel> self(const_cast<InspectorPanel*>(this));
    row.onToggleConnection = [self](const Device& d) {
        if (self)
            self->startToggleConnection(d);
    };
    row.onSelect = [self](const Device& d) {
        if (self)
            self->selectDevice(d);
    };
    row.onContextAction = [self](const Device& d, DeviceContextAction action) {
        if (self)
            self->handleDeviceContextAction(d, action);
    };
    // Every kind: an Android device's clear that did not land is marked and told "詳見日誌" like an iPhone's.
    row.onShowErrorLog = [self] {
        if (self)
            self->showErrorLog();
    };
    if (kind == DeviceListKind::physical) {
        row.onSelectTransport = [self](const Device& d, DeviceTransport transport) {
            if (self)
                self->selectTransport(d, transport);
        };
    }
    return row;
}

void InspectorPanel::refreshSimulatorList()
{
    m_logStore.log(LogLevel::info, u"重新整理模擬器清單（iOS + Android）"_s);
    QPointer<DeviceManager> hub(&m_deviceManager);
    // The two scans run side by side; the header's spinner stays until both flags are down.
    detachTask(hub->refreshSimulators(), "refreshSimulators");
    detachTask(hub->refreshAndroidDevices(0), "refreshAndroidDevices");
}

void InspectorPanel::refreshPhysicalList()
{
    m_logStore.log(LogLevel::info, u"重新整理 iOS 實體設備清單"_s);
    detachTask(m_deviceManager.refreshPhysicalDevices(), "refreshPhysicalDevices");
}

void InspectorPanel::refreshAndroidList()
{
    m_logStore.log(LogLevel::info, u"重新整理 Android 實體設備清單"_s);
    detachTask(m_deviceManager.refreshAndroidDevices(1), "refreshAndroidDevices");
}

// ---- device actions ----

void InspectorPanel::startToggleConnection(const Device& device)
{
    detachTask(toggleConnection(device), "toggleConnection");
}

QCoro::Task<> InspectorPanel::toggleConnection(Device device)
{
    using Case = DeviceConnectionState::Case;
    QPointer<DeviceManager> hub(&m_deviceManager);
    switch (device.connectionState.stateCase()) {
    case Case::connected:
    case Case::simulating:
        co_await hub->disconnect(device);
        co_return;
    case Case::connecting:
    case Case::disconnecting:
        co_return;
    case Case::disconnected:
    case Case::error:
        break;
    }
    try {
        co_await hub->connect(device);
    } catch (...) {
        // The hub shows the failure in the device's state and its log.
    }
}

void InspectorPanel::selectDevice(const Device& device)
{
    m_deviceManager.selectDevice(device);
}

void InspectorPanel::selectTransport(const Device& device, DeviceTransport transport)
{
    m_deviceManager.selectTransport(device, transport);
}

void InspectorPanel::showErrorLog()
{
    setFlag(debugAreaExpandedFlag, true);
    m_logStore.setFilterLevel(LogLevel::error);
}

void InspectorPanel::handleDeviceContextAction(const Device& device, DeviceContextAction action)
{
    switch (action) {
    case DeviceContextAction::connect:
    case DeviceContextAction::disconnect:
        startToggleConnection(device);
        return;
    case DeviceContextAction::copyUDID:
        Pasteboard::setPlainText(device.id);
        appendLog(LogLevel::info,
                  {{u"已複製 "_s + deviceIdentifierLabel(device.platform) + u':', LogSegmentRole::plain},
                   {u' ' + firstCharacters(device.id, 8) + u'…', LogSegmentRole::name},
                   {u'(' + device.name + u')', LogSegmentRole::plain}});
        return;
    case DeviceContextAction::showDetails:
        setDetailsDevice(device);
        return;
    case DeviceContextAction::repairWiFiPairing:
        appendLog(LogLevel::info, {{u"[Wi-Fi 重新配對] 觸發於 "_s, LogSegmentRole::plain},
                                   {device.name, LogSegmentRole::name}});
        detachTask(m_deviceManager.repairWiFiPairing(device), "repairWiFiPairing");
        return;
    case DeviceContextAction::openLogcat:
        openLogcat(device);
        return;
    case DeviceContextAction::forgetPlaceMark:
        detachTask(forgetPlaceMark(device), "forgetPlaceMark");
        return;
    }
}

QCoro::Task<> InspectorPanel::forgetPlaceMark(Device device)
{
    QPointer<InspectorPanel> self(this);
    const std::optional<WriteFailure> failure = co_await m_deviceManager.forgetPlaceMarks(QStringList(device.id));
    if (!self || !failure)
        co_return;
    alertUnlessEnding(QStringLiteral("未能移除「%1」的提醒").arg(device.name),
                      QStringLiteral("%1 無法寫入，下次啟動時仍會提醒「%2」可能仍停在模擬位置。\n可能原因：%3。\n解決方式：%4。")
                          .arg(PlaceMarksFile::fileName, device.name, failure->cause, failure->remedy));
}

QByteArray InspectorPanel::logcatScript(const QString& adbPath, const Device& device)
{
    // Every value is quoted, so a name like `$(rm -rf ~)` is printed, never run, and the serial stays one word.
    const QString text = u"#!/bin/bash\n"_s
        + u"echo 'Orvex Logcat: '"_s + shellQuoted(device.name) + u"' ('"_s + shellQuoted(device.id) + u"')'\n"_s
        + u"echo \"按 Ctrl+C 結束\"\n"_s
        + u"echo \"\"\n"_s
        + shellQuoted(adbPath) + u" -s "_s + shellQuoted(device.id) + u" logcat -v time OrvexTovrin:V '*:S'"_s;
    return text.toUtf8();
}

QString InspectorPanel::logcatScriptPath(const Device& device)
{
    // A serial is the device's word: it must not name another folder or end the name early.
    QString safeId = device.id;
    safeId.replace(u'/', u'_');
    safeId.replace(QChar(0), u'_');
    // A folder of ours that only this user can enter: in a shared one another user could aim the name elsewhere.
    const QString folder = AppPaths::runtimeDirectory();
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(u"orvex-logcat-"_s + safeId + u".command"_s);
}

void InspectorPanel::launchInTerminal(const QString& scriptPath)
{
    // The user's own choice first, then the desktop's default, then the common emulators.
    struct Terminal {
        QString program;
        QStringList arguments;
    };
    QList<Terminal> terminals;
    const QString preferred = qEnvironmentVariable("TERMINAL");
    if (!preferred.isEmpty())
        terminals.append({preferred, {u"-e"_s, scriptPath}});
    terminals.append({u"x-terminal-emulator"_s, {u"-e"_s, scriptPath}});
    terminals.append({u"gnome-terminal"_s, {u"--"_s, scriptPath}});
    terminals.append({u"konsole"_s, {u"-e"_s, scriptPath}});
    terminals.append({u"xfce4-terminal"_s, {u"-x"_s, scriptPath}});
    terminals.append({u"xterm"_s, {u"-e"_s, scriptPath}});
    for (const Terminal& terminal : terminals) {
        const QString path = QStandardPaths::findExecutable(terminal.program);
        if (!path.isEmpty() && QProcess::startDetached(path, terminal.arguments))
            return;
    }
}

void InspectorPanel::openLogcat(const Device& device)
{
    const std::optional<QString> adb = AdbRunner::locateAdb();
    if (!adb) {
        m_logStore.log(LogLevel::error, u"無法開啟 Logcat：找不到 adb"_s);
        return;
    }
    const QString path = logcatScriptPath(device);
    // Written under a new name and renamed into place: a link planted at the name is replaced, never followed.
    QString failure;
    if (path.isEmpty()) {
        failure = u"沒有僅限本使用者的資料夾可放指令檔"_s;
    } else {
        try {
            writeFileAtomically(path, logcatScript(*adb, device),
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } catch (const AtomicWriteError& error) {
            failure = error.userMessage();
        }
    }
    if (!failure.isEmpty()) {
        m_logStore.log(LogLevel::error, u"開啟 Logcat 失敗："_s + failure);
        return;
    }
    if (m_terminalLauncher)
        m_terminalLauncher(path);
    appendLog(LogLevel::info, {{u"已開啟 Logcat 視窗："_s, LogSegmentRole::plain}, {device.name, LogSegmentRole::name}});
}

QCoro::Task<> InspectorPanel::wifiAndroidPaired()
{
    m_logStore.log(LogLevel::info, u"Wi-Fi adb 配對/連線成功，重整 Android 實體設備清單"_s);
    QPointer<DeviceManager> hub(&m_deviceManager);
    co_await hub->refreshAndroidDevices(1);
}

} // namespace orvex
