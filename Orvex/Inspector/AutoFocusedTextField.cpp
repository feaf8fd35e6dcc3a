#include "Orvex/Inspector/AutoFocusedTextField.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace orvex {

AutoFocusedTextField::AutoFocusedTextField(const QString& text, std::function<void(const QString&)> setText,
                                           bool selectAllOnFocus, std::function<void()> onCommit,
                                           std::function<void()> onCancel, QWidget* parent)
    : QLineEdit(text, parent),
      m_setText(std::move(setText)),
      m_onCommit(std::move(onCommit)),
      m_onCancel(std::move(onCancel)),
      m_selectAllOnFirstFocus(selectAllOnFocus)
{
    // Typing, pasting, undo: every change the user makes, never the ones updateText makes.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (m_setText)
            m_setText(value);
    });
}

void AutoFocusedTextField::updateText(const QString& value)
{
    if (text() != value)
        setText(value);
}

void AutoFocusedTextField::keyPressEvent(QKeyEvent* event)
{
    // Copies: an owner commonly takes the field away from inside its callback.
    const auto onCommit = m_onCommit;
    const auto onCancel = m_onCancel;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        if (m_setText)
            m_setText(text());
        if (onCommit)
            onCommit();
        return;
    case Qt::Key_Escape:
        // Consumed even without a handler, so nothing around the field (a dialog, the panel) reacts to it too.
        event->accept();
        if (onCancel)
            onCancel();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void AutoFocusedTextField::cancel()
{
    const auto onCancel = m_onCancel;
    if (onCancel)
        onCancel();
}

void AutoFocusedTextField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    if (!m_needsFocus)
        return;
    m_needsFocus = false;
    // On the next turn, once the window has placed the field; a field removed or hidden meanwhile is left alone.
    QPointer<AutoFocusedTextField> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible())
            return;
        self->setFocus(Qt::OtherFocusReason);
        if (self->m_selectAllOnFirstFocus)
            self->selectAll();
    });
}

} // namespace orvex
