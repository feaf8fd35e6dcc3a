#include "Orvex/MainWindow/MainScene.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/MainSceneSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/MovementEngine.h"
#include "Orvex/Simulation/PublishedValue.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include <QFutureWatcher>
#include <QLocale>

#include <algorithm>

namespace orvex {

using namespace mainscene;

namespace {

const QString kInspectorVisibleKey = QStringLiteral("inspector.visible");
const QString kInspectorWidthKey = QStringLiteral("inspector.panelWidth");
const QString kDebugAreaExpandedKey = QStringLiteral("debugArea.expanded");

bool isSpaceOrTab(QChar ch)
{
    return ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space;
}

QString coordinateText(CodableCoordinate c)
{
    return cFormat("%.6f, %.6f", c.latitude, c.longitude);
}

LogSegment coordinate(const QString& text)
{
    return LogSegment{text, LogSegmentRole::coordinate};
}

double clampWidth(double width)
{
    return std::min(std::max(width, MainScene::inspectorMinWidth), MainScene::inspectorMaxWidth);
}

} // namespace

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<Route> routeFromDraft(const Route& draft, const QString& name, const QDateTime& now)
{
    const QString trimmed = trimSpacesAndTabs(name);
    if (trimmed.isEmpty() || draft.waypoints.size() < 2)
        return std::nullopt;
    Route route;
    route.id = generateULID();
    route.name = trimmed;
    route.waypoints = draft.waypoints;
    route.navigationSegments = draft.navigationSegments;
    route.movementMode = draft.movementMode;
    route.speed = draft.movementMode == MovementMode::walk ? 5.0 : 60.0;
    route.totalDistanceMeters = totalDistance(route.waypoints, route.navigationSegments);
    route.createdAt = now;
    route.updatedAt = now;
    return route;
}

MainScene::MainScene(Services services, QObject* parent)
    : QObject(parent),
      m_simulator(services.simulator),
      m_deviceManager(services.deviceManager),
      m_storage(services.storage),
      m_preferences(services.preferences),
      m_logStore(services.logStore),
      m_map(services.mapViewModel),
      m_defaults(services.defaults),
      m_clock(services.clock),
      m_directions(services.directions),
      m_simulationViewModel(std::make_unique<SimulationViewModel>(services.simulator, services.deviceManager,
                                                                  services.preferences, services.notifier))
{
    NotificationCenter& center = services.notifications;
    center.observe(AppNotification::clearMap, this, [this](const QVariantMap&) { handleClearMapCommand(); });
    center.observe(AppNotification::playbackPlay, this, [this](const QVariantMap&) { m_simulationViewModel->play(); });
    center.observe(AppNotification::playbackPause, this, [this](const QVariantMap&) { m_simulator.pauseSimulation(); });
    center.observe(AppNotification::playbackStop, this, [this](const QVariantMap&) { m_simulationViewModel->stop(); });
    center.observe(AppNotification::teleport, this, [this](const QVariantMap&) { handleTeleportCommand(); });
    center.observe(AppNotification::importedRouteDidSave, this,
                   [this](const QVariantMap& info) { handleImportedRoute(info); });
    center.observe(AppNotification::importedPoiDidSave, this,
                   [this](const QVariantMap& info) { handleImportedPlace(info); });
    if (m_deviceManager)
        connect(m_deviceManager, &DeviceHub::deviceLost, this, &MainScene::handleDeviceLost);

    // Reactions run after the change that caused them has finished, with the value it published: a reaction
    // that writes back into a model must never land in the middle of that model's own update.
    connect(&m_map, &MainMapModel::draftRouteChanged, this,
            [this] { later([this, draft = m_map.draftRoute()] { handleDraftRouteUpdate(draft); }); });
    connect(&m_map, &MainMapModel::isReturnToStartChanged, this,
            [this] { later([this] { handleReturnToStartChange(); }); });
    connect(&m_map, &MainMapModel::routeCreationChanged, this, &MainScene::scheduleRouteEditMeasure);
    connect(&m_storage, &LocationStorage::routesChanged, this, [this] { later([this] { closeEditorOfRemovedRoute(); }); });
    // The route list read in the background may be set aside when it lands: said then, if the window is up.
    connect(&m_storage, &LocationStorage::unusableFilesChanged, this, [this] {
        if (m_alert)
            later([this] { tellUnusableDataFiles(); });
    });
    connect(this, &MainScene::inspectorTabChanged, this,
            [this] { later([this, tab = m_inspectorTab] { handleInspectorTabChange(tab); }); });
    connect(&m_simulator, &LocationSimulator::stateChanged, this,
            [this] { later([this, state = m_simulator.state()] { handleSimulationStateUpdate(state); }); });
    connect(this, &MainScene::walkToMovementModeChanged, this,
            [this] { later([this, mode = m_walkToMovementMode] { handleWalkToModeChange(mode); }); });
    connect(this, &MainScene::selectedRouteIdChanged, this,
            [this] { later([this, id = m_selectedRouteId] { handleSelectedRouteUpdate(id); }); });
    // The commands follow their inputs at once: a menu opened in the same turn must not offer a stale command.
    for (auto signal : {&SimulationViewModel::stateChanged, &SimulationViewModel::currentRouteChanged})
        connect(m_simulationViewModel.get(), signal, this, &MainScene::updateCommands);
    for (auto signal : {&MainMapModel::targetLocationChanged, &MainMapModel::routeCreationChanged})
        connect(&m_map, signal, this, &MainScene::updateCommands);
    updateCommands();
    // The draft stream starts with the value the map holds when the window comes up.
    later([this, draft = m_map.draftRoute()] { handleDraftRouteUpdate(draft); });
}

MainScene::~MainScene()
{
    if (m_importToastDismissTask)
        m_importToastDismissTask->cancel();
}

// ---- state ----------------------------------------------------------------------------------------------------

void MainScene::setSelectedBookmarkId(std::optional<QString> id)
{
    setPublished(this, m_selectedBookmarkId, id, &MainScene::selectedBookmarkIdChanged);
}

void MainScene::setSelectedRouteId(std::optional<QString> id)
{
    setPublished(this, m_selectedRouteId, id, &MainScene::selectedRouteIdChanged);
}

void MainScene::setInspectorTab(InspectorTab tab)
{
    setPublished(this, m_inspectorTab, tab, &MainScene::inspectorTabChanged);
}

void MainScene::setSelectedMode(MovementMode mode)
{
    setPublished(this, m_selectedMode, mode, &MainScene::selectedModeChanged);
}

void MainScene::setWalkToMovementMode(MovementMode mode)
{
    setPublished(this, m_walkToMovementMode, mode, &MainScene::walkToMovementModeChanged);
}

void MainScene::setImportToastMessage(std::optional<QString> message)
{
    setPublished(this, m_importToastMessage, message, &MainScene::importToastMessageChanged);
}

void MainScene::setComputing(const QString& routeId, bool computing)
{
    QSet<QString> ids = m_computingSegmentRouteIds;
    if (computing)
        ids.insert(routeId);
    else
        ids.remove(routeId);
    setPublished(this, m_computingSegmentRouteIds, ids, &MainScene::computingSegmentRouteIdsChanged);
}

void MainScene::setNewRoute(std::optional<QString> id, bool existing)
{
    if (m_newRouteId == id && m_isEditingExistingRoute == existing)
        return;
    // Another editor opens before the last one's edits were in: that one is saved first, with them.
    if (id)
        landWaitingRouteSave();
    m_newRouteId = std::move(id);
    m_isEditingExistingRoute = existing;
    Q_EMIT newRouteIdChanged();
}

bool MainScene::isInspectorVisible() const
{
    return m_defaults.boolValue(kInspectorVisibleKey).value_or(true);
}

void MainScene::setInspectorVisible(bool visible)
{
    if (isInspectorVisible() == visible)
        return;
    m_defaults.setBool(kInspectorVisibleKey, visible);
    Q_EMIT layoutChanged();
}

double MainScene::inspectorWidth() const
{
    return m_defaults.doubleValue(kInspectorWidthKey).value_or(300);
}

double MainScene::clampedInspectorWidth() const
{
    return clampWidth(inspectorWidth());
}

bool MainScene::isDebugAreaExpanded() const
{
    return m_defaults.boolValue(kDebugAreaExpandedKey).value_or(false);
}

void MainScene::setDebugAreaExpanded(bool expanded)
{
    if (isDebugAreaExpanded() == expanded)
        return;
    m_defaults.setBool(kDebugAreaExpandedKey, expanded);
    Q_EMIT layoutChanged();
}

void MainScene::resizeInspector(double translation)
{
    const double width = clampWidth(clampWidth(inspectorWidth()) - translation);
    if (width == inspectorWidth())
        return;
    m_defaults.setDouble(kInspectorWidthKey, width);
    Q_EMIT layoutChanged();
}

std::optional<Route> MainScene::editingRoute() const
{
    if (!m_newRouteId)
        return std::nullopt;
    const qsizetype index = indexById(m_storage.routes(), *m_newRouteId);
    if (index < 0)
        return std::nullopt;
    return m_storage.routes()[index];
}

bool MainScene::showsPlaybackHUD() const
{
    return m_selectedRouteId.has_value() && !m_map.isCreatingRoute();
}

bool MainScene::isRoutesTabActive() const
{
    return isInspectorVisible() && m_inspectorTab == InspectorTab::routes;
}

bool MainScene::isBookmarksTabActive() const
{
    return isInspectorVisible() && m_inspectorTab == InspectorTab::bookmarks;
}

bool MainScene::hasMapTarget() const
{
    return m_map.targetLocation().has_value();
}

bool MainScene::isRoutePlaying() const
{
    return m_simulationViewModel->isPlaybackActive();
}

void MainScene::updateCommands()
{
    const bool playing = isRoutePlaying();
    const SimulationViewModel::PlaybackCommands playback = m_simulationViewModel->playbackCommands();
    Commands commands;
    commands.teleport = hasMapTarget() && !playing;
    // The playback display is not on screen while the editor is open: the route being edited is not played blind.
    commands.play = playback.play && !m_map.isCreatingRoute();
    commands.pause = playback.pause;
    commands.stop = playback.stop;
    commands.clearMap = !playing;
    setPublished(this, m_commands, commands, &MainScene::commandsChanged);
}

void MainScene::appendLog(LogLevel level, QList<LogSegment> segments)
{
    m_logStore.append(LogEntry::make(level, std::move(segments), m_clock.currentDateTime()));
}

void MainScene::reportSave(const QFuture<bool>& saved, const QString& fileName, const QString& what,
                           std::function<void()> onSaved)
{
    // Owned by the scene and answered on its thread: a window closed meanwhile tells nobody (the storage's own line
    // still reaches the log), and nothing reaches into it from the writer's thread.
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, fileName, what, onSaved = std::move(onSaved)] {
        watcher->deleteLater();
        const bool written = watcher->future().resultCount() > 0 && watcher->future().result();
        if (written) {
            if (onSaved)
                onSaved();
            return;
        }
        const LocationStorage::SaveFailure why =
            m_storage.saveFailure(fileName).value_or(LocationStorage::writeFailure(0));
        appendLog(LogLevel::error, {plain(what + QStringLiteral("：") + why.cause)});
        if (m_alert)
            m_alert(what, LocationStorage::unsavedChangeText(fileName, why));
    });
    watcher->setFuture(saved);
}

void MainScene::tellUnusableDataFiles()
{
    // What the list of a data file holds, as the alerts name it.
    const auto itemsOf = [](const QString& fileName) {
        return fileName == LocationStorage::routesFileName ? QStringLiteral("路線") : QStringLiteral("地點");
    };
    // Once each, in the window: the log panel a new window keeps closed would leave the user with an empty list, or
    // with the first-run guide back, and no word why.
    if (!m_toldSettingsReset) {
        m_toldSettingsReset = true;
        if (const std::optional<UserDefaults::DamagedFile>& damaged = m_defaults.damagedFileAtStart(); damaged && m_alert) {
            const QString name = m_defaults.fileName();
            if (damaged->copyPath.isEmpty())
                m_alert(QStringLiteral("設定檔 %1 無法使用，這次執行改用預設設定").arg(name),
                        QStringLiteral("原檔無法移開，它保留在原處；這次執行中設定的變更不會寫入它。\n"
                                       "可能原因：%1。\n解決方式：檢查 %2 所在資料夾的權限，或自行移開該檔後重新啟動 Orvex。")
                            .arg(damaged->problem, m_defaults.filePath()));
            else
                m_alert(QStringLiteral("設定檔 %1 無法使用，設定已恢復為預設值").arg(name),
                        QStringLiteral("原檔已保留為：\n%1\n首次使用引導因此再次出現。\n可能原因：%2。\n"
                                       "解決方式：在「設定…」中重新調整設定；若要取回原來的設定，先結束 Orvex，修正原檔後再將它改名回 %3。")
                            .arg(damaged->copyPath, damaged->problem, name));
        }
    }
    for (const QString& name : {LocationStorage::bookmarksFileName, LocationStorage::routesFileName}) {
        const std::optional<QString> problem = m_storage.unreadProblem(name);
        if (!problem || m_toldUnreadFiles.contains(name) || !m_alert)
            continue;
        m_toldUnreadFiles.insert(name);
        const QString items = itemsOf(name);
        m_alert(QStringLiteral("%1 無法讀取，%2清單暫時是空的").arg(name, items),
                QStringLiteral("檔案保留在原處，在能讀取之前 Orvex 不會覆寫它；這段時間新增的%1只保留在這次執行中。\n"
                               "可能原因：%2。\n解決方式：檢查磁碟狀態與檔案權限；能讀取之後，下次儲存會先讀入它，"
                               "或重新啟動 Orvex。")
                    .arg(items, *problem));
    }
    const QList<SetAsideFile>& files = m_storage.setAsideFiles();
    for (; m_toldSetAsideFiles < files.size(); ++m_toldSetAsideFiles) {
        const SetAsideFile& file = files[m_toldSetAsideFiles];
        if (!m_alert)
            continue;
        const QString items = itemsOf(file.fileName);
        m_alert(QStringLiteral("%1 無法使用，%2清單從空白開始").arg(file.fileName, items),
                QStringLiteral("原檔已保留為：\n%1\nOrvex 不會再修改它。\n可能原因：%2。\n"
                               "解決方式：若有備份，先結束 Orvex，再用備份取代 %3；若要修正原檔，修正後先結束 Orvex，"
                               "再將它改名回 %3（這會取代這次執行中新增的%4）。")
                    .arg(file.copyPath, file.reason, file.fileName, items));
    }
}

// ---- toolbar --------------------------------------------------------------------------------------------------

void MainScene::toggleDebugArea()
{
    setDebugAreaExpanded(!isDebugAreaExpanded());
}

void MainScene::toggleInspector()
{
    setInspectorVisible(!isInspectorVisible());
}

void MainScene::clearMap()
{
    setSelectedBookmarkId(std::nullopt);
    setSelectedRouteId(std::nullopt);
    m_map.clearMarkers();
}

void MainScene::teleportToTarget()
{
    const std::optional<CodableCoordinate> target = m_map.targetLocation();
    if (!target)
        return;
    detachTask(performTeleport(target->latitude, target->longitude), "瞬移");
}

void MainScene::selectSearchResult()
{
    setSelectedBookmarkId(std::nullopt);
    if (isRoutePlaying())
        return;
    setSelectedRouteId(std::nullopt);
    m_map.clearSelectedRoute();
}

void MainScene::showLoginSheet()
{
    setPublished(this, m_isLoginSheetPresented, true, &MainScene::isLoginSheetPresentedChanged);
}

void MainScene::closeLoginSheet()
{
    setPublished(this, m_isLoginSheetPresented, false, &MainScene::isLoginSheetPresentedChanged);
}

// ---- commands and notices -------------------------------------------------------------------------------------

void MainScene::handleClearMapCommand()
{
    if (!isRoutePlaying())
        clearMap();
}

void MainScene::handleTeleportCommand()
{
    if (!isRoutePlaying())
        teleportToTarget();
}

void MainScene::handleImportedRoute(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("routeId"));
    if (value.typeId() != QMetaType::QString)
        return;
    const QString routeId = value.toString();
    setInspectorVisible(true);
    setInspectorTab(InspectorTab::routes);
    setSelectedBookmarkId(std::nullopt);
    setSelectedRouteId(routeId);
    QString name = QStringLiteral("路線");
    const qsizetype index = indexById(m_storage.routes(), routeId);
    if (index >= 0) {
        const Route route = m_storage.routes()[index];
        selectRoute(route);
        name = route.name;
    }
    showImportToast(QStringLiteral("已匯入路線：") + name);
}

void MainScene::handleImportedPlace(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("bookmarkId"));
    if (value.typeId() != QMetaType::QString)
        return;
    setInspectorVisible(true);
    setInspectorTab(InspectorTab::bookmarks);
    setSelectedRouteId(std::nullopt);
    setSelectedBookmarkId(value.toString());
    const QVariant title = userInfo.value(QStringLiteral("title"));
    showImportToast(QStringLiteral("已收藏地點：") +
                    (title.typeId() == QMetaType::QString ? title.toString() : QStringLiteral("地點")));
}

void MainScene::handleDeviceLost(const DeviceHub::DeviceLostEvent& event)
{
    if (!isRoutePlaying())
        return;
    m_simulator.pauseSimulation();
    appendLog(LogLevel::warn, {named(event.deviceName),
                               plain(QStringLiteral(" 連線中斷（") + event.reason + QStringLiteral("),路線模擬已暫停"))});
}

void MainScene::showBookmarksForNewPlace()
{
    setInspectorVisible(true);
    setInspectorTab(InspectorTab::bookmarks);
    setSelectedBookmarkId(std::nullopt);
    setSelectedRouteId(std::nullopt);
}

void MainScene::showImportToast(const QString& message)
{
    if (m_importToastDismissTask)
        m_importToastDismissTask->cancel();
    setImportToastMessage(message);
    QPointer<MainScene> self(this);
    m_importToastDismissTask = m_clock.schedule(toastSeconds, [self] {
        if (self)
            self->setImportToastMessage(std::nullopt);
    });
}

// ---- route-editing display ------------------------------------------------------------------------------------

void MainScene::setRouteEditTransportMode(MovementMode mode)
{
    later([this, mode] {
        if (m_map.routeCreationMovementMode() != mode)
            m_map.setRouteCreationMovementMode(mode);
    });
}

void MainScene::setRouteEditReturnToStart(bool value)
{
    later([this, value] {
        if (m_map.isReturnToStart() == value)
            return;
        m_map.pushUndoSnapshot();
        m_map.setIsReturnToStart(value);
    });
}

void MainScene::renameEditingRoute(const QString& newName)
{
    const std::optional<Route> route = editingRoute();
    if (!route)
        return;
    Route renamed = *route;
    renamed.name = newName;
    renamed.updatedAt = m_clock.currentDateTime();
    QList<Route> routes = m_storage.routes();
    const qsizetype index = indexById(routes, renamed.id);
    if (index >= 0) {
        routes[index] = renamed;
        m_storage.setRoutes(routes);
        // Renamed is what the file holds: the line waits for the write.
        reportSave(m_storage.saveRoutes(), LocationStorage::routesFileName,
                   QStringLiteral("無法儲存路線 ") + quoted(newName) + QStringLiteral(" 的新名稱"),
                   [this, oldName = route->name, newName] {
                       appendLog(LogLevel::info, {plain(QStringLiteral("路線重新命名 ")), named(oldName),
                                                  plain(QStringLiteral(" → ")), named(newName)});
                   });
    }
}

void MainScene::finishRouteEditing()
{
    // A second click on the check mark while the first one's save waits asks for nothing more.
    if (!m_newRouteId || m_saveWaitingForEdits)
        return;
    const QString routeId = *m_newRouteId;
    // A drive's last edits still wait for copies of its lists (or a round trip's does, to lose its anchor without a
    // copy here): the editor stays as it is until they are in and then closes with them saved. Closed at once, it
    // would leave the map taking clicks for an editor no one sees.
    if (m_map.hasEditsWaiting() || m_map.waitBeforeFinishing()) {
        saveOnceEditsAreIn(routeId, true);
        Q_EMIT routeSaveWaitingChanged();
        return;
    }
    setNewRoute(std::nullopt, false);
    saveEditedRoute(routeId);
}

void MainScene::cancelRouteEditing()
{
    later([this, existing = m_isEditingExistingRoute, id = m_newRouteId] { discardRouteEditing(existing, id); });
}

bool MainScene::hasUnsavedRouteEdits() const
{
    // Every change in the editor is an undo step; a rename is saved as it is made. Edits the user has asked to save
    // (their save waits for the last of them to land) are not unsaved: a quit lands that save first.
    return m_newRouteId && m_map.isCreatingRoute() && m_map.canUndo() && !m_saveWaitingForEdits;
}

bool MainScene::canSaveRouteEdits() const
{
    return m_newRouteId && m_map.isCreatingRoute() && m_map.routeCreationWaypointCount() >= 2;
}

QFuture<bool> MainScene::saveRouteEditsBeforeQuit()
{
    if (!canSaveRouteEdits())
        return QtFuture::makeReadyFuture(false);
    const QString routeId = *m_newRouteId;
    setNewRoute(std::nullopt, false);
    return saveEditedRoute(routeId);
}

void MainScene::closeEditorsForQuit()
{
    // The save the check mark asked for goes before anything closes; the end of the run writes the file.
    landWaitingRouteSave();
    if (m_newRouteId) {
        if (!m_isEditingExistingRoute && indexById(m_storage.routes(), *m_newRouteId) >= 0) {
            QList<Route> routes = m_storage.routes();
            routes.erase(std::remove_if(routes.begin(), routes.end(),
                                        [id = *m_newRouteId](const Route& r) { return r.id == id; }),
                         routes.end());
            m_storage.setRoutes(routes);
            m_storage.saveRoutes();
        }
        setNewRoute(std::nullopt, false);
        m_map.cancelRouteCreation();
    }
    m_map.resetBookmarkEditing();
}

void MainScene::closeEditorOfRemovedRoute()
{
    // The route under the editor was deleted from the list (or went another way): nothing could take its edits, and
    // the panel keeps its new-route and import actions held while an editor is open. It closes as a cancel does.
    if (!m_newRouteId || indexById(m_storage.routes(), *m_newRouteId) >= 0)
        return;
    discardRouteEditing(m_isEditingExistingRoute, m_newRouteId);
}

void MainScene::undoRouteEdit()
{
    m_map.undo();
}

void MainScene::redoRouteEdit()
{
    m_map.redo();
}

// ---- places and teleports -------------------------------------------------------------------------------------

void MainScene::setTargetToBookmark(const LocationBookmark& bookmark)
{
    m_map.setTarget(bookmark.coordinate, bookmark.title, bookmark.symbolName);
}

QFuture<bool> MainScene::commitBookmarkEditing()
{
    const std::optional<MainMapModel::BookmarkEdit> edit = m_map.commitBookmarkEditing();
    if (!edit)
        return QtFuture::makeReadyFuture(false);
    const QString title =
        trimSpacesAndTabs(edit->title).isEmpty() ? QStringLiteral("新位置") : edit->title;
    const QDateTime now = m_clock.currentDateTime();
    const QString position = coordinateText(edit->coordinate);

    if (edit->isNew || !edit->id) {
        LocationBookmark bookmark;
        bookmark.id = generateULID();
        bookmark.title = title;
        bookmark.coordinate = edit->coordinate;
        bookmark.symbolName = edit->symbolName;
        bookmark.createdAt = now;
        bookmark.updatedAt = now;
        QList<LocationBookmark> bookmarks = m_storage.bookmarks();
        bookmarks.append(bookmark);
        m_storage.setBookmarks(bookmarks);
        const QFuture<bool> saved = m_storage.saveBookmarks();
        // Added is what the file holds: the line waits for the write, and a failure says only that.
        reportSave(saved, LocationStorage::bookmarksFileName, QStringLiteral("無法儲存新位置 ") + quoted(title),
                   [this, title, position] {
                       appendLog(LogLevel::info, {plain(QStringLiteral("新增位置 ")), named(title),
                                                  coordinate(QStringLiteral(" ") + position)});
                   });
        setSelectedBookmarkId(bookmark.id);
        setTargetToBookmark(bookmark);
        m_map.resolveBookmarkPlaceInfo(bookmark.id);
        return saved;
    }

    QList<LocationBookmark> bookmarks = m_storage.bookmarks();
    const qsizetype index = indexById(bookmarks, *edit->id);
    if (index < 0)
        return QtFuture::makeReadyFuture(false);
    const LocationBookmark stored = bookmarks[index];
    const bool titleChanged = title != stored.title;
    const bool coordinateChanged = edit->coordinate.latitude != stored.coordinate.latitude ||
                                   edit->coordinate.longitude != stored.coordinate.longitude;
    const bool symbolChanged = edit->symbolName != stored.symbolName;

    LocationBookmark updated = stored;
    updated.title = title;
    updated.coordinate = edit->coordinate;
    updated.symbolName = edit->symbolName;
    if (coordinateChanged) {
        updated.countryCode.reset();
        updated.nearbyPOIName.reset();
    }
    updated.updatedAt = now;
    bookmarks[index] = updated;
    m_storage.setBookmarks(bookmarks);
    const QFuture<bool> saved = m_storage.saveBookmarks();
    reportSave(saved, LocationStorage::bookmarksFileName,
               QStringLiteral("無法儲存位置 ") + quoted(title) + QStringLiteral(" 的變更"),
               [this, oldTitle = stored.title, title, position, titleChanged, coordinateChanged, symbolChanged] {
                   if (titleChanged)
                       appendLog(LogLevel::info, {plain(QStringLiteral("位置重新命名 ")), named(oldTitle),
                                                  plain(QStringLiteral(" → ")), named(title)});
                   if (coordinateChanged)
                       appendLog(LogLevel::info, {plain(QStringLiteral("位置 ")), named(title),
                                                  plain(QStringLiteral(" 座標更新為 ")), coordinate(position)});
                   else if (symbolChanged && !titleChanged)
                       appendLog(LogLevel::info,
                                 {plain(QStringLiteral("位置 ")), named(title), plain(QStringLiteral(" 圖示已更新"))});
               });
    if (coordinateChanged)
        m_map.resolveBookmarkPlaceInfo(updated.id);
    setSelectedBookmarkId(updated.id);
    setTargetToBookmark(updated);
    return saved;
}

void MainScene::cancelBookmarkEditing()
{
    const std::optional<QString> editingId = m_map.editingBookmarkId();
    m_map.resetBookmarkEditing();
    if (!editingId) {
        m_map.clearMarkers();
        appendLog(LogLevel::info, {plain(QStringLiteral("取消新增位置"))});
        return;
    }
    if (!m_selectedBookmarkId) {
        m_map.clearMarkers();
        return;
    }
    const qsizetype index = indexById(m_storage.bookmarks(), *m_selectedBookmarkId);
    if (index < 0) {
        m_map.clearMarkers();
        return;
    }
    setTargetToBookmark(m_storage.bookmarks()[index]);
    appendLog(LogLevel::info, {plain(QStringLiteral("取消編輯位置"))});
}

void MainScene::beginAddingBookmark()
{
    const std::optional<CodableCoordinate> target = m_map.targetLocation();
    if (!target)
        return;
    setSelectedBookmarkId(std::nullopt);
    setSelectedRouteId(std::nullopt);
    setInspectorTab(InspectorTab::bookmarks);
    m_map.beginAddingBookmark(m_map.targetLocationName(), m_map.targetLocationSymbolName(), *target);
}

void MainScene::beginEditingBookmark(const LocationBookmark& bookmark)
{
    setSelectedBookmarkId(bookmark.id);
    setSelectedRouteId(std::nullopt);
    setInspectorTab(InspectorTab::bookmarks);
    m_map.beginEditingBookmark(bookmark);
}

void MainScene::locateBookmark(const LocationBookmark& bookmark)
{
    setTargetToBookmark(bookmark);
    m_map.navigateTo(bookmark.coordinate);
}

void MainScene::updateTargetLocationName(std::optional<QString> name)
{
    m_map.setTargetLocationName(std::move(name));
}

void MainScene::resolveBookmarkDescriptor(const LocationBookmark& bookmark)
{
    m_map.resolvePlaceInfoIfNeeded(bookmark);
}

void MainScene::teleportToBookmark(const LocationBookmark& bookmark)
{
    if (isRoutePlaying())
        return;
    auto flow = [](QPointer<MainScene> self, LocationBookmark place) -> QCoro::Task<> {
        const TeleportOutcome outcome = co_await self->m_map.teleport(place.coordinate);
        if (!self)
            co_return;
        self->appendLog(LogLevel::info, {plain(QStringLiteral("瞬移至 ")), named(place.title),
                                         coordinate(QStringLiteral(" ") + coordinateText(place.coordinate))});
        if (!outcome.delivered)
            self->appendLog(LogLevel::warn, outcome.undeliveredWords());
    };
    detachTask(flow(QPointer<MainScene>(this), bookmark), "瞬移至位置");
}

QCoro::Task<> MainScene::performTeleport(double latitude, double longitude)
{
    QPointer<MainScene> self(this);
    const std::optional<QString> name = m_map.targetLocationName();
    const CodableCoordinate target{latitude, longitude};
    const TeleportOutcome outcome = co_await m_map.teleport(target);
    if (!self)
        co_return;
    if (name)
        appendLog(LogLevel::info, {plain(QStringLiteral("瞬移至 ")), named(*name),
                                   coordinate(QStringLiteral(" ") + coordinateText(target))});
    else
        appendLog(LogLevel::info, {plain(QStringLiteral("瞬移至 ")), coordinate(coordinateText(target))});
    if (!outcome.delivered)
        appendLog(LogLevel::warn, outcome.undeliveredWords());
}

// ---- reactions ------------------------------------------------------------------------------------------------

void MainScene::handleSelectedRouteUpdate(std::optional<QString> routeId)
{
    if (routeId) {
        const qsizetype index = indexById(m_storage.routes(), *routeId);
        if (index >= 0) {
            loadRouteForPlayback(m_storage.routes()[index]);
            askForMissingLegs(m_storage.routes()[index]);
            return;
        }
    }
    ++m_measureGeneration;
    m_map.clearSelectedRoute();
    m_simulationViewModel->clearCurrentRoute();
    m_simulator.stopSimulation();
}

void MainScene::handleDraftRouteUpdate(std::optional<Route> draft)
{
    if (draft) {
        ++m_measureGeneration;
        m_simulationViewModel->loadRoute(*draft);
        return;
    }
    const std::optional<Route>& current = m_simulationViewModel->currentRoute();
    if (current && current->isTransient)
        m_simulationViewModel->clearCurrentRoute();
}

void MainScene::handleWalkToModeChange(MovementMode mode)
{
    if (m_map.draftRoute())
        m_map.computeDraftDirections(mode);
}

void MainScene::handleReturnToStartChange()
{
    m_map.recomputeRouteSegments(std::nullopt);
}

void MainScene::handleInspectorTabChange(InspectorTab tab)
{
    const std::optional<Route>& current = m_simulationViewModel->currentRoute();
    if (isRoutePlaying() && current && current->isTransient)
        return;
    if (tab != InspectorTab::routes)
        return;
    if (!m_map.isCreatingRoute()) {
        setSelectedBookmarkId(std::nullopt);
        m_map.clearTarget();
        if (!m_map.selectedRouteAllPoints().isEmpty())
            m_map.zoomToSelectedRoute();
    }
    m_map.clearDraftRoute();
}

void MainScene::handleSimulationStateUpdate(const SimulationState& state)
{
    if (state.is(SimulationState::Case::teleported))
        return;
    const std::optional<Route>& current = m_simulationViewModel->currentRoute();
    if (state.is(SimulationState::Case::completed) && current && current->isTransient) {
        m_map.clearDraftRoute();
        m_simulationViewModel->clearCurrentRoute();
        m_simulator.holdAsTeleported();
        return;
    }
    if (!m_map.draftRoute())
        m_map.clearDraftRoute();
}

} // namespace orvex
