// The small square symbol button of the playback controls and the direction pad: an accent fill when active, a
// faint fill otherwise, a thin border, dimmed when disabled; the whole square takes clicks.
#pragma once

#include <QAbstractButton>

namespace orvex {

class SquareIconButton : public QAbstractButton {
    Q_OBJECT
public:
    // `symbolName` names the symbol drawn in the middle.
    SquareIconButton(const QString& symbolName, int size = 22, QWidget* parent = nullptr);

    bool isActive() const { return m_isActive; }
    void setActive(bool active);
    QString symbolName() const { return m_symbolName; }

    QSize sizeHint() const override { return QSize(m_size, m_size); }

    // The fill's opacity for an active or inactive button, pressed or not.
    static double fillOpacity(bool active, bool pressed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName;
    int m_size;
    bool m_isActive = false;
};

} // namespace orvex
