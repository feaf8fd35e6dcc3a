// The title field of the place editing panel: it takes the keyboard focus by itself the first time it is placed
// in a window (and then only), can select its whole text on that first focus, writes every change into its
// owner's text, commits on Return and cancels on Escape. Losing the focus neither commits nor cancels.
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
    bool needsFocus() const { return m_needsFocus; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void(const QString&)> m_setText;
    std::function<void()> m_onCommit;
    std::function<void()> m_onCancel;
    bool m_needsFocus = true;
    bool m_selectAllOnFirstFocus = false;
};

} // namespace orvex
