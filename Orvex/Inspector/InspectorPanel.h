// The right-hand panel of the main window, without its widgets: the three tabs and the stored open or closed
// state of the device sections, the device sections and what their rows do, the place and route lists with their
// search, selection, rename, delete and cloud-share write-backs, GPX export and import, the live Android log,
// and the first device scan. The window lends its selections and its map actions through Host.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/LogEntry.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Devices/Device.h"
#include "Orvex/Inspector/BookmarkRow.h"
#include "Orvex/Inspector/DeviceRow.h"
#include "Orvex/Inspector/RouteRow.h"
#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/MainWindow/InspectorTab.h"
#include "Orvex/Platform/DataFile.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvex {

class DeviceManager;
class GPXImportError;
class LocationStorage;
class LogStore;
class UserDefaults;
class UserPreferences;

enum class SimulatorCategory { iPhone, iPad };
QString toRaw(SimulatorCategory category);  // "iPhone", "iPad"

// The four device lists differ only in which row actions they offer.
enum class DeviceListKind { simulator, androidEmulator, physical, androidPhysical };

class InspectorPanel : public QObject {
    Q_OBJECT
public:
    struct Services {
        LocationStorage& storage;
        LogStore& logStore;
        DeviceManager& deviceManager;
        UserPreferences& preferences;
        UserDefaults& defaults;  // the sections' open state and the log panel's
    };

    // The window's side: bindings to its state, values it refreshes, and the map actions. An absent getter reads
    // as empty or false, an absent setter or callback does nothing.
    struct Host {
        std::function<InspectorTab()> selectedTab;
        std::function<void(InspectorTab)> setSelectedTab;
        std::function<std::optional<QString>()> selectedBookmarkId;
        std::function<void(std::optional<QString>)> setSelectedBookmarkId;
        std::function<std::optional<QString>()> selectedRouteId;
        std::function<void(std::optional<QString>)> setSelectedRouteId;
        std::function<std::optional<QString>()> activeEditingRouteId;
        std::function<QSet<QString>()> computingSegmentRouteIds;
        std::function<bool()> hasMapTarget;
        std::function<bool()> isRoutePlaying;

        std::function<void()> onClearMapMarkers;
        std::function<void(const LocationBookmark&)> onLocateToBookmark;
        std::function<void(const LocationBookmark&)> onTeleportToBookmark;
        std::function<void(std::optional<QString>)> onUpdateTargetLocationName;
        std::function<void(const Route&)> onSelectRoute;
        std::function<void()> onRequestNewRoute;
        std::function<void(const Route&)> onRequestEditRoute;
        std::function<void(const QString&)> onRequestComputeSegments;
        std::function<void(const LocationBookmark&)> onRequestEditBookmark;
        std::function<void()> onRequestCreateBookmark;
        std::function<void(const LocationBookmark&)> onResolveDescriptor;
    };

    // The stored flags: key and default.
    struct Flag {
        const char* key;
        bool defaultValue;
    };
    static constexpr Flag simulatorsExpandedFlag{"inspector.simulatorsExpanded", false};
    static constexpr Flag physicalExpandedFlag{"inspector.physicalExpanded", true};
    static constexpr Flag androidExpandedFlag{"inspector.androidExpanded", false};
    static constexpr Flag simIPhoneExpandedFlag{"inspector.sim.iPhoneExpanded", false};
    static constexpr Flag simIPadExpandedFlag{"inspector.sim.iPadExpanded", false};
    static constexpr Flag simAndroidExpandedFlag{"inspector.sim.androidExpanded", true};
    static constexpr Flag debugAreaExpandedFlag{"debugArea.expanded", false};

    // GPX files larger than this are refused before they are read: the library file the imported route goes into,
    // which the app reads back up to this size. Every export of a route it holds is smaller (a point exported
    // takes fewer bytes than stored), so every file the app writes imports back; the route a file makes is
    // capped early by the points the library could ever hold (GPXRouteImporter::maxPoints), and the import holds
    // only those. Whether the library holds it beside the routes already there is counted exactly once it is read.
    static constexpr qint64 gpxImportSizeLimit = kLibraryFileSizeLimit;

    InspectorPanel(Services services, Host host, QObject* parent = nullptr);
    ~InspectorPanel() override;

    LocationStorage& storage() const { return m_storage; }
    LogStore& logStore() const { return m_logStore; }
    DeviceManager& deviceManager() const { return m_deviceManager; }
    const Host& host() const { return m_host; }

    // ---- frame ----
    static QString tabTitle(InspectorTab tab);
    static QString tabSymbolName(InspectorTab tab);
    InspectorTab selectedTab() const;
    void selectTab(InspectorTab tab);

    bool flag(const Flag& flag) const;
    void setFlag(const Flag& flag, bool value);
    void toggleFlag(const Flag& flag) { setFlag(flag, !this->flag(flag)); }

    const QString& bookmarkSearchText() const { return m_bookmarkSearchText; }
    void setBookmarkSearchText(const QString& text);
    const QString& routeSearchText() const { return m_routeSearchText; }
    void setRouteSearchText(const QString& text);

    // The sheets; each is shown while its value is set and closed by setting it back to none.
    bool showAddWifiAndroidSheet() const { return m_showAddWifiAndroidSheet; }
    void setShowAddWifiAndroidSheet(bool shown);
    const std::optional<LocationBookmark>& sharingBookmark() const { return m_sharingBookmark; }
    const std::optional<LocationBookmark>& editingSharedBookmark() const { return m_editingSharedBookmark; }
    const std::optional<Route>& sharingRoute() const { return m_sharingRoute; }
    const std::optional<Route>& editingSharedRoute() const { return m_editingSharedRoute; }
    const std::optional<Device>& detailsDevice() const { return m_detailsDevice; }
    void setSharingBookmark(std::optional<LocationBookmark> bookmark);
    void setEditingSharedBookmark(std::optional<LocationBookmark> bookmark);
    void setSharingRoute(std::optional<Route> route);
    void setEditingSharedRoute(std::optional<Route> route);
    void setDetailsDevice(std::optional<Device> device);

    // The first device scan, once per run (the launch scan shares the flag).
    QCoro::Task<> runInitialDeviceScan();

    // ---- device tab ----
    struct SimulatorGroup {
        SimulatorCategory category;
        QList<Device> devices;
        QString symbolName() const { return toRaw(category).toLower(); }
        QString title() const;  // "iPhone (2)"
    };
    static SimulatorCategory simulatorCategory(const Device& device);
    QList<SimulatorGroup> simulatorGroups() const;
    struct SimulatorSectionContent {
        bool showsToolchainNotice = false;
        bool showsSimulatorGroups = false;
        bool showsAndroidEmulatorGroup = false;
        bool operator==(const SimulatorSectionContent&) const = default;
    };
    SimulatorSectionContent simulatorSectionContent() const;
    QString deviceCountText() const;  // "(connected/all)"
    struct DeviceSectionHeader {
        QString title;
        QString symbolName;
        int count = 0;
        bool isRefreshing = false;
        QString label() const { return title + u' ' + u'(' + QString::number(count) + u')'; }
        QString refreshTooltip() const { return QStringLiteral("重新整理") + title; }
    };
    DeviceSectionHeader simulatorHeader() const;
    DeviceSectionHeader physicalHeader() const;
    DeviceSectionHeader androidHeader() const;
    static QString addWifiAndroidTooltip();
    static QString emptyPhysicalListText() { return QStringLiteral("未偵測到實體設備"); }
    DeviceRow deviceRow(const Device& device, DeviceListKind kind) const;

    void refreshSimulatorList();
    void refreshPhysicalList();
    void refreshAndroidList();

    // ---- device actions ----
    void startToggleConnection(const Device& device);
    QCoro::Task<> toggleConnection(Device device);
    void selectDevice(const Device& device);
    void selectTransport(const Device& device, DeviceTransport transport);
    void showErrorLog();
    void handleDeviceContextAction(const Device& device, DeviceContextAction action);
    void openLogcat(const Device& device);
    // The row's "dealt with" for a device that may keep the simulated place: its mark goes once the file lost it;
    // a failed write is told in an alert, and the mark stays.
    QCoro::Task<> forgetPlaceMark(Device device);
    // The Wi-Fi Android sheet's success: rescan the Android phones and tablets before the sheet closes.
    QCoro::Task<> wifiAndroidPaired();

    // Starts the script in a terminal window; the result is not examined. Tests put a recorder here.
    using TerminalLauncher = std::function<void(const QString& scriptPath)>;
    void setTerminalLauncher(TerminalLauncher launcher) { m_terminalLauncher = std::move(launcher); }
    static void launchInTerminal(const QString& scriptPath);
    // The live-log script: prints which device it follows, then runs adb logcat on it for the helper app's tag.
    static QByteArray logcatScript(const QString& adbPath, const Device& device);
    static QString logcatScriptPath(const Device& device);

    // ---- place tab ----
    QList<LocationBookmark> filteredBookmarks() const;
    QString bookmarkEmptyText() const;
    BookmarkRow bookmarkRow(const LocationBookmark& bookmark) const;
    bool canCreateBookmark() const;
    void requestCreateBookmark();
    void selectBookmark(const LocationBookmark& bookmark);
    void copyCoordinates(const LocationBookmark& bookmark);
    void deleteBookmark(const LocationBookmark& bookmark);

    // ---- route tab ----
    QList<Route> filteredRoutes() const;
    QString routeEmptyText() const;
    RouteRow routeRow(const Route& route) const;
    bool areRouteFooterButtonsEnabled() const;
    void requestNewRoute();
    void selectRoute(const Route& route);
    void renameRoute(const Route& route, const QString& newName);
    void deleteRoute(const Route& route);
    // The row's "開始模擬"; none leaves the entry without effect.
    void setStartSimulation(std::function<void(const Route&)> start) { m_startSimulation = std::move(start); }

    // ---- cloud-share results ----
    // Each writes the result back and returns whether the file came to hold it.
    QFuture<bool> applyBookmarkShare(const LocationBookmark& captured, const SharePoiSheetResult& result);
    QFuture<bool> applyBookmarkShareUpdate(const LocationBookmark& captured, const SharePoiSheetResult& result);
    void withdrawBookmarkShare(const LocationBookmark& captured);
    QFuture<bool> applyRouteShare(const Route& captured, const ShareRouteSheetResult& result);
    QFuture<bool> applyRouteShareUpdate(const Route& captured, const ShareRouteSheetResult& result);
    void withdrawRouteShare(const Route& captured);
    // What the view hands the presenter for the sheet open now.
    ShareSheetPresenter::Callbacks<SharePoiSheetResult> bookmarkShareCallbacks(bool editMode);
    ShareSheetPresenter::Callbacks<ShareRouteSheetResult> routeShareCallbacks(bool editMode);
    static ShareSheetMode shareMode(bool editMode, const std::optional<QString>& cloudId);

    // ---- GPX ----
    // The file choosers and the alert, which the view supplies; each answers later through its callback.
    struct FileDialogs {
        std::function<void(QString title, QString proposedName, std::function<void(std::optional<QString>)>)> save;
        std::function<void(QString title, std::function<void(std::optional<QString>)>)> open;
        std::function<void(QString message, QString informative)> alert;
    };
    void setFileDialogs(FileDialogs dialogs) { m_fileDialogs = std::move(dialogs); }
    const FileDialogs& fileDialogs() const { return m_fileDialogs; }
    void exportGPX(const Route& route);
    void writeExportedGPX(const std::optional<QString>& file, const Route& route);
    void importGPX();
    // A file chosen while another import runs waits for it and is imported next.
    void finishGPXImport(const std::optional<QString>& file);

    // One GPX import or export the user started: from the moment its file was chosen until the imported route is
    // stored in the library or the exported file written, or until its failure was told. The quit reads this one
    // account of what is in flight.
    struct GPXWork {
        enum class Kind { importRoute, exportRoute };
        enum class Stage {
            queued,                 // an import waiting for the one before it
            reading,                // an import reading its file
            waitingForLibrary,      // an import's route waiting for the stored routes to be read
            waitingForEarlierSave,  // an import's route waiting for a save of the library asked for before it
            storing,                // an import's route being written into the library
            writing,                // an export writing its file
        };
        quint64 id = 0;
        Kind kind = Kind::importRoute;
        QString fileName;  // its last path component
        Stage stage = Stage::reading;
    };
    // How a piece of that work ended.
    struct GPXWorkEnd {
        enum class Outcome { done, failed, cancelled };
        GPXWork work;
        Outcome outcome = Outcome::done;
        // What went wrong, in a few words a line can carry after the file's name (failed only).
        QString failure;
    };
    // Oldest first.
    QList<GPXWork> gpxWorkInFlight() const;
    // While an import of the account runs: the share of its file read (0 to 1), once it has taken longer than half a
    // second; 1 while its route waits to be added. Absent while none runs or it is still young, so quick imports show
    // nothing.
    std::optional<double> gpxImportProgress() const { return m_gpxImportProgress; }
    // Stops the imports of the account, the running one and those waiting for it; nothing of them is stored. A route
    // already being written into the library is not taken back.
    void cancelGPXImport();
    // The name of the file a GPX export is writing, the oldest while several run: a quit stops it.
    std::optional<QString> runningGPXExport() const;
    QStringList runningGPXExports() const;
    // Stops every running export: none finishes later, and the hidden file each was writing is removed now, so the
    // user's folder keeps no part of a file however the run ends. Nothing is said of them (the quit said it).
    void cancelGPXExports();
    // Whether any GPX work is in flight.
    bool isWorkingOnGPX() const { return !m_gpxWork.isEmpty(); }
    void showImportError(const GPXImportError& error, const QString& fileName);

Q_SIGNALS:
    void selectedTabChanged();
    void flagsChanged();
    void bookmarkSearchTextChanged();
    void routeSearchTextChanged();
    void sheetsChanged();
    // The window's lent values changed (selection, editing route, computing ids, map target, playback).
    void hostChanged();
    // An import's progress, or the imports of the account, changed.
    void gpxImportProgressChanged();
    // A piece of GPX work left the account, with how it ended (an export a quit stopped leaves without a word).
    void gpxWorkEnded(const orvex::InspectorPanel::GPXWorkEnd& end);

public Q_SLOTS:
    // Called by the window whenever one of Host's values changes.
    void notifyHostChanged() { Q_EMIT hostChanged(); }

private:
    struct GPXJob;
    struct GPXImportJob;
    struct GPXImportOutcome;
    struct GPXExportJob;
    std::shared_ptr<GPXImportJob> currentGPXImport() const;
    void setGPXStage(GPXJob& job, GPXWork::Stage stage);
    // Takes `job` out of the account and says how it ended.
    void endGPXWork(const std::shared_ptr<GPXJob>& job, GPXWorkEnd::Outcome outcome, const QString& failure = {});
    void runGPXImport(const std::shared_ptr<GPXImportJob>& job);
    void finishGPXImportOnGuiThread(const std::shared_ptr<GPXImportJob>& job, const GPXImportOutcome& outcome);
    // Adds the imported route once the library's size is known to hold it.
    void addImportedRoute(const std::shared_ptr<GPXImportJob>& job);
    void publishGPXImportProgress();
    void letGoOfLandingsTheLibraryMissed();
    // The window is told of a failure while it is there to show it; at the end of the run the quit names it.
    void alertUnlessEnding(const QString& message, const QString& informative);

    struct IndexedBookmark {
        QString lowerTitle;
        QString coordinateText;
    };
    void appendLog(LogLevel level, QList<LogSegment> segments);
    void clearMapMarkers();
    std::optional<QString> selectedBookmarkId() const;
    std::optional<QString> selectedRouteId() const;
    std::optional<QString> activeEditingRouteId() const;
    bool isRoutePlaying() const;
    void setSelectedBookmarkId(std::optional<QString> id);
    void setSelectedRouteId(std::optional<QString> id);
    // Make `change` to the stored item with `id`; the title or name is the one a failed save names.
    QFuture<bool> storeBookmark(const QString& id, const QString& title,
                                const std::function<void(LocationBookmark&)>& change);
    QFuture<bool> storeRoute(const QString& id, const QString& name, const std::function<void(Route&)>& change);
    // Tells the user, in the flow's words (`what`), when a save the flow asked for did not reach the disk; the change
    // stays in the list for this run and the next save that succeeds writes it. Returns `saved`.
    // `onSaved` runs once the file holds the change: what the change did is said only then.
    QFuture<bool> reportSave(const QFuture<bool>& saved, const QString& fileName, const QString& what,
                             std::function<void()> onSaved = {});
    // Runs `then` on the panel's thread with whether the save reached the disk; nothing once the panel is gone.
    void whenSaved(const QFuture<bool>& saved, std::function<void(bool written)> then);
    // An imported route whose save failed leaves the list, and the user is told why; returns the cause.
    QString forgetUnsavedImport(const Route& route, const QString& fileName);
    template<class T>
    void replaceSheet(std::optional<T>& request, std::optional<T> value);
    void rebuildBookmarkIndex() const;

    LocationStorage& m_storage;
    LogStore& m_logStore;
    DeviceManager& m_deviceManager;
    UserPreferences& m_preferences;
    UserDefaults& m_defaults;
    Host m_host;
    TerminalLauncher m_terminalLauncher;
    FileDialogs m_fileDialogs;
    std::function<void(const Route&)> m_startSimulation;

    QString m_bookmarkSearchText;
    QString m_routeSearchText;
    bool m_showAddWifiAndroidSheet = false;
    std::optional<LocationBookmark> m_sharingBookmark;
    std::optional<LocationBookmark> m_editingSharedBookmark;
    std::optional<Route> m_sharingRoute;
    std::optional<Route> m_editingSharedRoute;
    std::optional<Device> m_detailsDevice;
    // The account of GPX work in flight, oldest first.
    QList<std::shared_ptr<GPXJob>> m_gpxWork;
    quint64 m_nextGPXWorkId = 1;
    std::optional<double> m_gpxImportProgress;
    QTimer* m_gpxProgressTimer = nullptr;

    // Lower-cased titles and coordinate texts, and the routes by creation date, rebuilt after a list change so a
    // keystroke in the search only compares.
    mutable bool m_bookmarkIndexDirty = true;
    mutable std::vector<IndexedBookmark> m_bookmarkIndex;
    // Each route's row summary with the point list it was counted from (held, so that its storage identifies it);
    // dropped whenever the routes change, which releases the lists of routes gone.
    struct RouteSummary {
        QList<Waypoint> waypoints;
        double totalDistanceMeters = 0;
        QString text;
    };
    mutable QHash<QString, RouteSummary> m_routeSummaries;
    mutable bool m_sortedRoutesDirty = true;
    mutable QList<Route> m_sortedRoutes;
    mutable QStringList m_sortedRouteLowerNames;
};

} // namespace orvex
