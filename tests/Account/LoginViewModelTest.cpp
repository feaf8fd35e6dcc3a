// The sign-in view's model over a real coordinator: what each state shows and which keys do what, the start on
// first display, the buttons' effects, the close 0.8 s (virtual) after success, and a close that runs only once.
#include "Orvex/Account/LoginViewModel.h"

#include "Orvex/Platform/HttpSession.h"

#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Button = LoginViewModel::Button;
using Block = LoginViewModel::Block;
using Kind = DeviceFlowCoordinator::State::Kind;
using State = DeviceFlowCoordinator::State;

TEST(LoginViewModelTable, EachStateShowsItsButtonsKeysTitleAndBlock)
{
    struct Case {
        State state;
        QList<Button> buttons;
        std::optional<Button> escape;
        std::optional<Button> enter;
        Block block;
        QString text;
    } cases[] = {
        {State::idle(), {Button::cancel}, Button::cancel, std::nullopt, Block::progress, u"正在開啟登入頁面…"_s},
        {State::starting(), {Button::cancel}, Button::cancel, std::nullopt, Block::progress, u"正在開啟登入頁面…"_s},
        {State::waiting(u"AB-CD"_s, QUrl(u"https://example.com/d"_s)), {Button::cancel}, Button::cancel,
         std::nullopt, Block::waiting, u"請於瀏覽器完成登入授權"_s},
        {State::completed(), {Button::close}, Button::close, Button::close, Block::success, u"登入成功"_s},
        {State::cancelled(), {Button::close}, Button::close, Button::close, Block::cancelled, u"已取消登入。"_s},
        {State::expired(), {Button::close, Button::retry}, Button::close, Button::close, Block::expired,
         u"授權碼已過期，請重新登入。"_s},
        {State::failed(u"<b>登入失敗（HTTP 500）：請稍後再試</b>"_s), {Button::close, Button::retry}, Button::close,
         Button::close, Block::failed, u"<b>登入失敗（HTTP 500）：請稍後再試</b>"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state.kind));
        EXPECT_EQ(LoginViewModel::buttons(c.state.kind), c.buttons);
        EXPECT_EQ(LoginViewModel::escapeButton(c.state.kind), c.escape);
        EXPECT_EQ(LoginViewModel::returnButton(c.state.kind), c.enter);
        EXPECT_EQ(LoginViewModel::block(c.state.kind), c.block);
        EXPECT_EQ(LoginViewModel::blockText(c.state), c.text);
        EXPECT_EQ(LoginViewModel::title(c.state.kind),
                  c.state.kind == Kind::completed ? u"歡迎使用 Orvex"_s : u"登入 Orvex"_s);
    }
    EXPECT_EQ(LoginViewModel::buttonTitle(Button::cancel), u"取消"_s);
    EXPECT_EQ(LoginViewModel::buttonTitle(Button::close), u"關閉"_s);
    EXPECT_EQ(LoginViewModel::buttonTitle(Button::retry), u"重試"_s);
}

class LoginViewModelTest : public ::testing::Test {
protected:
    LoginViewModelTest()
    {
        // No network session: a started flow fails at once, which is enough to see that it started.
        coordinator = std::make_unique<DeviceFlowCoordinator>(
            AuthClient{nullptr, QUrl(u"http://127.0.0.1:9/api"_s), u"orvex-mac/1"_s},
            [](AuthClient::TokenResponse) -> QCoro::Task<> { co_return; },
            [this](const QUrl& url) { opened.append(url); }, clock);
        QObject::connect(coordinator.get(), &DeviceFlowCoordinator::stateChanged, coordinator.get(), [this] {
            if (coordinator->state().kind == Kind::starting)
                ++starts;
        });
    }
    std::unique_ptr<LoginViewModel> makeModel()
    {
        return std::make_unique<LoginViewModel>(
            *coordinator, [this] { ++closes; }, [this](const QUrl& url) { opened.append(url); }, clock);
    }

    VirtualClock clock;
    std::unique_ptr<DeviceFlowCoordinator> coordinator;
    QList<QUrl> opened;
    int starts = 0;
    int closes = 0;
};

TEST_F(LoginViewModelTest, AppearingStartsOneFlowOnlyFromIdle)
{
    auto model = makeModel();
    model->appear();
    EXPECT_EQ(starts, 1);
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->state().kind == Kind::failed; }));

    // A view that comes on screen over a flow in any other state only follows it.
    for (const State& state : {State::waiting(u"C"_s, QUrl(u"https://e.example/"_s)), State::failed(u"x"_s),
                               State::cancelled(), State::expired()}) {
        coordinator->setState(state);
        makeModel()->appear();
    }
    EXPECT_EQ(starts, 1);

    // Reset to idle by 關閉, the next display starts afresh.
    coordinator->setState(State::cancelled());
    model->press(Button::close);
    EXPECT_EQ(coordinator->state(), State::idle());
    makeModel()->appear();
    EXPECT_EQ(starts, 2);
}

TEST_F(LoginViewModelTest, ButtonsAndKeysActOnTheFlowAndCloseOnce)
{
    auto model = makeModel();
    coordinator->setState(State::waiting(u"AB-CD"_s, QUrl(u"https://example.com/device?code=AB-CD"_s)));

    // Return does nothing while the sign-in runs; a button the state does not show does nothing either.
    EXPECT_FALSE(model->pressReturn());
    model->press(Button::retry);
    model->press(Button::close);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(starts, 0);

    model->reopenBrowser();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/device?code=AB-CD"_s)});

    // Escape is 取消: the flow is cancelled and the host asked to close, once however often it is pressed.
    EXPECT_TRUE(model->pressEscape());
    EXPECT_EQ(coordinator->state(), State::cancelled());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(model->pressReturn());
    EXPECT_EQ(coordinator->state(), State::idle());
    EXPECT_EQ(closes, 1);

    // 重試 from a failure starts a fresh flow and closes nothing.
    auto second = makeModel();
    coordinator->setState(State::failed(u"boom"_s));
    second->press(Button::retry);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(closes, 1);
}

TEST_F(LoginViewModelTest, ReopeningTheBrowserNeverHandsOnAnotherScheme)
{
    auto model = makeModel();
    coordinator->setState(State::waiting(u"AB"_s, QUrl(u"file:///etc/passwd"_s)));
    model->reopenBrowser();
    coordinator->setState(State::waiting(u"AB"_s, QUrl(u"http://example.com/device"_s)));
    model->reopenBrowser();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(LoginViewModelTest, SuccessClosesAfterEightTenthsOfASecondAndAnEarlyCloseIsNotRepeated)
{
    auto model = makeModel();
    coordinator->setState(State::completed());
    clock.advance(0.79);
    EXPECT_EQ(closes, 0);
    clock.advance(0.02);
    EXPECT_EQ(closes, 1);

    // 關閉 during the wait: the button and the wait ending early both close, and the host hears of it once.
    model.reset();
    coordinator->setState(State::idle());
    auto other = makeModel();
    closes = 0;
    coordinator->setState(State::completed());
    clock.advance(0.3);
    other->press(Button::close);
    EXPECT_EQ(coordinator->state(), State::idle());
    EXPECT_EQ(closes, 1);
    clock.advance(5);
    EXPECT_EQ(closes, 1);
}

} // namespace
} // namespace orvex
