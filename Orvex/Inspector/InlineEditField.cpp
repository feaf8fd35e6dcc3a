#include "Orvex/Inspector/InlineEditField.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace orvex {

InlineEditField::InlineEditField(const QString& text, std::function<void(const QString&)> setText,
                                 std::function<void()> onCommit, std::function<void()> onCancel, QWidget* parent)
    : AutoFocusedTextField(text, std::move(setText), true, std::move(onCommit), std::move(onCancel), parent)
{
    setFrame(true);
}

void InlineEditField::keyPressEvent(QKeyEvent* event)
{
    // Marked before the owner hears of it: an owner commonly takes the field away from inside its callback.
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
        m_didCommit = true;
    AutoFocusedTextField::keyPressEvent(event);
}

void InlineEditField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The field's own context menu, or the window losing the focus to another application, does not end the
    // edit: the user comes back to the same field.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    const bool ended = m_didCommit;
    m_didCommit = false;
    if (!ended)
        cancel();
}

} // namespace orvex
