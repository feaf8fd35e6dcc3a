#include "Orvex/Simulation/PlaybackControl.h"

#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SimulationViewModel.h"
#include "Orvex/Simulation/SquareIconButton.h"

#include <QHBoxLayout>

namespace orvex {

PlaybackControl::PlaybackControl(SimulationViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(&viewModel)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The shortcuts named in the tips belong to the control menu (Ctrl stands in for the Command key).
    m_play = new SquareIconButton(QStringLiteral("play.fill"), 22, this);
    m_play->setToolTip(QStringLiteral("開始／繼續模擬 (Ctrl+R)"));
    m_pause = new SquareIconButton(QStringLiteral("pause.fill"), 22, this);
    m_pause->setToolTip(QStringLiteral("暫停模擬"));
    m_stop = new SquareIconButton(QStringLiteral("stop.fill"), 22, this);
    m_stop->setToolTip(QStringLiteral("停止模擬 (Ctrl+S)"));
    m_play->setObjectName(QStringLiteral("playButton"));
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    layout->addWidget(m_play);
    layout->addWidget(m_pause);
    layout->addWidget(m_stop);

    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->play();
    });
    connect(m_pause, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel && m_viewModel->simulator())
            m_viewModel->simulator()->pauseSimulation();
    });
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->stop();
    });
    connect(&viewModel, &SimulationViewModel::stateChanged, this, &PlaybackControl::refresh);
    connect(&viewModel, &SimulationViewModel::currentRouteChanged, this, &PlaybackControl::refresh);
    refresh();
}

void PlaybackControl::refresh()
{
    if (!m_viewModel)
        return;
    const Enabled enabled = m_viewModel->playbackCommands();
    m_play->setEnabled(enabled.play);
    m_pause->setEnabled(enabled.pause);
    m_stop->setEnabled(enabled.stop);
}

} // namespace orvex
