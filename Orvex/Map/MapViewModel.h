// The one model behind the main window's map: the target pin, the single-trip draft, place editing, the shown
// route and the route being built with its road legs and undo history. Headless: the map widget only draws what
// it holds and forwards clicks and drags to it.
#pragma once

#include "Orvex/MainWindow/MainMapModel.h"
#include "Orvex/Map/LegRoadLedger.h"
#include "Orvex/Map/MarketplaceMapService.h"
#include "Orvex/Map/PlaceLookup.h"
#include "Orvex/Platform/Maps/GeoTypes.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class Clock;
class DirectionsService;
class LocationSimulator;
class LocationStorage;
class LogStore;
class PlaceSearchService;
class PointOfInterestSearch;
class ReverseGeocoder;

// The services the model asks; any may be null, and what needs it then finds nothing (a leg is a straight line,
// a search has no suggestions, a lookup no details, the marketplace no pins).
struct MapViewModelServices {
    DirectionsService* directions = nullptr;
    PlaceSearchService* placeSearch = nullptr;
    ReverseGeocoder* reverseGeocoder = nullptr;
    PointOfInterestSearch* pointsOfInterest = nullptr;
    LocationStorage* storage = nullptr;
    MarketplaceMapService* marketplace = nullptr;
    MarketplaceCategorySource* marketplaceCategories = nullptr;
    Clock* clock = nullptr;  // stamps places the marketplace gives a symbol; the system clock when null
    LogStore* logStore = nullptr;  // hears of road legs laid straight because directions failed
    // The wait for one leg's road before it is laid straight: the map services' time-out setting.
    double legTimeoutSeconds = MapServiceSettings().timeoutSeconds;
};

// One drawn line: the leg's points in order (a leg without geometry is a line without points).
using MapPolyline = QList<CodableCoordinate>;

class MapViewModel : public MainMapModel {
    Q_OBJECT
public:
    // Legs are asked of `directions`; without it every leg is the straight line between its points.
    MapViewModel(LocationSimulator& simulator, DirectionsService* directions, QObject* parent = nullptr);
    MapViewModel(LocationSimulator& simulator, MapViewModelServices services, QObject* parent = nullptr);
    ~MapViewModel() override;

    // Road requests in flight at once; more wait their turn, so a mode change on a long route is not a storm.
    static constexpr int maxLegRequestsInFlight = 4;

    // The directions service as this model asks it, for the window's own route flows: the same service behind
    // the same cap on requests in flight, shared with the model's legs, so a routed import of a few hundred legs
    // does not reach the router all at once. None when the model has no service (every leg is then straight).
    DirectionsService* queuedDirections() const { return m_queuedDirections.get(); }
    static constexpr qsizetype undoStackLimit = 10;
    // Place lookups in flight at once; the rest wait, so scrolling a long place list is not a request storm.
    static constexpr int maxPlaceLookupsInFlight = 2;
    static constexpr double searchTimeoutSeconds = 15;
    // Items asked of the marketplace per category filter.
    static constexpr int marketplacePinLimit = 500;

    // --- camera -----------------------------------------------------------------------------------------------
    CodableCoordinate centerCoordinate() const { return m_centerCoordinate; }
    CoordinateSpan zoomLevel() const { return m_zoomLevel; }
    // The map writes its visible region back here; no one is told.
    void setVisibleRegion(CodableCoordinate center, CoordinateSpan span);
    // Each increment asks the map view to move to centerCoordinate/zoomLevel.
    int navigateAction() const { return m_navigateAction; }
    double mapHeading() const override { return m_mapHeading; }
    void setMapHeading(double degrees);

    // --- target pin and teleport --------------------------------------------------------------------------------
    std::optional<CodableCoordinate> targetLocation() const override { return m_targetLocation; }
    std::optional<QString> targetLocationName() const override { return m_targetLocationName; }
    std::optional<QString> targetLocationSymbolName() const override { return m_targetLocationSymbolName; }
    void setTarget(std::optional<CodableCoordinate> location, std::optional<QString> name,
                   std::optional<QString> symbolName) override;
    void setTargetLocation(std::optional<CodableCoordinate> location);
    void setTargetLocationName(std::optional<QString> name) override;
    void setTargetLocationSymbolName(std::optional<QString> symbolName);
    std::optional<MapItem> selectedPOI() const { return m_selectedPOI; }
    void setSelectedPOI(std::optional<MapItem> item);
    void clearTarget() override;
    void clearMarkers() override;
    void navigateTo(CodableCoordinate center) override;
    QCoro::Task<TeleportOutcome> teleport(CodableCoordinate coordinate) override;

    // --- place editing ------------------------------------------------------------------------------------------
    bool isEditingBookmark() const { return m_isEditingBookmark; }
    bool isRelocatingBookmark() const { return m_isRelocatingBookmark; }
    std::optional<QString> editingBookmarkId() const override { return m_editingBookmarkId; }
    QString editingBookmarkTitle() const { return m_editingBookmarkTitle; }
    std::optional<QString> editingBookmarkSymbolName() const { return m_editingBookmarkSymbolName; }
    std::optional<CodableCoordinate> editingBookmarkCoordinate() const { return m_editingBookmarkCoordinate; }
    // The title is the user's (or the stored place's): a place found at a click no longer renames it.
    bool editingBookmarkUserEditedName() const { return m_editingBookmarkUserEditedName; }
    std::optional<CodableCoordinate> relocatingCoordinate() const { return m_relocatingCoordinate; }
    std::optional<BookmarkEdit> commitBookmarkEditing() override;
    void resetBookmarkEditing() override;
    void beginAddingBookmark(std::optional<QString> title, std::optional<QString> symbolName,
                             CodableCoordinate coordinate) override;
    void beginEditingBookmark(const LocationBookmark& bookmark) override;
    void setEditingBookmarkTitle(const QString& title);
    void setEditingBookmarkCoordinate(CodableCoordinate coordinate);
    // A place found (or not) where the edited place was dropped: its name and symbol replace the edited ones.
    void applyPlaceToEditingBookmark(std::optional<QString> name, std::optional<QString> symbolName);
    void resolveBookmarkPlaceInfo(const QString& bookmarkId) override;
    void resolvePlaceInfoIfNeeded(const LocationBookmark& bookmark) override;

    bool isResolvingPlaceInfo(const QString& bookmarkId) const { return m_resolvingDescriptorIds.contains(bookmarkId); }

    // --- search ---------------------------------------------------------------------------------------------------
    QString searchText() const { return m_searchText; }
    // Every assignment asks again, also of the same text.
    void setSearchText(const QString& text);
    QList<SearchCompletion> searchResults() const { return m_searchResults; }
    void setSearchResults(QList<SearchCompletion> results);
    bool isSearching() const { return m_isSearching; }
    // The last search could not be made (the service unreachable, offline, timed out, answering garbage): not the
    // same as a search that found nothing.
    bool searchFailed() const { return m_searchFailed; }
    void updateSearchQuery(const QString& text);
    // Moves the map to the chosen suggestion's place and calls `onFound` with it; a suggestion that finds
    // nothing changes nothing.
    void selectSearchCompletion(const SearchCompletion& completion,
                                std::function<void(CodableCoordinate)> onFound = {});

    // --- marketplace pins -------------------------------------------------------------------------------------
    QList<MarketplaceMapPoi> cloudPOIs() const { return m_cloudPOIs; }
    QList<MarketplaceMapRoute> cloudRoutes() const { return m_cloudRoutes; }
    bool cloudBboxTooLarge() const { return m_cloudBboxTooLarge; }
    bool isLoadingCloudPOIs() const { return m_isLoadingCloudPOIs; }
    QHash<QString, QString> cloudPOIResolvedSymbols() const { return m_cloudPOIResolvedSymbols; }
    std::optional<QString> presentedMarketplacePoi() const { return m_presentedMarketplacePoi; }
    void setPresentedMarketplacePoi(std::optional<QString> id);
    std::optional<QString> presentedMarketplaceRoute() const { return m_presentedMarketplaceRoute; }
    void setPresentedMarketplaceRoute(std::optional<QString> id);
    // Replaces the pins with those of the region for the selected category ids (top levels and subcategories
    // mixed); a newer load or a clear makes an older one apply nothing.
    void loadCloudPOIs(const QStringList& selectedCategoryIds, LocationCoordinate center, CoordinateSpan span);
    void clearCloudPOIs();
    // Stored places linked to a marketplace place and still without a symbol take its symbol; one save.
    void applyResolvedCloudSymbols(const QHash<QString, QString>& symbols);

    // --- the shown route ------------------------------------------------------------------------------------------
    void showRoute(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments) override;
    void clearSelectedRoute() override;
    QList<Waypoint> selectedRouteAllPoints() const override { return m_selectedRouteAllPoints; }
    QStringList selectedRouteWaypointIds() const { return m_selectedRouteWaypointIds; }
    void zoomToSelectedRoute() override;
    void fitMapToCoordinates(const QList<CodableCoordinate>& coordinates);
    // True when the points already fit the span on screen (or there are none): fitting would zoom in for nothing.
    bool isDegenerateExtent(const QList<CodableCoordinate>& coordinates) const;
    // The lines of the shown route, or of the route being built.
    QList<MapPolyline> navigationRoutePolylines() const { return m_navigationRoutePolylines; }

    // --- route building -------------------------------------------------------------------------------------------
    bool isCreatingRoute() const override { return m_isCreatingRoute; }
    void startRouteCreation(MovementMode mode) override;
    void beginEditingRoute(const Route& route) override;
    FinishedRoute finishRouteCreation() override;
    void cancelRouteCreation() override;
    QList<Waypoint> routeCreationAllPoints() const override { return m_points; }
    QList<NavigationSegment> routeCreationSegments() const override { return m_segments; }
    // The coordinates of the points of type waypoint, in route order.
    QList<CodableCoordinate> routeCreationWaypoints() const;
    qsizetype routeCreationWaypointCount() const override;
    // As the user last chose it: a change still waiting for the copies of a recorded drive's lists counts.
    MovementMode routeCreationMovementMode() const override { return m_chosenMode.value_or(m_mode); }
    void setRouteCreationMovementMode(MovementMode mode) override;
    bool isReturnToStart() const override { return m_chosenReturnToStart.value_or(m_isReturnToStart); }
    void setIsReturnToStart(bool value) override;
    bool isRecomputingSegments() const override { return m_isRecomputingSegments; }
    void recomputeRouteSegments(std::optional<int> legIndex) override;
    // The return-to-start pass; a generation ties it to a mode change's count of outstanding legs.
    void recomputeReturnLeg(std::optional<quint64> generation);

    void addRouteWaypoint(CodableCoordinate coordinate);
    // `index` counts the points of type waypoint only, whatever their names.
    void deleteWaypoint(int index);
    void moveWaypoint(int index, CodableCoordinate coordinate);
    // Splits the leg at `segmentIndex` of routeCreationSegments; none (and no change) when the index is out of
    // range or the leg's ends are not both points of the route.
    std::optional<Waypoint> createStopover(int segmentIndex, CodableCoordinate coordinate);
    QString nextStopoverName(const QString& startPointId) const;
    void moveStopover(const QString& stopoverId, CodableCoordinate coordinate);
    void deleteStopover(const QString& stopoverId);
    Waypoint findRouteCreationPoint(const Waypoint& point, qsizetype hint = -1) const;

    void layRoadsInEditor(MovementMode mode, const QList<std::pair<Waypoint, Waypoint>>& ends,
                          const QList<NavigationSegment>& legs) override;
    void pushUndoSnapshot() override;
    bool canUndo() const override;
    bool canRedo() const override { return !m_redoStack.isEmpty(); }
    void undo() override;
    void redo() override;
    // A recorded drive's edits are made on copies of its lists that a worker makes; one that comes before they
    // are ready waits for them (the window never copies the drive). True while some wait.
    bool hasEditsWaiting() const override { return !m_waitingChanges.isEmpty(); }
    // A round trip's anchor comes off the lists in place when the editor finishes: lists still shared (with the
    // history after an undo, with the map) are swapped for copies a worker made, which the finish waits for.
    bool waitBeforeFinishing() override;
    // Roads of the model's own legs (the route being built, the single-trip draft) queued or on their way.
    bool hasRoadsOnTheirWay() const { return m_legsInFlight > 0 || !m_legQueue.isEmpty(); }
    // Whether every leg of the editor is known to join two neighbouring points, in the points' order, for the lists
    // as they are now. A recorded drive's lists are checked on a worker when they are opened and after an edit, and
    // an edit that keeps the order says so. Leg i then starts at a point from i to i + legGaps(), so a leg is looked
    // for, or known absent, without reading half a million ids.
    bool legsInOrder() const;
    // For tests: told the storage of each copy of the editor's lists made for it, on the thread that made it.
    void setListCopyObserver(std::function<void(const void* storage)> observer)
    {
        m_listCopyObserver = std::move(observer);
    }

    // --- the single-trip draft ------------------------------------------------------------------------------------
    QList<CodableCoordinate> pendingTeleportTargets() const { return m_pendingTeleportTargets; }
    std::optional<Route> draftRoute() const override { return m_draftRoute; }
    QList<MapPolyline> draftRoutePolylines() const { return m_draftRoutePolylines; }
    void appendPendingTeleportTarget(MovementMode mode, CodableCoordinate target, CodableCoordinate start);
    void removePendingTeleportTarget(int index, MovementMode mode);
    void computeDraftDirections(MovementMode mode) override;
    void clearDraftRoute() override { rebuildDraftRoute(); }
    void rebuildDraftRoute();
    // The draft as a route to keep; none for a blank name or a draft of fewer than two points.
    std::optional<Route> makeRouteFromDraft(const QString& name) const;

Q_SIGNALS:
    void navigateActionChanged();
    void selectedPOIChanged();
    void pendingTeleportTargetsChanged();
    void draftRoutePolylinesChanged();
    void navigationRoutePolylinesChanged();
    void selectedRouteChanged();
    void bookmarkEditingChanged();
    void isRecomputingSegmentsChanged();
    void searchTextChanged();
    void searchResultsChanged();
    void isSearchingChanged();
    void searchFailedChanged();
    void cloudPOIsChanged();
    void cloudRoutesChanged();
    void cloudBboxTooLargeChanged();
    void isLoadingCloudPOIsChanged();
    void cloudPOIResolvedSymbolsChanged();
    void presentedMarketplacePoiChanged();
    void presentedMarketplaceRouteChanged();

private:
    // A long route's ids, lines and frame made on a worker, then shown unless another route was shown since.
    QCoro::Task<> showRouteFromWorker(QList<Waypoint> waypoints, QList<NavigationSegment> segments, quint64 generation,
                                      bool pointsShown);
    quint64 m_shownRouteGeneration = 0;
    // Centres and spans the map on a latitude range and a band of longitudes (east may pass 180 by up to a turn).
    void fitMapToBounds(double minLatitude, double maxLatitude, double west, double east);
    // The editor's points and legs as its road ledger reads them.
    class EditorLegsView final : public RouteLegsView {
    public:
        explicit EditorLegsView(const MapViewModel& model) : m_model(model) {}
        quint64 session() const override;
        MovementMode mode() const override;
        const QList<Waypoint>& points() const override;
        const QList<NavigationSegment>& legs() const override;
        int pointIndex(const QString& id, qsizetype hint) const override;
        int legIndex(const QString& from, const QString& to, qsizetype hint) const override;
        bool endsAtReturnAnchor() const override;

    private:
        const MapViewModel& m_model;
    };
    friend class EditorLegsView;
    using AskedLeg = LegRoadLedger::AskedLeg;
    using AwaitedLeg = LegRoadLedger::AwaitedLeg;
    using KnownRoad = LegRoadLedger::KnownRoad;
    struct EditingSnapshot {
        QList<Waypoint> points;
        QList<NavigationSegment> segments;
        bool isReturnToStart = false;
        MovementMode mode = MovementMode::walk;
        // The legs that awaited their road when the step was taken ("from\nto" → the ask): their legs still run to
        // where their points were, so the step coming back awaits them again.
        LegRoadLedger::Awaited awaited;
        // The lists were known to hold their legs in the points' order (see legsInOrder).
        bool legsInOrder = false;
    };
    using LegHandler = std::function<void(QList<CodableCoordinate>)>;
    // Whether a queued leg still matters, asked just before it is sent (none: always). A job that no longer
    // matters (its route session closed, its mode change superseded) is dropped unsent and `dropped` runs
    // instead of the handler.
    struct LegLifetime {
        std::function<bool()> stillWanted;
        std::function<void()> dropped;
        // The single-trip draft's answer writes no leg of the editor: it does not wait with the editor's edits
        // for copies of a drive's lists, nor go with them when the editor closes.
        bool forDraft = false;
    };
    // Runs `change` when the legs it writes may be written: at once for the draft, after the edits waiting for
    // copies of the lists for the editor.
    void whenLegsWritableFor(const LegLifetime& lifetime, std::function<void()> change);
    struct LegJob {
        CodableCoordinate from;
        CodableCoordinate to;
        MovementMode mode = MovementMode::walk;
        LegHandler handler;
        LegLifetime lifetime;
        // A request of the queued service instead of a leg of the model's own: told when its turn has come (and
        // it holds one of the places in flight until it gives it back), or false when the model goes first.
        std::function<void(bool)> onTurn;
    };
    class QueuedDirections;
    friend class QueuedDirections;
    void releaseLegSlot();
    std::unique_ptr<DirectionsService> makeQueuedDirections();

    EditingSnapshot snapshot() const;
    void applySnapshot(const EditingSnapshot& snapshot);
    // The anchor and the leg back stand as the return-to-start pass leaves them (the leg there or asked for).
    bool returnLegInLine() const;
    void updateUndoRedoFlags();
    // Undo and redo alike: the newest snapshot of `from` comes back, the present state goes onto `to`.
    void stepThroughHistory(QList<EditingSnapshot>& from, QList<EditingSnapshot>& to);
    void setPoints(QList<Waypoint> points);
    void setSegments(QList<NavigationSegment> segments);
    void setMode(MovementMode mode);
    void storeIsReturnToStart(bool value);
    void setRecomputing(bool value);
    void setNavigationRoutePolylines(QList<MapPolyline> lines);
    void refreshRouteCreationPolylines();
    void refreshRouteCreationPolylinesNow();
    void refreshRouteCreationPolylinesOnWorker();
    void takeUndoStep();
    // The stopover of createStopover, with its id given.
    std::optional<Waypoint> splitLeg(int segmentIndex, CodableCoordinate coordinate, const QString& id);
    void prepareSparePoints();
    void prepareSpareSegments();
    // A copy of one of the editor's long lists made on a worker, good for the revision of the list it was made at.
    template<class T>
    struct SpareList {
        std::shared_ptr<QList<T>> copy;
        quint64 revision = 0;
        int inFlight = 0;             // copies on their way
        bool waitedInFlight = false;  // one of them made at the window's priority, for an edit that waits
        bool fits(quint64 listRevision) const { return copy && revision == listRevision; }
    };
    // Starts a copy of `list` into `spare` unless one fits it or is on its way; one more, at the window's priority,
    // when an edit waits for it.
    template<class T>
    void prepareSpare(SpareList<T> MapViewModel::*spare, const QList<T> MapViewModel::*list,
                      const quint64 MapViewModel::*revision, const char* what);
    // The spare copy of a long `list` goes in when it was made of the list as it is now; whether it did.
    template<class T>
    static bool takeSpare(QList<T>& list, SpareList<T>& spare, quint64 revision)
    {
        if (list.size() < queuedPolylineRefreshFrom || !spare.fits(revision))
            return false;
        list = std::move(*std::exchange(spare.copy, {}));
        return true;
    }
    // Spare copies of the points and legs asked for a moment after the lists were written (once the map has
    // drawn the change), so that the next edit finds them.
    void scheduleSpareCopies();
    // What a change of the editor's lists needs of them before it may run.
    enum class ListsNeed {
        order,      // nothing but its turn: it runs after the changes waiting before it (undo, redo)
        legs,       // legs it can write in place: held by nothing else, or their spare copy at hand
        lists,      // the same of both the points and the legs
        undoStep,   // both spare copies at hand: the undo step keeps the lists, the edit goes on with the copies
    };
    // True when `change` was put off: it runs once what it needs is there, after the changes that wait before it.
    // A change that runs from the wait calls back the operation that put it off, which then passes once.
    bool putOffChange(ListsNeed need, std::function<void()> change);
    bool listsReady(ListsNeed need) const;
    // The spare copies go in for the lists a change writes where anything else still holds those.
    void takeSparesWhereShared(ListsNeed need);
    // Whether the editor's last point is its return-to-start anchor (where the anchor always is: points and stopovers
    // go in before it), read without going over a drive's points.
    bool endsAtReturnAnchor() const
    {
        const QList<Waypoint>& points = std::as_const(m_points);
        return !points.isEmpty() && points.constLast().type == WaypointType::returnToStartAnchor;
    }
    void runWaitingChanges();
    void runChange(ListsNeed need, const std::function<void()>& change);
    // The id of the waypoint at `index` when an edit of it is about to wait (none otherwise), and the index of a
    // waypoint by its id (-1 when it is gone).
    QString idOfWaypointIfWaiting(int index) const;
    int waypointIndexOf(const QString& id) const;
    // A road's arrival at its handler (which may write the legs), now or once the legs can take it.
    void whenLegsWritable(std::function<void()> change);
    // The editor's lines as they are now, to change and hand on: the spare copy made on a worker when it is still
    // theirs (the map shares the lines, and a copy of a drive's half a million here costs what the edit does).
    QList<MapPolyline> linesToEdit();
    void prepareSpareLines();
    // The editor's lists changed where they change, in place: `count` items from `at` become `with`. A recorded
    // drive's edit then costs the points and legs it touches, not a copy of half a million of each.
    void splicePoints(qsizetype at, qsizetype count, QList<Waypoint> with);
    void spliceSegments(qsizetype at, qsizetype count, QList<NavigationSegment> with);
    // Where a leg from `from` belongs among the legs: after the leg into it, else before the leg out of the next
    // point, else at the end.
    // `hint`: where `from` likely is among the points.
    qsizetype legPositionFor(const QString& from, qsizetype hint = -1) const;
    // Takes out the legs that start or end at one of `ids` (of those from `begin` to `end`, every one by default);
    // where the first of them was, or none.
    std::optional<qsizetype> removeLegsTouching(const QStringList& ids, qsizetype begin = 0, qsizetype end = -1);
    // The same for the points from `first` to `last`, whose legs are looked for only near them when the legs are
    // known to be in order.
    std::optional<qsizetype> removeLegsOfPoints(qsizetype first, qsizetype last);
    // An edit that keeps the legs in order says so (see legsInOrder).
    void markLegsInOrder();
    qsizetype legGaps() const;
    void checkLegOrder();
    // Where leg `i` starts among the points when the legs are in order, found only where the order allows; -1 if
    // it is not there.
    qsizetype orderedLegStart(qsizetype i) const;
    // Whether the leg at `i`, just put in while the legs were in order, keeps them in order.
    bool legKeepsOrder(qsizetype i) const;
    // Puts `leg` in at `at`; the legs stay known in order when they were and it keeps them so.
    void insertLeg(qsizetype at, NavigationSegment leg);
    // Lays a road on the leg that now joins the asked points as neighbours, both still where they were asked from,
    // in the mode now in force (the leg is put in where none joins them yet); whether it did. `standIn`: the
    // coordinates are the straight line laid while the road may still come.
    // `newLeg`: the leg gets a new id (a mode change's leg is a leg of the new mode).
    bool storeRecomputedLeg(const AskedLeg& asked, QList<CodableCoordinate> coordinates, qsizetype hint,
                            bool standIn = false, bool newLeg = false);
    // The leg from the point at `start` to the next: asked for (see recomputeLeg) unless it holds its road already,
    // that is, a leg joins them and awaits nothing.
    void settleLeg(qsizetype start, std::optional<quint64> generation = std::nullopt);
    // Lays `road` on the leg between its ends where that leg stands straight for want of it (or is missing) and
    // its ends are where the road was asked for; whether it did.
    bool layRoadOnStandIn(const KnownRoad& road);
    // After a history step: the legs it awaits take the roads that came for them meanwhile and are asked again when
    // none came and none is on its way; its straight legs take the roads that came for them.
    void layKnownRoads();
    // The return leg and mode chosen while their change waited give way to the model's own: every waiting change
    // has run, or another history step is to decide them.
    void forgetChosenSettings();
    // A session's asks, roads and choices go with it.
    void forgetLegsOfSession();
    // The name of the next stopover on the leg from the point at `start`.
    QString stopoverNameAfter(int start) const;
    // Frames the points where they are, without a list of their coordinates.
    void frameWaypoints(const QList<Waypoint>& waypoints);
    // From this many legs the editor's lines are taken again on a turn of their own.
    static constexpr qsizetype queuedPolylineRefreshFrom = 20000;
    // The finished route made from the editor's own lists, when its legs join neighbouring points in order.
    // `closing`: the editor closes after this and its lists are taken, not shared.
    std::optional<FinishedRoute> finishedRouteAsKept(bool closing);
    // The edited points and legs as they would be saved now.
    FinishedRoute finishedRoute(bool closing);
    // The legs whose newest road asked for has not come yet, as the saved route names their points.
    QList<std::pair<QString, QString>> legsAwaitingRoads() const;
    // `keepLines`: the editor's lines stay on the map until the next route shown replaces them.
    void closeRouteCreation(bool keepLines = false);
    // A stored round trip's anchor and the leg back re-pointed to it, made on the editor's own copies.
    void anchorStoredReturnLeg(const Waypoint& start);
    void setPendingTeleportTargets(QList<CodableCoordinate> targets);
    void setDraftRoute(std::optional<Route> draft);
    void refreshDraftRoutePolylines();
    void storeDraftSegment(const QString& routeId, const QString& from, const QString& to,
                           QList<CodableCoordinate> coordinates, bool replace);
    void bumpNavigate();
    void setIsSearching(bool value);
    void setSearchFailed(bool value);
    QCoro::Task<> runSearchQuery(quint64 serial, QString fragment);
    QCoro::Task<> runSearchSelection(SearchCompletion completion, std::function<void(CodableCoordinate)> onFound);

    using PlaceInfoHandler = std::function<void(const PlaceInfo&)>;
    void enqueuePlaceLookup(CodableCoordinate coordinate, PlaceInfoHandler handler);
    void pumpPlaceLookups();
    QCoro::Task<> runPlaceLookup(CodableCoordinate coordinate, PlaceInfoHandler handler);
    // Writes the details into the stored place when it is still where it was looked up.
    void storePlaceInfo(const QString& id, CodableCoordinate lookedUp, const PlaceInfo& info, bool evenIfEmpty);

    void setCloudPOIs(QList<MarketplaceMapPoi> pois);
    void setCloudRoutes(QList<MarketplaceMapRoute> routes);
    void setCloudBboxTooLarge(bool value);
    void setIsLoadingCloudPOIs(bool value);
    void setCloudPOIResolvedSymbols(QHash<QString, QString> symbols);
    QCoro::Task<> runCloudPOIQuery(quint64 serial, QStringList ids, LocationCoordinate center, CoordinateSpan span);

    // `hint` is where the item likely is (a leg's position is its start's, give or take its stopovers): looked at
    // first, so an edit of a recorded drive does not read half a million ids to find one.
    int pointIndex(const QString& id, qsizetype hint = -1) const;
    int waypointPosition(int index) const;  // index among waypoints → position in m_points, -1 if none
    int segmentIndex(const QString& from, const QString& to, qsizetype hint = -1) const;
    void countDown(quint64 generation);
    // A mode change on a route of more pairs than are routed: the legs that are roads of the former mode.
    void reaskRoadsOfFormerMode();

    // Road geometry of one leg, answered later on this thread; dropped when the model is gone.
    void requestLegDirections(CodableCoordinate from, CodableCoordinate to, MovementMode mode, LegHandler handler,
                              LegLifetime lifetime);
    // A job of the single-trip draft: dropped unsent once the draft is gone or replaced, or (given) once a newer
    // change of its movement mode superseded the one that asked for it.
    LegLifetime draftLifetime(const QString& routeId, std::optional<quint64> modeChange) const;
    // The one way the editor asks for a leg's road, whoever asks (an added point, a drag, a join after a deletion,
    // a stopover, the leg back to the start, a mode change, a history step): the leg is recorded as awaiting this
    // ask, and the answer lands only while the leg still awaits the same ask (see storeRecomputedLeg). The same
    // ask already on its way is not sent twice. `hint`: where the leg likely is among the legs; `generation`: the
    // mode change whose count of outstanding legs the answer counts down; `then`: runs once the answer is in,
    // whether it landed or not, or once the ask was dropped.
    void recomputeLeg(const QString& from, const QString& to, CodableCoordinate source, CodableCoordinate destination,
                      qsizetype hint = -1, std::optional<quint64> generation = std::nullopt,
                      std::function<void()> then = {});
    void pumpLegRequests();
    QCoro::Task<> runLegRequest(LegJob job);
    // A leg made from the answer being handed to a handler: marked when that answer is a straight line standing in
    // for a road that may still come.
    NavigationSegment answeredLeg(const QString& from, const QString& to, QList<CodableCoordinate> coordinates) const;

    QPointer<LocationSimulator> m_simulator;
    DirectionsService* m_directions;
    MapViewModelServices m_services;
    std::unique_ptr<DirectionsService> m_queuedDirections;

    CodableCoordinate m_centerCoordinate{25.033964, 121.564468};
    CoordinateSpan m_zoomLevel{0.01, 0.01};
    int m_navigateAction = 0;
    double m_mapHeading = 0;

    std::optional<CodableCoordinate> m_targetLocation;
    std::optional<QString> m_targetLocationName;
    std::optional<QString> m_targetLocationSymbolName;
    std::optional<MapItem> m_selectedPOI;

    bool m_isEditingBookmark = false;
    bool m_isRelocatingBookmark = false;
    std::optional<QString> m_editingBookmarkId;
    QString m_editingBookmarkTitle;
    std::optional<QString> m_editingBookmarkSymbolName;
    std::optional<CodableCoordinate> m_relocatingCoordinate;
    std::optional<CodableCoordinate> m_editingBookmarkCoordinate;
    bool m_editingBookmarkUserEditedName = false;

    QSet<QString> m_resolvingDescriptorIds;
    struct PlaceLookupJob {
        CodableCoordinate coordinate;
        PlaceInfoHandler handler;
    };
    QList<PlaceLookupJob> m_placeLookupQueue;
    int m_placeLookupsInFlight = 0;

    QString m_searchText;
    QList<SearchCompletion> m_searchResults;
    bool m_isSearching = false;
    bool m_searchFailed = false;
    // Each query gets a serial; only the answer to the newest may land.
    quint64 m_searchSerial = 0;

    QList<MarketplaceMapPoi> m_cloudPOIs;
    QList<MarketplaceMapRoute> m_cloudRoutes;
    bool m_cloudBboxTooLarge = false;
    bool m_isLoadingCloudPOIs = false;
    QHash<QString, QString> m_cloudPOIResolvedSymbols;
    std::optional<QString> m_presentedMarketplacePoi;
    std::optional<QString> m_presentedMarketplaceRoute;
    // Bumped by every load and clear: a query that sees a newer serial after a wait applies nothing.
    quint64 m_cloudPOISerial = 0;

    QList<Waypoint> m_selectedRouteAllPoints;
    QStringList m_selectedRouteWaypointIds;
    QList<MapPolyline> m_navigationRoutePolylines;

    bool m_isCreatingRoute = false;
    bool m_polylineRefreshQueued = false;
    QList<std::pair<ListsNeed, std::function<void()>>> m_waitingChanges;
    bool m_changeAdmitted = false;
    bool m_spareCopiesScheduled = false;
    std::function<void(const void*)> m_listCopyObserver;
    // Every write of the editor's points counts; a spare copy is good for the count it was made at.
    quint64 m_pointsRevision = 0;
    // How many of the points are waypoints, as of a revision of them: asked on every refresh of the panels and
    // on every edit, and a count over a recorded drive reads half a million points.
    mutable qsizetype m_waypointCount = 0;
    mutable quint64 m_waypointCountRevision = ~quint64(0);
    SpareList<Waypoint> m_sparePoints;
    quint64 m_segmentsRevision = 0;
    quint64 m_linesRevision = 0;
    std::shared_ptr<QList<MapPolyline>> m_spareLines;
    quint64 m_spareLinesRevision = 0;
    bool m_spareLinesInFlight = false;
    // The editor's lines being made on a worker; another change meanwhile asks again once they are in.
    bool m_linesInFlight = false;
    bool m_linesAgain = false;
    SpareList<NavigationSegment> m_spareSegments;
    // The revisions at which the legs were last known to be in order (see legsInOrder), and a check on its way.
    quint64 m_legsInOrderPoints = ~quint64(0);
    quint64 m_legsInOrderSegments = ~quint64(0);
    bool m_legOrderCheckInFlight = false;
    QList<Waypoint> m_points;
    QList<NavigationSegment> m_segments;
    MovementMode m_mode = MovementMode::car;
    bool m_isReturnToStart = false;
    QList<EditingSnapshot> m_undoStack;
    QList<EditingSnapshot> m_redoStack;
    // Bumped whenever building opens or closes: answers of an earlier session never touch the next one.
    quint64 m_routeSession = 0;
    // Counts the draft's movement-mode changes: car, walk, car again are three changes, and only the newest one's
    // legs may still be sent or stored.
    quint64 m_draftModeChange = 0;
    quint64 m_recomputeGeneration = 0;
    int m_recomputePending = 0;
    bool m_isRecomputingSegments = false;
    // The asks of the legs' roads, what each leg awaits and the roads that came (kept for the history steps).
    LegRoadLedger m_roads;
    EditorLegsView m_legsView{*this};
    // The return leg and mode the user chose while their change waits for the lists' copies.
    std::optional<bool> m_chosenReturnToStart;
    std::optional<MovementMode> m_chosenMode;

    QList<CodableCoordinate> m_pendingTeleportTargets;
    std::optional<Route> m_draftRoute;
    QList<MapPolyline> m_draftRoutePolylines;

    // The model's own legs (the route being built, the single-trip draft) and, served only when none of those waits,
    // the requests of the window's route flows (an import's legs among them).
    QList<LegJob> m_legQueue;
    QList<LegJob> m_flowLegQueue;
    int m_legsInFlight = 0;
    // A leg laid straight is logged once, not once per leg, until a road answer comes again; one the service has
    // no road for is told once of its own, even after a time-out was (that one reads as passing).
    bool m_straightLegReported = false;
    bool m_noRoadReported = false;
    // Set while a handler takes a straight line that stands in for a road (the directions failed, for now).
    bool m_answerIsStandIn = false;
};

} // namespace orvex
