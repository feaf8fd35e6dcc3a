// The floating playback display over the map: the three playback buttons, the movement mode and save button of
// an unsaved single trip, the speed slider, loop and travel-back with the lap count, the progress slider with
// times and distances, and the notice of a lost device.
#pragma once

#include "Orvex/Data/MovementMode.h"
#include "Orvex/Simulation/SimulationState.h"

#include <QFrame>
#include <QPointer>

#include <optional>

class QButtonGroup;
class QLabel;
class QSlider;

namespace orvex {

class PlaybackControl;
class SimulationViewModel;
class SpeedControl;
class SquareIconButton;

class PlaybackHUD : public QFrame {
    Q_OBJECT
public:
    // Its width for a stored route and, with the mode picker, for a route not stored yet.
    static constexpr int storedRouteWidth = 360;
    static constexpr int transientWidth = 460;

    explicit PlaybackHUD(SimulationViewModel& viewModel, QWidget* parent = nullptr);

    // The movement mode of the route on show; a change lowers a speed above the mode's limit.
    void setMovementMode(MovementMode mode);
    // Present only for the single-trip draft: shows the mode picker and widens the display.
    void setTransientMovementMode(std::optional<MovementMode> mode);
    // Shows the save button beside the picker.
    void setSaveTransientEnabled(bool enabled);

    // "05:07" below an hour, "1:05:07" from an hour on; negative times read 00:00.
    static QString formatTime(double seconds);
    // "%.2f km" of `km` while the route has a length, "-- km" otherwise.
    static QString formatDistance(double km, double totalKm);
    static double expectedTotalTime(const SimulationState& state, double elapsed, double remaining, double totalKm,
                                    double traveledKm, double speedKmh);
    // The time line's two readings, seconds: where the position is along the route and the route's whole time, both
    // at the speed on the slider, so a seek moves them as it moves the slider; without a length or a speed, the
    // time played and the expected total time.
    struct TimeReadings {
        double position = 0;
        double total = 0;
    };
    static TimeReadings timeReadings(const SimulationState& state, double elapsed, double remaining, double totalKm,
                                     double traveledKm, double speedKmh);
    static double speedLimit(MovementMode mode) { return topSpeed(mode); }
    // How much of a control out of use shows (the progress slider while nothing plays).
    static constexpr double kDisabledOpacity = 0.35;
    // "7", or "99+" past 99 laps.
    static QString lapBadgeText(qint64 laps);

    PlaybackControl* control() const { return m_control; }
    SpeedControl* speedControl() const { return m_speed; }
    SquareIconButton* loopButton() const { return m_loop; }
    SquareIconButton* reverseButton() const { return m_reverse; }
    SquareIconButton* saveButton() const { return m_save; }
    QSlider* progressSlider() const { return m_progress; }
    QLabel* lapBadge() const { return m_lapBadge; }
    QLabel* elapsedLabel() const { return m_elapsed; }
    QLabel* totalTimeLabel() const { return m_total; }
    QLabel* traveledLabel() const { return m_traveled; }
    QLabel* totalDistanceLabel() const { return m_distance; }
    QWidget* noticeRow() const { return m_noticeRow; }
    QWidget* modePicker() const { return m_modePicker; }

Q_SIGNALS:
    void transientMovementModeChanged(orvex::MovementMode mode);
    void saveTransientRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void fitWidth();
    void placeLapBadge();

    QPointer<SimulationViewModel> m_viewModel;
    MovementMode m_movementMode = MovementMode::walk;
    std::optional<MovementMode> m_transientMode;
    bool m_saveEnabled = false;

    PlaybackControl* m_control;
    QWidget* m_modePicker;
    QButtonGroup* m_modeGroup;
    SquareIconButton* m_save;
    QWidget* m_modeDivider;
    SpeedControl* m_speed;
    SquareIconButton* m_loop;
    SquareIconButton* m_reverse;
    QLabel* m_lapBadge;
    QSlider* m_progress;
    QLabel* m_elapsed;
    QLabel* m_total;
    QLabel* m_traveled;
    QLabel* m_distance;
    QWidget* m_noticeRow;
    QLabel* m_noticeText;
};

} // namespace orvex
