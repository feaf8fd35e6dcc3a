#include "Orvex/Inspector/EditPanelFrame.h"

#include "Orvex/Platform/PanelShadow.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace orvex {

EditPanelFrame::EditPanelFrame(QWidget* parent) : QFrame(parent), m_column(new QVBoxLayout(this))
{
    setFixedWidth(280);
    setAttribute(Qt::WA_TranslucentBackground);
    m_column->setContentsMargins(12, 10, 12, 10);
    m_column->setSpacing(8);
    new PanelShadow(this, QColor(0, 0, 0, int(0.15 * 255)), 6, QPointF(0, 2), 10);
}

void EditPanelFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    // No blur behind widgets here: a light, mostly opaque window colour stands in for the thin material.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92);
    painter.fillPath(path, fill);
}

} // namespace orvex
