#include "Orvex/Account/SessionAlertModel.h"

#include "Orvex/Account/AuthSession.h"

namespace orvex {

SessionAlertModel::SessionAlertModel(AuthSession& session, std::function<void()> onShowLogin, QObject* parent)
    : QObject(parent), m_session(&session), m_onShowLogin(std::move(onShowLogin))
{
    connect(&session, &AuthSession::lastErrorChanged, this, [this] {
        // A popover left open over a notice someone else cleared would show nothing.
        if (!isVisible())
            m_showPopover = false;
        Q_EMIT changed();
    });
    connect(&session, &AuthSession::signOutPendingChanged, this, &SessionAlertModel::changed);
    connect(&session, &AuthSession::signInLockedAwayChanged, this, &SessionAlertModel::changed);
}

bool SessionAlertModel::offersSignIn() const
{
    // Nor while the sign-in waits in a locked keyring: a new one would leave the kept one alive at the service.
    return !m_session || (!m_session->isSignOutPending() && !m_session->isSignInLockedAway());
}

bool SessionAlertModel::isVisible() const
{
    return m_session && m_session->lastError().has_value();
}

QString SessionAlertModel::message() const
{
    return isVisible() ? *m_session->lastError() : QString();
}

void SessionAlertModel::setShowPopover(bool show)
{
    if (show && !isVisible())
        show = false;
    if (m_showPopover == show)
        return;
    m_showPopover = show;
    Q_EMIT changed();
}

void SessionAlertModel::dismiss()
{
    if (m_session)
        m_session->setLastError(std::nullopt);
    setShowPopover(false);
}

void SessionAlertModel::signInAgain()
{
    dismiss();
    if (m_onShowLogin)
        m_onShowLogin();
}

} // namespace orvex
