// The modal sign-in sheet: owns the device-code sign-in for as long as it is shown, shows LoginView, and hands
// the tokens the sign-in obtains to the app's session. Each presentation is a new sheet with a new sign-in.
#pragma once

#include "Orvex/Account/DeviceFlowCoordinator.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace orvex {

class AuthSession;
class LoginView;

class LoginSheet : public QWidget {
    Q_OBJECT
public:
    using CoordinatorFactory = std::function<DeviceFlowCoordinator*(AuthSession& session, QObject* parent)>;

    // `onClose` runs once, then the sheet closes itself (its host's dialog goes with it). `factory` (tests)
    // makes the sign-in; none: makeCoordinator.
    LoginSheet(AuthSession& session, std::function<void()> onClose, QWidget* parent = nullptr,
               const CoordinatorFactory& factory = {});
    ~LoginSheet() override;

    // A sign-in on the app's shared network session and API address whose tokens complete `session`'s sign-in.
    static DeviceFlowCoordinator* makeCoordinator(AuthSession& session, QObject* parent);
    // `session`'s sign-in from the tokens; nothing when the session is gone.
    static DeviceFlowCoordinator::TokensReceived completeLoginOf(AuthSession& session);

    DeviceFlowCoordinator& coordinator() const { return *m_coordinator; }
    LoginView& view() const { return *m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    DeviceFlowCoordinator* m_coordinator;
    LoginView* m_view;
};

} // namespace orvex
