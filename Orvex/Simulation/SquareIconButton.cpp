#include "Orvex/Simulation/SquareIconButton.h"

#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Simulation/SymbolGlyph.h"

#include <QPainter>
#include <QPainterPath>

namespace orvex {

SquareIconButton::SquareIconButton(const QString& symbolName, int size, QWidget* parent)
    : QAbstractButton(parent), m_symbolName(symbolName), m_size(size)
{
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(symbolName);
}

void SquareIconButton::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    update();
}

double SquareIconButton::fillOpacity(bool active, bool pressed)
{
    if (active)
        return pressed ? 0.85 : 1.0;
    return pressed ? 0.18 : 0.10;
}

void SquareIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    painter.setOpacity(enabled ? 1.0 : 0.4);
    const QRectF square = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(square, 4, 4);

    const QColor primary = palette().color(QPalette::WindowText);
    QColor fill = m_isActive ? palette().color(QPalette::Highlight) : primary;
    fill.setAlphaF(fillOpacity(m_isActive, isDown()));
    painter.fillPath(shape, fill);
    QColor border = primary;
    border.setAlphaF(enabled ? 0.15 : 0.08);
    painter.setPen(QPen(border, 0.5));
    painter.drawPath(shape);

    const QColor foreground = m_isActive ? QColor(Qt::white) : primary;
    const int glyph = 13;
    const QRectF glyphRect((width() - glyph) / 2.0, (height() - glyph) / 2.0, glyph, glyph);
    if (SymbolIcons::draw(painter, glyphRect, m_symbolName, foreground))
        return;
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(rect(), Qt::AlignCenter, symbolGlyph(m_symbolName));
}

} // namespace orvex
