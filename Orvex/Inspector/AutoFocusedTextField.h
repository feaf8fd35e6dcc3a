// A one-line field that takes the keyboard focus by itself the first time it is placed in a window (and then only),
// can select its whole text on that first focus, writes every change into its owner's text, commits on Return and
// cancels on Escape. Losing the focus neither commits nor cancels here (the place editing panel's title); the row
// rename field builds on it and cancels then.
#pragma once

#include <QLineEdit>

#include <functional>

namespace orvex {

class AutoFocusedTextField : public QLineEdit {
    Q_OBJECT
public:
    AutoFocusedTextField(const QString& text, std::function<void(const QString&)> setText, bool selectAllOnFocus,
                         std::function<void()> onCommit, std::function<void()> onCancel, QWidget* parent = nullptr);

    // The owner's text changed; taken only when it differs, so the cursor and the selection stay.
    void updateText(const QString& text);
    // True until the field has first been shown and asked for the focus.
    bool needsFocus() const { return m_needsFocus; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void cancel();

private:
    std::function<void(const QString&)> m_setText;
    std::function<void()> m_onCommit;
    std::function<void()> m_onCancel;
    bool m_needsFocus = true;
    bool m_selectAllOnFirstFocus = false;
};

} // namespace orvex
