#include "Orvex/Account/DeviceFlowCoordinator.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Account/AccountLog.h"
#include "Orvex/Platform/HttpSession.h"

#include <QDesktopServices>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvex {

DeviceFlowCoordinator::DeviceFlowCoordinator(AuthClient authClient, TokensReceived onTokensReceived, QObject* parent)
    : DeviceFlowCoordinator(std::move(authClient), std::move(onTokensReceived),
                            [](const QUrl& url) { QDesktopServices::openUrl(url); }, Clock::system(), parent)
{
}

DeviceFlowCoordinator::DeviceFlowCoordinator(AuthClient authClient, TokensReceived onTokensReceived,
                                             URLOpener openURL, Clock& clock, QObject* parent)
    : QObject(parent), m_authClient(std::move(authClient)), m_onTokensReceived(std::move(onTokensReceived)),
      m_openURL(std::move(openURL)), m_clock(clock)
{
}

DeviceFlowCoordinator::~DeviceFlowCoordinator()
{
    if (m_flow)
        m_flow->cancellation.cancel();
}

void DeviceFlowCoordinator::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void DeviceFlowCoordinator::start()
{
    cancel();
    setState(State::starting());
    m_flow = std::make_shared<Flow>();
    detachTask(run(m_flow), "device sign-in");
}

void DeviceFlowCoordinator::cancel()
{
    if (auto flow = std::exchange(m_flow, nullptr))
        flow->cancellation.cancel();
    if (m_state.kind == State::Kind::waiting || m_state.kind == State::Kind::starting)
        setState(State::cancelled());
}

QString DeviceFlowCoordinator::userMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportError& transport) {
        return transport.summary() + u"；請確認網路後再試。"_s;
    } catch (const AuthClient::Error& auth) {
        switch (auth.kind()) {
        case AuthClient::Error::Kind::http:
            return u"登入失敗（HTTP %1）：%2"_s.arg(auth.status()).arg(auth.detail().value_or(u"請稍後再試"_s));
        case AuthClient::Error::Kind::sessionRevoked:
            return u"您的帳號已在其他裝置登入。"_s;
        case AuthClient::Error::Kind::expiredToken:
            return u"授權碼已過期，請重新登入。"_s;
        case AuthClient::Error::Kind::authorizationPending:
            return u"等待網頁授權中…"_s;
        }
    } catch (const OrvexError& other) {
        return u"登入失敗："_s + other.userMessage();
    } catch (const std::exception& other) {
        return u"登入失敗："_s + QString::fromUtf8(other.what());
    } catch (...) {
    }
    return u"登入失敗："_s;
}

void DeviceFlowCoordinator::fail(const std::shared_ptr<Flow>& flow, std::exception_ptr error)
{
    // The flow's own cancellation is not a failure: the dialog that cancelled it has already moved on.
    if (flow->cancellation.isCancelled() || m_flow != flow)
        return;
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
    }
    qCCritical(lcAccount, "%s", qUtf8Printable(u"Device flow 失敗："_s + description));
    setState(State::failed(userMessage(error)));
    m_flow.reset();
}

QCoro::Task<> DeviceFlowCoordinator::run(std::shared_ptr<Flow> flow)
{
    QPointer<DeviceFlowCoordinator> self(this);
    const CancellationToken token = flow->cancellation.token();
    const AuthClient client = m_authClient;
    Clock& clock = m_clock;

    std::optional<AuthClient::DeviceStartResponse> start;
    try {
        start = co_await client.startDeviceFlow(token);
        if (start && !HttpSession::isSecureOrLoopback(start->verificationUriComplete))
            throw InsecureVerificationURL();
    } catch (...) {
        if (self)
            self->fail(flow, std::current_exception());
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;

    m_openURL(start->verificationUriComplete);
    setState(State::waiting(start->userCode, start->verificationUriComplete));
    qCInfo(lcAccount, "Device flow started, userCode=%s", qUtf8Printable(start->userCode));

    const double interval = static_cast<double>(
        std::clamp<qint64>(start->interval, minPollIntervalSeconds, maxPollIntervalSeconds));
    const double deadline =
        clock.now() + static_cast<double>(std::clamp<qint64>(start->expiresIn, 0, maxCodeLifetimeSeconds));
    const QString deviceCode = start->deviceCode;

    try {
        while (!token.isCancelled() && clock.now() < deadline) {
            co_await clock.sleep(interval, token);
            if (!self || token.isCancelled())
                co_return;
            std::optional<AuthClient::TokenResponse> tokens;
            try {
                tokens = co_await client.pollToken(deviceCode, token);
            } catch (const AuthClient::Error& error) {
                // Not confirmed yet, said with a problem code instead of 428.
                if (error.kind() != AuthClient::Error::Kind::authorizationPending)
                    throw;
            }
            if (!self || token.isCancelled())
                co_return;
            if (!tokens)
                continue;
            // The tokens are handed over whatever happens to the dialog meanwhile: the user did confirm.
            TokensReceived deliver = m_onTokensReceived;
            co_await deliver(*tokens);
            if (self && (m_flow == flow || !m_flow)) {
                setState(State::completed());
                m_flow.reset();
            }
            co_return;
        }
    } catch (const AuthClient::Error& error) {
        if (!self || token.isCancelled())
            co_return;
        if (error.kind() == AuthClient::Error::Kind::expiredToken) {
            setState(State::expired());
            m_flow.reset();
            co_return;
        }
        fail(flow, std::current_exception());
        co_return;
    } catch (...) {
        if (self)
            self->fail(flow, std::current_exception());
        co_return;
    }
    if (self && !token.isCancelled() && m_flow == flow) {
        setState(State::expired());
        m_flow.reset();
    }
}

} // namespace orvex
