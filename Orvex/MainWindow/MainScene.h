// The main window's state and flows: the selections the map and the panel share, the stored panel layout, the
// toast, the menu commands and import notices, lost devices, and the flows that teleport, add and edit places,
// create, edit, measure and save routes and keep playback in step with the selection and the single-trip draft.
// Holds no widget; the window view draws it and forwards input to it.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/LogEntry.h"
#include "Orvex/Data/MovementMode.h"
#include "Orvex/Data/Route.h"
#include "Orvex/MainWindow/InspectorTab.h"
#include "Orvex/MainWindow/MainMapModel.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Simulation/DeviceHub.h"
#include "Orvex/Simulation/SimulationState.h"

#include <QFuture>
#include <QPromise>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class DirectionsService;
class LocationSimulator;
class LocationStorage;
class LogStore;
class NotificationCenter;
class SimulationNotifier;
class SimulationViewModel;
class UserDefaults;
class UserPreferences;

// Removes spaces (every Unicode space separator) and tabs at both ends; line breaks stay.
QString trimSpacesAndTabs(const QString& text);

// A stored route made from the single-trip draft: none when the name is blank or the draft has under 2 points.
std::optional<Route> routeFromDraft(const Route& draft, const QString& name, const QDateTime& now);

class MainScene : public QObject {
    Q_OBJECT
public:
    struct Services {
        LocationSimulator& simulator;
        DeviceHub* deviceManager = nullptr;  // lost-device events
        LocationStorage& storage;
        UserPreferences& preferences;
        LogStore& logStore;
        MainMapModel& mapViewModel;
        UserDefaults& defaults;              // the stored panel layout
        NotificationCenter& notifications;   // menu commands and import notices
        Clock& clock;
        SimulationNotifier* notifier = nullptr;
        DirectionsService* directions = nullptr;  // none: every leg is a straight line
    };

    static constexpr double inspectorMinWidth = 220;
    static constexpr double inspectorMaxWidth = 520;
    static constexpr double toastSeconds = 3.0;
    static constexpr qsizetype maxRoutedLegs = MainMapModel::maxRoutedLegs;
    // A stored route of at least this many points is measured for playback away from the window's thread.
    static constexpr qsizetype measureInBackgroundPoints = 20000;

    explicit MainScene(Services services, QObject* parent = nullptr);
    ~MainScene() override;

    SimulationViewModel& simulationViewModel() const { return *m_simulationViewModel; }
    MainMapModel& mapViewModel() const { return m_map; }
    LocationSimulator& simulator() const { return m_simulator; }
    LogStore& logStore() const { return m_logStore; }
    LocationStorage& storage() const { return m_storage; }

    // Asks the user for a route name (proposed text given), awaited without blocking; none when cancelled.
    using RouteNamePrompt = std::function<QCoro::Task<std::optional<QString>>(QString proposed)>;
    void setRouteNamePrompt(RouteNamePrompt prompt) { m_routeNamePrompt = std::move(prompt); }
    // Shows a warning the user must dismiss (a save that did not reach the disk); the view supplies it.
    using Alert = std::function<void(QString message, QString informative)>;
    void setAlert(Alert alert) { m_alert = std::move(alert); }
    // A warning the user must dismiss, over the window once it is up (none before the view supplied the alert).
    void alert(const QString& message, const QString& informative)
    {
        if (m_alert)
            m_alert(message, informative);
    }
    // Says in an alert, once each, which data file the start could not use (the settings, the place or route list):
    // where the user's copy is kept and what to do. Called once the window is up; the route list read in the
    // background is said when it lands.
    void tellUnusableDataFiles();

    // State shared by the map area and the panel.
    std::optional<QString> selectedBookmarkId() const { return m_selectedBookmarkId; }
    void setSelectedBookmarkId(std::optional<QString> id);
    std::optional<QString> selectedRouteId() const { return m_selectedRouteId; }
    void setSelectedRouteId(std::optional<QString> id);
    InspectorTab inspectorTab() const { return m_inspectorTab; }
    void setInspectorTab(InspectorTab tab);
    MovementMode selectedMode() const { return m_selectedMode; }
    void setSelectedMode(MovementMode mode);
    MovementMode walkToMovementMode() const { return m_walkToMovementMode; }
    void setWalkToMovementMode(MovementMode mode);
    std::optional<QString> importToastMessage() const { return m_importToastMessage; }
    QSet<QString> computingSegmentRouteIds() const { return m_computingSegmentRouteIds; }
    std::optional<QString> newRouteId() const { return m_newRouteId; }
    bool isEditingExistingRoute() const { return m_isEditingExistingRoute; }
    bool isLoginSheetPresented() const { return m_isLoginSheetPresented; }

    // Stored panel layout.
    bool isInspectorVisible() const;
    void setInspectorVisible(bool visible);
    double inspectorWidth() const;  // as stored
    double clampedInspectorWidth() const;
    bool isDebugAreaExpanded() const;
    void setDebugAreaExpanded(bool expanded);
    // A drag of the separator by `translation` points (left is negative: it widens the panel).
    void resizeInspector(double translation);

    // Derived.
    std::optional<Route> editingRoute() const;
    // The length of the route being built or edited, kept as it changes: measured once per change on a later turn,
    // on a worker for a long route (the last length stays shown meanwhile).
    double routeEditTotalDistanceMeters() const { return m_routeEditLength; }
    bool showsPlaybackHUD() const;
    bool isRoutesTabActive() const;
    bool isBookmarksTabActive() const;
    bool hasMapTarget() const;
    bool isRoutePlaying() const;

    // What the window's commands can do now. The toolbar, the playback display and the control menu all follow
    // it: a command is offered exactly where it does something, and nowhere to do nothing.
    struct Commands {
        bool teleport = false;   // a target on the map and no route playing
        bool play = false;       // a route to start or a paused one to resume, and no route open in the editor
        bool pause = false;
        bool stop = false;
        bool clearMap = false;   // no route playing
        bool operator==(const Commands&) const = default;
    };
    Commands commands() const { return m_commands; }

    // Toolbar.
    void toggleDebugArea();
    void toggleInspector();
    void clearMap();
    void teleportToTarget();
    void selectSearchResult();
    void showLoginSheet();
    void closeLoginSheet();

    // Commands and notices.
    void handleClearMapCommand();
    void handleTeleportCommand();
    void handleImportedRoute(const QVariantMap& userInfo);
    void handleImportedPlace(const QVariantMap& userInfo);
    void handleDeviceLost(const DeviceHub::DeviceLostEvent& event);
    void showBookmarksForNewPlace();
    void showImportToast(const QString& message);

    // Route-editing display.
    void setRouteEditTransportMode(MovementMode mode);
    void setRouteEditReturnToStart(bool value);
    void renameEditingRoute(const QString& newName);
    void finishRouteEditing();
    void cancelRouteEditing();
    // Closes the editor whose route is no longer stored.
    void closeEditorOfRemovedRoute();
    // Whether the open route editor holds changes a quit would drop, and whether they can be saved as they are (a
    // route needs two waypoints).
    bool hasUnsavedRouteEdits() const;
    bool canSaveRouteEdits() const;
    // Saves the open editor's route as its finish button does, for a quit that waits for the file to hold it.
    QFuture<bool> saveRouteEditsBeforeQuit();
    // The app is ending without saving what the editors hold: the route editor and the place being placed or edited
    // close as their cancel buttons would, and a new route's stored row, which nothing was saved into, goes with its
    // editor. Quiet: a failure to write that is told at the end of the run, not in a window about to close.
    void closeEditorsForQuit();
    void undoRouteEdit();
    void redoRouteEdit();

    // Places and teleports.
    // Stores the place being placed or edited; the future tells whether the file came to hold it (false at once when
    // nothing was being edited).
    QFuture<bool> commitBookmarkEditing();
    void cancelBookmarkEditing();
    void beginAddingBookmark();
    void beginEditingBookmark(const LocationBookmark& bookmark);
    void locateBookmark(const LocationBookmark& bookmark);
    void teleportToBookmark(const LocationBookmark& bookmark);
    void updateTargetLocationName(std::optional<QString> name);
    void resolveBookmarkDescriptor(const LocationBookmark& bookmark);
    QCoro::Task<> performTeleport(double latitude, double longitude);

    // Routes.
    void selectRoute(const Route& route);
    void beginNewRoute();
    void beginEditingRoute(const Route& route);
    // With edits of the map still waiting to land (a recorded drive's), the save follows them, unless `now`.
    QFuture<bool> saveEditedRoute(const QString& routeId, bool now = false);
    // The finished editor's route stored with its length: the file, the map (unless `shown` there already),
    // playback and the roads still to ask.
    QFuture<bool> storeEditedRoute(const QString& routeId, const MainMapModel::FinishedRoute& finished,
                                   const QList<NavigationSegment>& segments,
                                   QList<std::pair<Waypoint, Waypoint>> roadsToAsk, double length, bool shown = false);
    // `closeEditor`: the editor stays open (saving) until the edits are in, then closes with the save.
    QFuture<bool> saveOnceEditsAreIn(const QString& routeId, bool closeEditor = false);
    // The result of `saved` becomes the result of `promise`, which then finishes.
    void forwardSave(QFuture<bool> saved, const std::shared_ptr<QPromise<bool>>& promise);
    // A save waiting for the last edits of a drive is made now (those edits made on this thread if they must); the
    // future tells when the file holds it. Ready (true) when no save waits.
    QFuture<bool> landWaitingRouteSave();
    bool isRouteSaveWaiting() const { return bool(m_saveWaitingForEdits); }
    void discardRouteEditing(bool editedExistingRoute, std::optional<QString> routeId);
    void reselectRouteAfterCancel(const QString& routeId);
    QCoro::Task<> saveTransientRoute();
    QString defaultTransientRouteName() const;
    // Whether the single trip is being named for saving as a route (its name prompt is up): the quit asks about it.
    bool isNamingTrip() const { return m_namingTrip.has_value(); }
    // Saves the trip being named under `name`, as the prompt's 儲存 would, for a quit that waits for the file to hold
    // it; the prompt's own answer then does nothing. False at once when no trip is being named or the name is blank.
    QFuture<bool> saveTripBeingNamedBeforeQuit(const QString& name);
    // The app is ending without the trip being named: the prompt's own answer then does nothing.
    void dropTripBeingNamed();
    void requestComputeSegments(const QString& routeId);
    // For a route just added (an import): the legs its showing already asked for (or already made) serve, a second
    // ask would send every leg to the directions service twice.
    void requestComputeSegmentsUnlessRunning(const QString& routeId);
    // Asks for the legs of a stored route that has points and none, or for the roads of its legs laid straight for
    // want of them; nothing while an ask for the route is on its way.
    void askForMissingLegs(const Route& route);

    // Reactions (run one event-loop turn after the change they follow).
    void handleSelectedRouteUpdate(std::optional<QString> routeId);
    void handleDraftRouteUpdate(std::optional<Route> draft);
    void handleWalkToModeChange(MovementMode mode);
    void handleReturnToStartChange();
    void handleInspectorTabChange(InspectorTab tab);
    void handleSimulationStateUpdate(const SimulationState& state);

Q_SIGNALS:
    void selectedBookmarkIdChanged();
    void selectedRouteIdChanged();
    void inspectorTabChanged();
    void selectedModeChanged();
    void walkToMovementModeChanged();
    void importToastMessageChanged();
    void computingSegmentRouteIdsChanged();
    void newRouteIdChanged();
    void isLoginSheetPresentedChanged();
    void layoutChanged();
    void routeEditTotalDistanceMetersChanged();
    // The check mark's save started waiting for the editor's last edits (the panel shows it is being saved).
    void routeSaveWaitingChanged();
    void commandsChanged();

private:
    struct LegRequest;
    QCoro::Task<> computeRouteSegments(QList<Waypoint> waypoints, MovementMode mode, bool returnToStart,
                                       QString routeId, quint64 generation);
    void applyComputedSegments(const QList<NavigationSegment>& segments, double totalDistanceMeters,
                               const QString& routeId, const QList<Waypoint>& computedFor, MovementMode mode,
                               bool returnToStart, quint64 generation);
    void finishSegmentComputation(const QString& routeId);
    // Asks for the roads of legs a stored route holds straight for want of them (the editor's asks had not come
    // back at the save, the app quit, the router timed out), and puts each into its leg while that leg is still the
    // straight line it was stored with.
    void askRoadsOfStandIns(const QString& routeId, MovementMode mode, QList<std::pair<Waypoint, Waypoint>> legs);
    QCoro::Task<> askStandInRoads(QString routeId, MovementMode mode, QList<std::pair<Waypoint, Waypoint>> legs);
    // Legs stored for `route` reach what shows it: the editor open on it (`landed[k]` joins `ends[k]`), else the
    // map when it is the route shown, and playback when it is the route chosen.
    void showLandedLegs(const Route& route, const QList<std::pair<Waypoint, Waypoint>>& ends,
                        const QList<NavigationSegment>& landed);
    // Logs why a route's legs went straight, once per route until a road comes again; "no road here" (`lasting`,
    // straight for good) is told once of its own, even when a time-out of the same route was told before.
    void reportStraightLegs(const QString& routeId, const std::optional<QString>& passing,
                            const std::optional<QString>& lasting);
    // Hands a stored route to the simulation; a long one is measured on a worker first.
    void loadRouteForPlayback(const Route& route);
    // The editor's length follows the points and legs being edited: one measure per turn however many signals.
    void scheduleRouteEditMeasure();
    void measureRouteEdit();
    void setRouteEditLength(double metres);
    // Stores the trip `snapshot` as a route named `name`; the future tells whether the file came to hold it.
    QFuture<bool> storeTransientRoute(const Route& snapshot, const QString& name);
    void setTargetToBookmark(const LocationBookmark& bookmark);
    void appendLog(LogLevel level, QList<LogSegment> segments);
    // Tells the user, in the flow's words (`what`), when a save the flow asked for did not reach the disk; the change
    // stays in the list for this run and the next save that succeeds writes it. `saved` runs once it did.
    void reportSave(const QFuture<bool>& saved, const QString& fileName, const QString& what,
                    std::function<void()> onSaved = {});
    void setImportToastMessage(std::optional<QString> message);
    void setComputing(const QString& routeId, bool computing);
    void setNewRoute(std::optional<QString> id, bool existing);
    void updateCommands();
    template<class F>
    void later(F fn);

    LocationSimulator& m_simulator;
    QPointer<DeviceHub> m_deviceManager;
    LocationStorage& m_storage;
    UserPreferences& m_preferences;
    LogStore& m_logStore;
    MainMapModel& m_map;
    UserDefaults& m_defaults;
    bool m_toldSettingsReset = false;
    qsizetype m_toldSetAsideFiles = 0;
    QSet<QString> m_toldUnreadFiles;
    Clock& m_clock;
    DirectionsService* m_directions;
    std::unique_ptr<SimulationViewModel> m_simulationViewModel;
    RouteNamePrompt m_routeNamePrompt;
    Alert m_alert;

    std::optional<QString> m_selectedBookmarkId;
    std::optional<QString> m_selectedRouteId;
    InspectorTab m_inspectorTab = InspectorTab::devices;
    MovementMode m_selectedMode = MovementMode::walk;
    MovementMode m_walkToMovementMode = MovementMode::direct;
    std::optional<QString> m_importToastMessage;
    ScheduledCallHandle m_importToastDismissTask;
    QSet<QString> m_computingSegmentRouteIds;
    std::optional<QString> m_newRouteId;
    bool m_isEditingExistingRoute = false;
    // The save of a finished editor waiting for its last edits to land in the map's lists.
    std::function<void()> m_saveWaitingForEdits;
    QFuture<bool> m_waitingRouteSave;
    // Each save that waits for a worker's measure of its legs: only the newest may store what it measured.
    quint64 m_measuredSaveSerial = 0;
    bool m_isLoginSheetPresented = false;
    Commands m_commands;
    // The single trip as it was when its name prompt opened, while the prompt is up; which prompt it belongs to.
    std::optional<Route> m_namingTrip;
    quint64 m_namingGeneration = 0;

    // Per route: computations still running, the newest started, and the newest whose legs were stored.
    QHash<QString, int> m_runningComputations;
    QHash<QString, quint64> m_startedGeneration;
    quint64 m_measureGeneration = 0;   // the latest route handed to the simulation; older measures are dropped
    QHash<QString, quint64> m_appliedGeneration;
    QSet<QString> m_seekingStandIns;        // routes whose legs are looked through on a worker for stand-ins
    QSet<QString> m_straightLegsReported;   // routes already told to have legs laid straight
    QSet<QString> m_noRoadReported;         // routes already told to have legs without any road

    // The editor's length and the lists it was measured for (held, so an unchanged route is known by identity).
    double m_routeEditLength = 0;
    bool m_routeEditMeasureQueued = false;
    quint64 m_routeEditMeasureGeneration = 0;   // the latest lists handed to a measure
    quint64 m_routeEditLengthGeneration = 0;    // the lists the length shown was measured for
    QList<Waypoint> m_routeEditMeasuredPoints;
    QList<NavigationSegment> m_routeEditMeasuredSegments;
};

} // namespace orvex
