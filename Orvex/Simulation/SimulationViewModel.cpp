#include "Orvex/Simulation/SimulationViewModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Simulation/PublishedValue.h"
#include "Orvex/Simulation/SimulationNotifier.h"

namespace orvex {

SimulationViewModel::SimulationViewModel(LocationSimulator& simulator, DeviceHub* deviceManager,
                                         UserPreferences& preferences, SimulationNotifier* notifier, QObject* parent)
    : QObject(parent), m_simulator(&simulator), m_deviceManager(deviceManager), m_preferences(preferences),
      m_notifier(notifier)
{
    LocationSimulator* sim = &simulator;

    // Mirrors: the current values first, then every change.
    mirrorSimulator();
    connect(sim, &LocationSimulator::stateChanged, this, [this] { setState(m_simulator->state()); });
    connect(sim, &LocationSimulator::currentSpeedChanged, this, [this] { setCurrentSpeed(m_simulator->currentSpeed()); });
    connect(sim, &LocationSimulator::distanceTraveledChanged, this, [this] {
        setPublished(this, m_distanceTraveled, m_simulator->distanceTraveled(),
                     &SimulationViewModel::distanceTraveledChanged);
    });
    connect(sim, &LocationSimulator::totalDistanceChanged, this, [this] {
        setPublished(this, m_totalDistance, m_simulator->totalDistance(), &SimulationViewModel::totalDistanceChanged);
    });
    connect(sim, &LocationSimulator::estimatedTimeRemainingChanged, this, [this] {
        setPublished(this, m_estimatedTimeRemaining, m_simulator->estimatedTimeRemaining(),
                     &SimulationViewModel::estimatedTimeRemainingChanged);
    });
    connect(sim, &LocationSimulator::elapsedTimeChanged, this,
            [this] { setPublished(this, m_elapsedTime, m_simulator->elapsedTime(),
                                  &SimulationViewModel::elapsedTimeChanged); });
    connect(sim, &LocationSimulator::completedLapsChanged, this,
            [this] { setPublished(this, m_completedLaps, m_simulator->completedLaps(),
                                  &SimulationViewModel::completedLapsChanged); });
    connect(sim, &LocationSimulator::currentRoutePointIndexChanged, this, [this] {
        setPublished(this, m_currentRoutePointIndex, m_simulator->currentRoutePointIndex(),
                     &SimulationViewModel::currentRoutePointIndexChanged);
    });
    connect(sim, &LocationSimulator::totalRoutePointsChanged, this, [this] {
        setPublished(this, m_totalRoutePoints, m_simulator->totalRoutePoints(),
                     &SimulationViewModel::totalRoutePointsChanged);
    });
    // While the user drags, the slider shows the drag, not the playback.
    connect(sim, &LocationSimulator::progressChanged, this, [this] {
        if (!m_isScrubbing)
            setPublished(this, m_progress, m_simulator->progress(), &SimulationViewModel::progressChanged);
    });

    if (m_deviceManager) {
        connect(m_deviceManager, &DeviceHub::deviceLost, this, &SimulationViewModel::handleDeviceLost);
        connect(m_deviceManager, &DeviceHub::deviceReconnected, this, &SimulationViewModel::handleDeviceReconnected);
    }
    connect(sim, &LocationSimulator::lapCompleted, this, &SimulationViewModel::handleLapCompleted);

    // The switches' starting values reach the simulator like every later change.
    QMetaObject::invokeMethod(
        this,
        [this, looping = m_isLooping, reverse = m_isReverseRoute] {
            if (m_simulator) {
                m_simulator->setIsLooping(looping);
                m_simulator->setIsReverseRoute(reverse);
            }
        },
        Qt::QueuedConnection);

    simulator.setPushInterval(preferences.updateInterval());
    connect(&preferences, &UserPreferences::updateIntervalChanged, this, [this] {
        if (m_simulator)
            m_simulator->setPushInterval(m_preferences.updateInterval());
    });
}

SimulationViewModel::~SimulationViewModel() = default;

void SimulationViewModel::mirrorSimulator()
{
    setState(m_simulator->state());
    setCurrentSpeed(m_simulator->currentSpeed());
    setPublished(this, m_distanceTraveled, m_simulator->distanceTraveled(),
                 &SimulationViewModel::distanceTraveledChanged);
    setPublished(this, m_totalDistance, m_simulator->totalDistance(), &SimulationViewModel::totalDistanceChanged);
    setPublished(this, m_estimatedTimeRemaining, m_simulator->estimatedTimeRemaining(),
                 &SimulationViewModel::estimatedTimeRemainingChanged);
    setPublished(this, m_elapsedTime, m_simulator->elapsedTime(), &SimulationViewModel::elapsedTimeChanged);
    setPublished(this, m_completedLaps, m_simulator->completedLaps(), &SimulationViewModel::completedLapsChanged);
    setPublished(this, m_currentRoutePointIndex, m_simulator->currentRoutePointIndex(),
                 &SimulationViewModel::currentRoutePointIndexChanged);
    setPublished(this, m_totalRoutePoints, m_simulator->totalRoutePoints(),
                 &SimulationViewModel::totalRoutePointsChanged);
    setPublished(this, m_progress, m_simulator->progress(), &SimulationViewModel::progressChanged);
}

void SimulationViewModel::setState(const SimulationState& state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
    handleStateUpdate(state);
}

void SimulationViewModel::setCurrentSpeed(double kmh)
{
    if (m_currentSpeed == kmh)
        return;
    m_currentSpeed = kmh;
    Q_EMIT currentSpeedChanged();
    // A speed that came from the simulator is equal there already and is not sent back.
    if (m_simulator && m_simulator->currentSpeed() != kmh)
        m_simulator->setCurrentSpeed(kmh);
}

void SimulationViewModel::setProgress(double fraction)
{
    setPublished(this, m_progress, fraction, &SimulationViewModel::progressChanged);
}

void SimulationViewModel::setIsLooping(bool looping)
{
    if (m_isLooping == looping)
        return;
    m_isLooping = looping;
    Q_EMIT isLoopingChanged();
    QMetaObject::invokeMethod(
        this,
        [this, looping] {
            if (m_simulator)
                m_simulator->setIsLooping(looping);
        },
        Qt::QueuedConnection);
}

void SimulationViewModel::setIsReverseRoute(bool reverse)
{
    if (m_isReverseRoute == reverse)
        return;
    m_isReverseRoute = reverse;
    Q_EMIT isReverseRouteChanged();
    QMetaObject::invokeMethod(
        this,
        [this, reverse] {
            if (m_simulator)
                m_simulator->setIsReverseRoute(reverse);
        },
        Qt::QueuedConnection);
}

void SimulationViewModel::setLostDeviceNotice(std::optional<QString> notice)
{
    setPublished(this, m_lostDeviceNotice, notice, &SimulationViewModel::lostDeviceNoticeChanged);
}

SimulationViewModel::PlaybackCommands SimulationViewModel::playbackCommands(const SimulationState& state)
{
    using Case = SimulationState::Case;
    const Case c = state.kind();
    return PlaybackCommands{c != Case::connecting && c != Case::navigating && c != Case::error, c == Case::navigating,
                            c == Case::teleported || c == Case::navigating || c == Case::paused};
}

SimulationViewModel::PlaybackCommands SimulationViewModel::playbackCommands() const
{
    PlaybackCommands commands = playbackCommands(m_state);
    if (!m_currentRoute && !m_state.is(SimulationState::Case::paused))
        commands.play = false;
    return commands;
}

void SimulationViewModel::play()
{
    if (!m_simulator)
        return;
    switch (m_state.kind()) {
    case SimulationState::Case::idle:
    case SimulationState::Case::teleported:
    case SimulationState::Case::completed:
        if (m_currentRoute) {
            m_simulator->startRoute(*m_currentRoute);
            setLostDeviceNotice(std::nullopt);
        }
        break;
    case SimulationState::Case::paused:
        m_simulator->resumeSimulation();
        setLostDeviceNotice(std::nullopt);
        break;
    case SimulationState::Case::navigating:
    case SimulationState::Case::connecting:
    case SimulationState::Case::error:
        break;
    }
}

void SimulationViewModel::stop()
{
    if (!m_simulator)
        return;
    m_simulator->stopSimulation();
    setLostDeviceNotice(std::nullopt);
    if (m_currentRoute)
        m_simulator->loadRoute(*m_currentRoute);
}

void SimulationViewModel::clearCurrentRoute()
{
    if (!m_currentRoute)
        return;
    m_currentRoute.reset();
    Q_EMIT currentRouteChanged();
}

void SimulationViewModel::loadRoute(const Route& route)
{
    // The route playing now, given again with its road legs just computed (or renamed): it plays on along them
    // rather than stopping where it is.
    const bool playingIt = m_currentRoute && m_currentRoute->id == route.id && !route.id.isEmpty();
    m_currentRoute = route;
    Q_EMIT currentRouteChanged();
    if (!route.isReturnToStart && m_isLooping)
        setIsLooping(false);
    if (!m_simulator)
        return;
    if ((route.isTransient || playingIt) && isPlaybackActive()) {
        m_simulator->updateRoute(route);
        return;
    }
    m_simulator->loadRoute(route);
}

void SimulationViewModel::beginScrubbing()
{
    if (m_isScrubbing)
        return;
    m_isScrubbing = true;
    Q_EMIT isScrubbingChanged();
    m_stateBeforeScrubbing = m_state;
    if (m_state.is(SimulationState::Case::navigating) && m_simulator)
        m_simulator->pauseSimulation();
}

void SimulationViewModel::endScrubbing(double fraction)
{
    if (!m_isScrubbing)
        return;
    const std::optional<SimulationState> before = std::exchange(m_stateBeforeScrubbing, std::nullopt);
    m_isScrubbing = false;
    Q_EMIT isScrubbingChanged();
    setProgress(fraction);
    if (!m_simulator)
        return;
    m_simulator->seek(fraction);
    if (before && before->is(SimulationState::Case::navigating))
        m_simulator->resumeSimulation();
}

QString SimulationViewModel::reconnectNotice(const QString& deviceName)
{
    return QStringLiteral("「") + deviceName + QStringLiteral("」連線中斷，請重新連接");
}

void SimulationViewModel::handleDeviceLost(const DeviceHub::DeviceLostEvent& event)
{
    switch (m_state.kind()) {
    case SimulationState::Case::navigating:
    case SimulationState::Case::paused:
        setLostDeviceNotice(QStringLiteral("「") + event.deviceName + QStringLiteral("」連線中斷，已暫停"));
        break;
    case SimulationState::Case::teleported:
        setLostDeviceNotice(reconnectNotice(event.deviceName));
        break;
    default:
        break;
    }
    if (m_preferences.notifyOnDeviceLost() && m_notifier)
        detachTask(m_notifier->notifyDeviceDisconnected(event.deviceName, event.reason), "裝置斷線通知");
}

void SimulationViewModel::handleDeviceReconnected(const QString& deviceName)
{
    // Connecting the device again is what the notice after a teleport asks for: once done, it would only mislead.
    // A paused route's notice stays, as it still tells why the route is not moving.
    if (m_lostDeviceNotice == reconnectNotice(deviceName))
        setLostDeviceNotice(std::nullopt);
}

void SimulationViewModel::handleStateUpdate(const SimulationState& state)
{
    if (!state.is(SimulationState::Case::completed) || !m_preferences.notifyOnArrival() || !m_notifier)
        return;
    if (m_currentRoute && m_currentRoute->isTransient) {
        detachTask(m_notifier->notifyArrived(), "抵達通知");
        return;
    }
    detachTask(m_notifier->notifyRouteCompleted(m_currentRoute ? std::optional<QString>(m_currentRoute->name)
                                                               : std::nullopt),
               "路線完成通知");
}

void SimulationViewModel::handleLapCompleted(qint64 lap)
{
    if (!m_preferences.notifyOnArrival() || !m_notifier)
        return;
    detachTask(m_notifier->notifyLapCompleted(
                   m_currentRoute ? std::optional<QString>(m_currentRoute->name) : std::nullopt, lap, m_isReverseRoute),
               "圈數完成通知");
}

} // namespace orvex
