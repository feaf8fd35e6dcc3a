#include "Orvex/Inspector/InspectorPanel.h"

#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/GPXImportError.h"
#include "Orvex/Data/GPXRouteImporter.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/Pasteboard.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Targets/AdbRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <cstring>
#include <cerrno>
#include <atomic>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QString quoted(const QString& name)
{
    return u"「"_s + name + u"」"_s;
}

// A name read from a file may hold line breaks; one log entry stays one line.
QString singleLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            c = u' ';
    }
    return text;
}

QString coordinateText(const CodableCoordinate& coordinate)
{
    return cFormat("%.6f, %.6f", coordinate.latitude, coordinate.longitude);
}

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

QString firstCharacters(const QString& text, int count)
{
    // Characters, not UTF-16 units: a surrogate pair is never split.
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= count)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), count);
}

// Puts `changed` in the place of the stored item with its id; false when the list no longer has it.
template<class Item>
bool replaceById(QList<Item>& items, const Item& changed)
{
    for (Item& stored : items) {
        if (stored.id == changed.id) {
            stored = changed;
            return true;
        }
    }
    return false;
}

// The item once its cloud copy is withdrawn: local again, the link to the cloud forgotten.
template<class Item>
Item withoutShare(Item item)
{
    item.isShared = false;
    item.cloudId = std::nullopt;
    item.updatedAt = QDateTime::currentDateTimeUtc();
    return item;
}

// What a share sheet's three endings do to the panel: write back the published copy, the update or the withdrawal,
// or only clear the request that opened the sheet. The item is the one the sheet was opened for; nothing runs once
// the panel is gone.
template<class Item, class Result>
ShareSheetPresenter::Callbacks<Result> shareCallbacks(InspectorPanel* panel, const std::optional<Item>& captured,
                                                      bool editMode,
                                                      void (InspectorPanel::*publish)(const Item&, const Result&),
                                                      void (InspectorPanel::*update)(const Item&, const Result&),
                                                      void (InspectorPanel::*withdraw)(const Item&),
                                                      void (InspectorPanel::*clear)(std::optional<Item>))
{
    ShareSheetPresenter::Callbacks<Result> callbacks;
    if (!captured)
        return callbacks;
    QPointer<InspectorPanel> self(panel);
    const Item item = *captured;
    callbacks.onPublished = [self, item, publish = editMode ? update : publish](const Result& result) {
        if (self)
            (self.data()->*publish)(item, result);
    };
    callbacks.onUnshared = [self, item, editMode, withdraw] {
        if (self && editMode)
            (self.data()->*withdraw)(item);
    };
    callbacks.onClose = [self, clear] {
        if (self)
            (self.data()->*clear)(std::nullopt);
    };
    return callbacks;
}

} // namespace

QString toRaw(SimulatorCategory category)
{
    return category == SimulatorCategory::iPad ? u"iPad"_s : u"iPhone"_s;
}

InspectorPanel::InspectorPanel(Services services, Host host, QObject* parent)
    : QObject(parent),
      m_storage(services.storage),
      m_logStore(services.logStore),
      m_deviceManager(services.deviceManager),
      m_preferences(services.preferences),
      m_defaults(services.defaults),
      m_host(std::move(host)),
      m_terminalLauncher(&InspectorPanel::launchInTerminal)
{
    connect(&m_storage, &LocationStorage::bookmarksChanged, this, [this] { m_bookmarkIndexDirty = true; });
    connect(&m_storage, &LocationStorage::routesChanged, this, [this] { m_sortedRoutesDirty = true; });
    // The window writes the log panel's key too; every stored flag is watched so both sides agree.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        for (const Flag* f : {&simulatorsExpandedFlag, &physicalExpandedFlag, &androidExpandedFlag,
                              &simIPhoneExpandedFlag, &simIPadExpandedFlag, &simAndroidExpandedFlag,
                              &debugAreaExpandedFlag}) {
            if (key == QLatin1StringView(f->key)) {
                Q_EMIT flagsChanged();
                return;
            }
        }
    });
}

InspectorPanel::~InspectorPanel() = default;

// ---- frame ----

QString InspectorPanel::tabTitle(InspectorTab tab)
{
    switch (tab) {
    case InspectorTab::devices:
        return u"設備"_s;
    case InspectorTab::bookmarks:
        return u"標記"_s;
    case InspectorTab::routes:
        return u"路線"_s;
    }
    return {};
}

QString InspectorPanel::tabSymbolName(InspectorTab tab)
{
    switch (tab) {
    case InspectorTab::devices:
        return u"iphone"_s;
    case InspectorTab::bookmarks:
        return u"mappin.and.ellipse"_s;
    case InspectorTab::routes:
        return u"map"_s;
    }
    return {};
}

InspectorTab InspectorPanel::selectedTab() const
{
    return m_host.selectedTab ? m_host.selectedTab() : InspectorTab::devices;
}

void InspectorPanel::selectTab(InspectorTab tab)
{
    if (tab == selectedTab())
        return;
    if (m_host.setSelectedTab)
        m_host.setSelectedTab(tab);
    Q_EMIT selectedTabChanged();
}

bool InspectorPanel::flag(const Flag& flag) const
{
    return m_defaults.boolValue(QString::fromLatin1(flag.key)).value_or(flag.defaultValue);
}

void InspectorPanel::setFlag(const Flag& flag, bool value)
{
    const QString key = QString::fromLatin1(flag.key);
    if (m_defaults.boolValue(key) == value)
        return;
    m_defaults.setBool(key, value);  // valueChanged announces it
}

void InspectorPanel::setBookmarkSearchText(const QString& text)
{
    if (text == m_bookmarkSearchText)
        return;
    m_bookmarkSearchText = text;
    Q_EMIT bookmarkSearchTextChanged();
}

void InspectorPanel::setRouteSearchText(const QString& text)
{
    if (text == m_routeSearchText)
        return;
    m_routeSearchText = text;
    Q_EMIT routeSearchTextChanged();
}

void InspectorPanel::setShowAddWifiAndroidSheet(bool shown)
{
    if (shown == m_showAddWifiAndroidSheet)
        return;
    m_showAddWifiAndroidSheet = shown;
    Q_EMIT sheetsChanged();
}

void InspectorPanel::setSharingBookmark(std::optional<LocationBookmark> bookmark)
{
    m_sharingBookmark = std::move(bookmark);
    Q_EMIT sheetsChanged();
}

void InspectorPanel::setEditingSharedBookmark(std::optional<LocationBookmark> bookmark)
{
    m_editingSharedBookmark = std::move(bookmark);
    Q_EMIT sheetsChanged();
}

void InspectorPanel::setSharingRoute(std::optional<Route> route)
{
    m_sharingRoute = std::move(route);
    Q_EMIT sheetsChanged();
}

void InspectorPanel::setEditingSharedRoute(std::optional<Route> route)
{
    m_editingSharedRoute = std::move(route);
    Q_EMIT sheetsChanged();
}

void InspectorPanel::setDetailsDevice(std::optional<Device> device)
{
    m_detailsDevice = std::move(device);
    Q_EMIT sheetsChanged();
}

QCoro::Task<> InspectorPanel::runInitialDeviceScan()
{
    if (m_deviceManager.hasPerformedInitialScan())
        co_return;
    // Both settings are read before the first scan starts, as the launch scan reads them.
    const bool simulators = m_preferences.autoDetectSimulators();
    const bool physical = m_preferences.autoDetectPhysicalDevices();
    QPointer<DeviceManager> hub(&m_deviceManager);
    co_await hub->performInitialScan(simulators, physical);
}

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
    if (kind == DeviceListKind::simulator || kind == DeviceListKind::physical) {
        row.onShowErrorLog = [self] {
            if (self)
                self->showErrorLog();
        };
    }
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
    }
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
    // The per-user runtime folder is private to the user, unlike the shared temporary folder.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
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
    // QSaveFile writes a new file and renames it over the name: a link planted there is replaced, not followed.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    QString failure;
    if (!file.open(QIODevice::WriteOnly)) {
        failure = file.errorString();
    } else {
        file.write(logcatScript(*adb, device));
        if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                 | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                 | QFileDevice::ExeOther)) {
            failure = file.errorString();
            file.cancelWriting();
        }
        if (failure.isEmpty() && !file.commit())
            failure = file.errorString();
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

// ---- place tab ----

void InspectorPanel::rebuildBookmarkIndex() const
{
    if (!m_bookmarkIndexDirty)
        return;
    const QList<LocationBookmark>& bookmarks = m_storage.bookmarks();
    m_bookmarkIndex.clear();
    m_bookmarkIndex.reserve(size_t(bookmarks.size()));
    for (const LocationBookmark& bookmark : bookmarks)
        m_bookmarkIndex.push_back({bookmark.title.toLower(), coordinateText(bookmark.coordinate)});
    m_bookmarkIndexDirty = false;
}

QList<LocationBookmark> InspectorPanel::filteredBookmarks() const
{
    const QString query = trimmedOfSpaces(m_bookmarkSearchText).toLower();
    const QList<LocationBookmark>& bookmarks = m_storage.bookmarks();
    if (query.isEmpty())
        return bookmarks;
    rebuildBookmarkIndex();
    QList<LocationBookmark> result;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const IndexedBookmark& indexed = m_bookmarkIndex[size_t(i)];
        if (indexed.lowerTitle.contains(query) || indexed.coordinateText.contains(query))
            result.append(bookmarks[i]);
    }
    return result;
}

QString InspectorPanel::bookmarkEmptyText() const
{
    return m_bookmarkSearchText.isEmpty() ? u"尚無標記"_s : u"無符合的標記"_s;
}

BookmarkRow InspectorPanel::bookmarkRow(const LocationBookmark& bookmark) const
{
    BookmarkRow row(bookmark);
    row.isSelected = selectedBookmarkId() == bookmark.id;
    row.isRoutePlaying = isRoutePlaying();
    QPointer<InspectorPanel> self(const_cast<InspectorPanel*>(this));
    auto bind = [self](void (InspectorPanel::*method)(const LocationBookmark&)) {
        return [self, method](const LocationBookmark& b) {
            if (self)
                (self->*method)(b);
        };
    };
    auto forward = [self](std::function<void(const LocationBookmark&)> Host::*callback) {
        return [self, callback](const LocationBookmark& b) {
            if (self && self->m_host.*callback)
                (self->m_host.*callback)(b);
        };
    };
    row.onTap = bind(&InspectorPanel::selectBookmark);
    row.onTeleport = forward(&Host::onTeleportToBookmark);
    row.onCopy = bind(&InspectorPanel::copyCoordinates);
    row.onDelete = bind(&InspectorPanel::deleteBookmark);
    row.onEditBookmark = forward(&Host::onRequestEditBookmark);
    row.onAppearResolveDescriptor = forward(&Host::onResolveDescriptor);
    row.onShare = [self](const LocationBookmark& b) {
        if (self)
            self->setSharingBookmark(b);
    };
    row.onEditShare = [self](const LocationBookmark& b) {
        if (self)
            self->setEditingSharedBookmark(b);
    };
    return row;
}

bool InspectorPanel::canCreateBookmark() const
{
    return m_host.hasMapTarget && m_host.hasMapTarget();
}

void InspectorPanel::requestCreateBookmark()
{
    if (canCreateBookmark() && m_host.onRequestCreateBookmark)
        m_host.onRequestCreateBookmark();
}

void InspectorPanel::selectBookmark(const LocationBookmark& bookmark)
{
    if (selectedBookmarkId() == bookmark.id)
        return;
    setSelectedBookmarkId(bookmark.id);
    if (!isRoutePlaying()) {
        setSelectedRouteId(std::nullopt);
        clearMapMarkers();
    }
    if (m_host.onLocateToBookmark)
        m_host.onLocateToBookmark(bookmark);
    appendLog(LogLevel::debug, {{u"選擇位置 "_s, LogSegmentRole::plain}, {quoted(bookmark.title), LogSegmentRole::name}});
}

void InspectorPanel::copyCoordinates(const LocationBookmark& bookmark)
{
    const QString text = coordinateText(bookmark.coordinate);
    Pasteboard::setPlainText(text);
    appendLog(LogLevel::info, {{u"已複製 "_s, LogSegmentRole::plain},
                               {quoted(bookmark.title), LogSegmentRole::name},
                               {u" 座標 "_s, LogSegmentRole::plain},
                               {text, LogSegmentRole::coordinate},
                               {u" 至剪貼簿"_s, LogSegmentRole::plain}});
}

void InspectorPanel::deleteBookmark(const LocationBookmark& shown)
{
    const LocationBookmark bookmark = shown;
    const bool wasSelected = selectedBookmarkId() == bookmark.id;
    QList<LocationBookmark> bookmarks = m_storage.bookmarks();
    bookmarks.removeIf([&](const LocationBookmark& b) { return b.id == bookmark.id; });
    m_storage.setBookmarks(std::move(bookmarks));
    m_storage.saveBookmarks();
    if (wasSelected) {
        setSelectedBookmarkId(std::nullopt);
        if (m_host.onUpdateTargetLocationName)
            m_host.onUpdateTargetLocationName(std::nullopt);
        clearMapMarkers();
    }
    appendLog(LogLevel::info, {{u"刪除位置 "_s, LogSegmentRole::plain}, {quoted(bookmark.title), LogSegmentRole::name}});
}

// ---- route tab ----

QList<Route> InspectorPanel::filteredRoutes() const
{
    if (m_sortedRoutesDirty) {
        m_sortedRoutes = m_storage.routes();
        // Stable: routes created at the same moment keep their stored order.
        std::stable_sort(m_sortedRoutes.begin(), m_sortedRoutes.end(),
                         [](const Route& a, const Route& b) { return a.createdAt < b.createdAt; });
        m_sortedRouteLowerNames.clear();
        m_sortedRouteLowerNames.reserve(m_sortedRoutes.size());
        for (const Route& route : std::as_const(m_sortedRoutes))
            m_sortedRouteLowerNames.append(route.name.toLower());
        m_sortedRoutesDirty = false;
    }
    const QString query = trimmedOfSpaces(m_routeSearchText).toLower();
    if (query.isEmpty())
        return m_sortedRoutes;
    QList<Route> result;
    for (qsizetype i = 0; i < m_sortedRoutes.size(); ++i) {
        if (m_sortedRouteLowerNames[i].contains(query))
            result.append(m_sortedRoutes[i]);
    }
    return result;
}

QString InspectorPanel::routeEmptyText() const
{
    return m_routeSearchText.isEmpty() ? u"尚無路線"_s : u"無符合的路線"_s;
}

RouteRow InspectorPanel::routeRow(const Route& route) const
{
    RouteRow row(route);
    row.isSelected = selectedRouteId() == route.id;
    row.isActive = activeEditingRouteId() == route.id;
    row.isInteractionLocked = isRoutePlaying();
    row.isComputingSegments = m_host.computingSegmentRouteIds && m_host.computingSegmentRouteIds().contains(route.id);
    QPointer<InspectorPanel> self(const_cast<InspectorPanel*>(this));
    auto bind = [self](void (InspectorPanel::*method)(const Route&)) {
        return [self, method](const Route& r) {
            if (self)
                (self->*method)(r);
        };
    };
    row.onSelect = bind(&InspectorPanel::selectRoute);
    row.onRename = [self](const Route& r, const QString& name) {
        if (self)
            self->renameRoute(r, name);
    };
    row.onEditRoute = [self](const Route& r) {
        if (self && self->m_host.onRequestEditRoute)
            self->m_host.onRequestEditRoute(r);
    };
    row.onDelete = bind(&InspectorPanel::deleteRoute);
    row.onExportGPX = bind(&InspectorPanel::exportGPX);
    if (m_startSimulation) {
        row.onStartSimulation = [self](const Route& r) {
            if (self && self->m_startSimulation)
                self->m_startSimulation(r);
        };
    }
    row.onShare = [self](const Route& r) {
        if (self)
            self->setSharingRoute(r);
    };
    row.onEditShare = [self](const Route& r) {
        if (self)
            self->setEditingSharedRoute(r);
    };
    return row;
}

bool InspectorPanel::areRouteFooterButtonsEnabled() const
{
    return !activeEditingRouteId().has_value();
}

void InspectorPanel::requestNewRoute()
{
    if (areRouteFooterButtonsEnabled() && m_host.onRequestNewRoute)
        m_host.onRequestNewRoute();
}

void InspectorPanel::selectRoute(const Route& route)
{
    if (activeEditingRouteId())
        return;
    if (selectedRouteId() == route.id)
        return;
    setSelectedRouteId(route.id);
    setSelectedBookmarkId(std::nullopt);
    clearMapMarkers();
    if (m_host.onSelectRoute)
        m_host.onSelectRoute(route);
}

void InspectorPanel::renameRoute(const Route& shown, const QString& newName)
{
    // A copy: the caller's route may live in the list that is about to be replaced.
    const Route route = shown;
    Route renamed = route;
    renamed.name = newName;
    renamed.updatedAt = QDateTime::currentDateTimeUtc();
    storeRoute(renamed);
    appendLog(LogLevel::info, {{u"路線重新命名 "_s, LogSegmentRole::plain},
                               {quoted(route.name), LogSegmentRole::name},
                               {u" → "_s, LogSegmentRole::plain},
                               {quoted(newName), LogSegmentRole::name}});
}

void InspectorPanel::deleteRoute(const Route& shown)
{
    const Route route = shown;
    QList<Route> routes = m_storage.routes();
    routes.removeIf([&](const Route& r) { return r.id == route.id; });
    m_storage.setRoutes(std::move(routes));
    m_storage.saveRoutes();
    if (selectedRouteId() == route.id)
        setSelectedRouteId(std::nullopt);
    clearMapMarkers();
    appendLog(LogLevel::info, {{u"刪除路線 "_s, LogSegmentRole::plain}, {quoted(route.name), LogSegmentRole::name}});
}

// ---- cloud-share results ----

void InspectorPanel::storeBookmark(const LocationBookmark& changed)
{
    QList<LocationBookmark> bookmarks = m_storage.bookmarks();
    if (!replaceById(bookmarks, changed))
        return;
    m_storage.setBookmarks(std::move(bookmarks));
    m_storage.saveBookmarks();
}

void InspectorPanel::storeRoute(const Route& changed)
{
    QList<Route> routes = m_storage.routes();
    if (!replaceById(routes, changed))
        return;
    m_storage.setRoutes(std::move(routes));
    m_storage.saveRoutes();
}

void InspectorPanel::applyBookmarkShare(const LocationBookmark& captured, const SharePoiSheetResult& result)
{
    LocationBookmark copy = captured;
    copy.isShared = true;
    copy.cloudId = result.response.id;
    copy.title = result.title;
    copy.description = result.description;
    copy.symbolName = result.symbolName;
    copy.categoryId = result.categoryId;
    copy.subcategoryId = result.subcategoryId;
    copy.coverImageUrl = result.coverImageUrl;
    copy.updatedAt = QDateTime::currentDateTimeUtc();
    storeBookmark(copy);
    appendLog(LogLevel::info,
              {{u"已分享地點 "_s, LogSegmentRole::plain},
               {quoted(result.title), LogSegmentRole::name},
               {u" 至雲端（cloudId="_s + firstCharacters(result.response.id, 8) + u"…）"_s, LogSegmentRole::plain}});
    setSharingBookmark(std::nullopt);
}

void InspectorPanel::applyBookmarkShareUpdate(const LocationBookmark& captured, const SharePoiSheetResult& result)
{
    LocationBookmark copy = captured;
    copy.title = result.title;
    copy.description = result.description;
    copy.symbolName = result.symbolName;
    copy.categoryId = result.categoryId;
    copy.subcategoryId = result.subcategoryId;
    copy.coverImageUrl = result.coverImageUrl;
    copy.updatedAt = QDateTime::currentDateTimeUtc();
    storeBookmark(copy);
    appendLog(LogLevel::info, {{u"已更新雲端分享 "_s, LogSegmentRole::plain}, {quoted(result.title), LogSegmentRole::name}});
    setEditingSharedBookmark(std::nullopt);
}

void InspectorPanel::withdrawBookmarkShare(const LocationBookmark& captured)
{
    storeBookmark(withoutShare(captured));
    appendLog(LogLevel::info, {{u"已取消分享 "_s, LogSegmentRole::plain}, {quoted(captured.title), LogSegmentRole::name}});
    setEditingSharedBookmark(std::nullopt);
}

void InspectorPanel::applyRouteShare(const Route& captured, const ShareRouteSheetResult& result)
{
    Route copy = captured;
    copy.isShared = true;
    copy.cloudId = result.response.id;
    copy.name = result.name;
    copy.updatedAt = QDateTime::currentDateTimeUtc();
    storeRoute(copy);
    appendLog(LogLevel::info,
              {{u"已分享路線 "_s, LogSegmentRole::plain},
               {quoted(result.name), LogSegmentRole::name},
               {u" 至雲端（cloudId="_s + firstCharacters(result.response.id, 8) + u"…）"_s, LogSegmentRole::plain}});
    setSharingRoute(std::nullopt);
}

void InspectorPanel::applyRouteShareUpdate(const Route& captured, const ShareRouteSheetResult& result)
{
    Route copy = captured;
    copy.name = result.name;
    copy.updatedAt = QDateTime::currentDateTimeUtc();
    storeRoute(copy);
    appendLog(LogLevel::info, {{u"已更新雲端分享路線 "_s, LogSegmentRole::plain}, {quoted(result.name), LogSegmentRole::name}});
    setEditingSharedRoute(std::nullopt);
}

void InspectorPanel::withdrawRouteShare(const Route& captured)
{
    storeRoute(withoutShare(captured));
    appendLog(LogLevel::info, {{u"已取消分享路線 "_s, LogSegmentRole::plain}, {quoted(captured.name), LogSegmentRole::name}});
    setEditingSharedRoute(std::nullopt);
}

ShareSheetMode InspectorPanel::shareMode(bool editMode, const std::optional<QString>& cloudId)
{
    if (editMode && cloudId)
        return ShareSheetMode::edit(*cloudId);
    return ShareSheetMode::create();
}

ShareSheetPresenter::Callbacks<SharePoiSheetResult> InspectorPanel::bookmarkShareCallbacks(bool editMode)
{
    return shareCallbacks(this, editMode ? m_editingSharedBookmark : m_sharingBookmark, editMode,
                          &InspectorPanel::applyBookmarkShare, &InspectorPanel::applyBookmarkShareUpdate,
                          &InspectorPanel::withdrawBookmarkShare,
                          editMode ? &InspectorPanel::setEditingSharedBookmark : &InspectorPanel::setSharingBookmark);
}

ShareSheetPresenter::Callbacks<ShareRouteSheetResult> InspectorPanel::routeShareCallbacks(bool editMode)
{
    return shareCallbacks(this, editMode ? m_editingSharedRoute : m_sharingRoute, editMode,
                          &InspectorPanel::applyRouteShare, &InspectorPanel::applyRouteShareUpdate,
                          &InspectorPanel::withdrawRouteShare,
                          editMode ? &InspectorPanel::setEditingSharedRoute : &InspectorPanel::setSharingRoute);
}

// ---- GPX ----

void InspectorPanel::exportGPX(const Route& route)
{
    if (route.waypoints.isEmpty()) {
        m_logStore.log(LogLevel::warn, u"路線「"_s + singleLine(route.name) + u"」沒有必經點，無法匯出"_s);
        return;
    }
    if (!m_fileDialogs.save)
        return;
    QPointer<InspectorPanel> self(this);
    m_fileDialogs.save(u"匯出路線 GPX"_s, route.name + u".gpx"_s, [self, route](std::optional<QString> file) {
        if (self)
            self->writeExportedGPX(file, route);
    });
}

// What the worker found in the chosen file.
struct InspectorPanel::GPXImportOutcome {
    std::optional<Route> route;
    QString readFailure;                  // the file could not be read
    std::optional<GPXImportError> error;  // it could not become a route
    bool cancelled = false;
};

namespace {

// The user's file, read whole up to the cap. A FIFO or device must not block the worker, and a file that grows
// while being read is caught at one byte past the cap.
QString readGPXFile(const QString& path, qint64 limit, QByteArray& data, bool& tooLarge)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    QString failure;
    if (::fstat(fd, &status) != 0) {
        failure = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(status.st_mode)) {
        failure = u"不是一般檔案"_s;
    } else if (status.st_size > limit) {
        tooLarge = true;
    } else {
        data.resize(qsizetype(limit) + 1);
        qsizetype filled = 0;
        while (filled < data.size()) {
            const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failure = QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        data.truncate(filled);
        tooLarge = failure.isEmpty() && filled > limit;
    }
    ::close(fd);
    return failure;
}

QString gpxSizeLimitText(qint64 limit)
{
    return u"%1 MB"_s.arg(limit / (1024 * 1024));
}

} // namespace

struct InspectorPanel::GPXImportJob {
    std::atomic<double> fraction{0};
    std::atomic<bool> cancelled{false};
};

void InspectorPanel::writeExportedGPX(const std::optional<QString>& file, const Route& route)
{
    if (!file || file->isEmpty())
        return;
    ++m_gpxExportsRunning;
    // A route of a long recorded drive makes a document of tens of megabytes: built and written off the GUI thread.
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path = *file, name = route.name] {
        watcher->deleteLater();
        --m_gpxExportsRunning;
        const QString failure = watcher->result();
        if (!failure.isEmpty()) {
            m_logStore.log(LogLevel::error, u"匯出 GPX 失敗："_s + failure);
            return;
        }
        appendLog(LogLevel::info, {{u"路線 "_s, LogSegmentRole::plain},
                                   {quoted(singleLine(name)), LogSegmentRole::name},
                                   {u" 已匯出至 "_s + QFileInfo(path).fileName(), LogSegmentRole::plain}});
    });
    watcher->setFuture(QtConcurrent::run([path = *file, route]() -> QString {
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return out.errorString();
        out.write(makeGPXDocument(route).toUtf8());
        if (!out.commit())
            return out.errorString();
        return QString();
    }));
}

void InspectorPanel::importGPX()
{
    if (!m_fileDialogs.open)
        return;
    QPointer<InspectorPanel> self(this);
    m_fileDialogs.open(u"匯入路線 GPX"_s, [self](std::optional<QString> file) {
        if (self)
            self->finishGPXImport(file);
    });
}

void InspectorPanel::finishGPXImport(const std::optional<QString>& file)
{
    if (!file || file->isEmpty())
        return;
    if (m_gpxImport) {
        m_logStore.log(LogLevel::warn, u"上一個 GPX 匯入尚未完成，請稍候再試"_s);
        return;
    }
    runGPXImport(*file);
}

void InspectorPanel::cancelGPXImport()
{
    if (m_gpxImport)
        m_gpxImport->cancelled = true;
}

void InspectorPanel::publishGPXImportProgress()
{
    std::optional<double> progress;
    if (m_gpxImport)
        progress = m_gpxImport->fraction.load();
    if (progress == m_gpxImportProgress)
        return;
    m_gpxImportProgress = progress;
    Q_EMIT gpxImportProgressChanged();
}

void InspectorPanel::runGPXImport(const QString& file)
{
    auto job = std::make_shared<GPXImportJob>();
    m_gpxImport = job;
    // Only an import that takes a while shows its progress: the first report comes after half a second.
    if (!m_gpxProgressTimer) {
        m_gpxProgressTimer = new QTimer(this);
        connect(m_gpxProgressTimer, &QTimer::timeout, this, [this] {
            publishGPXImportProgress();
            m_gpxProgressTimer->setInterval(100);
        });
    }
    m_gpxProgressTimer->setInterval(500);
    m_gpxProgressTimer->start();

    auto* watcher = new QFutureWatcher<GPXImportOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        finishGPXImportOnGuiThread(watcher->result(), QFileInfo(file).fileName());
    });
    const qint64 limit = gpxImportSizeLimit;
    watcher->setFuture(QtConcurrent::run([file, job, limit]() -> GPXImportOutcome {
        GPXImportOutcome result;
        QByteArray data;
        bool tooLarge = false;
        result.readFailure = readGPXFile(file, limit, data, tooLarge);
        if (tooLarge)
            result.error = GPXImportError::tooLarge(gpxSizeLimitText(limit));
        if (!result.readFailure.isEmpty() || result.error)
            return result;
        try {
            result.route = GPXRouteImporter::importRoute(data, [&job](double fraction) {
                job->fraction = fraction;
                return !job->cancelled.load();
            });
        } catch (const GPXImportError& error) {
            result.error = error;
        } catch (const CancelledError&) {
            result.cancelled = true;
        }
        return result;
    }));
}

void InspectorPanel::finishGPXImportOnGuiThread(const GPXImportOutcome& outcome, const QString& fileName)
{
    const qint64 limit = gpxImportSizeLimit;
    m_gpxProgressTimer->stop();
    m_gpxImport.reset();
    publishGPXImportProgress();

    if (outcome.cancelled) {
        m_logStore.log(LogLevel::info, u"已取消匯入 GPX："_s + singleLine(fileName));
        return;
    }
    if (!outcome.readFailure.isEmpty()) {
        m_logStore.log(LogLevel::error, u"讀取 GPX 檔案失敗："_s + outcome.readFailure);
        showImportError(GPXImportError::invalidXML(outcome.readFailure), fileName);
        return;
    }
    if (outcome.error) {
        const bool tooLarge = outcome.error->errorCase() == GPXImportError::Case::tooLarge;
        m_logStore.log(LogLevel::error, tooLarge ? u"讀取 GPX 檔案失敗：檔案過大（超過 %1）"_s.arg(gpxSizeLimitText(limit))
                                                 : u"匯入 GPX 失敗："_s + outcome.error->userMessage());
        showImportError(*outcome.error, fileName);
        return;
    }
    // Only the adding happens here: the list and the file's snapshot are shared, not copied point by point.
    const Route& route = *outcome.route;
    QList<Route> routes = m_storage.routes();
    routes.append(route);
    m_storage.setRoutes(std::move(routes));
    m_storage.saveRoutes();
    setSelectedRouteId(route.id);
    const qsizetype primary = std::count_if(route.waypoints.cbegin(), route.waypoints.cend(),
                                            [](const Waypoint& w) { return w.type == WaypointType::waypoint; });
    const qsizetype others = route.waypoints.size() - primary;
    QString detail = QString::number(primary) + u" 個必經點"_s;
    if (others > 0)
        detail = QString::number(primary) + u" 個必經點、"_s + QString::number(others) + u" 個停靠點"_s;
    appendLog(LogLevel::info, {{u"已匯入路線 "_s, LogSegmentRole::plain},
                               {quoted(singleLine(route.name)), LogSegmentRole::name},
                               {u" ("_s + detail + u") 自 "_s + singleLine(fileName), LogSegmentRole::plain}});
    if (m_host.onRequestComputeSegments)
        m_host.onRequestComputeSegments(route.id);
}

void InspectorPanel::showImportError(const GPXImportError& error, const QString& fileName)
{
    if (m_fileDialogs.alert)
        m_fileDialogs.alert(u"無法匯入 "_s + fileName, error.userMessage());
}

// ---- helpers ----

void InspectorPanel::appendLog(LogLevel level, QList<LogSegment> segments)
{
    m_logStore.append(LogEntry::make(level, std::move(segments)));
}

void InspectorPanel::clearMapMarkers()
{
    if (m_host.onClearMapMarkers)
        m_host.onClearMapMarkers();
}

std::optional<QString> InspectorPanel::selectedBookmarkId() const
{
    return m_host.selectedBookmarkId ? m_host.selectedBookmarkId() : std::nullopt;
}

std::optional<QString> InspectorPanel::selectedRouteId() const
{
    return m_host.selectedRouteId ? m_host.selectedRouteId() : std::nullopt;
}

std::optional<QString> InspectorPanel::activeEditingRouteId() const
{
    return m_host.activeEditingRouteId ? m_host.activeEditingRouteId() : std::nullopt;
}

bool InspectorPanel::isRoutePlaying() const
{
    return m_host.isRoutePlaying && m_host.isRoutePlaying();
}

void InspectorPanel::setSelectedBookmarkId(std::optional<QString> id)
{
    if (m_host.setSelectedBookmarkId)
        m_host.setSelectedBookmarkId(std::move(id));
    Q_EMIT hostChanged();
}

void InspectorPanel::setSelectedRouteId(std::optional<QString> id)
{
    if (m_host.setSelectedRouteId)
        m_host.setSelectedRouteId(std::move(id));
    Q_EMIT hostChanged();
}

} // namespace orvex
