// The composition root: services built and wired in start-up order, the launch scan and the boot confirmation.
#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/Device.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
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
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            EXPECT_FALSE(box->isVisible()) << "a usable folder is not reported";
    }
}
