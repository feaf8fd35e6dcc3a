// The orange notice in the toolbar while the session has something to tell (refused, revoked elsewhere, not
// stored), with its popover: the text, 先不要 and 重新登入. Draws SessionAlertModel; takes no room otherwise.
#pragma once

#include "Orvex/Account/AccountPopover.h"
#include "Orvex/Account/SessionAlertModel.h"

#include <QPointer>
#include <QToolButton>

#include <functional>

class QLabel;
class QPushButton;

namespace orvex {

class SessionAlertIndicator : public QToolButton {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 280;

    SessionAlertIndicator(AuthSession& session, std::function<void()> onShowLogin, QWidget* parent = nullptr);

    SessionAlertModel& model() const { return *m_model; }
    // The open popover, if any (for tests and the screenshot).
    AccountPopover* popover() const { return m_popover; }

private:
    void refresh();
    void openPopover();

    SessionAlertModel* m_model;
    QPointer<AccountPopover> m_popover;
    QLabel* m_popoverMessage = nullptr;
};

} // namespace orvex
