// A one-line field that stands in for a name inside a list row while the user renames it in place. It takes the
// focus and selects its whole text the first time it is shown, writes every change into its owner's text at once,
// and ends each edit with exactly one outcome: Return or Enter commits, Escape or the focus leaving cancels.
#pragma once

#include "Orvex/Inspector/AutoFocusedTextField.h"

#include <QString>

#include <functional>

namespace orvex {

class InlineEditField : public AutoFocusedTextField {
    Q_OBJECT
public:
    // `setText` is the owner's side of the edited text: every change typed lands there at once.
    InlineEditField(const QString& text, std::function<void(const QString&)> setText,
                    std::function<void()> onCommit, std::function<void()> onCancel, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Set from Return or Escape until the end of editing that follows, which must then call nothing more.
    bool m_didCommit = false;
};

} // namespace orvex
