#include "Orvex/Account/LoginViewModel.h"

#include "Orvex/Platform/HttpSession.h"

using namespace Qt::StringLiterals;

namespace orvex {

QString LoginViewModel::buttonTitle(Button button)
{
    switch (button) {
    case Button::cancel:
        return u"取消"_s;
    case Button::close:
        return u"關閉"_s;
    case Button::retry:
        return u"重試"_s;
    }
    return {};
}

QList<LoginViewModel::Button> LoginViewModel::buttons(Kind kind)
{
    switch (kind) {
    case Kind::idle:
    case Kind::starting:
    case Kind::waiting:
        return {Button::cancel};
    case Kind::completed:
    case Kind::cancelled:
        return {Button::close};
    case Kind::expired:
    case Kind::failed:
        return {Button::close, Button::retry};
    }
    return {};
}

std::optional<LoginViewModel::Button> LoginViewModel::escapeButton(Kind kind)
{
    // Where there is nothing to cancel, Escape dismisses the sheet like any desktop dialog.
    return buttons(kind).contains(Button::cancel) ? Button::cancel : Button::close;
}

std::optional<LoginViewModel::Button> LoginViewModel::returnButton(Kind kind)
{
    if (buttons(kind).contains(Button::close))
        return Button::close;
    return std::nullopt;
}

QString LoginViewModel::title(Kind kind)
{
    return kind == Kind::completed ? u"歡迎使用 Orvex"_s : u"登入 Orvex"_s;
}

LoginViewModel::Block LoginViewModel::block(Kind kind)
{
    switch (kind) {
    case Kind::idle:
    case Kind::starting:
        return Block::progress;
    case Kind::waiting:
        return Block::waiting;
    case Kind::completed:
        return Block::success;
    case Kind::failed:
        return Block::failed;
    case Kind::cancelled:
        return Block::cancelled;
    case Kind::expired:
        return Block::expired;
    }
    return Block::progress;
}

QString LoginViewModel::blockText(const State& state)
{
    switch (block(state.kind)) {
    case Block::progress:
        return u"正在開啟登入頁面…"_s;
    case Block::failed:
        return state.message;
    case Block::cancelled:
        return u"已取消登入。"_s;
    case Block::expired:
        return u"授權碼已過期，請重新登入。"_s;
    case Block::waiting:
        return u"請於瀏覽器完成登入授權"_s;
    case Block::success:
        return u"登入成功"_s;
    }
    return {};
}

LoginViewModel::LoginViewModel(DeviceFlowCoordinator& coordinator, std::function<void()> onClose,
                               DeviceFlowCoordinator::URLOpener openURL, Clock& clock, QObject* parent)
    : QObject(parent), m_coordinator(&coordinator), m_onClose(std::move(onClose)), m_openURL(std::move(openURL)),
      m_clock(clock)
{
    connect(&coordinator, &DeviceFlowCoordinator::stateChanged, this, [this] {
        follow();
        Q_EMIT stateChanged();
    });
    follow();
}

LoginViewModel::~LoginViewModel()
{
    if (m_successWait)
        m_successWait->cancel();
}

const LoginViewModel::State& LoginViewModel::state() const
{
    static const State gone = State::idle();
    return m_coordinator ? m_coordinator->state() : gone;
}

void LoginViewModel::appear()
{
    if (m_coordinator && m_coordinator->state().kind == Kind::idle)
        m_coordinator->start();
}

void LoginViewModel::press(Button button)
{
    if (!m_coordinator || !buttons(state().kind).contains(button))
        return;
    switch (button) {
    case Button::cancel:
        m_coordinator->cancel();
        close();
        break;
    case Button::close:
        m_coordinator->cancel();
        m_coordinator->setState(State::idle());
        close();
        break;
    case Button::retry:
        m_coordinator->start();
        break;
    }
}

bool LoginViewModel::pressEscape()
{
    const auto button = escapeButton(state().kind);
    if (button)
        press(*button);
    return button.has_value();
}

bool LoginViewModel::pressReturn()
{
    const auto button = returnButton(state().kind);
    if (button)
        press(*button);
    return button.has_value();
}

void LoginViewModel::reopenBrowser()
{
    const State& current = state();
    // The same page the coordinator opened, and under the same rule: never a scheme the browser would hand to
    // some other program.
    if (current.kind != Kind::waiting || !HttpSession::isSecureOrLoopback(current.verificationUri) || !m_openURL)
        return;
    m_openURL(current.verificationUri);
}

void LoginViewModel::follow()
{
    const bool succeeded = state().kind == Kind::completed;
    if (succeeded && !m_successWait) {
        QPointer<LoginViewModel> self(this);
        m_successWait = m_clock.schedule(successCloseDelaySeconds, [self] {
            if (self)
                self->close();
        });
    } else if (!succeeded && m_successWait) {
        // The success block left the screen before its time: its wait ends now and closes all the same.
        std::exchange(m_successWait, nullptr)->cancel();
        close();
    }
}

void LoginViewModel::close()
{
    // The host's close may run once only: a second close (the button during the success wait, then the wait
    // ending early) would dismiss whatever the host shows next.
    if (m_closed)
        return;
    m_closed = true;
    if (m_onClose)
        m_onClose();
}

} // namespace orvex
