#include "Orvex/App/AppContainer.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/BootConfirmationPrompt.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Devices/UnavailableiOSDevicePlatform.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SleepInhibitor.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Targets/AndroidPlatform.h"
#include "Orvex/Targets/SimulatorLocationSender.h"
#include "Orvex/Targets/TovrinUpdateService.h"
#include "Orvex/Targets/iOSSimulatorPlatform.h"

#include <QMessageBox>
#include <QPushButton>


namespace orvex {

AppContainer::AppContainer(QObject* parent) : QObject(parent)
{
    // Order matters: each service may only use those built before it.
    m_logStore = new LogStore(this);

    m_simulatorPlatform = std::make_shared<iOSSimulatorPlatform>(std::make_shared<SimulatorLocationSender>());
    m_iOSDevicePlatform = std::make_shared<UnavailableiOSDevicePlatform>();
    m_androidPlatform = std::make_shared<AndroidPlatform>();
    DeviceManager::Platforms platforms;
    platforms.simulator = DeviceManager::ScanningPlatform::of(m_simulatorPlatform);
    platforms.device = DeviceManager::ScanningPlatform::of(m_iOSDevicePlatform);
    platforms.android = DeviceManager::ScanningPlatform::of(m_androidPlatform, &AndroidPlatform::isToolsUnavailable);
    platforms.deviceServices = DeviceManager::iOSDeviceServices::of(m_iOSDevicePlatform);
    m_deviceManager = new DeviceManager(std::move(platforms), nullptr, Clock::system(), this);

    m_simulator = new LocationSimulator(Clock::system(), this);
    m_sleepInhibitor = new SleepInhibitor(QDBusConnection::systemBus(), QStringLiteral("idle:sleep"), this);
    m_simulator->setSleepInhibitor(m_sleepInhibitor);

    m_locationStorage = new LocationStorage(this);
    m_deviceManager->setLogStore(m_logStore);
    m_iOSDevicePlatform->setLogStore(m_logStore);

    m_preferences = new UserPreferences(this);

    m_deviceManager->setRequestBootConfirmation(
        [this](Device device) { return requestBootConfirmation(std::move(device)); });
    m_simulator->setDeviceManager(m_deviceManager);

    m_tovrinUpdateService = new TovrinUpdateService(UserDefaults::standard(), Clock::system(), this);
    qCInfo(lcGeneral, "AppContainer ready");
}

AppContainer::~AppContainer() = default;

AppContainer& AppContainer::shared()
{
    static AppContainer* container = new AppContainer();
    return *container;
}

void AppContainer::startLaunchTasks()
{
    if (m_launchTasksStarted)
        return;
    m_launchTasksStarted = true;
    detachTask(performLaunchDeviceScan(), "launch device scan");
    m_tovrinUpdateService->checkOnLaunch();
}

QCoro::Task<> AppContainer::performLaunchDeviceScan()
{
    QPointer<AppContainer> self(this);
    const bool autoDetectSimulators = m_preferences->autoDetectSimulators();
    const bool autoDetectPhysicalDevices = m_preferences->autoDetectPhysicalDevices();
    try {
        co_await m_deviceManager->performInitialScan(autoDetectSimulators, autoDetectPhysicalDevices);
    } catch (const std::exception& error) {
        // The launch scan never fails: a scan that throws only leaves the list as it was.
        qCWarning(lcDevice, "launch device scan: %s", error.what());
    }
}

QCoro::Task<bool> AppContainer::requestBootConfirmation(Device device)
{
    const BootConfirmationPrompt prompt = BootConfirmationPrompt::forDevice(device);
    auto* box = new QMessageBox(m_mainWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setText(prompt.messageText);
    box->setInformativeText(prompt.informativeText);
    QPushButton* launch = box->addButton(prompt.confirmButton, QMessageBox::AcceptRole);
    box->addButton(prompt.cancelButton, QMessageBox::RejectRole);
    box->setDefaultButton(launch);
    box->setWindowModality(m_mainWindow ? Qt::WindowModal : Qt::ApplicationModal);
    AsyncPromise<bool> answer;
    QObject::connect(box, &QDialog::finished, box, [box, launch, answer]() mutable {
        answer.resolve(box->clickedButton() == launch);
    });
    // Closing the box any other way (the window going away) counts as "取消".
    QObject::connect(box, &QObject::destroyed, [answer]() mutable { answer.resolve(false); });
    box->open();
    co_return co_await answer.future();
}

} // namespace orvex
