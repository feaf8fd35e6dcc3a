// The application shell: the main window's identity and size, its menus, the settings window, the first-run guide
// and the links handed over by later starts.
#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/App/AppUpdateService.h"
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/HeldRoutesLoads.h"
#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace orvex;

TEST(OrvexApp, ControlMenuPostsTheFivePlaybackNotifications)
{
    QMenuBar bar;
    OrvexApp::installPlaybackCommands(&bar);
    QMenu* menu = bar.findChild<QMenu*>("controlMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "控制");

    struct Expected {
        const char* title;
        QKeySequence shortcut;
        QString notification;
    } expected[] = {
        {"瞬移", QKeySequence("Ctrl+P"), "com.kestrand.Orvex.teleport"},
        {"播放", QKeySequence("Ctrl+R"), "com.kestrand.Orvex.playbackPlay"},
        {"暫停", QKeySequence(), "com.kestrand.Orvex.playbackPause"},
        {"停止模擬", QKeySequence("Ctrl+S"), "com.kestrand.Orvex.playbackStop"},
        {"清除地圖", QKeySequence("Ctrl+."), "com.kestrand.Orvex.clearMap"},
    };
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);

    QStringList posted;
    QObject context;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &context,
                     [&](const QString& name, const QVariantMap& info) {
                         EXPECT_TRUE(info.isEmpty());
                         posted << name;
                     });
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(actions[i]->shortcut(), expected[i].shortcut);
        actions[i]->trigger();
        ASSERT_EQ(posted.size(), i + 1);
        EXPECT_EQ(posted.last(), expected[i].notification);
    }
}

namespace {

// The app's windows read the shared defaults: give this process its own before anything opens them.
void useTemporaryDefaults()
{
    static QTemporaryDir home;
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    UserDefaults::standard().setBool("autoDetectSimulators", false);
    UserDefaults::standard().setBool("autoDetectPhysicalDevices", false);
    // The window's map never reaches the internet from a test: every map service on a closed local port.
    for (const char* key : {"map.tiles.standardURL", "map.tiles.satelliteURL", "map.tiles.hybridLabelsURL"})
        UserDefaults::standard().setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
    for (const char* key : {"map.services.directionsURL", "map.services.geocoderURL", "map.services.completionURL",
                            "map.services.overpassURL"})
        UserDefaults::standard().setString(QString::fromLatin1(key), QStringLiteral("http://127.0.0.1:9"));
    UserDefaults::standard().setString(QStringLiteral("TovrinUpdate.releaseURL"),
                                       QStringLiteral("https://127.0.0.1:9/releases/latest"));
}


TEST(OrvexApp, MainWindowIsNamedMainTitledOrvexAt1280By800)
{
    useTemporaryDefaults();
    OrvexApp app(AppContainer::shared());
    app.show();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Orvex");
    EXPECT_EQ(window->size(), QSize(1280, 800));
}


QAction* actionNamed(QWidget* window, const char* name)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->objectName() == QLatin1String(name))
            return action;
    }
    return nullptr;
}

// A screenshot for the record when ORVEX_SCREENSHOT_DIR names a folder.
void saveScreenshot(QWidget* window, QWidget* sheet, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QPixmap shot = window->grab();
    if (sheet) {
        QPainter painter(&shot);
        painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
        const QPixmap sheetShot = sheet->grab();
        painter.drawPixmap((shot.width() - sheetShot.width()) / 2, 40, sheetShot);
    }
    shot.save(dir + "/" + name + ".png");
}

} // namespace

TEST(OrvexAppWindows, OnboardingFollowsTheSettingAndSettingsOpenOnceFromTheirShortcut)
{
    useTemporaryDefaults();
    UserDefaults& defaults = UserDefaults::standard();
    defaults.remove("hasCompletedOnboarding");

    OrvexApp app(AppContainer::shared());
    app.show();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);

    // A fresh start: the guide is up over the window, window-modal, in its fixed frame.
    QPointer<QDialog> sheet = app.onboardingSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(560, 480));
    saveScreenshot(window, sheet, "main-window-onboarding");

    // Closed from outside (Escape, the window manager): counts as seen.
    sheet->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(defaults.boolValue("hasCompletedOnboarding"), true);
    EXPECT_EQ(app.onboardingSheet(), nullptr);

    // A reset from the settings while the window is open brings it back; its own button ends it.
    defaults.setBool("hasCompletedOnboarding", false);
    ASSERT_NE(app.onboardingSheet(), nullptr);
    QPushButton* start = nullptr;
    for (QPushButton* button : app.onboardingSheet()->findChildren<QPushButton*>()) {
        if (button->text() == "開始使用 Orvex")
            start = button;
    }
    ASSERT_NE(start, nullptr);
    start->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(defaults.boolValue("hasCompletedOnboarding"), true);
    EXPECT_EQ(app.onboardingSheet(), nullptr);

    QAction* settings = actionNamed(window, "settingsAction");
    QAction* quit = actionNamed(window, "quitAction");
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(settings->text(), "設定…");
    EXPECT_EQ(settings->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(quit->text(), "結束 Orvex");
    EXPECT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(window->menuBar()->actions().size(), 2);

    settings->trigger();
    QPointer<QWidget> settingsWindow = app.settingsWindow();
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_TRUE(settingsWindow->isVisible());
    settings->trigger();
    EXPECT_EQ(app.settingsWindow(), settingsWindow.data()) << "one settings window, brought to the front";
    settingsWindow->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.settingsWindow(), nullptr);
    settings->trigger();
    EXPECT_NE(app.settingsWindow(), nullptr);

    // Escape and Ctrl+W close it too.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        settings->trigger();
        QWidget* shown = app.settingsWindow();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        QTest::keySequence(shown, keys);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(app.settingsWindow(), nullptr) << keys.toString().toStdString();
    }
}

TEST(OrvexAppWindows, EscapeClosesAnOpenDropDownFirstAndTheSettingsWindowAfter)
{
    useTemporaryDefaults();
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    OrvexApp app(AppContainer::shared());
    app.show();
    actionNamed(app.mainWindow(), "settingsAction")->trigger();
    QPointer<QWidget> settingsWindow = app.settingsWindow();
    ASSERT_NE(settingsWindow, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settingsWindow));
    const QList<QComboBox*> dropDowns = settingsWindow->findChildren<QComboBox*>();
    ASSERT_FALSE(dropDowns.isEmpty());
    QComboBox* dropDown = nullptr;
    for (QComboBox* candidate : dropDowns) {
        if (candidate->isVisible())
            dropDown = candidate;
    }
    ASSERT_NE(dropDown, nullptr);

    // Opened the way a user opens it, with a click; Escape goes where the keyboard is.
    QTest::mouseClick(dropDown, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    ASSERT_TRUE(dropDown->view()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_FALSE(dropDown->view()->isVisible());
    ASSERT_NE(settingsWindow, nullptr) << "Escape on the open list closed the whole window";
    EXPECT_TRUE(settingsWindow->isVisible());

    // With no list open, Escape closes the window.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : settingsWindow.data(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(settingsWindow, nullptr);
    EXPECT_EQ(app.settingsWindow(), nullptr);
}

TEST(OrvexAppWindows, ClearingTheCacheFromTheSettingsEmptiesTheMapsTilesOnDiskAndInMemory)
{
    useTemporaryDefaults();
    // Tiles are a cache: they live under $XDG_CACHE_HOME, never in the data folder that users back up.
    QTemporaryDir cacheHome;
    const QByteArray previousCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    const auto restore = qScopeGuard([&] {
        if (previousCacheHome.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", previousCacheHome);
    });

    OrvexApp app(AppContainer::shared());
    app.show();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    const QList<TileStore*> stores = window->findChildren<TileStore*>();
    ASSERT_EQ(stores.size(), 1);
    TileStore* tiles = stores.first();
    EXPECT_EQ(tiles->diskCache().directory(), cacheHome.path() + QStringLiteral("/com.kestrand.Orvex/tiles"));
    const TileKey key{QStringLiteral("https://tiles.invalid/{z}/{x}/{y}.png"), 3, 1, 2};
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(Qt::green);
    tiles->insertTile(key, image);
    ASSERT_NE(tiles->tile(key), nullptr);

    actionNamed(window, "settingsAction")->trigger();
    QWidget* settingsWindow = app.settingsWindow();
    ASSERT_NE(settingsWindow, nullptr);
    auto* clear = settingsWindow->findChild<QPushButton*>(QStringLiteral("clearCache"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tiles->tile(key) == nullptr; }, 5000))
        << "the map kept drawing the tiles the user cleared";
    settingsWindow->close();
}

TEST(OrvexAppWindows, LinksFromLaterStartsWaitForTheWindow)
{
    useTemporaryDefaults();
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    OrvexApp app(AppContainer::shared());
    QStringList delivered;
    QObject::connect(&app.links(), &LinkDelivery::delivered, &app,
                     [&](const QUrl& link) { delivered << link.toString(); });

    app.handleSecondStart({"vantrel-orvex://route/import?rid=1"});
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.isEmpty()) << "no window yet";

    app.show();
    app.handleSecondStart({"vantrel-orvex://poi/import?pid=2", "not a link"});
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // The first link's dialog (sign in first) is up; the next link waits until it is answered.
    EXPECT_EQ(delivered, (QStringList{"vantrel-orvex://route/import?rid=1"}));
    EXPECT_TRUE(app.links().isHandling());
    EXPECT_EQ(app.links().queuedCount(), 1);
    EXPECT_TRUE(app.mainWindow()->isVisible());
}

TEST(OrvexAppWindows, UpdateOffersShowAsSheetOrForcedAlertWithTheServiceTextsAsPlainText)
{
    useTemporaryDefaults();
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    UserDefaults::standard().remove(AppUpdateService::skippedVersionKey);
    AppContainer& container = AppContainer::shared();
    AppUpdateService& service = container.appUpdateService();
    OrvexApp app(container);
    int terminated = 0;
    app.setTerminate([&] { ++terminated; });
    app.show();

    AppUpdateService::LatestVersion latest;
    latest.platform = "linux";
    latest.version = "9.1.0";
    latest.downloadUrl = QUrl("https://downloads.example.com/orvex");
    latest.releaseNotes = "<b>粗體</b> <img src=x>";

    // Optional: the sheet; "later" clears the offer and closes it.
    service.setPendingUpdate(AppUpdateService::PendingUpdate::optional(latest));
    QCoreApplication::processEvents();
    QPointer<QDialog> sheet = app.updateSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    saveScreenshot(app.mainWindow(), sheet, "update-sheet");
    auto* notes = sheet->findChild<QPlainTextEdit*>("releaseNotes");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->toPlainText(), *latest.releaseNotes);
    sheet->findChild<QPushButton*>("laterButton")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.pendingUpdate().has_value());
    EXPECT_EQ(app.updateSheet(), nullptr);

    // Closing it any other way clears the offer too; skipping remembers the version.
    service.setPendingUpdate(AppUpdateService::PendingUpdate::optional(latest));
    QCoreApplication::processEvents();
    ASSERT_NE(app.updateSheet(), nullptr);
    app.updateSheet()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.pendingUpdate().has_value());

    service.setPendingUpdate(AppUpdateService::PendingUpdate::optional(latest));
    QCoreApplication::processEvents();
    ASSERT_NE(app.updateSheet(), nullptr);
    app.updateSheet()->findChild<QPushButton*>("skipButton")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(service.pendingUpdate().has_value());
    EXPECT_EQ(UserDefaults::standard().stringValue(AppUpdateService::skippedVersionKey), "9.1.0");

    // Mandatory: one alert, whatever else arrives, and leaving ends the app.
    service.setPendingUpdate(AppUpdateService::PendingUpdate::mandatory(latest));
    QCoreApplication::processEvents();
    QPointer<QMessageBox> alert = qobject_cast<QMessageBox*>(app.forcedUpdateAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(app.updateSheet(), nullptr);
    EXPECT_EQ(alert->text(), "需要更新到 9.1.0");
    EXPECT_EQ(alert->informativeText(), QString("您目前版本 ") + service.currentVersion() +
                                            " 已停止支援。\n請立即下載最新版本以繼續使用 Orvex。\n\n" +
                                            *latest.releaseNotes);
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    saveScreenshot(app.mainWindow(), alert, "forced-update-alert");

    AppUpdateService::LatestVersion newer = latest;
    newer.version = "9.2.0";
    service.setPendingUpdate(AppUpdateService::PendingUpdate::mandatory(newer));
    QCoreApplication::processEvents();
    EXPECT_EQ(app.forcedUpdateAlert(), alert.data()) << "one forced-update alert at a time";

    QStringList buttons;
    QAbstractButton* leave = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        buttons << button->text();
        if (button->text() == "離開 App")
            leave = button;
    }
    EXPECT_TRUE(buttons.contains("下載更新"));
    ASSERT_NE(leave, nullptr);
    leave->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 1);
    service.setPendingUpdate(std::nullopt);
}

// Ctrl+Q quits from the windows in front of the main one too (a sheet over it, the settings window), and whatever was
// open then goes with the app quietly.
TEST(OrvexAppWindows, CtrlQQuitsFromASheetAndFromTheSettingsWindow)
{
    useTemporaryDefaults();
    for (const bool fromSheet : {true, false}) {
        SCOPED_TRACE(fromSheet ? "the guide's sheet" : "the settings window");
        UserDefaults::standard().remove("hasCompletedOnboarding");
        auto app = std::make_unique<OrvexApp>(AppContainer::shared());
        app->show();
        QPointer<QDialog> sheet = app->onboardingSheet();
        ASSERT_NE(sheet, nullptr);
        QWidget* target = sheet;
        if (!fromSheet) {
            sheet->reject();
            app->showSettings();
            target = app->settingsWindow();
        }
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(target));
        QTimer::singleShot(0, target, [target] { QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier); });
        // A bound, should the key go unheard: the loop would otherwise run forever.
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        bound.start(5000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        // The windows closing at the quit post a second quit (the last window went); left queued, it would end every
        // event loop of the tests that follow at once.
        QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.reset();
        EXPECT_EQ(sheet, nullptr);
    }
}

// While a share upload runs, the quit command is turned down with a word on why (the sheet would refuse to close
// silently); once the upload is over, the same command quits.
TEST(OrvexAppWindows, TheQuitCommandSaysWhyItWaitsForAShareUpload)
{
    useTemporaryDefaults();
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    auto app = std::make_unique<OrvexApp>(AppContainer::shared());
    app->show();
    QAction* quit = app->mainWindow()->findChild<QAction*>("quitAction");
    ASSERT_NE(quit, nullptr);
    int quits = 0;
    QObject context;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] { ++quits; });
    {
        QuitHolds::Hold upload = QuitHolds::shared().take(QuitHolds::shareUpload);
        quit->trigger();
        QCoreApplication::processEvents();
        auto* box = app->mainWindow()->findChild<QMessageBox*>("quitRefusedAlert");
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), "分享上傳中，暫時無法結束");
        QCoreApplication::processEvents();
        EXPECT_EQ(quits, 0);
        box->close();
    }
    // The upload over: the command quits (the quit is posted to the event loop).
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    bound.start(5000);
    quit->trigger();
    EXPECT_EQ(QCoreApplication::exec(), 0);
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.reset();
}

// The window's map with its tiles on a closed port (every test's tile address): the log panel says why once, as a
// warning naming the host, however many tiles fail.
TEST(OrvexAppWindows, AMapWithoutItsTilesSaysWhyInTheLogPanelOnce)
{
    useTemporaryDefaults();
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    AppContainer& container = AppContainer::shared();
    const qsizetype before = container.logStore().entries().size();
    auto tileLines = [&] {
        QList<LogEntry> lines;
        const QList<LogEntry>& entries = container.logStore().entries();
        for (qsizetype i = before; i < entries.size(); ++i) {
            if (entries[i].plainText().startsWith(QStringLiteral("地圖圖磚無法載入：")))
                lines.append(entries[i]);
        }
        return lines;
    };
    OrvexApp app(container);
    app.show();
    ASSERT_TRUE(test::waitUntil([&] { return !tileLines().isEmpty(); }, 10000));
    // The rest of the screenful fails meanwhile.
    QTest::qWait(300);
    const QList<LogEntry> lines = tileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().level, LogLevel::warn);
    EXPECT_TRUE(lines.first().plainText().contains(QStringLiteral("http://127.0.0.1:9")))
        << lines.first().plainText().toStdString();
}

// A recorded drive stored by an earlier run: the window is up before the drive is read, says the routes are still
// loading rather than that there are none, and lists the drive once it lands; chosen there, it is on the map.
TEST(OrvexAppWindows, AStoredDriveReachesTheRouteListAndTheMapAfterTheWindowIsUp)
{
    useTemporaryDefaults();
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    QTemporaryDir data;
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const auto restore = qScopeGuard([&previousData] { qputenv("XDG_DATA_HOME", previousData); });

    Route drive;
    drive.id = QStringLiteral("01JDRIVE000000000000000000");
    drive.name = QStringLiteral("行車紀錄");
    drive.movementMode = MovementMode::car;
    drive.speed = 40;
    drive.createdAt = drive.updatedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5000; ++i)
        drive.waypoints.append({QStringLiteral("01JDRIVEPOINT%1").arg(i, 13, 10, QLatin1Char('0')),
                                {25.0 + i * 1e-5, 121.5 + i * 1e-5}, QStringLiteral("P%1").arg(i),
                                WaypointType::waypoint});
    const QString routesFile = AppPaths::applicationSupportDirectory() + QStringLiteral("/routes.json");
    ASSERT_TRUE(LocationStorage::writeRoutesFile({drive}, routesFile));
    ASSERT_GT(QFileInfo(routesFile).size(), LocationStorage::kBackgroundRoutesFileBytes);

    test::HeldRoutesLoads held;
    AppContainer container;
    OrvexApp app(container);
    app.show();
    QMainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    test::processEvents();
    auto* inspector = window->findChild<InspectorPanelView*>();
    auto* routeList = window->findChild<QAbstractItemView*>(QStringLiteral("routeList"));
    ASSERT_NE(inspector, nullptr);
    ASSERT_NE(routeList, nullptr);
    LocationStorage& storage = container.locationStorage();
    EXPECT_TRUE(storage.isLoadingRoutes());
    EXPECT_EQ(routeList->model()->rowCount(), 0);
    EXPECT_EQ(inspector->panel().routeEmptyText(), QStringLiteral("正在載入路線…"));

    held.release();
    ASSERT_TRUE(test::waitUntil([&storage] { return !storage.isLoadingRoutes(); }, 10000));
    test::processEvents();
    ASSERT_EQ(routeList->model()->rowCount(), 1);
    EXPECT_EQ(storage.routes(), QList<Route>{drive});
    EXPECT_EQ(inspector->panel().routeEmptyText(), QStringLiteral("尚無路線"));

    inspector->panel().selectRoute(storage.routes().first());
    ASSERT_TRUE(test::waitUntil(
        [&container] { return container.mapViewModel().selectedRouteAllPoints().size() == 5000; }, 10000));
}
