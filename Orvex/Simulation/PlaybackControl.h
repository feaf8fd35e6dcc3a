// Start or continue, pause and stop, each enabled only in the playback states where it means something.
#pragma once

#include "Orvex/Simulation/SimulationState.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include <QPointer>
#include <QWidget>

namespace orvex {

class SquareIconButton;

class PlaybackControl : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackControl(SimulationViewModel& viewModel, QWidget* parent = nullptr);

    using Enabled = SimulationViewModel::PlaybackCommands;
    static Enabled enabledButtons(const SimulationState& state) { return SimulationViewModel::playbackCommands(state); }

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
