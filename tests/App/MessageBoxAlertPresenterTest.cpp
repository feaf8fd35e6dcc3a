// The marketplace alerts as message boxes on a real window: window-modal over it, plain texts, the buttons in
// order with the first as default, the clicked button's index; and a box that goes away with its window resumes
// its waiter as dismissed, so an import waiting on it ends instead of hanging (and holding its link) for ever.
#include "Orvex/App/MessageBoxAlertPresenter.h"
#include "Orvex/Marketplace/RouteImportCoordinator.h"

#include "tests/support/TaskRunner.h"

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace orvex;
using namespace orvex::test;

namespace {

class MessageBoxAlertPresenterTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QMainWindow>();
        window->resize(600, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        presenter = std::make_unique<MessageBoxAlertPresenter>([this]() -> QWidget* { return window.get(); });
    }

    QMessageBox* openBox()
    {
        QMessageBox* found = nullptr;
        waitUntil([&] {
            for (auto* box : window->findChildren<QMessageBox*>())
                if (box->isVisible())
                    found = box;
            return found != nullptr;
        });
        return found;
    }

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<MessageBoxAlertPresenter> presenter;
};

TEST_F(MessageBoxAlertPresenterTest, ShowsPlainTextsAndAnswersTheClickedButton)
{
    auto answer = presenter->present({MarketplaceAlert::Style::informational, u"<b>要下載這條路線嗎？</b>"_s,
                                      u"路線：<i>河濱</i>"_s, {u"下載"_s, u"取消"_s}});
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), u"<b>要下載這條路線嗎？</b>"_s);
    auto* informative = box->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), u"下載"_s);
    QPushButton* cancel = nullptr;
    for (auto* button : box->buttons())
        if (button->text() == u"取消"_s)
            cancel = qobject_cast<QPushButton*>(button);
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(runTask(std::move(answer)), 1);

    // A notice with one button: its index.
    auto warned = presenter->present({MarketplaceAlert::Style::warning, u"下載路線失敗"_s, u"x"_s, {u"確定"_s}});
    box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    box->defaultButton()->click();
    EXPECT_EQ(runTask(std::move(warned)), 0);
}

TEST_F(MessageBoxAlertPresenterTest, ABoxGoneWithItsWindowEndsTheImportWaitingOnIt)
{
    MarketplaceImportServices services;
    services.alerts = presenter.get();
    services.isSignedIn = [] { return true; };
    RouteImportCoordinator routes(services);

    auto import = routes.importRoute(u"walk01"_s);
    ASSERT_NE(openBox(), nullptr); // the question, waiting for an answer
    window.reset();
    runTask(std::move(import), 5000);

    // The link is no longer counted as running: the same link asks again.
    window = std::make_unique<QMainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto again = routes.importRoute(u"walk01"_s);
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"要下載這條路線嗎？"_s);
    for (auto* button : box->buttons())
        if (button->text() == u"取消"_s)
            button->click();
    runTask(std::move(again), 5000);
}

} // namespace
