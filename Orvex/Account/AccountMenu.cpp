#include "Orvex/Account/AccountMenu.h"

#include "Orvex/Account/AccountViewStyle.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// An information row of the menu: shown, never chosen.
QWidgetAction* infoRow(QMenu* menu, QLabel*& label, int pixelSize)
{
    auto* action = new QWidgetAction(menu);
    label = new QLabel(menu);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(12, 4, 12, 4);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    action->setDefaultWidget(label);
    return action;
}

} // namespace

AccountMenu::AccountMenu(AuthSession& session, std::function<void()> onShowLogin, double avatarDiameter,
                         QWidget* parent, HttpSession* http)
    : QToolButton(parent),
      m_model(new AccountMenuModel(session, std::move(onShowLogin), avatarDiameter, http, this)),
      m_menu(new QMenu(this)), m_lockedMenu(new QMenu(this))
{
    setObjectName(u"accountMenu"_s);
    setAutoRaise(true);
    // The avatar is the whole label: no arrow beside it.
    setStyleSheet(u"QToolButton::menu-indicator { image: none; width: 0px; }"_s);
    m_menu->setObjectName(u"accountMenuItems"_s);
    m_menu->addAction(infoRow(m_menu, m_emailRow, AccountViewStyle::captionSize));
    m_emailRow->setObjectName(u"accountEmail"_s);
    m_joinedAction = infoRow(m_menu, m_joinedRow, AccountViewStyle::caption2Size);
    m_joinedRow->setObjectName(u"accountJoined"_s);
    QPalette secondary = m_joinedRow->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_joinedRow->setPalette(secondary);
    m_menu->addAction(m_joinedAction);
    m_menu->addSeparator();
    QAction* signOut = m_menu->addAction(u"登出"_s);
    signOut->setObjectName(u"signOutAction"_s);
    connect(signOut, &QAction::triggered, m_model, &AccountMenuModel::logout);

    m_lockedMenu->setObjectName(u"lockedKeyringMenu"_s);
    QLabel* lockedRow = nullptr;
    m_lockedMenu->addAction(infoRow(m_lockedMenu, lockedRow, AccountViewStyle::captionSize));
    lockedRow->setText(u"登入資料在鑰匙圈中，鑰匙圈尚未解鎖"_s);
    m_lockedMenu->addSeparator();
    QAction* unlock = m_lockedMenu->addAction(u"解鎖鑰匙圈"_s);
    unlock->setObjectName(u"unlockKeyringAction"_s);
    connect(unlock, &QAction::triggered, m_model, &AccountMenuModel::unlockKeyring);
    QAction* lockedSignOut = m_lockedMenu->addAction(u"登出"_s);
    lockedSignOut->setObjectName(u"lockedSignOutAction"_s);
    connect(lockedSignOut, &QAction::triggered, m_model, &AccountMenuModel::logout);

    connect(this, &QToolButton::clicked, m_model, [this] {
        if (!m_model->isSignedIn() && !m_model->isSignInLockedAway())
            m_model->showLogin();
    });
    connect(m_model, &AccountMenuModel::changed, this, &AccountMenu::refresh);
    refresh();
}

void AccountMenu::refresh()
{
    const double diameter = m_model->avatarDiameter();
    if (m_model->isSignInLockedAway()) {
        setMenu(m_lockedMenu);
        setPopupMode(QToolButton::InstantPopup);
        setIcon(SymbolIcons::icon(u"lock.fill"_s, QColor(), 18));
        setIconSize(QSize(18, 18));
        setToolTip(u"鑰匙圈沒有解鎖：Orvex 讀不到登入資料（仍然是登入狀態）"_s);
        return;
    }
    if (!m_model->isSignedIn()) {
        setMenu(nullptr);
        setPopupMode(QToolButton::DelayedPopup);
        setIcon(SymbolIcons::icon(u"person.crop.circle"_s, QColor(), 18));
        setIconSize(QSize(18, 18));
        setToolTip(u"登入 Orvex"_s);
        return;
    }
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    const int side = qRound(diameter);
    setIconSize(QSize(side, side));
    if (const auto& avatar = m_model->avatarImage()) {
        QPixmap picture = QPixmap::fromImage(*avatar);
        // Drawn at twice the size and shown at the diameter: sharp on a high-density screen.
        picture.setDevicePixelRatio(qreal(avatar->width()) / qMax(1, side));
        setIcon(QIcon(picture));
    } else {
        setIcon(SymbolIcons::icon(u"person.crop.circle.fill"_s, AccountViewStyle::systemBlue(), side));
    }
    setToolTip(AccountViewStyle::plainToolTip(m_model->email()));
    m_emailRow->setText(m_model->email());
    const std::optional<QString> joined = m_model->joinedText();
    m_joinedRow->setText(joined.value_or(QString()));
    m_joinedAction->setVisible(joined.has_value());
}

} // namespace orvex
