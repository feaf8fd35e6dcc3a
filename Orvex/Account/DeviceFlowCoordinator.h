// The device-code sign-in: ask the service for a code, open its confirmation page in the browser, show the short
// user code, and poll until the user confirmed it, the code expired or the user gave up. The model of the sign-in
// dialog: it holds the flow's state and nothing else; the tokens go to the callback it was given.
#pragma once

#include "Orvex/Account/AuthClient.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class DeviceFlowCoordinator : public QObject {
    Q_OBJECT
public:
    struct State {
        enum class Kind { idle, starting, waiting, completed, failed, cancelled, expired };
        Kind kind = Kind::idle;
        QString userCode;       // waiting
        QUrl verificationUri;   // waiting: the page with the code filled in
        QString message;        // failed

        static State idle() { return {}; }
        static State starting() { return {Kind::starting, {}, {}, {}}; }
        static State waiting(QString code, QUrl uri) { return {Kind::waiting, std::move(code), std::move(uri), {}}; }
        static State completed() { return {Kind::completed, {}, {}, {}}; }
        static State failed(QString text) { return {Kind::failed, {}, {}, std::move(text)}; }
        static State cancelled() { return {Kind::cancelled, {}, {}, {}}; }
        static State expired() { return {Kind::expired, {}, {}, {}}; }
        bool operator==(const State&) const = default;
    };

    // The confirmation page was not https (nor http on this machine): it is not opened.
    class InsecureVerificationURL : public OrvexError {
    public:
        InsecureVerificationURL() : OrvexError(QStringLiteral("驗證網頁位址不安全，已拒絕開啟")) {}
    };

    using TokensReceived = std::function<QCoro::Task<>(AuthClient::TokenResponse)>;
    using URLOpener = std::function<void(const QUrl&)>;

    // Poll intervals and code lifetimes from the service are kept within these bounds.
    static constexpr qint64 minPollIntervalSeconds = 1;
    static constexpr qint64 maxPollIntervalSeconds = 3600;
    static constexpr qint64 maxCodeLifetimeSeconds = 24 * 3600;

    DeviceFlowCoordinator(AuthClient authClient, TokensReceived onTokensReceived, QObject* parent = nullptr);
    // `openURL` stands for the desktop's browser; `clock` for real time.
    DeviceFlowCoordinator(AuthClient authClient, TokensReceived onTokensReceived, URLOpener openURL, Clock& clock,
                          QObject* parent = nullptr);
    // A dialog that goes away takes its polling with it.
    ~DeviceFlowCoordinator() override;

    const State& state() const { return m_state; }
    void setState(State state);
    bool isRunning() const { return m_flow != nullptr; }

    // Cancels a flow in progress and starts a new one.
    void start();
    // Stops the flow; a flow that was starting or waiting becomes cancelled.
    void cancel();

    static QString userMessage(std::exception_ptr error);

Q_SIGNALS:
    void stateChanged();

private:
    struct Flow {
        CancellationSource cancellation;
    };
    QCoro::Task<> run(std::shared_ptr<Flow> flow);
    void fail(const std::shared_ptr<Flow>& flow, std::exception_ptr error);

    AuthClient m_authClient;
    TokensReceived m_onTokensReceived;
    URLOpener m_openURL;
    Clock& m_clock;
    State m_state;
    std::shared_ptr<Flow> m_flow;
};

} // namespace orvex
