// Saves the user asked for on a disk that refuses them, in the window the app builds: a GPX import through the route
// panel is not announced as imported, the user is told why, the file on disk keeps what it held, and the log panel
// hears of the failing run once and of its end once.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/App/RemovableDisk.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// The app as main builds it over a removable disk, with every service address closed; the alerts it shows are kept.
class AppOnRemovableDisk : public RemovableDisk {
public:
    AppOnRemovableDisk() : m_app(QStringLiteral("http://127.0.0.1:9"), profile())
    {
        m_app.setAlertHandler([this](QString title, QString message) { alerts << title + u'\n' + message; });
    }

    LocationStorage& storage() { return m_app.container().locationStorage(); }

    QStringList logLines()
    {
        QStringList lines;
        for (const LogEntry& entry : m_app.container().logStore().entries())
            lines << entry.plainText();
        return lines;
    }

    // Imports a GPX route named `name` through the panel's action.
    void importRoute(const QString& name) { m_app.importRoute(name, {{25.0, 121.5}, {25.01, 121.51}}); }

    QStringList alerts;

private:
    AppOverRouter m_app;
};

bool holdsRoute(const LocationStorage& storage, const QString& name)
{
    for (const Route& route : storage.routes())
        if (route.name == name)
            return true;
    return false;
}

} // namespace

TEST(AppSaveFailure, AnImportOnADiskThatIsGoneIsNotShownAsImportedAndTheUserIsToldWhy)
{
    AppOnRemovableDisk app;
    app.importRoute(QStringLiteral("第一條"));
    ASSERT_TRUE(waitUntil([&] { return app.logLines().filter(QStringLiteral("已匯入路線 「第一條」")).size() == 1; }));
    const QString routesFile = QDir(app.disk()).filePath(LocationStorage::routesFileName);
    QFile before(routesFile);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray stored = before.readAll();

    app.unmount();
    app.importRoute(QStringLiteral("第二條"));
    ASSERT_TRUE(waitUntil([&] { return !app.alerts.isEmpty(); }, 10000)) << app.logLines().join('\n').toStdString();
    EXPECT_TRUE(app.alerts.first().startsWith(QStringLiteral("無法匯入 "))) << app.alerts.first().toStdString();
    EXPECT_TRUE(app.alerts.first().contains(QStringLiteral("資料夾不存在"))) << app.alerts.first().toStdString();
    EXPECT_FALSE(holdsRoute(app.storage(), QStringLiteral("第二條")));
    EXPECT_TRUE(holdsRoute(app.storage(), QStringLiteral("第一條")));
    EXPECT_TRUE(app.logLines().filter(QStringLiteral("已匯入路線 「第二條」")).isEmpty());
    EXPECT_EQ(app.logLines().filter(QStringLiteral("未匯入路線 「第二條」")).size(), 1);
    // A second failure in the same run: the window says so again, the panel's line with the cause is not repeated.
    app.importRoute(QStringLiteral("第三條"));
    ASSERT_TRUE(waitUntil([&] { return app.alerts.size() == 2; }, 10000));
    EXPECT_EQ(app.logLines().filter(QStringLiteral("無法寫入 routes.json：資料夾不存在")).size(), 1)
        << app.logLines().join('\n').toStdString();
    QFile after(QDir(app.unmounted()).filePath(LocationStorage::routesFileName));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), stored);

    // The disk is back: the import goes through, and the end of the failing run is said once.
    app.mount();
    app.importRoute(QStringLiteral("第四條"));
    ASSERT_TRUE(waitUntil([&] { return app.logLines().filter(QStringLiteral("已匯入路線 「第四條」")).size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return app.logLines().filter(QStringLiteral("routes.json 已恢復寫入")).size() == 1; }));
    EXPECT_EQ(app.alerts.size(), 2);
    QFile written(routesFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.contains("第一條") && text.contains("第四條"));
}
