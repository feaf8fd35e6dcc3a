#include "Orvex/App/AppContainer.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/App/AppUpdateService.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/BootConfirmationPrompt.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/iOSDevice/iOSDevicePlatform.h"
#include "Orvex/App/MarketplaceCategoryAdapter.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Marketplace/MarketplaceInstallService.h"
#include "Orvex/Marketplace/MarketplaceMapClient.h"
#include "Orvex/Marketplace/PoiImportCoordinator.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"
#include "Orvex/Marketplace/URLSchemeHandler.h"
#include "Orvex/App/MessageBoxAlertPresenter.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/Maps/GeoHttpClient.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/OsmGeoServices.h"
#include "Orvex/Platform/SleepInhibitor.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/PendingShares.h"
#include "Orvex/Sharing/SharingService.h"
#include "Orvex/Sharing/SymbolCatalogLoader.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Targets/AndroidPlatform.h"
#include "Orvex/Targets/SimulatorLocationSender.h"
#include "Orvex/Targets/TovrinUpdateService.h"
#include "Orvex/Targets/iOSSimulatorPlatform.h"

#include <QDir>
#include <QLabel>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvex {

namespace {
// A recorded drive's lists run to tens of megabytes each, and every edit, undo step and measure replaces some of them
// whole. Left to itself the allocator soon keeps such blocks in its heap once freed, where the next one rarely fits
// the hole, and the process grows by hundreds of megabytes over an editing session. Blocks of this size and more are
// mapped on their own and handed back when freed; smaller ones, far more frequent, stay in the heap as before.
void returnLargeBlocksToTheSystem()
{
#if defined(__GLIBC__)
    constexpr int kLargeBlockBytes = 8 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

// A coroutine of its own, so that the session it unlocks is held in its frame rather than in a lambda the caller
// lets go of once the task has begun.
QCoro::Task<> unlockKeptSignIn(QPointer<AuthSession> session)
{
    if (session)
        co_await session->unlockKeyring();
}
} // namespace

AppContainer::AppContainer(QObject* parent) : QObject(parent)
{
    returnLargeBlocksToTheSystem();
    // Order matters: each service may only use those built before it.
    m_logStore = new LogStore(this);
    // Before the services below read their files: what they set aside or recover is told in the panel too, and
    // so is what the settings file's reading said before the store existed.
    m_logStore->receiveRelayedLines();

    m_simulatorPlatform = std::make_shared<iOSSimulatorPlatform>(std::make_shared<SimulatorLocationSender>());
    m_iOSDevicePlatform = std::make_shared<iOSDevicePlatform>();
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
    // A share whose write-back failed keeps its note; the first later save that holds it ends the note.
    PendingShares::followSaves(*m_locationStorage);
    m_deviceManager->setLogStore(m_logStore);
    // After the log store: a marks file the start cannot read is said in the panel.
    m_deviceManager->setPlaceMarksFile(QDir(AppPaths::applicationSupportDirectory()).filePath(PlaceMarksFile::fileName));
    m_iOSDevicePlatform->setLogStore(m_logStore);

    m_preferences = new UserPreferences(this);
    // The per-packet and per-frame traces follow the user's verbose-logging choice, live.
    setSystemLogTracing(m_preferences->verboseLogging());
    connect(m_preferences, &UserPreferences::verboseLoggingChanged, this,
            [this] { setSystemLogTracing(m_preferences->verboseLogging()); });

    // The one sign-in of the process. A service that finds the session revoked elsewhere, or its refresh refused,
    // only reports it; the sign-in is cleared here, on the next turn of the event loop, once per report.
    m_authSession = new AuthSession(std::nullopt, std::nullopt, std::nullopt, {}, this);
    const auto onNextTurn = [this](const QString& notification, void (*act)(AuthSession&)) {
        NotificationCenter::defaultCenter().observe(notification, this, [this, act](const QVariantMap&) {
            QPointer<AuthSession> session(m_authSession);
            QMetaObject::invokeMethod(
                this,
                [session, act] {
                    if (session)
                        act(*session);
                },
                Qt::QueuedConnection);
        });
    };
    onNextTurn(AppNotification::sessionRevokedDetected,
               [](AuthSession& s) { s.handleSessionRevoked(AuthSession::revokedElsewhereMessage); });
    onNextTurn(AppNotification::sessionExpiredDetected, [](AuthSession& s) { s.handleRefreshRefused(); });

    // The one category tree of the app (map, settings, share sheets): a single half-hour cache for all of them.
    m_categoryService = new CategoryService(this);
    CategoryService::setShared(m_categoryService);

    m_deviceManager->setRequestBootConfirmation(
        [this](Device device) { return requestBootConfirmation(std::move(device)); });
    m_simulator->setDeviceManager(m_deviceManager);

    // The geo services share one HTTP road whose addresses are settings; the map model is the one of the window.
    const MapServiceSettings mapSettings = MapServiceSettings::load(UserDefaults::standard());
    m_geoHttp = new GeoHttpClient(mapSettings, this);
    m_directions = std::make_unique<OsrmDirectionsService>(*m_geoHttp);
    m_placeSearch = std::make_unique<PhotonPlaceSearchService>(*m_geoHttp);
    m_reverseGeocoder = std::make_unique<NominatimReverseGeocoder>(*m_geoHttp);
    m_pointOfInterestSearch = std::make_unique<OverpassPointOfInterestSearch>(*m_geoHttp);
    MapViewModelServices mapServices;
    mapServices.directions = m_directions.get();
    mapServices.placeSearch = m_placeSearch.get();
    mapServices.reverseGeocoder = m_reverseGeocoder.get();
    mapServices.pointsOfInterest = m_pointOfInterestSearch.get();
    mapServices.storage = m_locationStorage;
    mapServices.logStore = m_logStore;
    mapServices.legTimeoutSeconds = mapSettings.timeoutSeconds;
    // The map's marketplace pins: its own client (and network session), symbols from the one category tree.
    m_marketplaceMap = new MarketplaceMapClient(this);
    m_marketplaceCategories = std::make_unique<MarketplaceCategoryAdapter>(m_categoryService);
    mapServices.marketplace = m_marketplaceMap;
    mapServices.marketplaceCategories = m_marketplaceCategories.get();
    m_mapViewModel = new MapViewModel(*m_simulator, mapServices, this);

    // Links of the app's scheme: one install service per importer, each with its own network session.
    m_marketplaceAlerts = std::make_unique<MessageBoxAlertPresenter>([this]() -> QWidget* { return m_mainWindow.data(); });
    m_routeInstallService = new MarketplaceInstallService(this);
    m_poiInstallService = new MarketplaceInstallService(this);
    // Signed in: a restored or new sign-in keeps its renewal scheduled, and its profile once loaded.
    auto isSignedIn = [session = QPointer<AuthSession>(m_authSession)] {
        return session && (session->hasScheduledRefresh() || session->profile().has_value());
    };
    auto isSignInLockedAway = [session = QPointer<AuthSession>(m_authSession)] {
        return session && session->isSignInLockedAway();
    };
    auto unlockSignIn = [session = QPointer<AuthSession>(m_authSession)] { return unlockKeptSignIn(session); };
    m_routeImporter = new RouteImportCoordinator({m_routeInstallService, m_locationStorage, m_logStore,
                                                  m_marketplaceAlerts.get(), isSignedIn, nullptr, isSignInLockedAway,
                                                  unlockSignIn},
                                                 this);
    m_poiImporter = new PoiImportCoordinator({m_poiInstallService, m_locationStorage, m_logStore,
                                              m_marketplaceAlerts.get(), isSignedIn, nullptr, isSignInLockedAway,
                                              unlockSignIn},
                                             this);
    m_urlSchemeHandler = new URLSchemeHandler(m_routeImporter, m_poiImporter, m_marketplaceAlerts.get(), this);

    m_tovrinUpdateService = new TovrinUpdateService(UserDefaults::standard(), Clock::system(), this);

    AppUpdateService::Dependencies updateDependencies;
    updateDependencies.currentVersion = QCoreApplication::applicationVersion();
    updateDependencies.defaults = &UserDefaults::standard();
    updateDependencies.clock = &Clock::system();
    updateDependencies.logStore = m_logStore;
    // The latest-version request goes through the web service's one shared session, like every other web call.
    updateDependencies.fetch = [](QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                  double timeoutSeconds) -> QCoro::Task<AppUpdateService::HttpAnswer> {
        HttpRequest request;
        request.url = std::move(url);
        request.headers = std::move(headers);
        request.timeoutSeconds = timeoutSeconds;
        request.transferLimitSeconds = timeoutSeconds;
        const HttpResponse response = co_await AuthEndpoints::sharedSession().send(std::move(request));
        co_return AppUpdateService::HttpAnswer{response.status, response.body};
    };
    updateDependencies.apiBaseURL = AuthEndpoints::apiBaseURL();
    updateDependencies.clientIdentifier = AuthEndpoints::clientIdentifier();
    m_appUpdateService = new AppUpdateService(std::move(updateDependencies), this);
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
    reportUnavailableDataFolder();
    detachTask(performLaunchDeviceScan(), "launch device scan");
    detachTask(restoreSession(), "sign-in restore");
    detachTask(AuthEndpoints::prewarm(), "web service warm-up");
    // The symbol picker then opens on a ready index; the checks against the icon font run off the GUI thread.
    detachTask(SymbolCatalogLoader::prepareIndex(), "symbol index");
    m_tovrinUpdateService->checkOnLaunch();
    m_appUpdateService->checkOnLaunch();
}

QCoro::Task<> AppContainer::restoreSession()
{
    QPointer<AppContainer> self(this);
    m_restoringSession = true;
    Q_EMIT sessionRestoreStarted();
    auto restoring = m_authSession->bootstrap();
    co_await std::move(restoring);
    if (!self)
        co_return;
    m_restoringSession = false;
    Q_EMIT sessionRestoreFinished();
    // Shares a quit cut off last time are settled once the sign-in is back; a service of its own, gone afterwards.
    auto* sharing = new SharingService(this);
    auto settling = PendingShares::settle(*sharing, *m_locationStorage, m_logStore, Clock::system());
    co_await std::move(settling);
    if (self)
        sharing->deleteLater();
}

void AppContainer::reportUnavailableDataFolder()
{
    if (m_dataFolderReported || AppPaths::isApplicationSupportDirectoryAvailable())
        return;
    m_dataFolderReported = true;
    const QString folder = AppPaths::applicationSupportDirectory();
    LogPanelRelay::warn(lcGeneral(),
                        QStringLiteral("無法使用資料夾 %1：記錄檔、地點與路線都不會被儲存。"
                                       "可能原因：上層資料夾不存在或不是資料夾、權限不足、所在的磁碟未掛載或已滿。"
                                       "解決方式：檢查該位置的權限與可用空間（或 XDG_DATA_HOME 的設定），然後重新啟動 Orvex")
                            .arg(folder));
    // Without the folder nothing reaches the disk (log files, places, routes), yet locating devices still works:
    // say so once and carry on.
    auto* box = new QMessageBox(m_mainWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("無法建立資料夾"));
    box->setInformativeText(
        QStringLiteral("Orvex 無法建立或寫入資料夾「%1」，記錄檔、地點與路線將不會被儲存；其他功能仍可使用。\n\n"
                       "可能原因：上層資料夾不存在或不是資料夾、權限不足，或磁碟已滿。\n"
                       "解決方式：檢查該位置的權限與可用空間（或 XDG_DATA_HOME 的設定），然後重新啟動 Orvex。")
            .arg(folder));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(m_mainWindow ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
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
    box->setTextFormat(Qt::PlainText); // the device's name is the user's or the tool's text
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
