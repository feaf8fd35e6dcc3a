// Start or continue, pause and stop, each enabled only in the playback states where it means something.
#pragma once

#include "Orvex/Simulation/SimulationState.h"

#include <QPointer>
#include <QWidget>

namespace orvex {

class SimulationViewModel;
class SquareIconButton;

class PlaybackControl : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackControl(SimulationViewModel& viewModel, QWidget* parent = nullptr);

    struct Enabled {
        bool play = false;
        bool pause = false;
        bool stop = false;
        bool operator==(const Enabled&) const = default;
    };
    static Enabled enabledButtons(const SimulationState& state);

    SquareIconButton* playButton() const { return m_play; }
    SquareIconButton* pauseButton() const { return m_pause; }
    SquareIconButton* stopButton() const { return m_stop; }

private:
    void refresh();

    QPointer<SimulationViewModel> m_viewModel;
    SquareIconButton* m_play;
    SquareIconButton* m_pause;
    SquareIconButton* m_stop;
};

} // namespace orvex
