// A one-line field that stands in for a name inside a list row while the user renames it in place. It takes the
// focus and selects its whole text the first time it is shown, writes every change into its owner's text at once,
// and ends each edit with exactly one outcome: Return or Enter commits, Escape or the focus leaving cancels.
#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>

namespace orvex {

class InlineEditField : public QLineEdit {
    Q_OBJECT
public:
    // `setText` is the owner's side of the edited text: every change typed lands there at once.
    InlineEditField(const QString& text, std::function<void(const QString&)> setText,
                    std::function<void()> onCommit, std::function<void()> onCancel, QWidget* parent = nullptr);

    // The owner's text changed: taken into the field only when it differs, so an equal value leaves the cursor
    // and the selection alone.
    void updateText(const QString& text);

    // True until the field has first been shown and asked for the focus.
    bool needsFocus() const { return m_needsFocus; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void endEditing();

    std::function<void(const QString&)> m_setText;
    std::function<void()> m_onCommit;
    std::function<void()> m_onCancel;
    // Set from Return or Escape until the end of editing that follows, which must then call nothing more.
    bool m_didCommit = false;
    bool m_needsFocus = true;
};

} // namespace orvex
