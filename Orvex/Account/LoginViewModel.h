// What the sign-in view shows and does for each state of the device-code sign-in: the title, the state block,
// the buttons in their fixed order with their keys, the start on first display, and the close that follows a
// success after 0.8 s. Holds no widget; LoginView draws it.
#pragma once

#include "Orvex/Account/DeviceFlowCoordinator.h"
#include "Orvex/Platform/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace orvex {

class LoginViewModel : public QObject {
    Q_OBJECT
public:
    using State = DeviceFlowCoordinator::State;
    using Kind = DeviceFlowCoordinator::State::Kind;

    enum class Button { cancel, close, retry };
    enum class Block { progress, waiting, success, failed, cancelled, expired };

    // How long the success block stays before the view closes itself.
    static constexpr double successCloseDelaySeconds = 0.8;

    static QString buttonTitle(Button button);
    // The buttons a state offers, always in the order 取消, 關閉, 重試.
    static QList<Button> buttons(Kind kind);
    // Escape and Return: the button each triggers in a state, none when the key does nothing there.
    static std::optional<Button> escapeButton(Kind kind);
    static std::optional<Button> returnButton(Kind kind);
    static QString title(Kind kind);
    static Block block(Kind kind);
    // The state block's text: the progress label, the failure text, the cancelled or expired notice.
    static QString blockText(const State& state);

    // `openURL` stands for the desktop's browser ("重新開啟瀏覽器").
    LoginViewModel(DeviceFlowCoordinator& coordinator, std::function<void()> onClose,
                   DeviceFlowCoordinator::URLOpener openURL, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~LoginViewModel() override;

    const State& state() const;
    bool isClosed() const { return m_closed; }

    // The view came on screen: a coordinator at rest starts a fresh sign-in; one under way is only followed.
    void appear();
    void press(Button button);
    // True when the key triggered a button.
    bool pressEscape();
    bool pressReturn();
    void reopenBrowser();

Q_SIGNALS:
    void stateChanged();

private:
    void follow();
    void close();

    QPointer<DeviceFlowCoordinator> m_coordinator;
    std::function<void()> m_onClose;
    DeviceFlowCoordinator::URLOpener m_openURL;
    Clock& m_clock;
    ScheduledCallHandle m_successWait;
    bool m_closed = false;
};

} // namespace orvex
