#include "Orvex/App/MainWindowContent.h"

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
}

MainWindowContent::~MainWindowContent()
{
    // The view draws the scene: it goes first.
    delete m_view;
}

} // namespace orvex
