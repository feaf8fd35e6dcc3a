#include "Orvex/Inspector/InlineEditField.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace orvex {

InlineEditField::InlineEditField(const QString& text, std::function<void(const QString&)> setText,
                                 std::function<void()> onCommit, std::function<void()> onCancel, QWidget* parent)
    : QLineEdit(text, parent),
      m_setText(std::move(setText)),
      m_onCommit(std::move(onCommit)),
      m_onCancel(std::move(onCancel))
{
    setFrame(true);
    // Typing, pasting, undo: every change the user makes, never the ones updateText makes.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (m_setText)
            m_setText(value);
    });
}

void InlineEditField::updateText(const QString& value)
{
    if (text() != value)
        setText(value);
}

void InlineEditField::keyPressEvent(QKeyEvent* event)
{
    // Copies: an owner commonly takes the field away from inside its callback.
    const auto onCommit = m_onCommit;
    const auto onCancel = m_onCancel;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        m_didCommit = true;
        if (m_setText)
            m_setText(text());
        if (onCommit)
            onCommit();
        return;
    case Qt::Key_Escape:
        // Accepted so that a dialog around the row does not close as well.
        event->accept();
        m_didCommit = true;
        if (onCancel)
            onCancel();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void InlineEditField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The field's own context menu, or the window losing the focus to another application, does not end the
    // edit: the user comes back to the same field.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    endEditing();
}

void InlineEditField::endEditing()
{
    const bool ended = m_didCommit;
    m_didCommit = false;
    const auto onCancel = m_onCancel;
    if (!ended && onCancel)
        onCancel();
}

void InlineEditField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    if (!m_needsFocus)
        return;
    m_needsFocus = false;
    // After the current layout pass; a field gone or hidden by then asks for nothing.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        setFocus(Qt::OtherFocusReason);
        selectAll();
    });
}

} // namespace orvex
