// A small popover under a toolbar control: a frameless pop-up that closes on a click elsewhere or Escape and
// says so, so the control's model can follow. A click on its own control closes it without reopening it.
#pragma once

#include <QFrame>

#include <functional>

namespace orvex {

class AccountPopover : public QFrame {
    Q_OBJECT
public:
    explicit AccountPopover(QWidget* anchor);

    // Opens below the anchor, its leading edge on the anchor's, kept on the anchor's screen.
    void showBelowAnchor();
    // What Return does wherever the focus is inside (the popover's default button).
    void setReturnAction(std::function<void()> action) { m_returnAction = std::move(action); }

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_anchor;
    std::function<void()> m_returnAction;
};

} // namespace orvex
