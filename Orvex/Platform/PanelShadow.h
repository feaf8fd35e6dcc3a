// A soft shadow under a panel that floats over the map, drawn from a picture made once per size of the panel.
// A drop-shadow graphics effect draws the panel and every child into a picture and blurs it again at each paint of
// whatever lies under the panel: over the map, that was every frame of a zoom and every step of a played route.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace orvex {

class PanelShadow final : public QWidget {
public:
    // Lies under `panel` (a sibling stacked right below it) and follows its place, size and visibility. The
    // panel's shape is a rounded rectangle of `cornerRadius`.
    PanelShadow(QWidget* panel, QColor color, double blurRadius, QPointF offset, double cornerRadius);

    // The shadow of a rounded rectangle of `size`, blurred, with `margin` of room on every side.
    static QImage picture(QSize size, int margin, QColor color, double blurRadius, QPointF offset, double cornerRadius);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    int margin() const;

    QPointer<QWidget> m_panel;
    QColor m_color;
    double m_blurRadius;
    QPointF m_offset;
    double m_cornerRadius;
    QImage m_picture;
};

} // namespace orvex
