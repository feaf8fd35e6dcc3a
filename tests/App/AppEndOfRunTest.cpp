// The end of a run with something up over the window, in the app as main builds it: the sign-in sheet waiting for the
// browser (the fake web service answering "pending") ends by every way out, its sign-in cancelled as 取消 cancels it
// and every window then deleted without a crash; the first-run guide a quit put away is still owed at the next start,
// while the guide the user closes is not.
#include "Orvex/Account/DeviceFlowCoordinator.h"
#include "Orvex/Account/LoginSheet.h"
#include "Orvex/App/AppUpdateService.h"
#include "Orvex/App/OnboardingBinding.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/KeyringAndWebService.h"
#include "tests/support/TaskRunner.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace orvex;
using namespace orvex::test;
using namespace Qt::StringLiterals;

namespace {

enum class Way { closeButton, quitCommand, sigterm, sighup };

// The pages the sign-in hands to the browser, kept here instead of opening one.
class Browser : public QObject {
    Q_OBJECT
public:
    Browser()
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~Browser() override
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Starts the way out as a user or the desktop takes it and runs the event loop until the app quits (true).
bool leave(AppOverRouter& app, Way way)
{
    std::unique_ptr<UnixSignalWatcher> watcher;
    switch (way) {
    case Way::closeButton:
        QTimer::singleShot(0, &app.window(), [&app] { app.window().close(); });
        break;
    case Way::quitCommand:
        QTimer::singleShot(0, app.window().findChild<QAction*>(u"quitAction"_s), &QAction::trigger);
        break;
    case Way::sigterm:
    case Way::sighup:
        // The watcher main makes, wired as main wires it, and a real signal.
        watcher = std::make_unique<UnixSignalWatcher>();
        app.app().endOnSignalsOf(*watcher);
        QTimer::singleShot(0, [way] { ::raise(way == Way::sigterm ? SIGTERM : SIGHUP); });
        break;
    }
    return quitsWithin(15000);
}

class AppEndOfRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        // Read when the sign-in is made.
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, web.url().toString());
        BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, web.url().toString());
        // The browser is never answered: the sign-in keeps waiting.
        web.setState(u"account"_s, QJsonObject{{"pendingPolls", 100000}, {"interval", 1},
                                               {"verificationUriComplete", web.url(u"/device?code=WAIT-0001"_s).toString()}});
    }
    void TearDown() override
    {
        BundleInfo::removeValue(u"OrvexWebBaseURL"_s);
        BundleInfo::removeValue(u"OrvexWebApiBaseURL"_s);
    }

    FakeWebService web;
    Browser browser;
};

} // namespace

// Every way out with the sheet waiting on the browser: the run ends, the sign-in ends cancelled (the state its 取消
// leaves) with its sheet closed, and deleting the windows afterwards, as main does, is survived.
TEST_F(AppEndOfRun, EveryWayOutEndsTheSignInWaitingForTheBrowser)
{
    for (const Way way : {Way::closeButton, Way::quitCommand, Way::sigterm, Way::sighup}) {
        SCOPED_TRACE(int(way));
        auto app = std::make_unique<AppOverRouter>(u"http://127.0.0.1:9"_s);
        app->content().scene().showLoginSheet();
        QPointer<LoginSheet> sheet;
        ASSERT_TRUE(waitUntil([&] {
            sheet = app->window().findChild<LoginSheet*>();
            return sheet && sheet->coordinator().state().kind == DeviceFlowCoordinator::State::Kind::waiting;
        }, 20000)) << web.serverLog().constData();
        QPointer<DeviceFlowCoordinator> coordinator(&sheet->coordinator());
        std::optional<DeviceFlowCoordinator::State::Kind> last;
        QObject::connect(coordinator, &DeviceFlowCoordinator::stateChanged, coordinator,
                         [&last, coordinator] { last = coordinator->state().kind; });
        QPointer<QWidget> host(sheet->window());

        ASSERT_TRUE(leave(*app, way)) << "the app did not quit";
        EXPECT_EQ(last, DeviceFlowCoordinator::State::Kind::cancelled) << "the sign-in did not end as 取消 ends it";
        EXPECT_TRUE(!host || !host->isVisible()) << "the sheet stayed up";
        EXPECT_FALSE(app->content().scene().isLoginSheetPresented());
        app.reset();
        EXPECT_EQ(coordinator, nullptr);
    }
    EXPECT_FALSE(browser.opened.isEmpty()) << "the sign-in never reached the page it hands to the browser";
}

// The guide after a reset, as the reset's question promises it: any way out leaves it for the next start; only the
// user's own close counts it as gone through.
TEST_F(AppEndOfRun, OnlyTheUserPutsTheGuideAway)
{
    struct Case {
        std::optional<Way> way; // none: the user closes the sheet (Escape)
        bool owedAtNextStart;
    };
    const Case cases[] = {{Way::quitCommand, true}, {Way::closeButton, true}, {Way::sigterm, true}, {std::nullopt, false}};
    UserDefaults& defaults = UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way ? int(*c.way) : -1);
        AppOverRouter app(u"http://127.0.0.1:9"_s);
        defaults.setBool(OnboardingBinding::key, false);
        ASSERT_TRUE(waitUntil([&] { return app.app().onboardingSheet() && app.app().onboardingSheet()->isVisible(); }));
        if (c.way) {
            ASSERT_TRUE(leave(app, *c.way)) << "the app did not quit";
        } else {
            app.app().onboardingSheet()->reject();
            ASSERT_TRUE(waitUntil([&] { return !app.app().onboardingSheet(); }));
        }
        EXPECT_EQ(defaults.boolValue(OnboardingBinding::key).value_or(false), !c.owedAtNextStart);
        // The next start, on the same settings, shows the guide exactly when it is owed.
        OnboardingBinding nextStart(defaults);
        EXPECT_EQ(nextStart.isPresented(), c.owedAtNextStart);
    }
    // A version the service no longer supports ends the run from its own alert (離開 App): the guide stays owed.
    {
        AppOverRouter app(u"http://127.0.0.1:9"_s);
        defaults.setBool(OnboardingBinding::key, false);
        ASSERT_TRUE(waitUntil([&] { return app.app().onboardingSheet() && app.app().onboardingSheet()->isVisible(); }));
        app.container().appUpdateService().setPendingUpdate(AppUpdateService::PendingUpdate::mandatory(
            {u"linux"_s, u"99.0.0"_s, u"99.0.0"_s, QUrl(u"http://127.0.0.1:9/download"_s), std::nullopt}));
        ASSERT_TRUE(waitUntil([&] { return app.app().forcedUpdateAlert() != nullptr; }));
        QTimer::singleShot(0, app.app().forcedUpdateAlert(), [&app] {
            qobject_cast<QDialog*>(app.app().forcedUpdateAlert())->reject();
        });
        ASSERT_TRUE(quitsWithin(15000)) << "the forced update's alert did not end the run";
        EXPECT_FALSE(defaults.boolValue(OnboardingBinding::key).value_or(false)) << "the guide was counted as gone through";
    }
}

// Each sheet and dialog over the window, by each way out: it goes through its own close before the windows are
// deleted, the run ends, and deleting every window afterwards, as main does, is survived (the sanitizers see the rest).
TEST_F(AppEndOfRun, EveryWayOutClosesWhateverIsUp)
{
    struct Sheet {
        const char* name;
        std::function<void(AppOverRouter&)> bringUp;
        std::function<QWidget*(AppOverRouter&)> find;
    };
    const auto dialogNamed = [](const char* className) {
        return [className](AppOverRouter&) -> QWidget* {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget->inherits(className))
                    return widget;
            return nullptr;
        };
    };
    Device phone;
    phone.id = u"emulator-5554"_s;
    phone.name = u"Pixel 8"_s;
    phone.platform = DevicePlatform::android;
    phone.transport = DeviceTransport::usb;
    phone.connectionState = DeviceConnectionState::disconnected();
    const Sheet sheets[] = {
        {"device details", [phone](AppOverRouter& app) { app.panel().setDetailsDevice(phone); },
         dialogNamed("orvex::DeviceDetailsSheetView")},
        {"add Wi-Fi device", [](AppOverRouter& app) { app.panel().setShowAddWifiAndroidSheet(true); },
         dialogNamed("orvex::AddWiFiAndroidSheetView")},
        {"update offer",
         [](AppOverRouter& app) {
             app.container().appUpdateService().setPendingUpdate(AppUpdateService::PendingUpdate::optional(
                 {u"linux"_s, u"99.0.0"_s, std::nullopt, QUrl(u"http://127.0.0.1:9/download"_s), u"<b>notes</b>"_s}));
         },
         [](AppOverRouter& app) -> QWidget* { return app.app().updateSheet(); }},
        {"alert",
         [](AppOverRouter& app) {
             app.window().findChild<MainSceneView*>()->presentAlert(u"無法儲存"_s, u"說明"_s, {u"好"_s}, true, {});
         },
         dialogNamed("QMessageBox")},
        {"settings window", [](AppOverRouter& app) { app.app().showSettings(); },
         [](AppOverRouter& app) { return app.app().settingsWindow(); }},
    };
    for (const Sheet& sheet : sheets) {
        for (const Way way : {Way::closeButton, Way::quitCommand, Way::sigterm}) {
            SCOPED_TRACE(std::string(sheet.name) + " / " + std::to_string(int(way)));
            auto app = std::make_unique<AppOverRouter>(u"http://127.0.0.1:9"_s);
            sheet.bringUp(*app);
            QPointer<QWidget> up;
            ASSERT_TRUE(waitUntil([&] {
                up = sheet.find(*app);
                return up && up->isVisible();
            })) << "it did not come up";
            ASSERT_TRUE(leave(*app, way)) << "the app did not quit";
            EXPECT_TRUE(!up || !up->isVisible()) << "it stayed up";
            app.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

#include "AppEndOfRunTest.moc"
