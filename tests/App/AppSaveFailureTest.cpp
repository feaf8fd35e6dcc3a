// Saves the user asked for on a disk that refuses them, in the window the app builds: a GPX import through the route
// panel is not announced as imported, the user is told why, the file on disk keeps what it held, and the log panel
// hears of the failing run once and of its end once.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace orvex;
using namespace orvex::test;

namespace {

QString writeGPX(const QString& path, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>%1</name>
<rtept lat="25.0" lon="121.5"/><rtept lat="25.01" lon="121.51"/></rte></gpx>
)").arg(name).toUtf8());
    return path;
}

// The app as main builds it, over a profile whose data folder is a link to a disk that can be taken away.
class AppOnRemovableDisk {
public:
    AppOnRemovableDisk()
    {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path() + "/cache"));
        QDir().mkpath(disk());
        QDir().mkpath(m_home.filePath(QStringLiteral("data")));
        QFile::link(disk(), m_home.filePath(QStringLiteral("data/com.kestrand.Orvex")));
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setBool("autoDetectSimulators", false);
        defaults.setBool("autoDetectPhysicalDevices", false);
        defaults.setBool("hasCompletedOnboarding", true);
        const QString closed = QStringLiteral("http://127.0.0.1:9");
        for (const QString& key : {MapServiceSettings::kDirectionsURLKey, MapServiceSettings::kGeocoderURLKey,
                                   MapServiceSettings::kCompletionURLKey, MapServiceSettings::kOverpassURLKey})
            defaults.setString(key, closed);
        defaults.setString(MapServiceSettings::kStandardTilesKey, closed + "/{z}/{x}/{y}.png");
        defaults.setString(QStringLiteral("TovrinUpdate.releaseURL"), QStringLiteral("https://127.0.0.1:9/releases/latest"));
        m_container = std::make_unique<AppContainer>();
        m_app = std::make_unique<OrvexApp>(*m_container);
        m_app->show();
        m_panel = &m_app->mainWindow()->findChild<InspectorPanelView*>()->panel();
        m_panel->selectTab(InspectorTab::routes);
    }
    ~AppOnRemovableDisk()
    {
        m_app.reset();
        m_container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString disk() const { return m_home.filePath(QStringLiteral("disk")); }
    QString unmounted() const { return m_home.filePath(QStringLiteral("unmounted")); }
    void unmount() { ASSERT_TRUE(QDir().rename(disk(), unmounted())); }
    void mount() { ASSERT_TRUE(QDir().rename(unmounted(), disk())); }

    LocationStorage& storage() { return m_container->locationStorage(); }

    QStringList logLines() const
    {
        QStringList lines;
        for (const LogEntry& entry : m_container->logStore().entries())
            lines << entry.plainText();
        return lines;
    }

    // Imports a GPX route named `name` through the panel's action; the alerts it shows are kept.
    void importRoute(const QString& name)
    {
        const QString gpx = writeGPX(m_home.filePath(name + QStringLiteral(".gpx")), name);
        InspectorPanel::FileDialogs dialogs;
        dialogs.open = [gpx](QString, std::function<void(std::optional<QString>)> done) { done(gpx); };
        dialogs.alert = [this](QString title, QString message) { alerts << title + u'\n' + message; };
        m_panel->setFileDialogs(std::move(dialogs));
        m_panel->importGPX();
    }

    QStringList alerts;

private:
    QTemporaryDir m_home;
    std::unique_ptr<AppContainer> m_container;
    std::unique_ptr<OrvexApp> m_app;
    InspectorPanel* m_panel = nullptr;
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
