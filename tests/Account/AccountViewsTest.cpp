// The account widgets on the offscreen platform: the sign-in view's buttons and keys inside a dialog, the sheet
// that closes once and takes its sign-in with it, the session notice and its popover, the account button while
// signed out, and the server badge for each environment. Outside texts must show as typed, never as markup.
#include "Orvex/Account/AccountMenu.h"
#include "Orvex/Account/AccountPopover.h"
#include "Orvex/Account/AccountViewStyle.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Account/EnvironmentBadge.h"
#include "Orvex/Account/LoginSheet.h"
#include "Orvex/Account/LoginView.h"
#include "Orvex/Account/SessionAlertIndicator.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/TaskRunner.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using State = DeviceFlowCoordinator::State;

// A sign-in that never reaches a network: started flows fail at once.
DeviceFlowCoordinator* offlineCoordinator(QObject* parent, Clock& clock)
{
    return new DeviceFlowCoordinator(AuthClient{nullptr, QUrl(u"http://127.0.0.1:9/api"_s), u"orvex-mac/1"_s},
                                     [](AuthClient::TokenResponse) -> QCoro::Task<> { co_return; },
                                     [](const QUrl&) {}, clock, parent);
}

// Whether `widget` lies whole inside `dialog`, at least as high as it asks to be.
bool wholeInside(QDialog& dialog, QWidget* widget)
{
    const QRect inDialog(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
    return dialog.rect().contains(inDialog) && inDialog.height() >= widget->sizeHint().height();
}

// The failure's text is not cut, and 關閉 and 重試 show whole under it.
void expectWhole(QDialog& dialog, LoginSheet& sheet)
{
    auto* message = sheet.findChild<QLabel*>(u"loginMessage"_s);
    ASSERT_TRUE(message->isVisible());
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the text is cut";
    for (const char* name : {"closeButton", "retryButton"}) {
        auto* button = sheet.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button->isVisible()) << name;
        EXPECT_TRUE(wholeInside(dialog, button)) << name << " is cut: " << dialog.height() << " high";
    }
}

class AccountViewsTest : public ::testing::Test {
protected:
    VirtualClock clock;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthSession session{AuthClient{}, JWTValidator{}, MeService{}, AuthSessionServices{&clock, &refresher, &notifications}};
};

TEST_F(AccountViewsTest, LoginViewInADialogShowsTheStatesButtonsAndTakesEscapeAndReturn)
{
    QDialog dialog;
    std::unique_ptr<DeviceFlowCoordinator> coordinator(offlineCoordinator(nullptr, clock));
    coordinator->setState(State::waiting(u"WXYZ-1234"_s, QUrl(u"https://example.com/d"_s)));
    int closes = 0;
    auto* view = new LoginView(*coordinator, [&] { ++closes; }, [](const QUrl&) {}, clock, &dialog);
    (new QVBoxLayout(&dialog))->addWidget(view);
    dialog.show();
    auto button = [&](const char* name) { return view->findChild<QPushButton*>(QString::fromLatin1(name)); };
    EXPECT_TRUE(button("cancelButton")->isVisible());
    EXPECT_FALSE(button("closeButton")->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>(u"userCode"_s)->text(), u"WXYZ-1234"_s);
    EXPECT_EQ(view->width(), LoginView::fixedWidth);

    // Return while waiting does nothing, and the dialog does not act on it either.
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(coordinator->state().kind, State::Kind::waiting);

    // A failure: its text as typed, 關閉 and 重試 side by side; Return is 關閉.
    coordinator->setState(State::failed(u"<b>登入失敗（HTTP 502）：請稍後再試</b>"_s));
    auto* message = view->findChild<QLabel*>(u"loginMessage"_s);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), u"<b>登入失敗（HTTP 502）：請稍後再試</b>"_s);
    EXPECT_FALSE(button("cancelButton")->isVisible());
    EXPECT_TRUE(button("closeButton")->isVisible());
    EXPECT_TRUE(button("retryButton")->isVisible());
    EXPECT_LT(button("closeButton")->x(), button("retryButton")->x());
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(coordinator->state(), State::idle());

    // Escape on a fresh view over a waiting flow is 取消.
    coordinator->setState(State::waiting(u"A"_s, QUrl(u"https://example.com/d"_s)));
    int otherCloses = 0;
    LoginView other(*coordinator, [&] { ++otherCloses; }, [](const QUrl&) {}, clock);
    QTest::keyClick(&other, Qt::Key_Escape);
    EXPECT_EQ(otherCloses, 1);
    EXPECT_EQ(coordinator->state(), State::cancelled());
}

TEST_F(AccountViewsTest, LoginSheetClosesOnceAndEachPresentationHasItsOwnSignIn)
{
    int closes = 0;
    auto factory = [this](AuthSession&, QObject* parent) { return offlineCoordinator(parent, clock); };
    QPointer<LoginSheet> first = new LoginSheet(session, [&] { ++closes; }, nullptr, factory);
    first->show();
    ASSERT_TRUE(test::waitUntil([&] { return first->coordinator().state().kind == State::Kind::failed; }));
    first->coordinator().setState(State::waiting(u"FIRST"_s, QUrl(u"https://example.com/d"_s)));

    QPointer<LoginSheet> second = new LoginSheet(session, [&] { ++closes; }, nullptr, factory);
    EXPECT_EQ(second->coordinator().state(), State::idle());
    second->show();
    EXPECT_NE(second->coordinator().state().userCode, u"FIRST"_s);
    delete second;

    // 取消 pressed twice (a double click) closes the host once, and the sheet goes with its sign-in.
    first->view().model().press(LoginViewModel::Button::cancel);
    first->view().model().press(LoginViewModel::Button::cancel);
    EXPECT_EQ(closes, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

// The sheet as the window presents it (a dialog around the sheet's content, no margins) fits what the state shows,
// whenever the state changes: before the dialog is shown, while it is being shown (an offline failure that lands as
// the sign-in starts, when the view appears) and after it is up. The failures take more lines than the progress they
// replace, and 關閉 and 重試 stay whole under them. Back to a shorter state, the sheet shrinks again.
TEST_F(AccountViewsTest, TheSheetFitsItsContentWhicheverMomentTheFailureArrivesAt)
{
    const QString failures[] = {
        u"網路連線失敗\n可能原因：無法連上伺服器（https://api.example.com：Network unreachable）\n"
        "解決方式：請確認網路連線後再試一次。"_s,
        u"無法連上伺服器（https://127.0.0.1:9：連線被拒）；請確認網路連線後再試。"_s,
        // Offline at the default address: the host does not resolve.
        u"找不到伺服器（https://orvex.kestrand.com：找不到主機 orvex.kestrand.com）；請確認網路後再試。"_s,
        u"找不到伺服器（https://an-unusually-long-service-name.invalid：找不到主機 "
        "an-unusually-long-service-name.invalid）；請確認網路後再試。"_s,
    };
    enum class Moment { beforeShown, whileShown, afterShown };
    const std::pair<Moment, const char*> moments[] = {
        {Moment::beforeShown, "before the sheet is shown"},
        {Moment::whileShown, "while the sheet is being shown"},
        {Moment::afterShown, "after the sheet is up"},
    };
    for (const auto& [moment, name] : moments) {
        for (const QString& failure : failures) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(failure.toStdString());
            QDialog dialog;
            dialog.setWindowModality(Qt::WindowModal);
            auto* layout = new QVBoxLayout(&dialog);
            layout->setContentsMargins(0, 0, 0, 0);
            auto factory = [this](AuthSession&, QObject* parent) { return offlineCoordinator(parent, clock); };
            auto* sheet = new LoginSheet(session, [] {}, &dialog, factory);
            layout->addWidget(sheet);
            auto fail = [&] { sheet->coordinator().setState(State::failed(failure)); };
            // The view starts the sign-in as it appears; a failure that comes back at once lands there, with the
            // dialog visible but its window not yet on screen.
            struct FailOnShow : QObject {
                std::function<void()> fail;
                bool eventFilter(QObject*, QEvent* event) override
                {
                    if (event->type() == QEvent::Show && fail)
                        std::exchange(fail, nullptr)();
                    return false;
                }
            } failOnShow;
            if (moment == Moment::beforeShown)
                fail();
            if (moment == Moment::whileShown) {
                failOnShow.fail = fail;
                sheet->view().installEventFilter(&failOnShow);
            }
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            if (moment == Moment::afterShown) {
                // The sign-in the view started (on a closed port) has ended; the sheet is back at its progress,
                // then the failure arrives.
                ASSERT_TRUE(test::waitUntil([&] { return sheet->coordinator().state().kind == State::Kind::failed; }));
                sheet->coordinator().setState(State::starting());
                QCoreApplication::processEvents();
                EXPECT_FALSE(sheet->findChild<QLabel*>(u"loginMessage"_s)->isVisible());
                fail();
            }
            QCoreApplication::processEvents();
            ASSERT_EQ(sheet->coordinator().state(), State::failed(failure));
            expectWhole(dialog, *sheet);
            EXPECT_GE(dialog.height(), dialog.heightForWidth(dialog.width()));

            sheet->coordinator().setState(State::cancelled());
            QCoreApplication::processEvents();
            EXPECT_TRUE(wholeInside(dialog, sheet->findChild<QPushButton*>(u"closeButton"_s)));
            EXPECT_EQ(dialog.height(), dialog.heightForWidth(dialog.width())) << "shrinks to what it shows";
        }
    }
}

TEST_F(AccountViewsTest, SessionNoticeShowsWhileThereIsOneAndItsPopoverActs)
{
    int loginRequests = 0;
    QWidget toolbar;
    auto* indicator = new SessionAlertIndicator(session, [&] { ++loginRequests; }, &toolbar);
    toolbar.show();
    EXPECT_FALSE(indicator->isVisible());

    // An empty notice still counts.
    session.setLastError(QString());
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->toolTip(), u"帳號狀態通知"_s);

    session.setLastError(u"<i>您的帳號已在其他裝置登入,請重新登入。</i>"_s);
    indicator->click();
    ASSERT_TRUE(indicator->popover());
    auto* message = indicator->popover()->findChild<QLabel*>(u"sessionAlertMessage"_s);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), u"<i>您的帳號已在其他裝置登入,請重新登入。</i>"_s);
    EXPECT_EQ(indicator->popover()->width(), SessionAlertIndicator::popoverWidth);

    // 先不要: the notice goes, nothing else; the sign-in sheet is not asked for.
    indicator->popover()->findChild<QPushButton*>(u"dismissButton"_s)->click();
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_FALSE(indicator->model().showPopover());
    EXPECT_EQ(loginRequests, 0);

    // A new notice brings the indicator back with its popover closed; 重新登入 (Return) asks for the sheet.
    session.setLastError(AuthSession::expiredMessage);
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_FALSE(indicator->model().showPopover());
    indicator->click();
    ASSERT_TRUE(indicator->popover());
    QTest::keyClick(indicator->popover(), Qt::Key_Return);
    EXPECT_EQ(loginRequests, 1);
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_FALSE(indicator->isVisible());

    // Closed some other way, the popover leaves the notice in place.
    session.setLastError(AuthSession::storeFailedMessage);
    indicator->click();
    ASSERT_TRUE(indicator->popover());
    indicator->popover()->close();
    EXPECT_FALSE(indicator->model().showPopover());
    EXPECT_EQ(session.lastError(), AuthSession::storeFailedMessage);
    EXPECT_TRUE(indicator->isVisible());
}

// A sign-out the last run could not finish goes on at this start, and its notice asks nothing of the user: no sign-in
// is offered, Return only puts the notice away, and the whole of its long text shows.
TEST(SessionNoticeTest, ASignOutStillFinishingIsOnlyToldAndPutAway)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    UserDefaults::standard().setBool(AuthSession::signOutPendingKey, true);
    VirtualClock clock;
    TokenRefresher refresher{clock};
    NotificationCenter notifications;
    AuthSession session{AuthClient{}, JWTValidator{}, MeService{}, AuthSessionServices{&clock, &refresher, &notifications}};
    ASSERT_TRUE(session.isSignOutPending());
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt) << "the pair is read as a sign-in while its sign-out goes on";

    int loginRequests = 0;
    QWidget toolbar;
    auto* indicator = new SessionAlertIndicator(session, [&] { ++loginRequests; }, &toolbar);
    toolbar.show();
    session.setLastError(AuthSession::signOutLockedMessage);
    indicator->click();
    ASSERT_TRUE(indicator->popover());
    EXPECT_FALSE(indicator->popover()->findChild<QPushButton*>(u"signInAgainButton"_s)->isVisible());
    EXPECT_EQ(indicator->popover()->findChild<QPushButton*>(u"dismissButton"_s)->text(), u"好"_s);
    auto* message = indicator->popover()->findChild<QLabel*>(u"sessionAlertMessage"_s);
    EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the text is cut";
    QTest::keyClick(indicator->popover(), Qt::Key_Return);
    EXPECT_EQ(loginRequests, 0);
    EXPECT_EQ(session.lastError(), std::nullopt);
    EXPECT_TRUE(session.isSignOutPending()) << "putting the notice away is no end of the sign-out";

    KeychainTokenStore::endSignOut();
    UserDefaults::standard().remove(AuthSession::signOutPendingKey);
}

TEST_F(AccountViewsTest, SignedOutAccountButtonAsksForTheSheetOnce)
{
    int loginRequests = 0;
    AccountMenu menu(session, [&] { ++loginRequests; }, 14);
    EXPECT_EQ(menu.toolTip(), u"登入 Orvex"_s);
    EXPECT_EQ(menu.menu(), nullptr);
    menu.click();
    EXPECT_EQ(loginRequests, 1);
}

TEST(AccountViewStyleTest, ToolTipsShowOutsideTextAsTyped)
{
    EXPECT_EQ(AccountViewStyle::plainToolTip(u"user@example.com"_s), u"user@example.com"_s);
    EXPECT_EQ(AccountViewStyle::plainToolTip(u"<b>x</b>@example.com"_s),
              u"<qt>&lt;b&gt;x&lt;/b&gt;@example.com</qt>"_s);
}

TEST(EnvironmentBadgeTest, EachEnvironmentShowsItsCapsuleOrNothing)
{
    struct Case {
        AuthEndpoints::Environment environment;
        bool visible;
        QString text;
        QColor color;
        QString toolTip;
        QString sentence;
    } cases[] = {
        {AuthEndpoints::Environment::dev, true, u"DEV"_s, AccountViewStyle::systemBlue(), u"目前連到 DEV 環境"_s,
         u"這個版本連到 DEV 環境，不是正式服務。"_s},
        {AuthEndpoints::Environment::staging, true, u"STAGING"_s, AccountViewStyle::systemOrange(),
         u"目前連到 STAGING 環境"_s, u"這個版本連到 STAGING 環境，不是正式服務。"_s},
        {AuthEndpoints::Environment::prod, false, QString(), QColor(), QString(), QString()},
    };
    const QString address = u"http://127.0.0.1:8080/a/very/long/path/that/has/to/wrap/inside/the/popover/width"_s;
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.environment).toStdString());
        QWidget window;
        window.resize(400, 300);
        auto* badge = new EnvironmentBadge(c.environment, address, &window);
        window.show();
        EXPECT_EQ(badge->isVisible(), c.visible);
        EXPECT_EQ(badge->model().badgeText(), c.text);
        EXPECT_EQ(badge->model().badgeColor(), c.color);
        EXPECT_EQ(badge->toolTip(), c.toolTip);
        EXPECT_EQ(badge->model().popoverSentence(), c.sentence);
        if (!c.visible)
            continue;
        // Two clicks open and close the popover; it shows the whole address within its width.
        badge->click();
        ASSERT_TRUE(badge->popover());
        auto* shown = badge->popover()->findChild<QTextEdit*>(u"environmentAddress"_s);
        EXPECT_EQ(shown->toPlainText(), address);
        EXPECT_EQ(badge->popover()->width(), EnvironmentBadge::popoverWidth);
        badge->click();
        EXPECT_FALSE(badge->model().showPopover());
        EXPECT_TRUE(badge->popover() == nullptr);
    }
}

} // namespace
} // namespace orvex
