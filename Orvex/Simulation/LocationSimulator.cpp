#include "Orvex/Simulation/LocationSimulator.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SleepInhibitor.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Simulation/PublishedValue.h"

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {
// Ticks land on sums of 0.1 s, which drift below the exact multiple (ten steps make 0.9999999999999999); a push
// due "after 1 s" must still go out on the tenth tick, not the eleventh.
constexpr double kTimeTolerance = 1e-6;
// The first waypoint counts as reached only after the first half metre; every mark uses the same margin.
constexpr double kWaypointMargin = 0.5;

double clampFraction(double value)
{
    if (!(value > 0)) // also NaN
        return 0;
    return value > 1 ? 1 : value;
}

const QString kActivityReason = QStringLiteral("Orvex 路線模擬進行中");
} // namespace

LocationSimulator::LocationSimulator(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

LocationSimulator::~LocationSimulator()
{
    stopTickTask();
}

// ---- published values ----

void LocationSimulator::setState(const SimulationState& state)
{
    setPublished(this, m_state, state, &LocationSimulator::stateChanged);
}
void LocationSimulator::holdAsTeleported()
{
    setState(SimulationState::Case::teleported);
}

void LocationSimulator::setDeviceManager(DeviceHub* hub)
{
    if (m_deviceManager)
        disconnect(m_deviceManager, &DeviceHub::deviceReconnected, this, nullptr);
    m_deviceManager = hub;
    // Queued: the hub tells of the reconnection in the middle of its connect, which finishes first.
    if (hub)
        connect(hub, &DeviceHub::deviceReconnected, this, &LocationSimulator::reapplyActiveLocation,
                Qt::QueuedConnection);
}

void LocationSimulator::setCurrentLocation(std::optional<CodableCoordinate> location)
{
    setPublished(this, m_currentLocation, location, &LocationSimulator::currentLocationChanged);
}
void LocationSimulator::setCurrentSpeed(double kmh)
{
    setPublished(this, m_currentSpeed, kmh, &LocationSimulator::currentSpeedChanged);
}
void LocationSimulator::setMovementMode(MovementMode mode)
{
    setPublished(this, m_movementMode, mode, &LocationSimulator::movementModeChanged);
}
void LocationSimulator::setProgress(double value)
{
    setPublished(this, m_progress, value, &LocationSimulator::progressChanged);
}
void LocationSimulator::setDistanceTraveled(double value)
{
    setPublished(this, m_distanceTraveled, value, &LocationSimulator::distanceTraveledChanged);
}
void LocationSimulator::setTotalDistance(double value)
{
    setPublished(this, m_totalDistance, value, &LocationSimulator::totalDistanceChanged);
}
void LocationSimulator::setEstimatedTimeRemaining(double value)
{
    setPublished(this, m_estimatedTimeRemaining, value, &LocationSimulator::estimatedTimeRemainingChanged);
}
void LocationSimulator::setElapsedTime(double value)
{
    setPublished(this, m_elapsedTime, value, &LocationSimulator::elapsedTimeChanged);
}
void LocationSimulator::setCurrentRoutePointIndex(qint64 value)
{
    setPublished(this, m_currentRoutePointIndex, value, &LocationSimulator::currentRoutePointIndexChanged);
}
void LocationSimulator::setTotalRoutePoints(qint64 value)
{
    setPublished(this, m_totalRoutePoints, value, &LocationSimulator::totalRoutePointsChanged);
}
void LocationSimulator::setIsLooping(bool looping)
{
    setPublished(this, m_isLooping, looping, &LocationSimulator::isLoopingChanged);
}
void LocationSimulator::setCompletedLaps(qint64 value)
{
    setPublished(this, m_completedLaps, value, &LocationSimulator::completedLapsChanged);
}
void LocationSimulator::setIsReverseRoute(bool reverse)
{
    setPublished(this, m_isReverseRoute, reverse, &LocationSimulator::isReverseRouteChanged);
}
void LocationSimulator::setTraveledCoordinates(TraveledPath path)
{
    setPublished(this, m_traveledCoordinates, path, &LocationSimulator::traveledCoordinatesChanged);
}
void LocationSimulator::setTraveledWaypointIds(TraveledWaypointIds ids)
{
    setPublished(this, m_traveledWaypointIds, ids, &LocationSimulator::traveledWaypointIdsChanged);
}

void LocationSimulator::setPushInterval(double seconds)
{
    // A NaN interval would let every tick push; an infinite one would never push again.
    if (!std::isfinite(seconds) || seconds < 0)
        return;
    m_pushInterval = seconds;
}

// ---- route playback ----

namespace {
// The same list handed on, not merely an equal one: the check must cost nothing for a route of any length.
template<class T>
bool sameList(const QList<T>& a, const QList<T>& b)
{
    return a.size() == b.size() && a.constData() == b.constData();
}
} // namespace

MovementEngine LocationSimulator::engineFor(const Route& route)
{
    if (!m_measured || !sameList(m_measured->waypoints, route.waypoints)
        || !sameList(m_measured->segments, route.navigationSegments))
        m_measured = MeasuredRoute{route.waypoints, route.navigationSegments, MovementEngine(route)};
    return m_measured->engine;
}

void LocationSimulator::adoptEngine(const Route& route, MovementEngine engine)
{
    // The measure replaced may be the only holder left of a recorded drive's earlier version (the one before an
    // edit): its half a million points and legs are let go on a worker, not on the window's thread.
    if (m_measured)
        letGoOnWorker(std::move(*m_measured));
    m_measured = MeasuredRoute{route.waypoints, route.navigationSegments, std::move(engine)};
}

void LocationSimulator::replaceEngine(std::optional<MovementEngine> engine)
{
    // The engine replaced may be the last holder of a recorded drive's earlier measure (its points, distances and
    // half a million waypoint ids): it is let go on a worker too, not on the window's thread.
    if (m_engine)
        letGoOnWorker(std::move(*m_engine));
    m_engine = std::move(engine);
}

void LocationSimulator::loadRoute(const Route& route)
{
    stopTickTask();
    m_traveledMeters = 0;
    m_isReturningToStart = false;
    m_lastPushAt.reset();
    m_lastPushedCoordinate.reset();

    replaceEngine(engineFor(route));
    setWaypointDistances(m_engine->waypointDistances);

    setTotalDistance(m_engine->length() / 1000.0);
    setDistanceTraveled(0);
    setProgress(0);
    setTotalRoutePoints(route.waypoints.size());
    setCurrentRoutePointIndex(0);
    if (!route.isTransient) {
        setCurrentSpeed(route.speed);
        setMovementMode(route.movementMode);
    }
    setEstimatedTimeRemaining(0);
    setElapsedTime(0);
    m_accumulatedElapsed = 0;
    m_runSegmentStartedAt.reset();
    setCompletedLaps(0);
    if (!route.isTransient) {
        setState(SimulationState::Case::idle);
        // Read without detaching: the engine's lists are shared with the measured route, and a plain front() would
        // copy a recorded drive's points here on the window's thread.
        if (!m_engine->coordinates.isEmpty())
            setCurrentLocation(m_engine->coordinates.constFirst());
    }
    setTraveledCoordinates({});
    clearTraveledWaypointIds();
}

void LocationSimulator::startRoute(const Route& route)
{
    stopTickTask();
    MovementEngine engine = engineFor(route);
    if (!engine.isPlayable()) {
        qCCritical(lcSimulation, "路線「%s」無有效座標，無法模擬", qUtf8Printable(route.name));
        setState(SimulationState::error(QStringLiteral("路線沒有可模擬的座標")));
        return;
    }
    replaceEngine(std::move(engine));
    setWaypointDistances(m_engine->waypointDistances);
    m_traveledMeters = 0;
    m_isReturningToStart = false;
    m_lastPushAt.reset();
    m_lastPushedCoordinate.reset();

    setTotalDistance(m_engine->length() / 1000.0);
    setDistanceTraveled(0);
    setProgress(0);
    setTotalRoutePoints(route.waypoints.size());
    setCurrentRoutePointIndex(0);
    setMovementMode(route.movementMode);

    m_accumulatedElapsed = 0;
    setElapsedTime(0);
    m_runSegmentStartedAt = m_clock.now();
    setCompletedLaps(0);

    const CodableCoordinate first = m_engine->coordinates.constFirst();
    setCurrentLocation(first);
    setTraveledCoordinates(TraveledPath(m_engine->coordinates, 1, std::nullopt));
    updateTraveledWaypointIds();
    setState(SimulationState::Case::navigating);

    startTickLoop();
    startImmediateRoutePush(first);
}

void LocationSimulator::pauseSimulation()
{
    if (!m_state.is(SimulationState::Case::navigating))
        return;
    if (m_runSegmentStartedAt)
        m_accumulatedElapsed += m_clock.now() - *m_runSegmentStartedAt;
    m_runSegmentStartedAt.reset();
    setElapsedTime(m_accumulatedElapsed);
    setState(SimulationState::Case::paused);
    stopTickTask();
}

void LocationSimulator::resumeSimulation()
{
    if (!m_state.is(SimulationState::Case::paused) || !m_engine)
        return;
    m_runSegmentStartedAt = m_clock.now();
    setState(SimulationState::Case::navigating);
    startTickLoop();
}

void LocationSimulator::stopSimulation()
{
    stopTickTask();
    replaceEngine(std::nullopt);
    setWaypointDistances({});
    m_traveledMeters = 0;
    m_isReturningToStart = false;
    m_lastPushAt.reset();
    m_lastPushedCoordinate.reset();

    setState(SimulationState::Case::idle);
    setProgress(0);
    setDistanceTraveled(0);
    setTotalDistance(0);
    setCurrentRoutePointIndex(0);
    setTotalRoutePoints(0);
    setEstimatedTimeRemaining(0);
    setElapsedTime(0);
    m_accumulatedElapsed = 0;
    m_runSegmentStartedAt.reset();
    setCompletedLaps(0);
    setTraveledCoordinates({});
    clearTraveledWaypointIds();
}

void LocationSimulator::seekPreview(double fraction)
{
    if (!m_engine || m_engine->cumulativeDistances.isEmpty() || !(m_engine->length() > 0))
        return;
    const double f = clampFraction(fraction);
    const double metres = f * m_engine->length();
    setProgress(f);
    setDistanceTraveled(metres / 1000.0);
    if (auto position = m_engine->positionAtDistance(metres))
        setCurrentLocation(*position);
    setTraveledCoordinates(m_engine->traveledPathUpTo(metres));
}

void LocationSimulator::seek(double fraction)
{
    if (!m_engine || m_engine->cumulativeDistances.isEmpty() || !(m_engine->length() > 0))
        return;
    const double f = clampFraction(fraction);
    m_traveledMeters = f * m_engine->length();
    if (!(f > 0))
        m_isReturningToStart = false;
    setProgress(f);
    setDistanceTraveled(m_traveledMeters / 1000.0);
    m_lastPushedCoordinate.reset();
    if (auto position = m_engine->positionAtDistance(m_traveledMeters)) {
        setCurrentLocation(*position);
        setTraveledCoordinates(m_engine->traveledPathUpTo(m_traveledMeters));
        startImmediateRoutePush(*position);
    }
    updateTraveledWaypointIds();
}

void LocationSimulator::updateRoute(const Route& route)
{
    if (!m_engine)
        return;
    const double oldLength = m_engine->length();
    const double oldFraction = (m_engine->cumulativeDistances.isEmpty() || !(oldLength > 0))
                                   ? 0.0
                                   : clampFraction(m_traveledMeters / oldLength);
    MovementEngine engine = engineFor(route);
    if (!engine.isPlayable()) {
        qCCritical(lcSimulation, "路線「%s」更新後無有效座標，保留舊引擎", qUtf8Printable(route.name));
        return;
    }
    const double newLength = engine.length();
    m_traveledMeters = oldFraction * newLength;
    replaceEngine(std::move(engine));
    setWaypointDistances(m_engine->waypointDistances);

    setTotalDistance(newLength / 1000.0);
    setDistanceTraveled(m_traveledMeters / 1000.0);
    setProgress(clampFraction(m_traveledMeters / newLength));
    setTotalRoutePoints(route.waypoints.size());
    setMovementMode(route.movementMode);
    if (auto position = m_engine->positionAtDistance(m_traveledMeters))
        setCurrentLocation(*position);
    setTraveledCoordinates(m_engine->traveledPathUpTo(m_traveledMeters));
    updateTraveledWaypointIds();
}

void LocationSimulator::tick(double dt)
{
    if (!m_state.is(SimulationState::Case::navigating))
        return;
    if (!m_engine || m_engine->cumulativeDistances.isEmpty() || !(m_engine->length() > 0))
        return;
    const double length = m_engine->length();
    const double speed = m_currentSpeed > 0 ? m_currentSpeed : 0.0; // NaN too
    const double v = speed * 1000.0 / 3600.0;
    const double step = dt * v;

    if (m_isReturningToStart) {
        m_traveledMeters -= step;
        if (!(m_traveledMeters > 0)) {
            m_traveledMeters = 0;
            m_isReturningToStart = false;
            setCompletedLaps(m_completedLaps + 1);
            if (m_isLooping) {
                Q_EMIT lapCompleted(m_completedLaps);
            } else {
                finishRoute(m_engine->coordinates.isEmpty()
                                ? std::nullopt
                                : std::optional<CodableCoordinate>(m_engine->coordinates.constFirst()),
                            0.0);
                return;
            }
        }
    } else {
        m_traveledMeters += step;
        if (!(m_traveledMeters < length)) {
            if (m_isReverseRoute) {
                m_traveledMeters = length;
                m_isReturningToStart = true;
            } else if (m_isLooping) {
                setCompletedLaps(m_completedLaps + 1);
                Q_EMIT lapCompleted(m_completedLaps);
                m_traveledMeters = 0;
                m_lastPushedCoordinate.reset();
            } else {
                setCompletedLaps(m_completedLaps + 1);
                finishRoute(m_engine->coordinates.isEmpty()
                                ? std::nullopt
                                : std::optional<CodableCoordinate>(m_engine->coordinates.constLast()),
                            length);
                return;
            }
        }
    }
    // A slot reacting to a lap may have changed the playback; the step ends with what is loaded now.
    if (!m_engine || !m_state.is(SimulationState::Case::navigating))
        return;

    setDistanceTraveled(m_traveledMeters / 1000.0);
    setProgress(clampFraction(m_traveledMeters / length));
    const double remaining = m_isReturningToStart ? m_traveledMeters : length - m_traveledMeters;
    setEstimatedTimeRemaining(v > 0 ? remaining / v : 0.0);
    if (m_runSegmentStartedAt)
        setElapsedTime(m_accumulatedElapsed + (m_clock.now() - *m_runSegmentStartedAt));
    if (auto position = m_engine->positionAtDistance(m_traveledMeters)) {
        setCurrentLocation(*position);
        setTraveledCoordinates(m_engine->traveledPathUpTo(m_traveledMeters));
        pushIfDue(*position);
    }
    updateTraveledWaypointIds();
}

void LocationSimulator::finishRoute(std::optional<CodableCoordinate> coordinate, double distance)
{
    stopTickTask();
    if (m_engine) {
        const double length = m_engine->length();
        m_traveledMeters = distance;
        setDistanceTraveled(distance / 1000.0);
        setProgress(length > 0 ? distance / length : 0.0);
    }
    setTraveledCoordinates({});
    clearTraveledWaypointIds();
    setEstimatedTimeRemaining(0);
    if (m_runSegmentStartedAt)
        m_accumulatedElapsed += m_clock.now() - *m_runSegmentStartedAt;
    m_runSegmentStartedAt.reset();
    setElapsedTime(m_accumulatedElapsed);
    setState(SimulationState::Case::completed);
    if (coordinate) {
        setCurrentLocation(*coordinate);
        startImmediateRoutePush(*coordinate);
    }
}

void LocationSimulator::updateTraveledWaypointIds()
{
    if (m_waypointDistances.isEmpty() || !(m_traveledMeters > kWaypointMargin)) {
        clearTraveledWaypointIds();
        return;
    }
    // Distances never decrease along a route, so the reached waypoints are a prefix: found by binary search and
    // published as the shared list and its length, which keeps a tick and a seek cheap on routes with many
    // thousands of waypoints.
    const double limit = m_traveledMeters + kWaypointMargin;
    const auto end = std::upper_bound(m_waypointDistances.cbegin(), m_waypointDistances.cend(), limit,
                                      [](double value, const WaypointDistance& w) { return value < w.distance; });
    const qsizetype reached = end - m_waypointDistances.cbegin();
    if (reached == m_reachedWaypointCount)
        return;
    if (!m_waypointOrder)
        m_waypointOrder = std::make_shared<const TraveledWaypointIds::Order>(m_waypointDistances);
    m_reachedWaypointCount = reached;
    setTraveledWaypointIds(TraveledWaypointIds(m_waypointOrder, reached));
}

void LocationSimulator::clearTraveledWaypointIds()
{
    setTraveledWaypointIds({});
    m_reachedWaypointCount = 0;
}

void LocationSimulator::setWaypointDistances(QList<WaypointDistance> distances)
{
    m_waypointDistances = std::move(distances);
    m_waypointOrder.reset();
    // The marks shown belong to the old list until recomputed.
    m_reachedWaypointCount = -1;
}

// ---- tick loop ----

void LocationSimulator::startTickLoop()
{
    if (m_tickCall) {
        m_tickCall->cancel();
        m_tickCall.reset();
    }
    const quint64 generation = ++m_tickGeneration;
    if (!m_activityHeld) {
        m_activityHeld = true;
        if (m_sleepInhibitor)
            m_sleepInhibitor->acquire(kActivityReason);
    }
    scheduleNextTick(generation);
}

void LocationSimulator::scheduleNextTick(quint64 generation)
{
    QPointer<LocationSimulator> self(this);
    m_tickCall = m_clock.schedule(tickInterval, [self, generation] {
        if (!self || self->m_tickGeneration != generation)
            return;
        self->m_tickCall.reset();
        // The step is always 0.1 s however late the wake-up: distance moves in fixed steps while the elapsed
        // time follows the clock.
        self->tick(tickInterval);
        if (self && self->m_tickGeneration == generation && !self->m_tickCall &&
            self->m_state.is(SimulationState::Case::navigating))
            self->scheduleNextTick(generation);
    });
}

void LocationSimulator::stopTickTask()
{
    ++m_tickGeneration;
    if (m_tickCall) {
        m_tickCall->cancel();
        m_tickCall.reset();
    }
    if (m_activityHeld) {
        m_activityHeld = false;
        if (m_sleepInhibitor)
            m_sleepInhibitor->release();
    }
}

// ---- pushes ----

namespace {
// A place no device can take (NaN, infinite, past a pole) never leaves the simulator.
bool isValidPlace(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0;
}
} // namespace

QCoro::Task<TeleportOutcome> LocationSimulator::teleport(double latitude, double longitude)
{
    if (!isValidPlace(latitude, longitude)) {
        qCWarning(lcSimulation, "座標無效，略過瞬移");
        co_return TeleportOutcome{};
    }
    stopTickTask();
    replaceEngine(std::nullopt);
    setTraveledCoordinates({});
    setElapsedTime(0);
    m_accumulatedElapsed = 0;
    m_runSegmentStartedAt.reset();
    setCompletedLaps(0);

    QPointer<LocationSimulator> self(this);
    const TeleportOutcome applied = co_await sendPlace(latitude, longitude);
    if (!self)
        co_return applied;
    // A route started while a slow device took the place is the user's latest wish: marking the run
    // teleported would end its tick loop without a stop.
    if (!isTickLoopRunning())
        setState(SimulationState::Case::teleported);
    co_return applied;
}

QCoro::Task<bool> LocationSimulator::pushLocation(double latitude, double longitude)
{
    auto sending = sendPlace(latitude, longitude);
    co_return (co_await std::move(sending)).delivered;
}

QCoro::Task<TeleportOutcome> LocationSimulator::sendPlace(double latitude, double longitude)
{
    if (!isValidPlace(latitude, longitude)) {
        qCWarning(lcSimulation, "座標無效，略過推送");
        co_return TeleportOutcome{};
    }
    setCurrentLocation(CodableCoordinate{latitude, longitude});
    QPointer<DeviceHub> hub = m_deviceManager;
    if (!hub) {
        qCCritical(lcSimulation, "尚未注入 DeviceManager，僅更新本地狀態");
        co_return TeleportOutcome{};
    }
    DeviceHub::BroadcastResult result;
    try {
        result = co_await hub->broadcastLocation(latitude, longitude);
    } catch (const std::exception& error) {
        qCCritical(lcSimulation, "廣播失敗：%s", error.what());
        co_return TeleportOutcome{};
    }
    if (result.failed >= 1)
        qCCritical(lcSimulation, "廣播部分失敗：%ld 成功 / %ld 失敗", long(result.succeeded), long(result.failed));
    // A place a newer one replaced on every busy device is no place that found no device: the newer one is told.
    co_return TeleportOutcome::of(result);
}

void LocationSimulator::pushIfDue(const CodableCoordinate& position)
{
    const double now = m_clock.now();
    if (m_lastPushAt && now - *m_lastPushAt < m_pushInterval - kTimeTolerance)
        return;
    if (m_lastPushedCoordinate && MovementEngine::coincide(*m_lastPushedCoordinate, position))
        return;
    // A push still out does not hold this one back: the hub gives each device its own lane, so a phone that does
    // not answer keeps only itself waiting, and the others get the route at its pace.
    m_lastPushAt = now;
    m_lastPushedCoordinate = position;
    detachTask(broadcastRoutePosition(position.latitude, position.longitude), "路線位置推送");
}

void LocationSimulator::startImmediateRoutePush(const CodableCoordinate& position)
{
    detachTask(broadcastRoutePosition(position.latitude, position.longitude), "路線位置推送");
}

QCoro::Task<> LocationSimulator::broadcastRoutePosition(double latitude, double longitude)
{
    QPointer<LocationSimulator> self(this);
    QPointer<DeviceHub> hub = m_deviceManager;
    if (!hub)
        co_return;
    const quint64 serial = ++m_routePushSerial;
    ++m_routePushesOut;
    m_isPushInFlight = true;
    DeviceHub::BroadcastResult result;
    try {
        result = co_await hub->broadcastLocation(latitude, longitude);
    } catch (const std::exception& error) {
        if (self)
            qCCritical(lcSimulation, "路線廣播失敗：%s", error.what());
    }
    if (!self)
        co_return;
    if (result.failed >= 1)
        qCCritical(lcSimulation, "路線廣播部分失敗：%ld 成功 / %ld 失敗", long(result.succeeded), long(result.failed));
    m_isPushInFlight = --m_routePushesOut > 0;
    // The send interval runs from the end of the newest push, so a slow device is not sent to again at once; an
    // older push that a silent phone held until now says nothing about when the next one is due.
    if (serial != m_routePushSerial)
        co_return;
    m_lastPushAt = m_clock.now();
    m_lastPushedCoordinate = CodableCoordinate{latitude, longitude};
}

// A device that came back after a loss reports its real position until it is given one: it gets the position the
// map shows as active (a teleport, or a route running, paused or finished), and a stopped simulation sends nothing.
void LocationSimulator::reapplyActiveLocation(const QString& deviceName, const QString& deviceId)
{
    switch (m_state.kind()) {
    case SimulationState::Case::teleported:
    case SimulationState::Case::navigating:
    case SimulationState::Case::paused:
    case SimulationState::Case::completed:
        break;
    default:
        qCInfo(lcSimulation, "裝置「%s」已重新連接，目前沒有模擬中的位置，不重新送出", qUtf8Printable(deviceName));
        return;
    }
    if (!m_currentLocation)
        return;
    detachTask(resendTo(deviceName, deviceId, *m_currentLocation), "重新連接後重送位置");
}

QCoro::Task<> LocationSimulator::resendTo(QString deviceName, QString deviceId, CodableCoordinate position)
{
    QPointer<DeviceHub> hub = m_deviceManager;
    if (!hub)
        co_return;
    qCInfo(lcSimulation, "裝置「%s」已重新連接，重新送出目前位置", qUtf8Printable(deviceName));
    QPointer<LocationSimulator> self(this);
    auto sending = hub->resendLocation(deviceId, position.latitude, position.longitude);
    const bool applied = co_await std::move(sending);
    if (self && !applied)
        qCWarning(lcSimulation, "裝置「%s」未收下重新送出的位置", qUtf8Printable(deviceName));
}

} // namespace orvex
