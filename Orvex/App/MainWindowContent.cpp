#include "Orvex/App/MainWindowContent.h"

#include "Orvex/Account/AccountMenu.h"
#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/EnvironmentBadge.h"
#include "Orvex/Account/LoginSheet.h"
#include "Orvex/Account/SessionAlertIndicator.h"
#include "Orvex/App/AppContainer.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Devices/NotificationService.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/Map/MapAreaView.h"
#include "Orvex/Map/MapScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Map/SearchBarModel.h"
#include "Orvex/Map/SearchBarWithSuggestions.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

namespace orvex {

MainWindowContent::MainWindowContent(AppContainer& container, QWidget* window) : QObject(window)
{
    MapViewModel& map = container.mapViewModel();
    m_scene = std::make_unique<MainScene>(MainScene::Services{
        container.simulator(), &container.deviceManager(), container.locationStorage(), container.preferences(),
        container.logStore(), map, UserDefaults::standard(), NotificationCenter::defaultCenter(), Clock::system(),
        &NotificationService::shared(), nullptr});
    m_view = new MainSceneView(*m_scene, &container.deviceManager(), UserDefaults::standard(), window);

    // Tile addresses are settings like every other map service.
    const MapServiceSettings settings = MapServiceSettings::load(UserDefaults::standard());
    m_tiles = new TileStore(settings, TileStore::defaultCacheDirectory(), this);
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

MainWindowContent::~MainWindowContent()
{
    // The view draws the scene: it goes first (the map area with it).
    delete m_view;
}

} // namespace orvex
