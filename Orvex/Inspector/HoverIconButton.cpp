#include "Orvex/Inspector/HoverIconButton.h"

#include "Orvex/Inspector/RowPainting.h"

#include <QPainter>

namespace orvex {

HoverIconButton::HoverIconButton(QString systemName, QPointF iconOffset, const QString& help, QColor tintColor,
                                 QColor hoverColor, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent),
      m_systemName(std::move(systemName)),
      m_iconOffset(iconOffset),
      m_tintColor(tintColor),
      m_hoverColor(hoverColor),
      m_action(std::move(action))
{
    setToolTip(help);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

QSize HoverIconButton::sizeHint() const
{
    // As large as its icon: one line of body text.
    const int side = fontMetrics().height();
    return {side, side};
}

void HoverIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    RowPainting::paintSymbol(painter, rect(), m_systemName, currentColor(), m_iconOffset);
}

void HoverIconButton::enterEvent(QEnterEvent* event)
{
    m_isHovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverIconButton::leaveEvent(QEvent* event)
{
    m_isHovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace orvex
