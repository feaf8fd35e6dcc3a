#include "Orvex/Inspector/MapEditOverlays.h"

#include "Orvex/Inspector/BookmarkEditHUDView.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/MainWindow/MainScene.h"

#include <QEvent>
#include <QWidget>

namespace orvex {

MapEditOverlays::MapEditOverlays(MainScene& scene, MapViewModel& map, QWidget* mapArea)
    : QObject(mapArea), m_scene(&scene), m_map(&map), m_area(mapArea)
{
    mapArea->installEventFilter(this);
    m_areaMinimum = mapArea->minimumSize();
    connect(&scene, &MainScene::newRouteIdChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&scene, &MainScene::routeEditTotalDistanceMetersChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&scene, &MainScene::routeSaveWaitingChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&scene.storage(), &LocationStorage::routesChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&map, &MainMapModel::routeCreationChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&map, &MainMapModel::isReturnToStartChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&map, &MapViewModel::isRecomputingSegmentsChanged, this, &MapEditOverlays::scheduleRefresh);
    connect(&map, &MapViewModel::bookmarkEditingChanged, this, &MapEditOverlays::scheduleRefresh);
    refresh();
}

void MapEditOverlays::scheduleRefresh()
{
    // One edit of a route sends several of these signals: the panels are made again once, after all of them.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_refreshQueued = false;
        refresh();
    }, Qt::QueuedConnection);
}

MapEditOverlays::~MapEditOverlays() = default;

bool MapEditOverlays::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

void MapEditOverlays::place()
{
    if (!m_area)
        return;
    // The area asks for room for an open panel, so the window never shrinks below it (the window keeps the bottom
    // of the map for its own controls).
    QSize needed = m_areaMinimum;
    for (QWidget* panel : {static_cast<QWidget*>(m_routePanel.data()), static_cast<QWidget*>(m_bookmarkPanel.data())}) {
        if (!panel)
            continue;
        panel->adjustSize();
        panel->move(m_area->width() - panel->width() - 16, 16);
        panel->raise();
        needed = needed.expandedTo(QSize(16 + panel->width() + 16, 16 + panel->height()));
    }
    m_area->setMinimumSize(needed);
}

void MapEditOverlays::refresh()
{
    if (!m_scene || !m_map || !m_area)
        return;
    MainScene& scene = *m_scene;
    MapViewModel& map = *m_map;
    QPointer<MainScene> s(m_scene);
    QPointer<MapViewModel> m(m_map);

    const std::optional<Route> route = scene.editingRoute();
    if (route && map.isCreatingRoute()) {
        RouteEditHUD hud;
        hud.route = *route;
        hud.waypointCount = int(map.routeCreationWaypointCount());
        hud.selectedTransportMode = map.routeCreationMovementMode();
        hud.setSelectedTransportMode = [s](MovementMode mode) {
            if (s)
                s->setRouteEditTransportMode(mode);
        };
        hud.isTransportModeDisabled = map.isRecomputingSegments();
        hud.isReturnToStart = map.isReturnToStart();
        hud.setIsReturnToStart = [s](bool value) {
            if (s)
                s->setRouteEditReturnToStart(value);
        };
        hud.totalDistanceMeters = scene.routeEditTotalDistanceMeters();
        hud.canUndo = map.canUndo();
        hud.canRedo = map.canRedo();
        hud.isSaving = scene.isRouteSaveWaiting();
        // Each action runs after the click that made it has finished: it may take the panel away.
        auto later = [this](std::function<void(MainScene&)> action) {
            return [this, action] {
                QPointer<MainScene> scene(m_scene);
                QMetaObject::invokeMethod(this, [scene, action] {
                    if (scene)
                        action(*scene);
                }, Qt::QueuedConnection);
            };
        };
        hud.onRename = [this](const QString& name) {
            QPointer<MainScene> scene(m_scene);
            QMetaObject::invokeMethod(this, [scene, name] {
                if (scene)
                    scene->renameEditingRoute(name);
            }, Qt::QueuedConnection);
        };
        hud.onFinish = later([](MainScene& sc) { sc.finishRouteEditing(); });
        hud.onCancel = later([](MainScene& sc) { sc.cancelRouteEditing(); });
        hud.onUndo = later([](MainScene& sc) { sc.undoRouteEdit(); });
        hud.onRedo = later([](MainScene& sc) { sc.redoRouteEdit(); });
        if (m_routePanel) {
            m_routePanel->setHUD(std::move(hud));
        } else {
            m_routePanel = new RouteEditHUDView(std::move(hud), m_area);
            m_routePanel->show();
        }
    } else if (m_routePanel) {
        m_routePanel->hide();
        m_routePanel->deleteLater();
        m_routePanel = nullptr;
    }

    if (map.isEditingBookmark() && !m_routePanel) {
        BookmarkEditHUD hud;
        hud.symbolName = map.editingBookmarkSymbolName();
        // The typed title stays with the panel until it is committed (the model's setter tidies the text, which
        // must not happen under the user's cursor); a new title from the model, such as a place found where the
        // user clicked, replaces it.
        const QString modelTitle = map.editingBookmarkTitle();
        hud.title = m_bookmarkPanel && modelTitle == m_lastModelTitle ? m_bookmarkPanel->hud().title : modelTitle;
        m_lastModelTitle = modelTitle;
        hud.coordinate = map.editingBookmarkCoordinate();
        hud.onTitleCommitted = [m](const QString& title) {
            if (m)
                m->setEditingBookmarkTitle(title);
        };
        hud.onFinish = [this] {
            QPointer<MainScene> scene(m_scene);
            QMetaObject::invokeMethod(this, [scene] {
                if (scene)
                    scene->commitBookmarkEditing();
            }, Qt::QueuedConnection);
        };
        hud.onCancel = [this] {
            QPointer<MainScene> scene(m_scene);
            QMetaObject::invokeMethod(this, [scene] {
                if (scene)
                    scene->cancelBookmarkEditing();
            }, Qt::QueuedConnection);
        };
        if (m_bookmarkPanel) {
            m_bookmarkPanel->setHUD(std::move(hud));
        } else {
            m_bookmarkPanel = new BookmarkEditHUDView(std::move(hud), m_area);
            m_bookmarkPanel->show();
        }
    } else if (m_bookmarkPanel) {
        m_bookmarkPanel->hide();
        m_bookmarkPanel->deleteLater();
        m_bookmarkPanel = nullptr;
    }
    place();
}

} // namespace orvex
