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
#include "Orvex/MainWindow/StandInMapModel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

namespace orvex {

MainWindowContent::MainWindowContent(AppContainer& container, QWidget* window)
    : QObject(window), m_map(std::make_unique<StandInMapModel>(container.simulator()))
{
    m_scene = std::make_unique<MainScene>(MainScene::Services{
        container.simulator(), &container.deviceManager(), container.locationStorage(), container.preferences(),
        container.logStore(), *m_map, UserDefaults::standard(), NotificationCenter::defaultCenter(), Clock::system(),
        &NotificationService::shared(), nullptr});
    m_view = new MainSceneView(*m_scene, &container.deviceManager(), UserDefaults::standard(), window);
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
    // The view draws the scene: it goes first.
    delete m_view;
}

} // namespace orvex
