// The toolbar's account control: a person button that asks for the sign-in sheet while nobody is signed in; the
// round avatar with a menu of the e-mail, the join date and 登出 while someone is; a lock with 解鎖鑰匙圈 and 登出
// while the start's sign-in waits in a locked keyring. Draws AccountMenuModel.
#pragma once

#include "Orvex/Account/AccountMenuModel.h"

#include <QToolButton>

#include <functional>

class QLabel;
class QMenu;
class QWidgetAction;

namespace orvex {

class AccountMenu : public QToolButton {
    Q_OBJECT
public:
    AccountMenu(AuthSession& session, std::function<void()> onShowLogin, double avatarDiameter,
                QWidget* parent = nullptr, HttpSession* http = nullptr);

    AccountMenuModel& model() const { return *m_model; }
    // The pull-down shown while signed in (for tests and the screenshot).
    QMenu* accountMenu() const { return m_menu; }
    // The pull-down shown while the sign-in waits in a locked keyring.
    QMenu* lockedKeyringMenu() const { return m_lockedMenu; }

private:
    void refresh();

    AccountMenuModel* m_model;
    QMenu* m_menu;
    QMenu* m_lockedMenu;
    QLabel* m_emailRow;
    QLabel* m_joinedRow;
    QWidgetAction* m_joinedAction;
};

} // namespace orvex
