#include "Orvex/Inspector/BusySpinner.h"

#include "Orvex/Inspector/RowPainting.h"

#include <QPainter>

#include <cmath>

namespace orvex {

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_phase = std::fmod(m_phase + 0.125, 1.0);
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RowPainting::paintSpinner(painter, rect(), m_phase, palette().color(QPalette::ButtonText));
}

void BusySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace orvex
