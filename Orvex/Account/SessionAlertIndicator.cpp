#include "Orvex/Account/SessionAlertIndicator.h"

#include "Orvex/Account/AccountPopover.h"
#include "Orvex/Account/AccountViewStyle.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {
const QString kTitle = u"帳號狀態通知"_s;
const QString kSymbol = u"exclamationmark.triangle.fill"_s;
} // namespace

SessionAlertIndicator::SessionAlertIndicator(AuthSession& session, std::function<void()> onShowLogin,
                                             QWidget* parent)
    : QToolButton(parent), m_model(new SessionAlertModel(session, std::move(onShowLogin), this))
{
    setObjectName(u"sessionAlertIndicator"_s);
    setAutoRaise(true);
    setIcon(SymbolIcons::icon(kSymbol, AccountViewStyle::systemOrange(), 14));
    setIconSize(QSize(14, 14));
    setToolTip(kTitle);
    connect(this, &QToolButton::clicked, m_model, &SessionAlertModel::togglePopover);
    connect(m_model, &SessionAlertModel::changed, this, &SessionAlertIndicator::refresh);
    refresh();
}

void SessionAlertIndicator::refresh()
{
    setVisible(m_model->isVisible());
    if (m_model->showPopover()) {
        if (!m_popover)
            openPopover();
        else if (m_popoverMessage)
            m_popoverMessage->setText(m_model->message());
    } else if (m_popover) {
        AccountPopover* closing = m_popover;
        m_popover = nullptr;
        m_popoverMessage = nullptr;
        closing->close();
        closing->deleteLater();
    }
}

void SessionAlertIndicator::openPopover()
{
    auto* popover = new AccountPopover(this);
    popover->setObjectName(u"sessionAlertPopover"_s);
    popover->setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* symbol = new QLabel(popover);
    symbol->setPixmap(SymbolIcons::pixmap(kSymbol, AccountViewStyle::systemOrange(), 14, devicePixelRatioF()));
    heading->addWidget(symbol);
    auto* title = new QLabel(kTitle, popover);
    QFont bold = title->font();
    bold.setPixelSize(AccountViewStyle::calloutSize);
    bold.setBold(true);
    title->setFont(bold);
    heading->addWidget(title);
    heading->addStretch();
    column->addLayout(heading);

    // The session's notice, whatever its length: wrapped, never cut, never read as markup.
    m_popoverMessage = new QLabel(m_model->message(), popover);
    m_popoverMessage->setObjectName(u"sessionAlertMessage"_s);
    m_popoverMessage->setTextFormat(Qt::PlainText);
    m_popoverMessage->setWordWrap(true);
    QFont callout = m_popoverMessage->font();
    callout.setPixelSize(AccountViewStyle::calloutSize);
    m_popoverMessage->setFont(callout);
    QPalette secondary = m_popoverMessage->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_popoverMessage->setPalette(secondary);
    column->addWidget(m_popoverMessage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* later = new QPushButton(u"先不要"_s, popover);
    later->setObjectName(u"dismissButton"_s);
    later->setAutoDefault(false);
    auto* again = new QPushButton(u"重新登入"_s, popover);
    again->setObjectName(u"signInAgainButton"_s);
    again->setDefault(true);
    buttons->addWidget(later);
    buttons->addWidget(again);
    column->addLayout(buttons);

    QPointer<SessionAlertModel> model(m_model);
    connect(later, &QPushButton::clicked, m_model, &SessionAlertModel::dismiss);
    connect(again, &QPushButton::clicked, m_model, &SessionAlertModel::signInAgain);
    // A sign-out that is still finishing asks nothing of the user: the notice is only put away.
    const bool offersSignIn = m_model->offersSignIn();
    again->setVisible(offersSignIn);
    if (!offersSignIn) {
        later->setText(u"好"_s);
        later->setDefault(true);
    }
    popover->setReturnAction([model, offersSignIn] {
        if (model && offersSignIn)
            model->signInAgain();
        else if (model)
            model->dismiss();
    });
    connect(popover, &AccountPopover::closed, m_model, [model] {
        if (model)
            model->setShowPopover(false);
    });
    m_popover = popover;
    popover->showBelowAnchor();
    if (offersSignIn)
        again->setFocus();
    else
        later->setFocus();
}

} // namespace orvex
