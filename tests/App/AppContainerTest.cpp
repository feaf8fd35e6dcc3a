// The composition root: services built and wired in start-up order, the launch scan and the boot confirmation.
#include "Orvex/App/AppContainer.h"
#include "Orvex/Account/AuthSession.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/Device.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Sharing/SharingService.h"

#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
#include <QDir>
#include <QApplication>
#include <QMainWindow>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// Every test process gets its own data and config homes before the first service reads them.
class AppContainerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new QTemporaryDir();
        qputenv("XDG_DATA_HOME", QFile::encodeName(s_home->path() + "/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(s_home->path() + "/config"));
        // The launch scan must not reach for real tools in a test.
        UserDefaults::standard().setBool("autoDetectSimulators", false);
        UserDefaults::standard().setBool("autoDetectPhysicalDevices", false);
    }
    static QTemporaryDir* s_home;
};
QTemporaryDir* AppContainerTest::s_home = nullptr;

// Answers the next message box that opens by clicking the button with `title`, and records its texts.
struct BoxAnswer {
    QString text;
    QString informative;
    bool windowModal = false;
};

void answerNextBox(const QString& title, BoxAnswer* answer)
{
    QTimer::singleShot(50, [title, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            answer->text = box->text();
            answer->informative = box->informativeText();
            answer->windowModal = box->windowModality() == Qt::WindowModal;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == title)
                    button->click();
            }
            return;
        }
        ADD_FAILURE() << "no message box was shown";
    });
}

} // namespace

TEST_F(AppContainerTest, BuildsTheServicesAndWiresTheHubToTheLogStore)
{
    AppContainer container;
    EXPECT_EQ(container.deviceManager().logStore(), &container.logStore());
    EXPECT_TRUE(container.deviceManager().hasRequestBootConfirmation());
    EXPECT_TRUE(container.locationStorage().bookmarks().isEmpty());
    EXPECT_FALSE(container.preferences().autoDetectSimulators());

    // With both auto-detect settings off the launch scan marks the first scan as done and runs nothing.
    runTask(container.performLaunchDeviceScan());
    EXPECT_TRUE(container.deviceManager().devices().isEmpty());
}

// What each data file's reading set aside or recovered at start is in the log panel once, as a warning, also what was
// read before the log store existed.
TEST_F(AppContainerTest, DataFilesSetAsideOrRecoveredAtStartAreToldInTheLogPanelOnceEach)
{
    // Sixteen bytes with a raw NUL before an escape: once a crash at every start.
    const QByteArray damaged("[{\"name\":\"\0\\\\\"}]", 16);
    const auto plant = [&damaged](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    };
    const QString folder = AppPaths::applicationSupportDirectory();
    // A settings file read before the container, and with it the store, is built.
    QTemporaryDir config;
    plant(config.filePath("defaults.json"));
    UserDefaults early(config.filePath("defaults.json"));
    plant(folder + "/routes.json");
    plant(folder + "/locations.json.new");
    plant(folder + "/wifi-host-map.json");

    const QStringList expected{"設定檔 defaults.json 已損壞，已改用預設設定；原檔保留為 ",
                               "routes.json 無法解碼，原檔已保留為 routes.json.corrupt-",
                               "上次儲存 locations.json 時中斷，留下的 locations.json.new 無法解碼",
                               "WiFiHostMap 載入失敗："};
    {
        AppContainer container;
        EXPECT_TRUE(container.locationStorage().routes().isEmpty());
        QCoreApplication::processEvents();
        for (const QString& fragment : expected) {
            int count = 0;
            for (const LogEntry& entry : container.logStore().entries())
                count += entry.level == LogLevel::warn && entry.plainText().contains(fragment) ? 1 : 0;
            EXPECT_EQ(count, 1) << fragment.toStdString();
        }
    }
    // Told by the start that found them; the next start finds nothing to tell.
    AppContainer again;
    QCoreApplication::processEvents();
    for (const LogEntry& entry : again.logStore().entries())
        EXPECT_EQ(entry.level, LogLevel::info) << entry.plainText().toStdString();
    for (const QString& name : QDir(folder).entryList({"*.corrupt-*"}, QDir::AllEntries | QDir::System))
        QFile::remove(QDir(folder).filePath(name));
}

TEST_F(AppContainerTest, BootConfirmationAsksWindowModallyAndReturnsTheAnswer)
{
    AppContainer container;
    QMainWindow window;
    window.show();
    container.setMainWindow(&window);

    Device android;
    android.name = "Pixel_7_API_34";
    android.platform = DevicePlatform::android;
    BoxAnswer answer;
    answerNextBox("啟動並連線", &answer);
    EXPECT_TRUE(runTask(container.requestBootConfirmation(android)));
    EXPECT_EQ(answer.text, "啟動 Pixel_7_API_34？");
    EXPECT_EQ(answer.informative,
              "此裝置尚未啟動，是否啟動並連線？\n\n啟動可能需要 30 秒至 2 分鐘。Orvex 關閉後該裝置仍會繼續執行。");
    EXPECT_TRUE(answer.windowModal);

    Device simulator;
    simulator.name = "iPhone 15";
    simulator.platform = DevicePlatform::iOSSimulator;
    BoxAnswer declined;
    answerNextBox("取消", &declined);
    EXPECT_FALSE(runTask(container.requestBootConfirmation(simulator)));
    EXPECT_TRUE(declined.informative.contains("啟動可能需要 5 至 30 秒。"));
}

TEST_F(AppContainerTest, AnUnusableDataFolderIsReportedOnceAndTheAppCarriesOn)
{
    // A file where the data home should be: the folder cannot exist, whoever runs the test.
    QFile blocker(s_home->path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(s_home->path() + "/blocked/data"));
    {
        AppContainer container;
        container.reportUnavailableDataFolder();
        container.reportUnavailableDataFolder();
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                boxes.append(box);
        }
        ASSERT_EQ(boxes.size(), 1) << "told once";
        EXPECT_EQ(boxes[0]->text(), "無法建立資料夾");
        EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText) << "the folder comes from the environment";
        EXPECT_TRUE(boxes[0]->informativeText().contains(s_home->path() + "/blocked/data/com.kestrand.Orvex"));
        EXPECT_TRUE(boxes[0]->informativeText().contains("可能原因："));
        auto* informative = boxes[0]->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        boxes[0]->close();
        // Logging goes on without a file.
        container.logStore().log(LogLevel::info, "still running");
        EXPECT_FALSE(container.logStore().entries().isEmpty());
    }
    qputenv("XDG_DATA_HOME", previous);

    AppContainer healthy;
    healthy.reportUnavailableDataFolder();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            EXPECT_FALSE(box->isVisible()) << "a usable folder is not reported";
        }
    }
}

TEST_F(AppContainerTest, EachRevokedSessionReportClearsTheSignInAndTellsTheServices)
{
    AppContainer container;
    int cleared = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(AppNotification::sessionRevoked, &context,
                                                [&](const QVariantMap&) { ++cleared; });
    container.authSession().setProfile(MeProfile{"user-1", "a@b.example", true, {}, {}, {}});

    NotificationCenter::defaultCenter().post(AppNotification::sessionRevokedDetected, {{"ignored", 1}});
    NotificationCenter::defaultCenter().post(AppNotification::sessionRevokedDetected);
    EXPECT_EQ(cleared, 0); // handled on the next turn of the event loop, not inside the poster's call
    ASSERT_TRUE(waitUntil([&] { return cleared == 2; }));
    EXPECT_EQ(container.authSession().profile(), std::nullopt);
    EXPECT_EQ(container.authSession().lastError(), AuthSession::revokedElsewhereMessage);
}

// A service whose token refresh the web service refuses ends the sign-in everywhere: the account session forgets the
// user (the menu), the token store is empty (the sheets), and the user is told why, once.
TEST_F(AppContainerTest, ARefreshRefusedToAServiceSignsOutEverywhere)
{
    QString why;
    if (!testsupport::PrivateSecretService::ensureRunning(&why))
        GTEST_SKIP() << why.toStdString();
    FakeWebService web;
    if (!web.start(&why))
        GTEST_SKIP() << why.toStdString();
    BundleInfo::setValue("OrvexWebBaseURL", web.url().toString());
    BundleInfo::setValue("OrvexWebApiBaseURL", web.url().toString());
    // The stored refresh token is one the service has already retired.
    web.setState("account", {{"currentRefresh", "refresh-newer"}});
    KeychainTokenStore::save({"access-1", "refresh-retired", QDateTime::currentDateTimeUtc().addSecs(10)});

    AppContainer container;
    int told = 0;
    QObject context;
    NotificationCenter::defaultCenter().observe(AppNotification::sessionRevoked, &context,
                                                [&](const QVariantMap&) { ++told; });
    container.authSession().setProfile(MeProfile{"user-1", "a@b.example", true, {}, {}, {}});

    SharingService sharing;
    EXPECT_THROW(runTask(sharing.fetchOwnedRoute("cloud-1")), SharingService::Error);
    ASSERT_TRUE(waitUntil([&] { return !container.authSession().profile().has_value(); }));
    EXPECT_EQ(container.authSession().currentUser(), std::nullopt);
    EXPECT_EQ(container.authSession().lastError(), AuthSession::expiredMessage);
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    processEvents();
    EXPECT_EQ(told, 1);

    // A second refused request while signed out tells nobody again.
    KeychainTokenStore::save({"access-1", "refresh-retired", QDateTime::currentDateTimeUtc().addSecs(10)});
    EXPECT_THROW(runTask(sharing.fetchOwnedRoute("cloud-1")), SharingService::Error);
    processEvents(10);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(KeychainTokenStore::load(), std::nullopt);
    BundleInfo::removeValue("OrvexWebBaseURL");
    BundleInfo::removeValue("OrvexWebApiBaseURL");
}
