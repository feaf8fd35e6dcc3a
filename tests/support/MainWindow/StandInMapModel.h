// A map model for the window's tests, with no map services behind it: keeps the target pin, place editing, the
// shown route, route creation with undo and the draft in memory, teleports through the simulator, and lays every
// leg as a straight line. It draws nothing.
#pragma once

#include "Orvex/MainWindow/MainMapModel.h"

#include <QPointer>

namespace orvex {

class LocationSimulator;

class StandInMapModel : public MainMapModel {
    Q_OBJECT
public:
    explicit StandInMapModel(LocationSimulator& simulator, QObject* parent = nullptr);

    std::optional<CodableCoordinate> targetLocation() const override { return m_targetLocation; }
    std::optional<QString> targetLocationName() const override { return m_targetLocationName; }
    std::optional<QString> targetLocationSymbolName() const override { return m_targetLocationSymbolName; }
    void setTarget(std::optional<CodableCoordinate> location, std::optional<QString> name,
                   std::optional<QString> symbolName) override;
    void setTargetLocationName(std::optional<QString> name) override;
    void clearTarget() override;
    void clearMarkers() override;
    void navigateTo(CodableCoordinate center) override;
    double mapHeading() const override { return m_mapHeading; }
    void setMapHeading(double degrees);

    std::optional<QString> editingBookmarkId() const override { return m_editingBookmarkId; }
    std::optional<BookmarkEdit> commitBookmarkEditing() override;
    void resetBookmarkEditing() override;
    void beginAddingBookmark(std::optional<QString> title, std::optional<QString> symbolName,
                             CodableCoordinate coordinate) override;
    void beginEditingBookmark(const LocationBookmark& bookmark) override;
    void resolveBookmarkPlaceInfo(const QString& bookmarkId) override;
    void resolvePlaceInfoIfNeeded(const LocationBookmark& bookmark) override;
    bool isEditingBookmark() const { return m_isEditingBookmark; }
    QString editingBookmarkTitle() const { return m_editingBookmarkTitle; }
    void setEditingBookmarkTitle(const QString& title);
    void setEditingBookmarkCoordinate(std::optional<CodableCoordinate> coordinate);
    void setEditingBookmarkSymbolName(std::optional<QString> symbolName);

    QCoro::Task<TeleportOutcome> teleport(CodableCoordinate coordinate) override;

    void showRoute(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments) override;
    void clearSelectedRoute() override;
    QList<Waypoint> selectedRouteAllPoints() const override { return m_selectedRouteAllPoints; }
    void zoomToSelectedRoute() override;

    bool isCreatingRoute() const override { return m_isCreatingRoute; }
    void startRouteCreation(MovementMode mode) override;
    void beginEditingRoute(const Route& route) override;
    FinishedRoute finishRouteCreation() override;
    void cancelRouteCreation() override;
    QList<Waypoint> routeCreationAllPoints() const override { return m_points; }
    QList<NavigationSegment> routeCreationSegments() const override { return m_segments; }
    qsizetype routeCreationWaypointCount() const override;
    MovementMode routeCreationMovementMode() const override { return m_mode; }
    void setRouteCreationMovementMode(MovementMode mode) override;
    bool isReturnToStart() const override { return m_isReturnToStart; }
    void setIsReturnToStart(bool value) override;
    bool isRecomputingSegments() const override { return false; }
    void recomputeRouteSegments(std::optional<int> legIndex) override;
    // Its legs are straight already: roads from elsewhere change nothing.
    void layRoadsInEditor(MovementMode, const QList<std::pair<Waypoint, Waypoint>>&,
                          const QList<NavigationSegment>&) override {}
    void pushUndoSnapshot() override;
    bool canUndo() const override { return !m_undo.isEmpty(); }
    bool canRedo() const override { return !m_redo.isEmpty(); }
    void undo() override;
    void redo() override;
    // A click on the map while a route is being created.
    void addRouteWaypoint(CodableCoordinate coordinate);

    std::optional<Route> draftRoute() const override { return m_draftRoute; }
    void setDraftRoute(std::optional<Route> draft);
    void clearDraftRoute() override;
    void computeDraftDirections(MovementMode mode) override;

    // Where the map was last asked to centre, and how often.
    std::optional<CodableCoordinate> centerCoordinate() const { return m_centerCoordinate; }
    int navigateAction() const { return m_navigateAction; }
    QStringList resolvedBookmarkIds() const { return m_resolvedBookmarkIds; }

private:
    struct Snapshot {
        QList<Waypoint> points;
        QList<NavigationSegment> segments;
        MovementMode mode = MovementMode::walk;
        bool isReturnToStart = false;
    };
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot);
    void straightenSegments();

    QPointer<LocationSimulator> m_simulator;
    std::optional<CodableCoordinate> m_targetLocation;
    std::optional<QString> m_targetLocationName;
    std::optional<QString> m_targetLocationSymbolName;
    std::optional<CodableCoordinate> m_centerCoordinate;
    int m_navigateAction = 0;
    double m_mapHeading = 0;

    bool m_isEditingBookmark = false;
    std::optional<QString> m_editingBookmarkId;
    QString m_editingBookmarkTitle;
    std::optional<QString> m_editingBookmarkSymbolName;
    std::optional<CodableCoordinate> m_editingBookmarkCoordinate;
    QStringList m_resolvedBookmarkIds;

    QList<Waypoint> m_selectedRouteAllPoints;

    bool m_isCreatingRoute = false;
    QList<Waypoint> m_points;
    QList<NavigationSegment> m_segments;
    MovementMode m_mode = MovementMode::walk;
    bool m_isReturnToStart = false;
    QList<Snapshot> m_undo;
    QList<Snapshot> m_redo;

    std::optional<Route> m_draftRoute;
};

} // namespace orvex
