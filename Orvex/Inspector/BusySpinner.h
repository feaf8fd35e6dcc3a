// A small indeterminate progress spinner that turns while it is visible.
#pragma once

#include <QTimer>
#include <QWidget>

namespace orvex {

class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    double m_phase = 0;
};

} // namespace orvex
