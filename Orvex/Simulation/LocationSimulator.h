// The one simulation engine: teleports, and plays a route by distance (0.1 s ticks at the chosen speed) with
// pause, resume, seeking, laps, travelling back and return to start, handing a throttled stream of positions
// to the device hub. Lives on the GUI thread; every wait goes through the injected clock.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Data/MovementMode.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/SleepInhibitor.h"
#include "Orvex/Simulation/DeviceHub.h"
#include "Orvex/Simulation/TeleportOutcome.h"
#include "Orvex/Simulation/MovementEngine.h"
#include "Orvex/Simulation/SimulationState.h"
#include "Orvex/Simulation/TraveledWaypointIds.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {


class LocationSimulator : public QObject {
    Q_OBJECT
    Q_PROPERTY(orvex::SimulationState state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<orvex::CodableCoordinate> currentLocation READ currentLocation WRITE setCurrentLocation
                   NOTIFY currentLocationChanged)
    Q_PROPERTY(double currentSpeed READ currentSpeed WRITE setCurrentSpeed NOTIFY currentSpeedChanged)
    Q_PROPERTY(orvex::MovementMode movementMode READ movementMode NOTIFY movementModeChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(double distanceTraveled READ distanceTraveled NOTIFY distanceTraveledChanged)
    Q_PROPERTY(double totalDistance READ totalDistance NOTIFY totalDistanceChanged)
    Q_PROPERTY(double estimatedTimeRemaining READ estimatedTimeRemaining NOTIFY estimatedTimeRemainingChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(qint64 currentRoutePointIndex READ currentRoutePointIndex NOTIFY currentRoutePointIndexChanged)
    Q_PROPERTY(qint64 totalRoutePoints READ totalRoutePoints NOTIFY totalRoutePointsChanged)
    Q_PROPERTY(bool isLooping READ isLooping WRITE setIsLooping NOTIFY isLoopingChanged)
    Q_PROPERTY(qint64 completedLaps READ completedLaps NOTIFY completedLapsChanged)
    Q_PROPERTY(bool isReverseRoute READ isReverseRoute WRITE setIsReverseRoute NOTIFY isReverseRouteChanged)
    Q_PROPERTY(orvex::TraveledPath traveledCoordinates READ traveledCoordinates NOTIFY traveledCoordinatesChanged)
    Q_PROPERTY(orvex::TraveledWaypointIds traveledWaypointIds READ traveledWaypointIds NOTIFY traveledWaypointIdsChanged)

public:
    static constexpr double tickInterval = 0.1;

    explicit LocationSimulator(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~LocationSimulator() override;

    // The hub positions go to; until it is set, pushes only update the simulator's own state. A device the hub
    // connects again after its loss is given the position the simulation shows as active.
    void setDeviceManager(DeviceHub* hub);
    DeviceHub* deviceManager() const { return m_deviceManager; }
    // Held while a route plays so the machine does not idle-sleep under it; optional.
    void setSleepInhibitor(SleepInhibitor* inhibitor) { m_sleepInhibitor = inhibitor; }

    // Least time between the end of one playback push and the start of the next, in seconds.
    double pushInterval() const { return m_pushInterval; }
    void setPushInterval(double seconds);

    SimulationState state() const { return m_state; }
    std::optional<CodableCoordinate> currentLocation() const { return m_currentLocation; }
    double currentSpeed() const { return m_currentSpeed; }
    MovementMode movementMode() const { return m_movementMode; }
    double progress() const { return m_progress; }
    double distanceTraveled() const { return m_distanceTraveled; }
    double totalDistance() const { return m_totalDistance; }
    double estimatedTimeRemaining() const { return m_estimatedTimeRemaining; }
    double elapsedTime() const { return m_elapsedTime; }
    qint64 currentRoutePointIndex() const { return m_currentRoutePointIndex; }
    qint64 totalRoutePoints() const { return m_totalRoutePoints; }
    bool isLooping() const { return m_isLooping; }
    qint64 completedLaps() const { return m_completedLaps; }
    bool isReverseRoute() const { return m_isReverseRoute; }
    const TraveledPath& traveledCoordinates() const { return m_traveledCoordinates; }
    const TraveledWaypointIds& traveledWaypointIds() const { return m_traveledWaypointIds; }

    // The direction pad moves the position itself between pushes.
    void setCurrentLocation(std::optional<CodableCoordinate> location);
    void setCurrentSpeed(double kmh);
    void setIsLooping(bool looping);
    void setIsReverseRoute(bool reverse);

    // The loaded route's polyline, when there is one.
    const std::optional<MovementEngine>& engine() const { return m_engine; }
    double traveledMeters() const { return m_traveledMeters; }
    bool isReturningToStart() const { return m_isReturningToStart; }
    // A route push is out to the devices (more than one when a device is slow to answer).
    bool isPushInFlight() const { return m_isPushInFlight; }
    bool isTickLoopRunning() const { return m_tickCall != nullptr; }

    // Ends playback and pushes the place once; delivered when at least one device took it, or a newer place replaced
    // it on a device still busy with an earlier one (the newer place tells its own outcome), else whether any device
    // was connected and which lost it. Ends in `teleported`.
    QCoro::Task<TeleportOutcome> teleport(double latitude, double longitude);
    // An immediate, unthrottled push of one position; true when at least one device took it.
    QCoro::Task<bool> pushLocation(double latitude, double longitude);

    // Prepares a route at its start without playing it (a transient draft keeps speed, mode, state, position).
    void loadRoute(const Route& route);
    // The route measured elsewhere (on a worker: a recorded drive takes a good part of a second): loading, starting
    // or updating to the same waypoint and segment lists takes it instead of measuring them again.
    void adoptEngine(const Route& route, MovementEngine engine);
    // Plays a route from its start at the current speed, loop and travel-back settings.
    void startRoute(const Route& route);
    void pauseSimulation();
    void resumeSimulation();
    // Drops the route; the devices keep the last position they were given.
    void stopSimulation();
    // A finished single trip leaves the device standing at its end, as after a teleport.
    void holdAsTeleported();
    // Shows the position at a fraction of the route while the user drags, without moving the playback.
    void seekPreview(double fraction);
    // Moves the playback to a fraction of the route and pushes the new position at once.
    void seek(double fraction);
    // Swaps the route under a playing or paused simulation, keeping its relative progress.
    void updateRoute(const Route& route);

    // One playback step of `dt` seconds (the tick loop calls it every 0.1 s while navigating).
    void tick(double dt);

Q_SIGNALS:
    void stateChanged();
    void currentLocationChanged();
    void currentSpeedChanged();
    void movementModeChanged();
    void progressChanged();
    void distanceTraveledChanged();
    void totalDistanceChanged();
    void estimatedTimeRemainingChanged();
    void elapsedTimeChanged();
    void currentRoutePointIndexChanged();
    void totalRoutePointsChanged();
    void isLoopingChanged();
    void completedLapsChanged();
    void isReverseRouteChanged();
    void traveledCoordinatesChanged();
    void traveledWaypointIdsChanged();
    // The new lap count, each time a lap ends while looping.
    void lapCompleted(qint64 completedLaps);

private:
    void setState(const SimulationState& state);
    void setMovementMode(MovementMode mode);
    void setProgress(double value);
    void setDistanceTraveled(double value);
    void setTotalDistance(double value);
    void setEstimatedTimeRemaining(double value);
    void setElapsedTime(double value);
    void setCurrentRoutePointIndex(qint64 value);
    void setTotalRoutePoints(qint64 value);
    void setCompletedLaps(qint64 value);
    void setTraveledCoordinates(TraveledPath path);
    void setTraveledWaypointIds(TraveledWaypointIds ids);

    void startTickLoop();
    void scheduleNextTick(quint64 generation);
    void stopTickTask();
    void finishRoute(std::optional<CodableCoordinate> coordinate, double distance);
    void updateTraveledWaypointIds();
    void clearTraveledWaypointIds();
    void setWaypointDistances(QList<WaypointDistance> distances);
    void pushIfDue(const CodableCoordinate& position);
    void startImmediateRoutePush(const CodableCoordinate& position);
    QCoro::Task<> broadcastRoutePosition(double latitude, double longitude);
    // Makes the place current and sends it to every connected device once; what became of it.
    QCoro::Task<TeleportOutcome> sendPlace(double latitude, double longitude);
    void reapplyActiveLocation(const QString& deviceName, const QString& deviceId);
    QCoro::Task<> resendTo(QString deviceName, QString deviceId, CodableCoordinate position);

    Clock& m_clock;
    QPointer<DeviceHub> m_deviceManager;
    QPointer<SleepInhibitor> m_sleepInhibitor;

    SimulationState m_state;
    std::optional<CodableCoordinate> m_currentLocation;
    double m_currentSpeed = 10;
    MovementMode m_movementMode = MovementMode::walk;
    double m_progress = 0;
    double m_distanceTraveled = 0;
    double m_totalDistance = 0;
    double m_estimatedTimeRemaining = 0;
    double m_elapsedTime = 0;
    qint64 m_currentRoutePointIndex = 0;
    qint64 m_totalRoutePoints = 0;
    bool m_isLooping = false;
    qint64 m_completedLaps = 0;
    bool m_isReverseRoute = false;
    TraveledPath m_traveledCoordinates;
    TraveledWaypointIds m_traveledWaypointIds;

    QList<WaypointDistance> m_waypointDistances;
    // The same list as the passed marks share it, made when the list changes.
    std::shared_ptr<const TraveledWaypointIds::Order> m_waypointOrder;
    // How many of them the published marks cover; -1 when the list changed since.
    qsizetype m_reachedWaypointCount = 0;
    double m_pushInterval = 1.0;
    std::optional<MovementEngine> m_engine;
    // The last route measured, by the identity of its shared lists: a stop reloads the route it played, and a long
    // route measured on a worker is handed in before it is loaded.
    struct MeasuredRoute {
        QList<Waypoint> waypoints;
        QList<NavigationSegment> segments;
        MovementEngine engine;
    };
    std::optional<MeasuredRoute> m_measured;
    MovementEngine engineFor(const Route& route);
    void replaceEngine(std::optional<MovementEngine> engine);
    double m_traveledMeters = 0;
    bool m_isReturningToStart = false;
    ScheduledCallHandle m_tickCall;
    quint64 m_tickGeneration = 0;
    bool m_activityHeld = false;
    std::optional<double> m_lastPushAt;
    std::optional<double> m_runSegmentStartedAt;
    double m_accumulatedElapsed = 0;
    std::optional<CodableCoordinate> m_lastPushedCoordinate;
    bool m_isPushInFlight = false;
    // Route pushes started and still out: the newest one's end is what the send interval counts from.
    quint64 m_routePushSerial = 0;
    int m_routePushesOut = 0;
};

} // namespace orvex
