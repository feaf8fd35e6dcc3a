// What the main window drives of the map screen's model: the target pin, place editing, teleports, the shown
// route, route creation and editing with undo, and the single-trip draft. The map subsystem sits above the
// window and implements this; the window never sees the map itself.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/MovementMode.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Simulation/TeleportOutcome.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class MainMapModel : public QObject {
    Q_OBJECT
public:
    // What place editing produced when it was committed with a chosen position.
    struct BookmarkEdit {
        bool isNew = false;
        std::optional<QString> id;
        QString title;
        CodableCoordinate coordinate;
        std::optional<QString> symbolName;
    };

    // The edited route as it stood when creation or editing finished.
    struct FinishedRoute {
        QList<Waypoint> points;
        QList<NavigationSegment> segments;
        bool isReturnToStart = false;
        MovementMode movementMode = MovementMode::walk;
        // Legs whose road was asked for during the edit and had not come when it finished, by their points' ids:
        // what `segments` holds for them is not their road (a line to where a dragged point was, or no line yet).
        QList<std::pair<QString, QString>> legsAwaitingRoads;
        // A change of mode was still asking for the legs: any leg may hold the former mode's road.
        bool isRecomputingLegs = false;
    };

    using QObject::QObject;

    // A route with more legs than this is a recorded track: its legs are straight lines, asked of no directions
    // service (an import, a save, a change of its movement mode).
    static constexpr qsizetype maxRoutedLegs = 1000;

    // The target pin: coordinate, name and symbol always move together.
    virtual std::optional<CodableCoordinate> targetLocation() const = 0;
    virtual std::optional<QString> targetLocationName() const = 0;
    virtual std::optional<QString> targetLocationSymbolName() const = 0;
    virtual void setTarget(std::optional<CodableCoordinate> location, std::optional<QString> name,
                           std::optional<QString> symbolName) = 0;
    virtual void setTargetLocationName(std::optional<QString> name) = 0;
    // Drops the target pin, the picked point of interest and the route overlay; queued teleport targets stay.
    virtual void clearTarget() = 0;
    // Drops the target pin, the picked point of interest, the overlay, the queued targets and the draft.
    virtual void clearMarkers() = 0;
    // Moves the visible map so that it is centred on `center`.
    virtual void navigateTo(CodableCoordinate center) = 0;
    virtual double mapHeading() const = 0;

    // Place editing.
    virtual std::optional<QString> editingBookmarkId() const = 0;
    // While a place is being edited and a position was chosen: the edit, and editing ends. Otherwise none.
    virtual std::optional<BookmarkEdit> commitBookmarkEditing() = 0;
    virtual void resetBookmarkEditing() = 0;
    virtual void beginAddingBookmark(std::optional<QString> title, std::optional<QString> symbolName,
                                     CodableCoordinate coordinate) = 0;
    virtual void beginEditingBookmark(const LocationBookmark& bookmark) = 0;
    // The place lookup that later fills a stored place's country and nearby place name.
    virtual void resolveBookmarkPlaceInfo(const QString& bookmarkId) = 0;
    virtual void resolvePlaceInfoIfNeeded(const LocationBookmark& bookmark) = 0;

    // Sends every connected device to the coordinate; delivered when at least one took it, else what became of it.
    // Whatever the result the pin, the queued targets and the draft are cleared and the map centres on the coordinate.
    virtual QCoro::Task<TeleportOutcome> teleport(CodableCoordinate coordinate) = 0;

    // The route shown on the map.
    virtual void showRoute(const QList<Waypoint>& waypoints, const QList<NavigationSegment>& segments) = 0;
    virtual void clearSelectedRoute() = 0;
    virtual QList<Waypoint> selectedRouteAllPoints() const = 0;
    virtual void zoomToSelectedRoute() = 0;

    // Route creation and editing.
    virtual bool isCreatingRoute() const = 0;
    virtual void startRouteCreation(MovementMode mode) = 0;
    virtual void beginEditingRoute(const Route& route) = 0;
    virtual FinishedRoute finishRouteCreation() = 0;
    virtual void cancelRouteCreation() = 0;
    virtual QList<Waypoint> routeCreationAllPoints() const = 0;
    virtual QList<NavigationSegment> routeCreationSegments() const = 0;
    virtual qsizetype routeCreationWaypointCount() const = 0;
    virtual MovementMode routeCreationMovementMode() const = 0;
    // Stores the mode, records an undo step and recomputes the legs for it.
    virtual void setRouteCreationMovementMode(MovementMode mode) = 0;
    virtual bool isReturnToStart() const = 0;
    virtual void setIsReturnToStart(bool value) = 0;
    virtual bool isRecomputingSegments() const = 0;
    // Recomputes one leg, or every leg when none is given.
    virtual void recomputeRouteSegments(std::optional<int> legIndex) = 0;
    // Roads that came for the stored route the editor is open on, asked in `mode`: `legs[k]` joins `ends[k]`. Each
    // goes into the editor's leg between the same points while that leg has no line or is still a straight line
    // standing in for its road, and those points are still where the road was asked for.
    virtual void layRoadsInEditor(MovementMode mode, const QList<std::pair<Waypoint, Waypoint>>& ends,
                                  const QList<NavigationSegment>& legs) = 0;
    virtual void pushUndoSnapshot() = 0;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // Edits made but not yet in the lists (a long route's, waiting for copies of them made on a worker): the route
    // finished now would not hold them. routeCreationChanged tells when they are in.
    virtual bool hasEditsWaiting() const { return false; }
    // Whether finishing now would copy long lists on the window's thread; if so, what finishing needs is asked for
    // and waits like an edit (hasEditsWaiting, then routeCreationChanged when it is in).
    virtual bool waitBeforeFinishing() { return false; }

    // The single-trip draft built from the queued teleport targets.
    virtual std::optional<Route> draftRoute() const = 0;
    virtual void clearDraftRoute() = 0;
    virtual void computeDraftDirections(MovementMode mode) = 0;

Q_SIGNALS:
    void targetLocationChanged();
    void draftRouteChanged();
    void isReturnToStartChanged();
    // Creation started or ended, or its points, mode, undo state or computing flag moved.
    void routeCreationChanged();
    void mapHeadingChanged();
};

} // namespace orvex
