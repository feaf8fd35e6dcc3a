#include "Orvex/Account/AccountPopover.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>

namespace orvex {

AccountPopover::AccountPopover(QWidget* anchor) : QFrame(anchor, Qt::Popup), m_anchor(anchor)
{
    setFrameShape(QFrame::StyledPanel);
}

void AccountPopover::showBelowAnchor()
{
    adjustSize();
    // Qt sizes a window by the height its content wants at its preferred width; at a fixed width a wrapped text
    // needs the height for that width, or its last lines are cut.
    if (layout() && layout()->hasHeightForWidth())
        resize(width(), qMax(height(), layout()->totalHeightForWidth(width())));
    QPoint at = m_anchor->mapToGlobal(QPoint(0, m_anchor->height() + 4));
    if (const QScreen* screen = m_anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - width())));
    }
    move(at);
    show();
}

void AccountPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

void AccountPopover::mousePressEvent(QMouseEvent* event)
{
    // A click on the control that opened us only closes us; replayed to the control it would open us again.
    const QRect anchorArea(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
    if (!rect().contains(event->position().toPoint()) && anchorArea.contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
}

void AccountPopover::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_returnAction) {
        event->accept();
        m_returnAction();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace orvex
