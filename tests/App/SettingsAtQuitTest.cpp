// Settings changed while the disk refuses or sits on defaults.json, in the app as main builds it: the log panel and the
// log file say so, the close button and the quit command ask about the file as about the data files (calling the quit
// off keeps the change for a later write, 仍要結束 ends naming it), and a quit signal names it at the end of the run.
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace orvex;
using namespace orvex::test;

namespace {

enum class Way { closeButton, quitCommand, signal };
enum class Disk { refusing, stalled };

QMessageBox* unwrittenChangesAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("unwrittenChangesAlert") && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

void click(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) {
            QTimer::singleShot(0, button, &QAbstractButton::click);
            return;
        }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// The app over a fresh profile, whose settings file sits on a disk that can refuse or stall its writes.
class AppWithFailingSettings {
public:
    explicit AppWithFailingSettings(Disk disk)
        : m_disk(disk), m_app(QStringLiteral("http://127.0.0.1:9"), m_home.path())
    {
        // The settings live as long as the process: each case starts from the ones it then changes.
        UserPreferences& preferences = m_app.container().preferences();
        preferences.setCoordinateFormat(CoordinateFormat::decimal);
        preferences.setDeveloperMode(false);
        defaults().flush();
        defaults().setSlowWriteForTesting(300);
        m_app.app().setQuitWriteWaitForTesting(0.4);
    }
    ~AppWithFailingSettings()
    {
        heal();
        defaults().setSlowWriteForTesting(UserDefaults::kSlowWriteMs);
        // The next test starts from a file that holds what is in memory.
        defaults().flush();
    }

    static UserDefaults& defaults() { return UserDefaults::standard(); }
    QString folder() const { return QFileInfo(defaults().filePath()).absolutePath(); }
    AppOverRouter& app() { return m_app; }

    void fail()
    {
        if (m_disk == Disk::refusing)
            ASSERT_TRUE(QDir().rename(folder(), folder() + ".away"));  // as a folder on a drive that went
        else
            SerialFileWriter::forPath(defaults().filePath())->setStalledForTesting(true);
        m_failing = true;
    }
    void heal()
    {
        if (!std::exchange(m_failing, false))
            return;
        if (m_disk == Disk::refusing)
            ASSERT_TRUE(QDir().rename(folder() + ".away", folder()));
        else
            SerialFileWriter::forPath(defaults().filePath())->setStalledForTesting(false);
    }
    // What the panel says once the disk has had the change for a while.
    QString toldInPanel() const
    {
        return m_disk == Disk::refusing ? QStringLiteral("無法寫入 defaults.json：資料夾不存在")
                                        : QStringLiteral("defaults.json 仍在寫入，磁碟遲遲沒有完成");
    }
    QString cause() const
    {
        return m_disk == Disk::refusing ? QStringLiteral("資料夾不存在") : QStringLiteral("仍在寫入，磁碟遲遲沒有完成");
    }

    bool panelSays(const QString& words)
    {
        for (const LogEntry& entry : m_app.container().logStore().entries())
            if (entry.plainText().contains(words))
                return true;
        return false;
    }
    QStringList logFileLines()
    {
        QStringList lines;
        const QDir logs(m_app.container().logStore().fileManager().logDirectory());
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                lines += QString::fromUtf8(file.readAll()).split(u'\n');
        }
        return lines;
    }

    void start(Way way)
    {
        switch (way) {
        case Way::closeButton:
            QTimer::singleShot(0, &m_app.window(), [this] { m_app.window().close(); });
            break;
        case Way::quitCommand:
            QTimer::singleShot(0, m_app.window().findChild<QAction*>(QStringLiteral("quitAction")), &QAction::trigger);
            break;
        case Way::signal:
            m_watcher = std::make_unique<UnixSignalWatcher>();
            m_app.app().endOnSignalsOf(*m_watcher);
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            break;
        }
    }

private:
    Disk m_disk;
    QTemporaryDir m_home;
    AppOverRouter m_app;
    std::unique_ptr<UnixSignalWatcher> m_watcher;
    bool m_failing = false;
};

// 座標顯示格式 → 度分秒 and 開發者模式 on, as the settings window sets them.
void changeSettings(AppOverRouter& app)
{
    UserPreferences& preferences = app.container().preferences();
    preferences.setCoordinateFormat(CoordinateFormat::dms);
    preferences.setDeveloperMode(true);
}

bool fileHoldsTheChange(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    return text.contains("\"developerMode\": true") && text.contains("度分秒");
}

} // namespace

TEST(SettingsAtQuit, ASettingsChangeTheDiskRefusesOrSitsOnIsToldAndAskedAboutByTheWindowsWaysOut)
{
    for (const Disk disk : {Disk::refusing, Disk::stalled}) {
        for (const Way way : {Way::closeButton, Way::quitCommand}) {
            SCOPED_TRACE(disk == Disk::refusing ? "a refusing disk" : "a stalled disk");
            SCOPED_TRACE(way == Way::closeButton ? "the close button" : "the quit command");
            AppWithFailingSettings app(disk);
            app.fail();
            changeSettings(app.app());
            ASSERT_TRUE(waitUntil([&] { return app.panelSays(app.toldInPanel()); }, 5000))
                << "the panel did not hear of the settings write";
            EXPECT_TRUE(waitUntil([&] { return !app.logFileLines().filter(app.toldInPanel()).isEmpty(); }, 3000))
                << "the log file did not";

            // Called off: the app stays with the change; once the disk takes it, the quit has nothing to ask.
            app.start(way);
            ASSERT_TRUE(waitUntil([] { return unwrittenChangesAlert() != nullptr; })) << "the quit did not ask";
            QMessageBox* box = unwrittenChangesAlert();
            EXPECT_EQ(box->text(), QStringLiteral("這次執行中有變更未能寫入磁碟：defaults.json"));
            EXPECT_TRUE(box->informativeText().contains(app.cause())) << box->informativeText().toStdString();
            click(box, QStringLiteral("取消"));
            EXPECT_FALSE(quitsWithin(800));
            EXPECT_TRUE(app.app().window().isVisible());
            EXPECT_FALSE(app.app().app().isEnding()) << "a quit called off still says it is ending";

            app.heal();
            if (disk == Disk::stalled)
                ASSERT_TRUE(waitUntil([] { return AppWithFailingSettings::defaults().lastSave().isFinished(); }, 5000));
            app.start(way);
            EXPECT_TRUE(quitsWithin(5000)) << "the healed disk still held the quit";
            EXPECT_EQ(unwrittenChangesAlert(), nullptr);
            EXPECT_EQ(app.app().app().reportUnkeptWorkAtExit(), QString());
            EXPECT_TRUE(fileHoldsTheChange(AppWithFailingSettings::defaults().filePath()));
        }
    }
}

TEST(SettingsAtQuit, QuittingAnywayOrBySignalNamesTheSettingsFileItCouldNotWrite)
{
    for (const Disk disk : {Disk::refusing, Disk::stalled}) {
        for (const Way way : {Way::quitCommand, Way::signal}) {
            SCOPED_TRACE(disk == Disk::refusing ? "a refusing disk" : "a stalled disk");
            SCOPED_TRACE(way == Way::signal ? "SIGTERM" : "the quit command");
            AppWithFailingSettings app(disk);
            QFile file(AppWithFailingSettings::defaults().filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray before = file.readAll();
            file.close();
            app.fail();
            changeSettings(app.app());

            app.start(way);
            if (way == Way::quitCommand) {
                ASSERT_TRUE(waitUntil([] { return unwrittenChangesAlert() != nullptr; })) << "the quit did not ask";
                click(unwrittenChangesAlert(), QStringLiteral("仍要結束"));
            }
            QElapsedTimer ending;
            ending.start();
            ASSERT_TRUE(quitsWithin(6000)) << "the app did not end";
            // A signal waits for the disk a while, 仍要結束 does not wait again.
            if (disk == Disk::stalled)
                EXPECT_EQ(ending.elapsed() >= (UserDefaults::kExitWriteWait.count() * 1000 - 100), way == Way::signal)
                    << ending.elapsed();
            const QString line = app.app().app().reportUnkeptWorkAtExit();
            EXPECT_TRUE(line.startsWith(QStringLiteral("結束時有變更未保留：defaults.json 未能寫入（") + app.cause()))
                << line.toStdString();
            EXPECT_FALSE(app.logFileLines().filter(line).isEmpty()) << "the line is not in the log file";
            app.heal();
            if (disk == Disk::stalled) {
                // The write the disk sat on lands once it answers; nothing was torn meanwhile.
                ASSERT_TRUE(waitUntil([] { return AppWithFailingSettings::defaults().lastSave().isFinished(); }, 5000));
            } else {
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), before) << "the file changed under a write that failed";
            }
        }
    }
}
