#include "Orvex/Simulation/SpeedControl.h"

#include "Orvex/Platform/CLocale.h"
#include "Orvex/Simulation/ReadingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {
// Slider steps: fine enough that a drag feels continuous over the whole range.
constexpr int kSteps = 1000;
}

SpeedControl::SpeedControl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(4);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, kSteps);
    m_slider->setFixedWidth(100);
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setStyleHint(QFont::Monospace);
    m_label->setFont(font);
    // 50 points hold "200 km/h"; a stored or imported route may go at thousands, which must keep its leading digits.
    sizeForReadings(m_label, {widestSpeedReading()}, 50);
    layout->addWidget(m_slider);
    layout->addWidget(m_label);

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        const double kmh = speedAtFraction(double(value) / kSteps, m_mode, m_logarithmic);
        if (kmh == m_speed)
            return;
        m_speed = kmh;
        showReading(m_label, cFormat("%.0f km/h", m_speed));
        Q_EMIT speedChanged(m_speed);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] { Q_EMIT speedCommitted(m_speed); });
    syncSlider();
}

double SpeedControl::upperSpeed(MovementMode mode)
{
    return mode == MovementMode::walk ? 15.0 : 200.0;
}

double SpeedControl::sliderFraction(double kmh, MovementMode mode, bool logarithmic)
{
    const double upper = upperSpeed(mode);
    if (logarithmic)
        return std::clamp(std::log10(std::max(kmh, 1.0)) / std::log10(upper), 0.0, 1.0);
    return std::clamp((kmh - 1.0) / (upper - 1.0), 0.0, 1.0);
}

double SpeedControl::speedAtFraction(double fraction, MovementMode mode, bool logarithmic)
{
    const double upper = upperSpeed(mode);
    if (logarithmic)
        return std::pow(10.0, fraction * std::log10(upper));
    return 1.0 + fraction * (upper - 1.0);
}

void SpeedControl::setSpeed(double kmh)
{
    if (kmh == m_speed)
        return;
    m_speed = kmh;
    syncSlider();
    Q_EMIT speedChanged(m_speed);
}

void SpeedControl::setMovementMode(MovementMode mode)
{
    m_mode = mode;
    syncSlider();
}

void SpeedControl::setUseLogarithmicScale(bool logarithmic)
{
    m_logarithmic = logarithmic;
    syncSlider();
}

void SpeedControl::setShowLabel(bool show)
{
    m_label->setVisible(show);
}

void SpeedControl::setSliderWidth(int width)
{
    m_slider->setFixedWidth(width);
}

void SpeedControl::syncSlider()
{
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(int(std::lround(sliderFraction(m_speed, m_mode, m_logarithmic) * kSteps)));
    showReading(m_label, cFormat("%.0f km/h", m_speed));
}

} // namespace orvex
