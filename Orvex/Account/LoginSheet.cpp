#include "Orvex/Account/LoginSheet.h"

#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/LoginView.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include <utility>

namespace orvex {

namespace {

// A plain coroutine with its arguments in its own frame: the caller's callable may go before the sign-in ends.
QCoro::Task<> completeLogin(QPointer<AuthSession> session, AuthClient::TokenResponse tokens)
{
    if (session)
        co_await session->completeLogin(std::move(tokens));
}

} // namespace

DeviceFlowCoordinator::TokensReceived LoginSheet::completeLoginOf(AuthSession& session)
{
    QPointer<AuthSession> target(&session);
    return [target](AuthClient::TokenResponse tokens) { return completeLogin(target, std::move(tokens)); };
}

DeviceFlowCoordinator* LoginSheet::makeCoordinator(AuthSession& session, QObject* parent)
{
    return new DeviceFlowCoordinator(AuthClient::makeDefault(), completeLoginOf(session), parent);
}

LoginSheet::LoginSheet(AuthSession& session, std::function<void()> onClose, QWidget* parent,
                       const CoordinatorFactory& factory)
    : QWidget(parent), m_coordinator(factory ? factory(session, this) : makeCoordinator(session, this))
{
    setObjectName(QStringLiteral("loginSheet"));
    QPointer<LoginSheet> self(this);
    m_view = new LoginView(
        *m_coordinator,
        [self, onClose = std::move(onClose)] {
            if (onClose)
                onClose();
            // The host shows the sheet inside a dialog that closes when its content goes.
            if (self)
                self->deleteLater();
        },
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);
}

LoginSheet::~LoginSheet()
{
    // The view goes before the sign-in is cancelled: it would draw the cancel into the window around it, which may be
    // coming down already (the end of a run deletes every window).
    delete std::exchange(m_view, nullptr);
    // The sign-in ends with its sheet: no polling for a dialog nobody sees.
    m_coordinator->cancel();
}

void LoginSheet::closeEvent(QCloseEvent* event)
{
    // Closed from outside (Escape on the sheet, the end of the run): the sign-in ends the way its own 取消 ends it.
    if (m_view)
        m_view->model().pressEscape();
    event->accept();
}

} // namespace orvex
