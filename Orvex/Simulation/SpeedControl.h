// The speed slider in km/h: linear or logarithmic, from 1 to 15 km/h walking or 200 km/h by car or in a straight
// line, with the speed written beside it. It never clamps a speed it is given.
#pragma once

#include "Orvex/Data/MovementMode.h"

#include <QWidget>

class QLabel;
class QSlider;

namespace orvex {

class SpeedControl : public QWidget {
    Q_OBJECT
public:
    explicit SpeedControl(QWidget* parent = nullptr);

    double speed() const { return m_speed; }
    // From the owner: the slider and label follow, and speedChanged is sent.
    void setSpeed(double kmh);
    MovementMode movementMode() const { return m_mode; }
    void setMovementMode(MovementMode mode);
    void setUseLogarithmicScale(bool logarithmic);
    void setShowLabel(bool show);
    void setSliderWidth(int width);

    static double upperSpeed(MovementMode mode);
    // Where a speed sits on the slider (0 to 1) and the speed at a slider position.
    static double sliderFraction(double kmh, MovementMode mode, bool logarithmic);
    static double speedAtFraction(double fraction, MovementMode mode, bool logarithmic);

    QSlider* slider() const { return m_slider; }
    QLabel* label() const { return m_label; }

Q_SIGNALS:
    // Every change of the speed, whoever made it.
    void speedChanged(double kmh);
    // The user let go of the slider.
    void speedCommitted(double kmh);

private:
    void syncSlider();

    QSlider* m_slider;
    QLabel* m_label;
    double m_speed = 10;
    MovementMode m_mode = MovementMode::walk;
    bool m_logarithmic = true;
};

} // namespace orvex
