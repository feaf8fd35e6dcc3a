#include "Orvex/App/MainWindowContent.h"

#include "Orvex/Account/AccountMenu.h"
#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/EnvironmentBadge.h"
#include "Orvex/Account/LoginSheet.h"
#include "Orvex/Account/SessionAlertIndicator.h"
#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Devices/NotificationService.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Inspector/MapEditOverlays.h"
#include "Orvex/Inspector/ToastBanner.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/MainWindow/StatusBarView.h"
#include "Orvex/Map/MapAreaView.h"
#include "Orvex/Map/MapScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Map/MarketplaceSheetHost.h"
#include "Orvex/Marketplace/MarketplaceDetailSheets.h"
#include "Orvex/Map/SearchBarModel.h"
#include "Orvex/Map/SearchBarWithSuggestions.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/ShareSheets/ShareSheetsPresenter.h"
#include "Orvex/Sharing/RouteSnapshotRenderer.h"
#include "Orvex/Simulation/SimulationViewModel.h"

namespace orvex {

MainWindowContent::MainWindowContent(AppContainer& container, QWidget* window) : QObject(window)
{
    MapViewModel& map = container.mapViewModel();
    // The route flows ask for road legs through the map model, under its cap on requests in flight.
    m_scene = std::make_unique<MainScene>(MainScene::Services{
        container.simulator(), &container.deviceManager(), container.locationStorage(), container.preferences(),
        container.logStore(), map, UserDefaults::standard(), NotificationCenter::defaultCenter(), Clock::system(),
        &NotificationService::shared(), map.queuedDirections()});
    m_view = new MainSceneView(*m_scene, &container.deviceManager(), UserDefaults::standard(), window);

    // Tile addresses are settings like every other map service.
    const MapServiceSettings settings = MapServiceSettings::load(UserDefaults::standard());
    m_tiles = new TileStore(settings, TileStore::defaultCacheDirectory(), this);
    // An empty map says why in the log panel: once when its tiles stop coming, once when they are back.
    LogStore* log = &container.logStore();
    connect(m_tiles, &TileStore::tileSourceFailing, this, [log](const QString& message) { log->warn(message); });
    connect(m_tiles, &TileStore::tileSourceRecovered, this, [log](const QString& message) { log->info(message); });
    MainScene& scene = *m_scene;
    const double searchTimeout = settings.clickSearchTimeoutSeconds;
    m_mapArea = new MapAreaView(
        *m_tiles,
        [&container, &map, &scene, searchTimeout](MapCanvas& canvas, QObject* owner) {
            MapScene::Services services{map, scene, container.simulator(), container.preferences(),
                                        container.logStore(), Clock::system()};
            services.pointsOfInterest = &container.pointOfInterestSearch();
            services.searchTimeoutSeconds = searchTimeout;
            return new MapScene(std::move(services), canvas, owner);
        });
    m_view->setMapArea(m_mapArea);
    m_panel = std::make_unique<InspectorPanel>(
        InspectorPanel::Services{container.locationStorage(), container.logStore(), container.deviceManager(),
                                 container.preferences(), UserDefaults::standard()},
        inspectorHost(*m_scene));
    connectInspector();
    // A GPX import that takes a while shows how far it has come in the status bar, with a way to stop it.
    if (StatusBarView* statusBar = m_view->statusBar()) {
        QPointer<StatusBarView> bar(statusBar);
        InspectorPanel* panel = m_panel.get();
        QObject::connect(panel, &InspectorPanel::gpxImportProgressChanged, statusBar, [bar, panel] {
            if (!bar)
                return;
            const std::optional<double> progress = panel->gpxImportProgress();
            if (!progress) {
                bar->hideTask();
                return;
            }
            using Stage = InspectorPanel::GPXWork::Stage;
            QString text = QStringLiteral("正在匯入 GPX… %1%").arg(int(*progress * 100));
            qsizetype waiting = 0;
            for (const InspectorPanel::GPXWork& work : panel->gpxWorkInFlight()) {
                if (work.kind != InspectorPanel::GPXWork::Kind::importRoute)
                    continue;
                if (work.stage == Stage::queued)
                    ++waiting;
                else if (work.stage == Stage::waitingForLibrary)
                    text = QStringLiteral("正在匯入 GPX…等候路線清單讀取完成後加入");
                else if (work.stage == Stage::waitingForEarlierSave || work.stage == Stage::storing)
                    text = QStringLiteral("正在匯入 GPX…寫入路線清單");
            }
            if (waiting > 0)
                text += QStringLiteral("（另有 %1 個檔案等候匯入）").arg(waiting);
            bar->showTask(text, *progress, [panel] { panel->cancelGPXImport(); });
        });
    }
    // Route covers are drawn from the same tiles the map shows, so a shared cover looks like the user's map.
    TileStore& tiles = *m_tiles;
    m_shareSheets = std::make_unique<ShareSheetsPresenter>([&tiles](Route route, QSize size) {
        return RouteSnapshotRenderer::render(std::move(route), size, RouteSnapshotRenderer::tileSnapshotter(tiles));
    });
    m_view->setInspector(new InspectorPanelView(*m_panel, m_shareSheets.get()));
    // The route and place editing panels over the map, and the confirmation banner over the window.
    new MapEditOverlays(*m_scene, map, m_mapArea);
    // The marketplace place and route sheets the map presents when a cloud pin is picked.
    m_marketplaceSheets = std::make_unique<MarketplaceDetailSheets>(&container.routeImporter(), &container.poiImporter());
    new MarketplaceSheetHost(map, *m_marketplaceSheets, m_mapArea);
    auto* banner = new ToastBanner(QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89));
    QPointer<ToastBanner> toast(banner);
    m_view->setToastBanner(banner, [toast](const std::optional<QString>& message) {
        if (toast)
            toast->setMessage(message);
    });
    m_searchBar = new SearchBarModel(map, this);
    QPointer<MainScene> scenePointer(m_scene.get());
    m_searchBar->setOnResultSelected([scenePointer](CodableCoordinate) {
        if (scenePointer)
            scenePointer->selectSearchResult();
    });
    m_view->setSearchBar(new SearchBarWithSuggestions(*m_searchBar));
    installAccountViews(container.authSession());
}

void MainWindowContent::installAccountViews(AuthSession& session)
{
    QPointer<MainScene> scene(m_scene.get());
    auto showLogin = [scene] {
        if (scene)
            scene->showLoginSheet();
    };
    m_view->setAccountControls(new SessionAlertIndicator(session, showLogin),
                               new AccountMenu(session, showLogin, accountAvatarDiameter));
    m_view->setEnvironmentBadge(new EnvironmentBadge(AuthEndpoints::environment(),
                                                     AuthEndpoints::webBaseURL().toString(QUrl::FullyEncoded)));
    QPointer<AuthSession> signIn(&session);
    m_view->setLoginSheetFactory([signIn](std::function<void()> close) -> QWidget* {
        return signIn ? new LoginSheet(*signIn, std::move(close)) : nullptr;
    });
}

InspectorPanel::Host MainWindowContent::inspectorHost(MainScene& scene)
{
    QPointer<MainScene> s(&scene);
    InspectorPanel::Host host;
    host.selectedTab = [s] { return s ? s->inspectorTab() : InspectorTab::devices; };
    host.setSelectedTab = [s](InspectorTab tab) {
        if (s)
            s->setInspectorTab(tab);
    };
    host.selectedBookmarkId = [s] { return s ? s->selectedBookmarkId() : std::nullopt; };
    host.setSelectedBookmarkId = [s](std::optional<QString> id) {
        if (s)
            s->setSelectedBookmarkId(std::move(id));
    };
    host.selectedRouteId = [s] { return s ? s->selectedRouteId() : std::nullopt; };
    host.setSelectedRouteId = [s](std::optional<QString> id) {
        if (s)
            s->setSelectedRouteId(std::move(id));
    };
    host.activeEditingRouteId = [s] { return s ? s->newRouteId() : std::nullopt; };
    host.computingSegmentRouteIds = [s] { return s ? s->computingSegmentRouteIds() : QSet<QString>(); };
    host.hasMapTarget = [s] { return s && s->hasMapTarget(); };
    host.isRoutePlaying = [s] { return s && s->isRoutePlaying(); };
    host.onClearMapMarkers = [s] {
        if (s)
            s->mapViewModel().clearMarkers();
    };
    host.onLocateToBookmark = [s](const LocationBookmark& b) {
        if (s)
            s->locateBookmark(b);
    };
    host.onTeleportToBookmark = [s](const LocationBookmark& b) {
        if (s)
            s->teleportToBookmark(b);
    };
    host.onUpdateTargetLocationName = [s](std::optional<QString> name) {
        if (s)
            s->updateTargetLocationName(std::move(name));
    };
    host.onSelectRoute = [s](const Route& r) {
        if (s)
            s->selectRoute(r);
    };
    host.onRequestNewRoute = [s] {
        if (s)
            s->beginNewRoute();
    };
    host.onRequestEditRoute = [s](const Route& r) {
        if (s)
            s->beginEditingRoute(r);
    };
    host.onRequestComputeSegments = [s](const QString& id) {
        if (s)
            s->requestComputeSegmentsUnlessRunning(id);
    };
    host.onRequestEditBookmark = [s](const LocationBookmark& b) {
        if (s)
            s->beginEditingBookmark(b);
    };
    host.onRequestCreateBookmark = [s] {
        if (s)
            s->beginAddingBookmark();
    };
    host.onResolveDescriptor = [s](const LocationBookmark& b) {
        if (s)
            s->resolveBookmarkDescriptor(b);
    };
    return host;
}

void MainWindowContent::connectInspector()
{
    MainScene& scene = *m_scene;
    InspectorPanel* panel = m_panel.get();
    for (auto signal : {&MainScene::selectedBookmarkIdChanged, &MainScene::selectedRouteIdChanged,
                        &MainScene::inspectorTabChanged, &MainScene::computingSegmentRouteIdsChanged,
                        &MainScene::newRouteIdChanged})
        connect(&scene, signal, panel, &InspectorPanel::notifyHostChanged);
    connect(&scene.mapViewModel(), &MainMapModel::targetLocationChanged, panel, &InspectorPanel::notifyHostChanged);
    connect(&scene.simulationViewModel(), &SimulationViewModel::stateChanged, panel, &InspectorPanel::notifyHostChanged);
}

MainWindowContent::~MainWindowContent()
{
    // The view draws the scene: it goes first (the map area with it).
    delete m_view;
}

} // namespace orvex
