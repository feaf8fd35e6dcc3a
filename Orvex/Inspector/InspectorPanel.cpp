// The side panel's model: its tabs and stored flags, the place and route lists with their rows and actions, and
// what a share sheet's answer writes back. The device tab and GPX have files of their own.
#include "Orvex/Inspector/InspectorPanel.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanelSupport.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/Pasteboard.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFutureWatcher>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvex {

using namespace inspectorpanel;

namespace {

QString coordinateText(const CodableCoordinate& coordinate)
{
    return cFormat("%.6f, %.6f", coordinate.latitude, coordinate.longitude);
}

// Stores `value` when it differs from what `field` holds; whether it did.
template<class T>
bool assignIfChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// A log line that names what it speaks of: the lead text, then the name in corner brackets.
QList<LogSegment> namedEntry(const QString& lead, const QString& name)
{
    return {{lead, LogSegmentRole::plain}, {quoted(name), LogSegmentRole::name}};
}

// The log line of a first share: the cloud id is cut to its first eight characters.
QList<LogSegment> sharedEntry(const QString& lead, const QString& name, const QString& cloudId)
{
    return {{lead, LogSegmentRole::plain},
            {quoted(name), LogSegmentRole::name},
            {u" 至雲端（cloudId="_s + firstCharacters(cloudId, 8) + u"…）"_s, LogSegmentRole::plain}};
}

// The places and the routes as the storage keeps them: read, replaced and saved the same way.
template<class Item>
struct StoredItems;

template<>
struct StoredItems<LocationBookmark> {
    static QList<LocationBookmark> read(LocationStorage& storage) { return storage.bookmarks(); }
    static QFuture<bool> write(LocationStorage& storage, QList<LocationBookmark> items)
    {
        storage.setBookmarks(std::move(items));
        return storage.saveBookmarks();
    }
};

template<>
struct StoredItems<Route> {
    static QList<Route> read(LocationStorage& storage) { return storage.routes(); }
    static QFuture<bool> write(LocationStorage& storage, QList<Route> items)
    {
        storage.setRoutes(std::move(items));
        return storage.saveRoutes();
    }
};

// Makes `change` to the stored item with `id` as it is now, never to a copy taken when a field or a sheet opened:
// others store into the same item meanwhile (roads laid in the background, an editor's save), and a whole copy
// written back would undo them. Nothing is written when the item is gone. The future tells whether the file holds
// the change.
template<class Item>
QFuture<bool> storeChanged(LocationStorage& storage, const QString& id, const std::function<void(Item&)>& change)
{
    QList<Item> items = StoredItems<Item>::read(storage);
    const auto stored = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
    if (stored == items.end())
        return QtFuture::makeReadyFuture(true);
    change(*stored);
    return StoredItems<Item>::write(storage, std::move(items));
}

template<class Item>
QFuture<bool> removeStored(LocationStorage& storage, const QString& id)
{
    QList<Item> items = StoredItems<Item>::read(storage);
    items.removeIf([&](const Item& item) { return item.id == id; });
    return StoredItems<Item>::write(storage, std::move(items));
}

// A row's action that calls the panel with the row's item, and nothing once the panel is gone.
template<class Item, class Method>
std::function<void(const Item&)> boundTo(QPointer<InspectorPanel> self, Method method)
{
    return [self, method](const Item& item) {
        if (self)
            (self.data()->*method)(item);
    };
}

// What the user wrote in the place's share sheet replaces the stored texts and symbols.
void takeSheetFields(LocationBookmark& place, const SharePoiSheetResult& result)
{
    place.title = result.title;
    place.description = result.description;
    place.symbolName = result.symbolName;
    place.categoryId = result.categoryId;
    place.subcategoryId = result.subcategoryId;
    place.coverImageUrl = result.coverImageUrl;
    place.updatedAt = QDateTime::currentDateTimeUtc();
}

// The item once its cloud copy is withdrawn: local again, the link to the cloud forgotten.
template<class Item>
void forgetShare(Item& item)
{
    item.isShared = false;
    item.cloudId = std::nullopt;
    item.updatedAt = QDateTime::currentDateTimeUtc();
}

// What a share sheet's three endings do to the panel: write back the published copy, the update or the withdrawal,
// or only clear the request that opened the sheet. The item is the one the sheet was opened for; nothing runs once
// the panel is gone.
template<class Item, class Result>
ShareSheetPresenter::Callbacks<Result> shareCallbacks(InspectorPanel* panel, const std::optional<Item>& captured,
                                                      bool editMode,
                                                      QFuture<bool> (InspectorPanel::*publish)(const Item&, const Result&),
                                                      QFuture<bool> (InspectorPanel::*update)(const Item&, const Result&),
                                                      void (InspectorPanel::*withdraw)(const Item&),
                                                      void (InspectorPanel::*clear)(std::optional<Item>))
{
    ShareSheetPresenter::Callbacks<Result> callbacks;
    if (!captured)
        return callbacks;
    QPointer<InspectorPanel> self(panel);
    const Item item = *captured;
    callbacks.onPublished = [self, item, publish = editMode ? update : publish](const Result& result) {
        // A panel gone meanwhile wrote nothing back.
        return self ? (self.data()->*publish)(item, result) : QtFuture::makeReadyFuture(false);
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
    // The end of the run has waited for the stored routes (LocationStorage, made earlier, is told first): a route
    // still waiting for them cannot land now, and the end need not wait for it.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &InspectorPanel::letGoOfLandingsTheLibraryMissed);
    connect(&m_storage, &LocationStorage::bookmarksChanged, this, [this] { m_bookmarkIndexDirty = true; });
    connect(&m_storage, &LocationStorage::routesChanged, this, [this] {
        m_sortedRoutesDirty = true;
        m_routeSummaries.clear();
    });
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

InspectorPanel::~InspectorPanel()
{
    // The window goes as the run ends: an export still writing leaves no hidden part of its file behind.
    cancelGPXExports();
}

// ---- frame ----

namespace {

// Each tab's title and symbol, in the order of InspectorTab.
struct TabLook {
    InspectorTab tab;
    const char16_t* title;
    const char16_t* symbolName;
};
constexpr TabLook tabLooks[] = {
    {InspectorTab::devices, u"設備", u"iphone"},
    {InspectorTab::bookmarks, u"標記", u"mappin.and.ellipse"},
    {InspectorTab::routes, u"路線", u"map"},
};

const TabLook* lookOf(InspectorTab tab)
{
    for (const TabLook& look : tabLooks) {
        if (look.tab == tab)
            return &look;
    }
    return nullptr;
}

} // namespace

QString InspectorPanel::tabTitle(InspectorTab tab)
{
    const TabLook* look = lookOf(tab);
    return look ? QString::fromUtf16(look->title) : QString();
}

QString InspectorPanel::tabSymbolName(InspectorTab tab)
{
    const TabLook* look = lookOf(tab);
    return look ? QString::fromUtf16(look->symbolName) : QString();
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
    if (assignIfChanged(m_bookmarkSearchText, text))
        Q_EMIT bookmarkSearchTextChanged();
}

void InspectorPanel::setRouteSearchText(const QString& text)
{
    if (assignIfChanged(m_routeSearchText, text))
        Q_EMIT routeSearchTextChanged();
}

void InspectorPanel::setShowAddWifiAndroidSheet(bool shown)
{
    if (assignIfChanged(m_showAddWifiAndroidSheet, shown))
        Q_EMIT sheetsChanged();
}

// Unlike the search texts, a sheet request is told each time it is set, the same one again too.
template<class T>
void InspectorPanel::replaceSheet(std::optional<T>& request, std::optional<T> value)
{
    request = std::move(value);
    Q_EMIT sheetsChanged();
}

void InspectorPanel::setSharingBookmark(std::optional<LocationBookmark> bookmark)
{
    replaceSheet(m_sharingBookmark, std::move(bookmark));
}

void InspectorPanel::setEditingSharedBookmark(std::optional<LocationBookmark> bookmark)
{
    replaceSheet(m_editingSharedBookmark, std::move(bookmark));
}

void InspectorPanel::setSharingRoute(std::optional<Route> route)
{
    replaceSheet(m_sharingRoute, std::move(route));
}

void InspectorPanel::setEditingSharedRoute(std::optional<Route> route)
{
    replaceSheet(m_editingSharedRoute, std::move(route));
}

void InspectorPanel::setDetailsDevice(std::optional<Device> device)
{
    replaceSheet(m_detailsDevice, std::move(device));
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

QString InspectorPanel::bookmarkEmptyText() const
{
    return m_bookmarkSearchText.isEmpty() ? u"尚無標記"_s : u"無符合的標記"_s;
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

BookmarkRow InspectorPanel::bookmarkRow(const LocationBookmark& bookmark) const
{
    BookmarkRow row(bookmark);
    row.isSelected = selectedBookmarkId() == bookmark.id;
    row.isRoutePlaying = isRoutePlaying();
    QPointer<InspectorPanel> self(const_cast<InspectorPanel*>(this));
    const auto bind = [self](auto method) { return boundTo<LocationBookmark>(self, method); };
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
    row.onShare = bind(&InspectorPanel::setSharingBookmark);
    row.onEditShare = bind(&InspectorPanel::setEditingSharedBookmark);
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
    appendLog(LogLevel::debug, namedEntry(u"選擇位置 "_s, bookmark.title));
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
    // Deleted is what the file holds: the line waits for the write.
    reportSave(removeStored<LocationBookmark>(m_storage, bookmark.id), LocationStorage::bookmarksFileName,
               u"無法儲存刪除位置 "_s + quoted(singleLine(bookmark.title)) + u" 的變更"_s,
               [this, title = bookmark.title] { appendLog(LogLevel::info, namedEntry(u"刪除位置 "_s, title)); });
    if (wasSelected) {
        setSelectedBookmarkId(std::nullopt);
        if (m_host.onUpdateTargetLocationName)
            m_host.onUpdateTargetLocationName(std::nullopt);
        clearMapMarkers();
    }
}

// ---- route tab ----

QString InspectorPanel::routeEmptyText() const
{
    if (!m_routeSearchText.isEmpty())
        return u"無符合的路線"_s;
    // A recorded drive is still being read at start: "none" would not be true yet.
    return m_storage.isLoadingRoutes() ? u"正在載入路線…"_s : u"尚無路線"_s;
}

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

RouteRow InspectorPanel::routeRow(const Route& route) const
{
    RouteRow row(route);
    RouteSummary& summary = m_routeSummaries[route.id];
    if (summary.waypoints.constData() != route.waypoints.constData() || summary.waypoints.size() != route.waypoints.size()
        || summary.totalDistanceMeters != route.totalDistanceMeters || summary.text.isEmpty()) {
        summary = {route.waypoints, route.totalDistanceMeters, routeSummaryText(route)};
    }
    row.summary = summary.text;
    row.isSelected = selectedRouteId() == route.id;
    row.isActive = activeEditingRouteId() == route.id;
    row.isInteractionLocked = isRoutePlaying();
    row.isComputingSegments = m_host.computingSegmentRouteIds && m_host.computingSegmentRouteIds().contains(route.id);
    QPointer<InspectorPanel> self(const_cast<InspectorPanel*>(this));
    auto bind = [self](auto method) { return boundTo<Route>(self, method); };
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
    row.onShare = bind(&InspectorPanel::setSharingRoute);
    row.onEditShare = bind(&InspectorPanel::setEditingSharedRoute);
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
    const QDateTime now = QDateTime::currentDateTimeUtc();
    reportSave(storeChanged<Route>(m_storage, route.id,
                                   [&](Route& stored) {
                                       stored.name = newName;
                                       stored.updatedAt = now;
                                   }),
               LocationStorage::routesFileName, u"無法儲存路線 "_s + quoted(singleLine(newName)) + u" 的新名稱"_s,
               [this, oldName = route.name, newName] {
                   appendLog(LogLevel::info, {{u"路線重新命名 "_s, LogSegmentRole::plain},
                                              {quoted(oldName), LogSegmentRole::name},
                                              {u" → "_s, LogSegmentRole::plain},
                                              {quoted(newName), LogSegmentRole::name}});
               });
}

void InspectorPanel::deleteRoute(const Route& shown)
{
    const Route route = shown;
    reportSave(removeStored<Route>(m_storage, route.id), LocationStorage::routesFileName,
               u"無法儲存刪除路線 "_s + quoted(singleLine(route.name)) + u" 的變更"_s,
               [this, name = route.name] { appendLog(LogLevel::info, namedEntry(u"刪除路線 "_s, name)); });
    if (selectedRouteId() == route.id)
        setSelectedRouteId(std::nullopt);
    clearMapMarkers();
}

// ---- cloud-share results ----

QFuture<bool> InspectorPanel::storeBookmark(const QString& id, const QString& title,
                                            const std::function<void(LocationBookmark&)>& change)
{
    return reportSave(storeChanged<LocationBookmark>(m_storage, id, change), LocationStorage::bookmarksFileName,
                      u"無法儲存位置 "_s + quoted(singleLine(title)) + u" 的分享狀態"_s);
}

QFuture<bool> InspectorPanel::storeRoute(const QString& id, const QString& name,
                                         const std::function<void(Route&)>& change)
{
    return reportSave(storeChanged<Route>(m_storage, id, change), LocationStorage::routesFileName,
                      u"無法儲存路線 "_s + quoted(singleLine(name)) + u" 的分享狀態"_s);
}

void InspectorPanel::whenSaved(const QFuture<bool>& saved, std::function<void(bool written)> then)
{
    // Owned by the panel and answered on its thread: a panel closed meanwhile tells nobody (the storage's own line
    // still reaches the log), and nothing reaches into it from the writer's thread.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, then = std::move(then)] {
        watcher->deleteLater();
        const QFuture<bool> future = watcher->future();
        then(future.resultCount() > 0 && future.result());
    });
    watcher->setFuture(saved);
}

QFuture<bool> InspectorPanel::reportSave(const QFuture<bool>& saved, const QString& fileName, const QString& what,
                                         std::function<void()> onSaved)
{
    whenSaved(saved, [this, fileName, what, onSaved = std::move(onSaved)](bool written) {
        if (written) {
            if (onSaved)
                onSaved();
            return;
        }
        const std::optional<LocationStorage::SaveFailure> failure = m_storage.saveFailure(fileName);
        const LocationStorage::SaveFailure why = failure.value_or(LocationStorage::writeFailure(0));
        m_logStore.log(LogLevel::error, what + u"："_s + why.cause);
        if (m_fileDialogs.alert)
            m_fileDialogs.alert(what, LocationStorage::unsavedChangeText(fileName, why));
    });
    return saved;
}

QFuture<bool> InspectorPanel::applyBookmarkShare(const LocationBookmark& captured, const SharePoiSheetResult& result)
{
    QFuture<bool> written = storeBookmark(captured.id, result.title, [&](LocationBookmark& place) {
        place.isShared = true;
        place.cloudId = result.response.id;
        takeSheetFields(place, result);
    });
    appendLog(LogLevel::info, sharedEntry(u"已分享地點 "_s, result.title, result.response.id));
    setSharingBookmark(std::nullopt);
    return written;
}

QFuture<bool> InspectorPanel::applyBookmarkShareUpdate(const LocationBookmark& captured,
                                                       const SharePoiSheetResult& result)
{
    QFuture<bool> written =
        storeBookmark(captured.id, result.title, [&](LocationBookmark& place) { takeSheetFields(place, result); });
    appendLog(LogLevel::info, namedEntry(u"已更新雲端分享 "_s, result.title));
    setEditingSharedBookmark(std::nullopt);
    return written;
}

void InspectorPanel::withdrawBookmarkShare(const LocationBookmark& captured)
{
    storeBookmark(captured.id, captured.title, &forgetShare<LocationBookmark>);
    appendLog(LogLevel::info, namedEntry(u"已取消分享 "_s, captured.title));
    setEditingSharedBookmark(std::nullopt);
}

QFuture<bool> InspectorPanel::applyRouteShare(const Route& captured, const ShareRouteSheetResult& result)
{
    QFuture<bool> written = storeRoute(captured.id, result.name, [&](Route& route) {
        route.isShared = true;
        route.cloudId = result.response.id;
        route.name = result.name;
        route.updatedAt = QDateTime::currentDateTimeUtc();
    });
    appendLog(LogLevel::info, sharedEntry(u"已分享路線 "_s, result.name, result.response.id));
    setSharingRoute(std::nullopt);
    return written;
}

QFuture<bool> InspectorPanel::applyRouteShareUpdate(const Route& captured, const ShareRouteSheetResult& result)
{
    QFuture<bool> written = storeRoute(captured.id, result.name, [&](Route& route) {
        route.name = result.name;
        route.updatedAt = QDateTime::currentDateTimeUtc();
    });
    appendLog(LogLevel::info, namedEntry(u"已更新雲端分享路線 "_s, result.name));
    setEditingSharedRoute(std::nullopt);
    return written;
}

void InspectorPanel::withdrawRouteShare(const Route& captured)
{
    storeRoute(captured.id, captured.name, &forgetShare<Route>);
    appendLog(LogLevel::info, namedEntry(u"已取消分享路線 "_s, captured.name));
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
