// The composition root: builds the app's long-lived services once, in start-up order, and keeps them for the
// life of the process. Each subsystem adds its services here at its place in that order.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace orvex {

class AndroidPlatform;
class AuthSession;
class CategoryService;
class AppUpdateService;
struct Device;
class DeviceManager;
class LocationSimulator;
class LocationStorage;
class LogStore;
class MapViewModel;
class MarketplaceCategoryAdapter;
class MarketplaceMapClient;
class MarketplaceInstallService;
class MessageBoxAlertPresenter;
class PoiImportCoordinator;
class RouteImportCoordinator;
class URLSchemeHandler;
class GeoHttpClient;
class DirectionsService;
class PlaceSearchService;
class ReverseGeocoder;
class PointOfInterestSearch;
class SleepInhibitor;
class TovrinUpdateService;
class iOSDevicePlatform;
class iOSSimulatorPlatform;
class UserPreferences;

class AppContainer : public QObject {
    Q_OBJECT
public:
    explicit AppContainer(QObject* parent = nullptr);
    ~AppContainer() override;

    // The one container of the running app (created by main before the window).
    static AppContainer& shared();

    LogStore& logStore() const { return *m_logStore; }
    DeviceManager& deviceManager() const { return *m_deviceManager; }
    LocationSimulator& simulator() const { return *m_simulator; }
    LocationStorage& locationStorage() const { return *m_locationStorage; }
    UserPreferences& preferences() const { return *m_preferences; }
    MapViewModel& mapViewModel() const { return *m_mapViewModel; }
    URLSchemeHandler& urlSchemeHandler() const { return *m_urlSchemeHandler; }
    RouteImportCoordinator& routeImporter() const { return *m_routeImporter; }
    PoiImportCoordinator& poiImporter() const { return *m_poiImporter; }
    bool isRestoringSession() const { return m_restoringSession; }
    DirectionsService& directionsService() const { return *m_directions; }
    PlaceSearchService& placeSearchService() const { return *m_placeSearch; }
    ReverseGeocoder& reverseGeocoder() const { return *m_reverseGeocoder; }
    PointOfInterestSearch& pointOfInterestSearch() const { return *m_pointOfInterestSearch; }
    TovrinUpdateService& tovrinUpdateService() const { return *m_tovrinUpdateService; }
    AuthSession& authSession() const { return *m_authSession; }
    CategoryService& categoryService() const { return *m_categoryService; }
    AppUpdateService& appUpdateService() const { return *m_appUpdateService; }

    // The window the boot confirmation attaches to (window-modal); without one it is application-modal.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }

    // Work that must wait for the event loop: the launch device scan, the sign-in restore, the web service's
    // warm-up and the helper-app update check.
    void startLaunchTasks();

    // Once per run, when the data folder cannot be made or written: a warning box (opened, not awaited).
    void reportUnavailableDataFolder();
    // The launch device scan: once, in the order the settings ask for; never fails.
    QCoro::Task<> performLaunchDeviceScan();

    // Asks whether a device that is not running may be started. Awaits the answer without a nested event loop.
    QCoro::Task<bool> requestBootConfirmation(Device device);

Q_SIGNALS:
    // Around the sign-in restore at launch: links wait for it, so that they are not answered "please sign in".
    void sessionRestoreStarted();
    void sessionRestoreFinished();

private:
    QCoro::Task<> restoreSession();

    LogStore* m_logStore = nullptr;
    std::shared_ptr<iOSSimulatorPlatform> m_simulatorPlatform;
    std::shared_ptr<iOSDevicePlatform> m_iOSDevicePlatform;
    std::shared_ptr<AndroidPlatform> m_androidPlatform;
    DeviceManager* m_deviceManager = nullptr;
    SleepInhibitor* m_sleepInhibitor = nullptr;
    LocationSimulator* m_simulator = nullptr;
    LocationStorage* m_locationStorage = nullptr;
    UserPreferences* m_preferences = nullptr;
    AuthSession* m_authSession = nullptr;
    CategoryService* m_categoryService = nullptr;
    GeoHttpClient* m_geoHttp = nullptr;
    std::unique_ptr<DirectionsService> m_directions;
    std::unique_ptr<PlaceSearchService> m_placeSearch;
    std::unique_ptr<ReverseGeocoder> m_reverseGeocoder;
    std::unique_ptr<PointOfInterestSearch> m_pointOfInterestSearch;
    MarketplaceMapClient* m_marketplaceMap = nullptr;
    std::unique_ptr<MarketplaceCategoryAdapter> m_marketplaceCategories;
    MapViewModel* m_mapViewModel = nullptr;
    std::unique_ptr<MessageBoxAlertPresenter> m_marketplaceAlerts;
    MarketplaceInstallService* m_routeInstallService = nullptr;
    MarketplaceInstallService* m_poiInstallService = nullptr;
    RouteImportCoordinator* m_routeImporter = nullptr;
    PoiImportCoordinator* m_poiImporter = nullptr;
    URLSchemeHandler* m_urlSchemeHandler = nullptr;
    bool m_restoringSession = false;
    TovrinUpdateService* m_tovrinUpdateService = nullptr;
    AppUpdateService* m_appUpdateService = nullptr;
    QPointer<QWidget> m_mainWindow;
    bool m_launchTasksStarted = false;
    bool m_dataFolderReported = false;
};

} // namespace orvex
