// What the playback controls bind to: mirrors the simulator's state, speed, distances, times and laps, passes
// the user's speed, loop and travel-back choices on to it, keeps the route chosen for playback, turns slider
// drags into seeks, and reacts to lost devices and finished routes with notices and user notifications.
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Simulation/DeviceHub.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace orvex {

class SimulationNotifier;
class UserPreferences;

class SimulationViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(orvex::SimulationState state READ state NOTIFY stateChanged)
    Q_PROPERTY(double currentSpeed READ currentSpeed WRITE setCurrentSpeed NOTIFY currentSpeedChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY isScrubbingChanged)
    Q_PROPERTY(bool isPlaybackActive READ isPlaybackActive NOTIFY stateChanged)
    Q_PROPERTY(qint64 currentRoutePointIndex READ currentRoutePointIndex NOTIFY currentRoutePointIndexChanged)
    Q_PROPERTY(qint64 totalRoutePoints READ totalRoutePoints NOTIFY totalRoutePointsChanged)
    Q_PROPERTY(double estimatedTimeRemaining READ estimatedTimeRemaining NOTIFY estimatedTimeRemainingChanged)
    Q_PROPERTY(double elapsedTime READ elapsedTime NOTIFY elapsedTimeChanged)
    Q_PROPERTY(double distanceTraveled READ distanceTraveled NOTIFY distanceTraveledChanged)
    Q_PROPERTY(double totalDistance READ totalDistance NOTIFY totalDistanceChanged)
    Q_PROPERTY(bool isLooping READ isLooping WRITE setIsLooping NOTIFY isLoopingChanged)
    Q_PROPERTY(bool isReverseRoute READ isReverseRoute WRITE setIsReverseRoute NOTIFY isReverseRouteChanged)
    Q_PROPERTY(qint64 completedLaps READ completedLaps NOTIFY completedLapsChanged)
    Q_PROPERTY(std::optional<QString> lostDeviceNotice READ lostDeviceNotice WRITE setLostDeviceNotice NOTIFY
                   lostDeviceNoticeChanged)
    Q_PROPERTY(std::optional<orvex::Route> currentRoute READ currentRoute NOTIFY currentRouteChanged)
    Q_PROPERTY(bool canLoop READ canLoop NOTIFY currentRouteChanged)

public:
    // `deviceManager` reports lost devices (may be null until the hub exists); `notifier` shows the user
    // notifications (null: none are shown).
    SimulationViewModel(LocationSimulator& simulator, DeviceHub* deviceManager, UserPreferences& preferences,
                        SimulationNotifier* notifier, QObject* parent = nullptr);
    ~SimulationViewModel() override;

    // The simulator this model drives (pauses and slider previews go to it directly).
    LocationSimulator* simulator() const { return m_simulator; }

    SimulationState state() const { return m_state; }
    double currentSpeed() const { return m_currentSpeed; }
    double progress() const { return m_progress; }
    bool isScrubbing() const { return m_isScrubbing; }
    bool isPlaybackActive() const
    {
        return m_state.is(SimulationState::Case::navigating) || m_state.is(SimulationState::Case::paused);
    }
    qint64 currentRoutePointIndex() const { return m_currentRoutePointIndex; }
    qint64 totalRoutePoints() const { return m_totalRoutePoints; }
    double estimatedTimeRemaining() const { return m_estimatedTimeRemaining; }
    double elapsedTime() const { return m_elapsedTime; }
    double distanceTraveled() const { return m_distanceTraveled; }
    double totalDistance() const { return m_totalDistance; }
    bool isLooping() const { return m_isLooping; }
    bool isReverseRoute() const { return m_isReverseRoute; }
    qint64 completedLaps() const { return m_completedLaps; }
    std::optional<QString> lostDeviceNotice() const { return m_lostDeviceNotice; }
    const std::optional<Route>& currentRoute() const { return m_currentRoute; }
    // Looping is offered only for routes that end where they began.
    bool canLoop() const { return m_currentRoute && m_currentRoute->isReturnToStart; }

    // What start-or-continue, pause and stop can do now. The playback buttons and the control menu both follow it,
    // so a command the buttons refuse is never offered elsewhere to do nothing.
    struct PlaybackCommands {
        bool play = false;
        bool pause = false;
        bool stop = false;
        bool operator==(const PlaybackCommands&) const = default;
    };
    // By the playback state alone.
    static PlaybackCommands playbackCommands(const SimulationState& state);
    // With the chosen route: from idle, teleported or completed, play has nothing to start without one. Changes
    // with `stateChanged` and `currentRouteChanged`.
    PlaybackCommands playbackCommands() const;

    // From the speed control; reaches the simulator at once.
    void setCurrentSpeed(double kmh);
    // The slider's position while the user drags it.
    void setProgress(double fraction);
    // From the loop and travel-back switches; reach the simulator one event-loop turn later.
    void setIsLooping(bool looping);
    void setIsReverseRoute(bool reverse);
    // The notice's close button sets none.
    void setLostDeviceNotice(std::optional<QString> notice);

    // Starts the chosen route (from idle, teleported or completed) or resumes a paused one.
    void play();
    // Stops playback and makes the chosen route ready again at its start, with its own speed.
    void stop();
    // Chooses the route for playback; a draft of the map replaces a playing route in place.
    void loadRoute(const Route& route);
    // Forgets the chosen route (the window does this when its selection or the finished draft goes away).
    void clearCurrentRoute();
    void beginScrubbing();
    void endScrubbing(double fraction);

Q_SIGNALS:
    void stateChanged();
    void currentSpeedChanged();
    void progressChanged();
    void isScrubbingChanged();
    void currentRoutePointIndexChanged();
    void totalRoutePointsChanged();
    void estimatedTimeRemainingChanged();
    void elapsedTimeChanged();
    void distanceTraveledChanged();
    void totalDistanceChanged();
    void isLoopingChanged();
    void isReverseRouteChanged();
    void completedLapsChanged();
    void lostDeviceNoticeChanged();
    void currentRouteChanged();

private:
    void mirrorSimulator();
    void setState(const SimulationState& state);
    void handleDeviceLost(const DeviceHub::DeviceLostEvent& event);
    void handleDeviceReconnected(const QString& deviceName);
    static QString reconnectNotice(const QString& deviceName);
    void handleStateUpdate(const SimulationState& state);
    void handleLapCompleted(qint64 lap);

    QPointer<LocationSimulator> m_simulator;
    QPointer<DeviceHub> m_deviceManager;
    UserPreferences& m_preferences;
    SimulationNotifier* m_notifier;
    std::optional<SimulationState> m_stateBeforeScrubbing;

    SimulationState m_state;
    double m_currentSpeed = 10;
    double m_progress = 0;
    bool m_isScrubbing = false;
    qint64 m_currentRoutePointIndex = 0;
    qint64 m_totalRoutePoints = 0;
    double m_estimatedTimeRemaining = 0;
    double m_elapsedTime = 0;
    double m_distanceTraveled = 0;
    double m_totalDistance = 0;
    bool m_isLooping = false;
    bool m_isReverseRoute = false;
    qint64 m_completedLaps = 0;
    std::optional<QString> m_lostDeviceNotice;
    std::optional<Route> m_currentRoute;
};

} // namespace orvex
