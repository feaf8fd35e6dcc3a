// Every way out of the app as main builds it: the window's close button asks what the quit command asks (unsaved
// route and place edits, a share upload, changes the disk refused), a quit signal asks nothing and names what it could
// not keep at the end of the run, and no quit leaves the empty row of a route that was being clicked together.
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Inspector/BookmarkEditHUDView.h"
#include "Orvex/Inspector/RouteEditHUDView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Maps/OsmGeoServices.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/ShareSheets/ShareSheetFrame.h"

#include "Orvex/Platform/Async.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/HeldRoutesLoads.h"
#include "tests/support/HeldWorkers.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/WithoutReadOverride.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <sys/stat.h>

using namespace orvex;
using namespace orvex::test;

namespace {

const QByteArray kFootRoad = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
    "coordinates":[[121.5,25.0],[121.55,25.05],[121.6,25.1]]}}]})";
const QList<CodableCoordinate> kWalk{{25.0, 121.5}, {25.01, 121.51}, {25.02, 121.52}};

enum class Way { closeButton, quitCommand, signal };

const char* nameOf(Way way)
{
    switch (way) {
    case Way::closeButton: return "the window's close button";
    case Way::quitCommand: return "the quit command";
    case Way::signal: return "SIGTERM";
    }
    return "";
}

QMessageBox* visibleBox(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// Any question or refusal of the quit on screen.
QMessageBox* quitQuestion()
{
    for (const char* name : {"unsavedRouteEditsAlert", "unsavedPlaceEditAlert", "unsavedTripNameAlert",
                             "unwrittenChangesAlert", "quitRefusedAlert", "runningImportAlert", "runningExportAlert",
                             "unsentShareAlert"})
        if (QMessageBox* box = visibleBox(QString::fromLatin1(name)))
            return box;
    return nullptr;
}

// The alert of a save that failed, beginning with `text`, while it is shown.
QMessageBox* saveAlert(const QString& text)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible() && alert->text().startsWith(text))
            return alert;
    return nullptr;
}

// Clicks the box's button titled `title` on the next turn of the event loop.
void answer(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) {
            QTimer::singleShot(0, button, &QAbstractButton::click);
            return;
        }
    ADD_FAILURE() << "no button " << title.toStdString();
}

// A profile whose data folder is a link to a disk that can be taken away, and the app over it (started again on the
// same profile by `restart`).
class AppOnADisk {
public:
    AppOnADisk() : m_router({{"/route/v1/foot/", 200, kFootRoad}})
    {
        QDir().mkpath(disk());
        QDir().mkpath(m_home.filePath(QStringLiteral("data")));
        QFile::link(disk(), m_home.filePath(QStringLiteral("data/com.kestrand.Orvex")));
        restart();
    }

    ~AppOnADisk() { settleLookups(); }

    void restart()
    {
        settleLookups();
        m_app.reset();
        m_app = std::make_unique<AppOverRouter>(m_router.url(), m_home.path());
    }

    // A library large enough to be read in the background at the start (a recorded drive), and the app started
    // again over it.
    void restartOverALargeLibrary()
    {
        Route drive;
        drive.id = generateULID();
        drive.name = QStringLiteral("長程紀錄");
        drive.movementMode = MovementMode::direct;
        drive.speed = 60;
        drive.createdAt = drive.updatedAt = QDateTime::currentDateTimeUtc();
        drive.waypoints = {{generateULID(), {25.0, 121.5}, QStringLiteral("a"), WaypointType::waypoint},
                           {generateULID(), {25.1, 121.6}, QStringLiteral("b"), WaypointType::waypoint}};
        NavigationSegment road{generateULID(), drive.waypoints[0].id, drive.waypoints[1].id, {}};
        for (int i = 0; i < 20000; ++i)
            road.coordinates.append({25.0 + i * 5e-6, 121.5 + i * 5e-6});
        drive.navigationSegments = {road};
        const QByteArray library = LocationStorage::encodeRoutes({drive});
        ASSERT_GT(library.size(), LocationStorage::kBackgroundRoutesFileBytes);
        QFile file(disk() + QStringLiteral("/routes.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(library);
        file.close();
        restart();
    }

    AppOverRouter& app() { return *m_app; }
    MainScene& scene() { return m_app->content().scene(); }
    MapViewModel& map() { return m_app->container().mapViewModel(); }
    LocationStorage& storage() { return m_app->container().locationStorage(); }
    QString disk() const { return m_home.filePath(QStringLiteral("disk")); }
    void unmount() { ASSERT_TRUE(QDir().rename(disk(), m_home.filePath(QStringLiteral("unmounted")))); }
    void mount() { ASSERT_TRUE(QDir().rename(m_home.filePath(QStringLiteral("unmounted")), disk())); }

    // The walk, imported through the panel with its roads in.
    Route importWalk() { return importRoute(QStringLiteral("散步")); }
    Route importRoute(const QString& name)
    {
        m_app->importRoute(name, kWalk);
        const std::optional<Route> route = m_app->routeWithLegs(name, kWalk.size() - 1);
        if (!route) {
            ADD_FAILURE() << "the roads of " << name.toStdString() << " never came in";
            return {};
        }
        return *route;
    }

    // The walk's editor open with a waypoint added and its road in.
    Route editWalk() { return edit(importWalk()); }
    Route edit(const Route& route)
    {
        m_app->panel().routeRow(route).onEditRoute(route);
        EXPECT_TRUE(waitUntil([&] { return scene().newRouteId() == route.id; }));
        map().addRouteWaypoint({25.0777, 121.5777});
        EXPECT_TRUE(waitUntil([&] { return map().routeCreationSegments().size() == kWalk.size(); }));
        return route;
    }

    // A new place at the map's pin, named `name` in its panel as the user types it.
    void nameANewPlace(const QString& name)
    {
        m_lookedUpAPlace = true;
        map().setTarget(CodableCoordinate{25.05, 121.55}, std::nullopt, std::nullopt);
        scene().beginAddingBookmark();
        ASSERT_TRUE(waitUntil([&] { return placeField() != nullptr; })) << "the place's panel did not open";
        placeField()->selectAll();
        // Chinese is typed through the input method: its commit replaces the selection.
        QInputMethodEvent typed;
        typed.setCommitString(name);
        QCoreApplication::sendEvent(placeField(), &typed);
        ASSERT_EQ(placeField()->text(), name);
    }
    // A single trip through the walk's points, its 儲存為路線 asked as the trip bar asks it, and `name` typed in the
    // name prompt.
    void nameATrip(const QString& name)
    {
        // The targets as Shift-clicks on the map add them, in straight lines.
        for (qsizetype i = 1; i < kWalk.size(); ++i)
            map().appendPendingTeleportTarget(MovementMode::direct, kWalk[i], kWalk.first());
        ASSERT_TRUE(waitUntil([&] { return map().draftRoute() && map().draftRoute()->waypoints.size() == kWalk.size(); }));
        detachTask(scene().saveTransientRoute(), "儲存單次行進");
        ASSERT_TRUE(waitUntil([&] { return tripNameField() != nullptr; })) << "the name prompt did not open";
        tripNameField()->selectAll();
        QInputMethodEvent typed;
        typed.setCommitString(name);
        QCoreApplication::sendEvent(tripNameField(), &typed);
        ASSERT_EQ(tripNameField()->text(), name);
    }
    QLineEdit* tripNameField()
    {
        auto* prompt = m_app->window().findChild<QDialog*>(QStringLiteral("routeNamePrompt"));
        return prompt && prompt->isVisible() ? prompt->findChild<QLineEdit*>(QStringLiteral("routeNameField")) : nullptr;
    }
    std::optional<Route> storedNamed(const QString& name)
    {
        for (const Route& route : storage().routes())
            if (route.name == name)
                return route;
        return std::nullopt;
    }

    QLineEdit* placeField()
    {
        auto* panel = m_app->window().findChild<BookmarkEditHUDView*>();
        return panel ? panel->findChild<QLineEdit*>(QStringLiteral("bookmarkTitleField")) : nullptr;
    }

    // Starts the way out; the event loop then runs until the app quits (true) or `ms` pass.
    bool leave(Way way, int ms)
    {
        std::unique_ptr<UnixSignalWatcher> watcher;
        switch (way) {
        case Way::closeButton:
            QTimer::singleShot(0, &m_app->window(), [this] { m_app->window().close(); });
            break;
        case Way::quitCommand:
            QTimer::singleShot(0, m_app->window().findChild<QAction*>(QStringLiteral("quitAction")), &QAction::trigger);
            break;
        case Way::signal:
            // The watcher main makes, wired as main wires it, and a real signal.
            watcher = std::make_unique<UnixSignalWatcher>();
            m_app->app().endOnSignalsOf(*watcher);
            QTimer::singleShot(0, [] { ::raise(SIGTERM); });
            break;
        }
        return quitsWithin(ms);
    }
    // Starts the way out and waits for its question (none for a signal, which must not ask).
    QMessageBox* leaveAndWaitForQuestion(Way way)
    {
        if (way == Way::closeButton)
            QTimer::singleShot(0, &m_app->window(), [this] { m_app->window().close(); });
        else
            QTimer::singleShot(0, m_app->window().findChild<QAction*>(QStringLiteral("quitAction")), &QAction::trigger);
        waitUntil([] { return quitQuestion() != nullptr; });
        return quitQuestion();
    }

    QStringList logFileLines()
    {
        QStringList lines;
        const QDir logs(m_app->container().logStore().fileManager().logDirectory());
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                lines += QString::fromUtf8(file.readAll()).split(u'\n');
        }
        return lines;
    }

    std::optional<Route> stored(const QString& id)
    {
        for (const Route& route : storage().routes())
            if (route.id == id)
                return route;
        return std::nullopt;
    }

private:
    // A new place asks the geocoder for its name, one request a second: one left waiting for its slot would wake in
    // the next app's loop with its geocoder gone (the app's own geocoder lives as long as the process).
    void settleLookups()
    {
        if (std::exchange(m_lookedUpAPlace, false))
            QTest::qWait(int(NominatimReverseGeocoder::kMinInterval * 1000) + 200);
    }

    QTemporaryDir m_home;
    FakeGeoServer m_router;
    std::unique_ptr<AppOverRouter> m_app;
    bool m_lookedUpAPlace = false;
};

} // namespace

// A place being named in its panel: the close button asks as for a route; saving stores the typed name and quits,
// not saving quits with nothing stored, calling it off leaves the panel with what was typed. A stored place whose
// panel was opened and left as it was asks nothing.
TEST(AppWaysOut, TheCloseButtonAsksAboutAPlaceBeingNamed)
{
    const struct Case {
        const char* button;
        bool quits;
        bool stored;
    } cases[] = {{"儲存", true, true}, {"不儲存", true, false}, {"取消", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        AppOnADisk disk;
        disk.nameANewPlace(QStringLiteral("河濱公園"));
        QMessageBox* box = disk.leaveAndWaitForQuestion(Way::closeButton);
        ASSERT_NE(box, nullptr) << "the close button did not ask";
        EXPECT_EQ(box->objectName(), QStringLiteral("unsavedPlaceEditAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("要在結束前儲存位置「河濱公園」的變更嗎？"));
        EXPECT_TRUE(disk.app().window().isVisible());
        answer(box, QString::fromUtf8(c.button));
        EXPECT_EQ(quitsWithin(c.quits ? 5000 : 1000), c.quits);
        QFile file(disk.storage().bookmarksFilePath());
        EXPECT_EQ(file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(QStringLiteral("河濱公園")),
                  c.stored);
        if (!c.quits) {
            ASSERT_NE(disk.placeField(), nullptr) << "the place's panel closed";
            EXPECT_EQ(disk.placeField()->text(), QStringLiteral("河濱公園"));
        }
    }

    AppOnADisk disk;
    disk.nameANewPlace(QStringLiteral("河濱公園"));
    QMessageBox* box = disk.leaveAndWaitForQuestion(Way::closeButton);
    ASSERT_NE(box, nullptr);
    answer(box, QStringLiteral("儲存"));
    ASSERT_TRUE(quitsWithin(5000));
    disk.restart();
    ASSERT_EQ(disk.storage().bookmarks().size(), 1);
    disk.scene().beginEditingBookmark(disk.storage().bookmarks().first());
    ASSERT_TRUE(waitUntil([&] { return disk.placeField() != nullptr; }));
    EXPECT_TRUE(disk.leave(Way::closeButton, 3000)) << "a place left as it was held the quit";
    EXPECT_EQ(quitQuestion(), nullptr);
}

// The prompt naming a single trip saved as a route holds the trip and the typed name: the close button and the quit
// command ask as for a place being named; saving stores the route under the typed name, not saving stores nothing,
// calling it off leaves the prompt with what was typed. A signal names the trip in its end line.
TEST(AppWaysOut, TheWayOutAsksAboutATripBeingNamed)
{
    const struct Case {
        Way way;
        const char* button;
        bool quits;
        bool stored;
    } cases[] = {{Way::closeButton, "儲存", true, true}, {Way::closeButton, "不儲存", true, false},
                 {Way::closeButton, "取消", false, false}, {Way::quitCommand, "儲存", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.way)) + ", " + c.button);
        AppOnADisk disk;
        disk.nameATrip(QStringLiteral("上班路"));
        QMessageBox* box = disk.leaveAndWaitForQuestion(c.way);
        ASSERT_NE(box, nullptr) << "the way out did not ask";
        EXPECT_EQ(box->objectName(), QStringLiteral("unsavedTripNameAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("要在結束前將單次行進儲存為路線「上班路」嗎？"));
        EXPECT_TRUE(disk.app().window().isVisible());
        answer(box, QString::fromUtf8(c.button));
        EXPECT_EQ(quitsWithin(c.quits ? 5000 : 1000), c.quits);
        QFile file(disk.storage().routesFilePath());
        EXPECT_EQ(file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(QStringLiteral("上班路")),
                  c.stored);
        if (!c.quits) {
            ASSERT_NE(disk.tripNameField(), nullptr) << "the name prompt closed";
            EXPECT_EQ(disk.tripNameField()->text(), QStringLiteral("上班路"));
            // The prompt answered afterwards saves as before, once.
            disk.tripNameField()->parentWidget()->findChild<QPushButton*>()->click();
            ASSERT_TRUE(waitUntil([&] { return disk.storedNamed(QStringLiteral("上班路")).has_value(); }));
            EXPECT_EQ(disk.storage().routes().size(), 1);
        }
    }

    AppOnADisk disk;
    disk.nameATrip(QStringLiteral("上班路"));
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { asked = asked || quitQuestion() != nullptr; });
    watch.start(10);
    EXPECT_TRUE(disk.leave(Way::signal, 3000)) << "the signal did not end the app";
    EXPECT_FALSE(asked) << "a signal asked";
    const QString line = disk.app().app().reportUnkeptWorkAtExit();
    EXPECT_TRUE(line.contains(QStringLiteral("尚未儲存為路線「上班路」的單次行進"))) << line.toStdString();
}

// An import the disk refused is taken out of the list again: the list is what the file holds (or, for a file the run
// could not read, what the run started with), so no way out asks about unwritten changes, and the end line does not
// name the file as if more were lost (the window told the import).
TEST(AppWaysOut, AnImportTheDiskRefusedLeavesNothingUnwrittenToAskAbout)
{
    for (const bool unreadable : {true, false})
        for (const Way way : {Way::closeButton, Way::quitCommand, Way::signal}) {
            SCOPED_TRACE(std::string(unreadable ? "routes.json unreadable, " : "the disk gone, ") + nameOf(way));
            AppOnADisk disk;
            disk.importWalk();
            ASSERT_TRUE(waitUntil([&] { return disk.storage().lastSave(LocationStorage::routesFileName).isFinished(); }));
            const QByteArray routes = QFile::encodeName(QDir(disk.disk()).filePath(LocationStorage::routesFileName));
            // The app reads the small library on this thread, at the start and before each save.
            std::optional<WithoutReadOverride> reader;
            if (unreadable) {
                ASSERT_EQ(::chmod(routes.constData(), 0), 0);
                reader.emplace();
                if (!reader->active())
                    GTEST_SKIP() << "cannot make a file unreadable for this process";
                disk.restart();
                ASSERT_TRUE(disk.storage().isUnread(LocationStorage::routesFileName));
            } else {
                disk.unmount();
            }
            disk.app().keepWindowAlerts();
            disk.app().importRoute(QStringLiteral("河堤"), kWalk);
            ASSERT_TRUE(waitUntil([] { return saveAlert(QStringLiteral("無法匯入 河堤.gpx")) != nullptr; }))
                << "the refused import was not told";
            saveAlert(QStringLiteral("無法匯入 河堤.gpx"))->buttons().value(0)->click();
            ASSERT_TRUE(disk.storage().saveFailure(LocationStorage::routesFileName).has_value());
            bool asked = false;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] { asked = asked || quitQuestion() != nullptr; });
            watch.start(10);
            EXPECT_TRUE(disk.leave(way, 5000)) << "the quit held for a file that holds the list";
            EXPECT_FALSE(asked) << "a question came up";
            EXPECT_EQ(disk.app().app().reportUnkeptWorkAtExit(), QString());
            if (unreadable)
                ASSERT_EQ(::chmod(routes.constData(), 0600), 0);
            else
                disk.mount();
        }
}

// A single trip saved as a route on a disk that refuses it: the window says only that it failed (no "已儲存路線" line,
// no toast), and the quit asks about the refused file. The disk back, the next trip is announced once the file holds it.
TEST(AppWaysOut, ATripSavedAsARouteOnAFailingDiskIsNotAnnouncedAsSaved)
{
    AppOnADisk disk;
    disk.unmount();
    disk.nameATrip(QStringLiteral("上班路"));
    disk.tripNameField()->parentWidget()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(waitUntil([] { return saveAlert(QStringLiteral("無法儲存路線 「上班路」")) != nullptr; }))
        << "the failed save was not told";
    QMessageBox* alert = saveAlert(QStringLiteral("無法儲存路線 「上班路」"));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("資料夾不存在"))) << alert->informativeText().toStdString();
    QTest::qWait(200);
    const auto said = [&](const QString& text) {
        for (const LogEntry& entry : disk.app().container().logStore().entries())
            if (entry.plainText().contains(text))
                return true;
        return false;
    };
    EXPECT_FALSE(said(QStringLiteral("已儲存路線"))) << "the failed save was announced as saved";
    EXPECT_EQ(disk.scene().importToastMessage(), std::nullopt);
    alert->buttons().value(0)->click();

    disk.mount();
    disk.nameATrip(QStringLiteral("下班路"));
    disk.tripNameField()->parentWidget()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(waitUntil([&] { return said(QStringLiteral("已儲存路線 「下班路」")); }));
    EXPECT_EQ(disk.scene().importToastMessage(), std::optional(QStringLiteral("已儲存路線：下班路")));
    EXPECT_EQ(saveAlert(QStringLiteral("無法儲存路線")), nullptr);
}

// A new route called off before its first point, on a disk that refused both the empty row and its removal: the file
// already holds what the user wants, so nothing is told as failed and the quit asks nothing.
TEST(AppWaysOut, ANewRouteCalledOffOnAFailingDiskLeavesNothingToAskAbout)
{
    AppOnADisk disk;
    const Route walk = disk.importWalk();
    ASSERT_TRUE(waitUntil([&] { return disk.storage().lastSave(LocationStorage::routesFileName).isFinished(); }));
    disk.unmount();
    disk.app().panel().requestNewRoute();
    ASSERT_TRUE(waitUntil([&] {
        return disk.storage().saveFailure(LocationStorage::routesFileName).has_value()
               && disk.storage().lastSave(LocationStorage::routesFileName).isFinished();
    }));
    disk.scene().cancelRouteEditing();
    ASSERT_TRUE(waitUntil([&] { return !disk.map().isCreatingRoute(); }));
    QTest::qWait(300);
    EXPECT_EQ(saveAlert(QStringLiteral("無法儲存")), nullptr) << "a failure was told for a file that holds the list";
    EXPECT_EQ(disk.storage().saveFailure(LocationStorage::routesFileName), std::nullopt);
    ASSERT_EQ(disk.storage().routes().size(), 1);
    EXPECT_TRUE(disk.leave(Way::closeButton, 3000)) << "the quit held for nothing";
    EXPECT_EQ(quitQuestion(), nullptr);
    EXPECT_EQ(disk.app().app().reportUnkeptWorkAtExit(), QString());
}

// During a share upload the close button says why the app waits, as the quit command does, and the app carries on;
// once the upload is over the close button quits.
TEST(AppWaysOut, TheCloseButtonSaysWhyItWaitsForAShareUpload)
{
    AppOnADisk disk;
    {
        QuitHolds::Hold upload = QuitHolds::shared().take(QuitHolds::shareUpload);
        QMessageBox* box = disk.leaveAndWaitForQuestion(Way::closeButton);
        ASSERT_NE(box, nullptr) << "the close button was turned down without a word";
        EXPECT_EQ(box->objectName(), QStringLiteral("quitRefusedAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("分享上傳中，暫時無法結束"));
        // A second close while the refusal is up brings it forward instead of stacking another.
        QTimer::singleShot(0, &disk.app().window(), [&] { disk.app().window().close(); });
        EXPECT_FALSE(quitsWithin(800));
        int refusals = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            refusals += widget->objectName() == QStringLiteral("quitRefusedAlert") && widget->isVisible();
        EXPECT_EQ(refusals, 1);
        EXPECT_TRUE(disk.app().window().isVisible());
        box->close();
    }
    EXPECT_TRUE(disk.leave(Way::closeButton, 5000));
}

// Saves the disk refused: a quit of either kind tries once more, and while the disk still refuses it asks before the
// run's changes go ("這次執行中有變更未能寫入磁碟："), also right after the editor's own save failed. Calling it off keeps
// the change for a later save; quitting anyway ends with the loss named in the log; a disk that came back is written
// and the app quits without a question.
TEST(AppWaysOut, AQuitWhileSavesFailAsksBeforeTheChangesGo)
{
    for (const Way way : {Way::closeButton, Way::quitCommand}) {
        SCOPED_TRACE(nameOf(way));
        AppOnADisk disk;
        const Route walk = disk.editWalk();
        disk.unmount();
        disk.app().window().findChild<RouteEditHUDView*>()->hud().onFinish();
        // The save's own alert says it failed; the user reads it and closes it.
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible()
                    && alert->text().startsWith(QStringLiteral("無法儲存路線 「散步」"))) {
                    alert->buttons().value(0)->click();
                    return true;
                }
            return false;
        })) << "the failed save was not told";

        QMessageBox* box = disk.leaveAndWaitForQuestion(way);
        ASSERT_NE(box, nullptr) << "the quit did not ask";
        EXPECT_EQ(box->objectName(), QStringLiteral("unwrittenChangesAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("這次執行中有變更未能寫入磁碟：routes.json"));
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("資料夾不存在"))) << box->informativeText().toStdString();
        answer(box, QStringLiteral("取消"));
        EXPECT_FALSE(quitsWithin(1000));
        ASSERT_TRUE(disk.stored(walk.id).has_value());
        EXPECT_EQ(disk.stored(walk.id)->waypoints.size(), kWalk.size() + 1) << "the edit is not kept for this run";

        box = disk.leaveAndWaitForQuestion(way);
        ASSERT_NE(box, nullptr) << "the second quit did not ask";
        answer(box, QStringLiteral("仍要結束"));
        ASSERT_TRUE(quitsWithin(5000));
        const QString line = disk.app().app().reportUnkeptWorkAtExit();
        EXPECT_TRUE(line.startsWith(QStringLiteral("結束時有變更未保留："))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("routes.json 未能寫入（資料夾不存在"))) << line.toStdString();
    }

    AppOnADisk disk;
    const Route walk = disk.editWalk();
    disk.unmount();
    disk.app().window().findChild<RouteEditHUDView*>()->hud().onFinish();
    ASSERT_TRUE(waitUntil([&] { return disk.storage().saveFailure(LocationStorage::routesFileName).has_value(); }));
    disk.mount();
    EXPECT_TRUE(disk.leave(Way::closeButton, 5000)) << "the disk came back and the quit still held";
    EXPECT_EQ(disk.app().app().reportUnkeptWorkAtExit(), QString());
    disk.restart();
    ASSERT_TRUE(disk.stored(walk.id).has_value());
    EXPECT_EQ(disk.stored(walk.id)->waypoints.size(), kWalk.size() + 1) << "the kept edit was not written";
}

// A quit signal asks nothing in any of those states: the app ends, the questions never show, and one line in the log
// file names what was not kept.
TEST(AppWaysOut, ASignalEndsWithoutAskingAndNamesWhatItCouldNotKeep)
{
    const struct Case {
        const char* state;
        std::function<void(AppOnADisk&)> enter;
        QString named;  // what the end-of-run line names; empty: no line
        bool logFileReachable;
    } cases[] = {
        {"an unsaved route edit", [](AppOnADisk& d) { d.editWalk(); }, QStringLiteral("路線「散步」尚未儲存的編輯"),
         true},
        {"a place being named", [](AppOnADisk& d) { d.nameANewPlace(QStringLiteral("河濱公園")); },
         QStringLiteral("位置「河濱公園」尚未儲存的編輯"), true},
        {"a failing disk",
         [](AppOnADisk& d) {
             d.editWalk();
             d.unmount();
             d.app().window().findChild<RouteEditHUDView*>()->hud().onFinish();
             ASSERT_TRUE(waitUntil([&] { return d.storage().saveFailure(LocationStorage::routesFileName).has_value(); }));
         },
         QStringLiteral("routes.json 未能寫入（資料夾不存在"), false},
        {"a share upload", [](AppOnADisk&) {}, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        AppOnADisk disk;
        QuitHolds::Hold upload;
        if (c.named.isEmpty())
            upload = QuitHolds::shared().take(QuitHolds::shareUpload);
        c.enter(disk);
        bool asked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { asked = asked || quitQuestion() != nullptr; });
        watch.start(10);
        EXPECT_TRUE(disk.leave(Way::signal, 3000)) << "the signal did not end the app";
        EXPECT_FALSE(asked) << "a signal asked";
        const QString line = disk.app().app().reportUnkeptWorkAtExit();
        if (c.named.isEmpty()) {
            EXPECT_EQ(line, QString());
            continue;
        }
        EXPECT_TRUE(line.contains(c.named)) << line.toStdString();
        if (c.logFileReachable) {
            EXPECT_FALSE(disk.logFileLines().filter(line).isEmpty()) << "the line is not in the log file";
        }
    }
}

// A new route being clicked together is stored as an empty row from its first moment; whichever way the app ends
// (the close button with no point yet, the quit command answered 不儲存 with one point, a signal), the row goes with
// its editor and the next start lists no empty route.
TEST(AppWaysOut, NoQuitLeavesTheEmptyRowOfANewRoute)
{
    const struct Case {
        Way way;
        int points;
    } cases[] = {{Way::closeButton, 0}, {Way::quitCommand, 1}, {Way::signal, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.way));
        AppOnADisk disk;
        const Route walk = disk.importWalk();
        disk.app().panel().requestNewRoute();
        ASSERT_TRUE(waitUntil([&] { return disk.map().isCreatingRoute(); }));
        ASSERT_EQ(disk.storage().routes().size(), 2) << "the new route is not listed while it is made";
        for (int i = 0; i < c.points; ++i)
            disk.map().addRouteWaypoint({25.1 + i * 0.01, 121.6});
        if (c.way == Way::quitCommand) {
            QMessageBox* box = disk.leaveAndWaitForQuestion(c.way);
            ASSERT_NE(box, nullptr);
            answer(box, QStringLiteral("不儲存"));
            ASSERT_TRUE(quitsWithin(5000));
        } else {
            ASSERT_TRUE(disk.leave(c.way, 5000));
        }
        disk.restart();
        ASSERT_EQ(disk.storage().routes().size(), 1) << "an empty row was left behind";
        EXPECT_EQ(disk.storage().routes().first().id, walk.id);
    }
}

// The quit waits for the disk with the window usable: an edit made meanwhile (another route's editor opened and a
// point added, a new place being named) is asked about when the save ends, with the same question, never closed
// without a word; calling the quit off keeps it. An edit the user already answered 不儲存 for is not asked again.
TEST(AppWaysOut, AnEditMadeWhileTheQuitWaitsForTheDiskIsAskedAbout)
{
    const struct Case {
        const char* meanwhile;
        Way way;
        QString alert;
        QString text;
    } cases[] = {
        {"another route edited", Way::quitCommand, QStringLiteral("unsavedRouteEditsAlert"),
         QStringLiteral("要在結束前儲存路線「河堤」的變更嗎？")},
        {"a place named", Way::closeButton, QStringLiteral("unsavedPlaceEditAlert"),
         QStringLiteral("要在結束前儲存位置「河濱公園」的變更嗎？")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        AppOnADisk disk;
        // Longer than the test: the disk answers when the test lets it.
        disk.app().app().setQuitWriteWaitForTesting(120);
        const Route bank = disk.importRoute(QStringLiteral("河堤"));
        const Route walk = disk.editWalk();
        disk.storage().setWritesHeldForTesting(true);
        QMessageBox* box = disk.leaveAndWaitForQuestion(c.way);
        ASSERT_NE(box, nullptr);
        answer(box, QStringLiteral("儲存"));
        ASSERT_TRUE(waitUntil([&] { return !disk.map().isCreatingRoute(); })) << "the walk's editor did not close";
        EXPECT_EQ(quitQuestion(), nullptr);

        if (c.alert == QStringLiteral("unsavedRouteEditsAlert"))
            disk.edit(bank);
        else
            disk.nameANewPlace(QStringLiteral("河濱公園"));
        disk.storage().setWritesHeldForTesting(false);

        ASSERT_TRUE(waitUntil([] { return quitQuestion() != nullptr; })) << "the quit ended without asking";
        box = quitQuestion();
        EXPECT_EQ(box->objectName(), c.alert);
        EXPECT_EQ(box->text(), c.text);
        answer(box, QStringLiteral("取消"));
        EXPECT_FALSE(quitsWithin(1000)) << "the edit made meanwhile was dropped";
        if (c.alert == QStringLiteral("unsavedRouteEditsAlert")) {
            EXPECT_EQ(disk.scene().newRouteId(), std::optional(bank.id));
            EXPECT_EQ(disk.map().routeCreationWaypoints().size(), kWalk.size() + 1);
        } else {
            ASSERT_NE(disk.placeField(), nullptr) << "the place's panel closed";
            EXPECT_EQ(disk.placeField()->text(), QStringLiteral("河濱公園"));
        }
        ASSERT_TRUE(disk.stored(walk.id).has_value());
        EXPECT_EQ(disk.stored(walk.id)->waypoints.size(), kWalk.size() + 1) << "the walk's save was lost";
    }

    // 不儲存 for the route, then the quit's retry of a refused places file waits: the same edit is not asked about
    // again, a point added to it meanwhile is, after the question about the file.
    for (const bool addsAPoint : {false, true}) {
        SCOPED_TRACE(addsAPoint ? "a point added meanwhile" : "nothing done meanwhile");
        AppOnADisk disk;
        disk.app().app().setQuitWriteWaitForTesting(120);
        disk.editWalk();
        disk.unmount();
        LocationBookmark bridge;
        bridge.id = QStringLiteral("01HZ00000000000000000BRIDGE");
        bridge.title = QStringLiteral("橋下");
        bridge.coordinate = {25.05, 121.55};
        bridge.createdAt = bridge.updatedAt = QDateTime::currentDateTimeUtc();
        disk.storage().setBookmarks({bridge});
        disk.storage().saveBookmarks();
        ASSERT_TRUE(waitUntil([&] { return disk.storage().saveFailure(LocationStorage::bookmarksFileName).has_value(); }));
        disk.storage().setWritesHeldForTesting(true);
        QMessageBox* box = disk.leaveAndWaitForQuestion(Way::quitCommand);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), QStringLiteral("unsavedRouteEditsAlert"));
        answer(box, QStringLiteral("不儲存"));
        ASSERT_TRUE(waitUntil([] { return quitQuestion() == nullptr; }));
        if (addsAPoint)
            disk.map().addRouteWaypoint({25.0888, 121.5888});
        disk.storage().setWritesHeldForTesting(false);

        ASSERT_TRUE(waitUntil([] { return quitQuestion() != nullptr; }));
        EXPECT_EQ(quitQuestion()->objectName(), QStringLiteral("unwrittenChangesAlert"));
        answer(quitQuestion(), QStringLiteral("仍要結束"));
        if (!addsAPoint) {
            EXPECT_TRUE(quitsWithin(5000)) << "the edit answered 不儲存 was asked about again";
            continue;
        }
        ASSERT_TRUE(waitUntil([] { return visibleBox(QStringLiteral("unsavedRouteEditsAlert")) != nullptr; }))
            << "the point added meanwhile was dropped";
        answer(quitQuestion(), QStringLiteral("不儲存"));
        EXPECT_TRUE(quitsWithin(5000)) << "the file answered 仍要結束 was asked about again";
    }
}

// A save at quit that the disk does not finish: after the wait the quit asks as for a refused file, naming the file
// as still being written; calling it off keeps the app, and once the disk answers the next quit has nothing to ask.
// A second quit request while it waits asks at once instead of going unanswered.
TEST(AppWaysOut, AQuitWaitingOnAStalledWriteAsksAboutTheFileStillBeingWritten)
{
    for (const Way way : {Way::closeButton, Way::quitCommand}) {
        SCOPED_TRACE(nameOf(way));
        AppOnADisk disk;
        disk.app().app().setQuitWriteWaitForTesting(0.3);
        const Route walk = disk.editWalk();
        disk.storage().setWritesHeldForTesting(true);
        QMessageBox* box = disk.leaveAndWaitForQuestion(way);
        ASSERT_NE(box, nullptr);
        answer(box, QStringLiteral("儲存"));
        ASSERT_TRUE(waitUntil([] { return visibleBox(QStringLiteral("unwrittenChangesAlert")) != nullptr; }))
            << "the quit waited on the disk without a word";
        box = quitQuestion();
        EXPECT_EQ(box->text(), QStringLiteral("這次執行中有變更未能寫入磁碟：routes.json"));
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("仍在寫入"))) << box->informativeText().toStdString();
        answer(box, QStringLiteral("取消"));
        EXPECT_FALSE(quitsWithin(800));
        EXPECT_TRUE(disk.app().window().isVisible());

        disk.storage().setWritesHeldForTesting(false);
        ASSERT_TRUE(waitUntil([&] { return disk.storage().saveFailure(LocationStorage::routesFileName) == std::nullopt; }));
        EXPECT_TRUE(disk.leave(way, 5000)) << "the written file still held the quit";
        EXPECT_EQ(quitQuestion(), nullptr);
        disk.restart();
        ASSERT_TRUE(disk.stored(walk.id).has_value());
        EXPECT_EQ(disk.stored(walk.id)->waypoints.size(), kWalk.size() + 1);
    }

    AppOnADisk disk;
    disk.app().app().setQuitWriteWaitForTesting(120);
    disk.editWalk();
    disk.storage().setWritesHeldForTesting(true);
    QMessageBox* box = disk.leaveAndWaitForQuestion(Way::quitCommand);
    ASSERT_NE(box, nullptr);
    answer(box, QStringLiteral("儲存"));
    ASSERT_TRUE(waitUntil([&] { return !disk.map().isCreatingRoute(); }));
    box = disk.leaveAndWaitForQuestion(Way::closeButton);
    ASSERT_NE(box, nullptr) << "the second request went unanswered";
    EXPECT_EQ(box->objectName(), QStringLiteral("unwrittenChangesAlert"));
    answer(box, QStringLiteral("仍要結束"));
    EXPECT_TRUE(quitsWithin(5000));
    disk.storage().setWritesHeldForTesting(false);
}

// A write the quit did not start (here a rename's) that the disk sits on: the quit and the close button wait for it as
// for their own and ask about the file still being written; 仍要結束 ends the app without waiting again, a signal
// within the exit's wait, instead of leaving it alive unseen; both name the file and leave it as it was. Called off, the app stays,
// and once the disk answers the next quit asks nothing.
TEST(AppWaysOut, AWriteTheQuitDidNotStartIsWaitedForAndAskedAbout)
{
    for (const Way way : {Way::closeButton, Way::quitCommand, Way::signal}) {
        SCOPED_TRACE(nameOf(way));
        AppOnADisk disk;
        disk.app().app().setQuitWriteWaitForTesting(0.3);
        // A signal asks nothing, so its end waits for the disk, for a while; after 仍要結束 it does not wait again.
        disk.storage().setExitWriteWaitForTesting(way == Way::signal ? 0.5 : 60);
        const Route walk = disk.importWalk();
        ASSERT_TRUE(waitUntil([&] { return disk.storage().lastSave(LocationStorage::routesFileName).isFinished(); }));
        QFile file(disk.storage().routesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        // The start's settings are in their file first: on a loaded machine their write could still be under way
        // when the quit's short wait ends, and the question would rightly name defaults.json as well.
        UserDefaults::standard().flush();

        disk.storage().setWritesStalledForTesting(true);
        const auto release = qScopeGuard([&disk] { disk.storage().setWritesStalledForTesting(false); });
        QList<Route> routes = disk.storage().routes();
        routes.first().name = QStringLiteral("河濱散步");
        disk.storage().setRoutes(routes);
        disk.storage().saveRoutes();

        if (way != Way::signal) {
            QMessageBox* box = disk.leaveAndWaitForQuestion(way);
            ASSERT_NE(box, nullptr) << "the quit did not wait for the write";
            EXPECT_EQ(box->objectName(), QStringLiteral("unwrittenChangesAlert"));
            EXPECT_EQ(box->text(), QStringLiteral("這次執行中有變更未能寫入磁碟：routes.json"));
            EXPECT_TRUE(box->informativeText().contains(QStringLiteral("仍在寫入"))) << box->informativeText().toStdString();
            if (way == Way::quitCommand) {
                answer(box, QStringLiteral("取消"));
                EXPECT_FALSE(quitsWithin(800));
                disk.storage().setWritesStalledForTesting(false);
                ASSERT_TRUE(waitUntil([&] { return disk.storage().lastSave(LocationStorage::routesFileName).isFinished(); }));
                EXPECT_TRUE(disk.leave(way, 5000)) << "the written file still held the quit";
                EXPECT_EQ(quitQuestion(), nullptr);
                EXPECT_EQ(disk.app().app().reportUnkeptWorkAtExit(), QString());
                disk.restart();
                ASSERT_TRUE(disk.stored(walk.id).has_value());
                EXPECT_EQ(disk.stored(walk.id)->name, QStringLiteral("河濱散步"));
                continue;
            }
            answer(box, QStringLiteral("仍要結束"));
            EXPECT_TRUE(quitsWithin(5000)) << "the app waited on the disk again after 仍要結束";
        } else {
            EXPECT_TRUE(disk.leave(way, 5000)) << "the signal's end waited on the disk";
        }
        EXPECT_EQ(disk.app().app().reportUnkeptWorkAtExit(),
                  QStringLiteral("結束時有變更未保留：routes.json 未能寫入（仍在寫入，磁碟遲遲沒有完成）"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << "the file changed under a write that never ended";
    }
}

// The question about a file still being written goes once the write lands: written, the quit goes on and the app
// ends without another word; refused, the question says so instead of "仍在寫入".
TEST(AppWaysOut, TheStillWritingQuestionFollowsTheWriteWhenItLands)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the write is refused" : "the write lands");
        AppOnADisk disk;
        disk.app().app().setQuitWriteWaitForTesting(0.3);
        disk.editWalk();
        disk.storage().setWritesHeldForTesting(true);
        const auto release = qScopeGuard([&disk] { disk.storage().setWritesHeldForTesting(false); });
        QMessageBox* box = disk.leaveAndWaitForQuestion(Way::closeButton);
        ASSERT_NE(box, nullptr);
        answer(box, QStringLiteral("儲存"));
        ASSERT_TRUE(waitUntil([] { return visibleBox(QStringLiteral("unwrittenChangesAlert")) != nullptr; }));
        EXPECT_TRUE(quitQuestion()->informativeText().contains(QStringLiteral("仍在寫入")));
        if (refused)
            disk.unmount();
        disk.storage().setWritesHeldForTesting(false);
        if (!refused) {
            EXPECT_TRUE(quitsWithin(5000)) << "the question stayed after the write landed";
            EXPECT_EQ(disk.app().app().reportUnkeptWorkAtExit(), QString());
            continue;
        }
        ASSERT_TRUE(waitUntil([] {
            QMessageBox* now = visibleBox(QStringLiteral("unwrittenChangesAlert"));
            return now && !now->informativeText().contains(QStringLiteral("仍在寫入"));
        })) << "the question still says the file is being written";
        EXPECT_TRUE(quitQuestion()->informativeText().contains(QStringLiteral("資料夾不存在")))
            << quitQuestion()->informativeText().toStdString();
        answer(quitQuestion(), QStringLiteral("仍要結束"));
        EXPECT_TRUE(quitsWithin(5000));
    }
}

// A GPX import still reading its file: the close button asks before the quit stops it; calling the quit off keeps the
// import going, 仍要結束 ends the app, and an import that ends while the question is up takes the question with it and
// the quit goes on. A signal names the stopped import in its end line.
TEST(AppWaysOut, AQuitDuringAGPXImportSaysItStopsIt)
{
    for (const char* button : {"取消", "仍要結束", ""}) {
        SCOPED_TRACE(*button ? button : "the import ends meanwhile");
        AppOnADisk disk;
        HeldWorkers workers;
        workers.hold();
        disk.app().importRoute(QStringLiteral("河堤"), kWalk);
        QMessageBox* box = disk.leaveAndWaitForQuestion(Way::closeButton);
        ASSERT_NE(box, nullptr) << "the quit dropped the import without a word";
        EXPECT_EQ(box->objectName(), QStringLiteral("runningImportAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("正在匯入「河堤.gpx」，要中止匯入並結束嗎？"));
        if (*button) {
            answer(box, QString::fromUtf8(button));
            const bool quits = QString::fromUtf8(button) == QStringLiteral("仍要結束");
            EXPECT_EQ(quitsWithin(quits ? 5000 : 800), quits);
            if (quits)
                continue;
            workers.letGo();
            ASSERT_TRUE(disk.app().routeWithLegs(QStringLiteral("河堤"), kWalk.size() - 1).has_value())
                << "calling the quit off stopped the import";
            continue;
        }
        workers.letGo();
        EXPECT_TRUE(quitsWithin(5000)) << "the question stayed after the import ended";
        EXPECT_EQ(quitQuestion(), nullptr);
        disk.restart();
        EXPECT_EQ(disk.storage().routes().size(), 1) << "the import that ended before the quit was not kept";
    }

    AppOnADisk disk;
    HeldWorkers workers;
    workers.hold();
    disk.app().importRoute(QStringLiteral("河堤"), kWalk);
    EXPECT_TRUE(disk.leave(Way::signal, 3000));
    const QString line = disk.app().app().reportUnkeptWorkAtExit();
    EXPECT_TRUE(line.contains(QStringLiteral("「河堤.gpx」的 GPX 匯入已中止"))) << line.toStdString();
}

// A GPX export still writing its file: the close button and Ctrl+Q ask before the quit stops it; calling the quit off
// lets the file be written, 仍要結束 ends the app with nothing of the file in the folder, and an export that ends while
// the question is up takes the question with it. A signal names the stopped export in its end line, and leaves no file.
TEST(AppWaysOut, AQuitDuringAGPXExportAsksAndLeavesNoPartOfTheFile)
{
    const struct {
        Way way;
        const char* button;
    } cases[] = {{Way::closeButton, "取消"}, {Way::quitCommand, "仍要結束"}, {Way::closeButton, ""}};
    // The walk imported, then its export started into a folder of the app's home while the workers are held.
    const auto startHeldExport = [](AppOnADisk& disk, HeldWorkers& workers) {
        const Route route = disk.importWalk();
        const QString out = disk.app().home() + QStringLiteral("/out");
        QDir().mkpath(out);
        workers.hold();
        disk.app().exportRoute(route, out + QStringLiteral("/散步.gpx"));
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.way)) + " " + (*c.button ? c.button : "the export ends meanwhile"));
        AppOnADisk disk;
        HeldWorkers workers;
        const QString out = startHeldExport(disk, workers);
        QMessageBox* box = disk.leaveAndWaitForQuestion(c.way);
        ASSERT_NE(box, nullptr) << "the quit dropped the export without a word";
        EXPECT_EQ(box->objectName(), QStringLiteral("runningExportAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("正在匯出「散步.gpx」，要中止匯出並結束嗎？"));
        const auto files = [&out] { return QDir(out).entryList(QDir::Files | QDir::Hidden); };
        if (!*c.button) {
            workers.letGo();
            EXPECT_TRUE(quitsWithin(5000)) << "the question stayed after the export ended";
            EXPECT_EQ(files(), QStringList{QStringLiteral("散步.gpx")});
            continue;
        }
        answer(box, QString::fromUtf8(c.button));
        const bool quits = QString::fromUtf8(c.button) == QStringLiteral("仍要結束");
        EXPECT_EQ(quitsWithin(quits ? 5000 : 800), quits);
        workers.letGo();
        ASSERT_TRUE(finishBackgroundWork(30));
        QCoreApplication::processEvents();
        EXPECT_EQ(files(), quits ? QStringList{} : QStringList{QStringLiteral("散步.gpx")});
    }

    AppOnADisk disk;
    HeldWorkers workers;
    const QString out = startHeldExport(disk, workers);
    EXPECT_TRUE(disk.leave(Way::signal, 3000));
    const QString line = disk.app().app().reportUnkeptWorkAtExit();
    EXPECT_TRUE(line.contains(QStringLiteral("「散步.gpx」的 GPX 匯出已中止"))) << line.toStdString();
    workers.letGo();
    ASSERT_TRUE(finishBackgroundWork(30));
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

namespace {

// The import of `name` in the account, waiting for the library being read.
bool importWaitsForTheLibrary(AppOnADisk& disk)
{
    return waitUntil([&] {
        const QList<InspectorPanel::GPXWork> work = disk.app().panel().gpxWorkInFlight();
        return !work.isEmpty() && work.first().stage == InspectorPanel::GPXWork::Stage::waitingForLibrary;
    });
}

} // namespace

// A GPX import read while a large library is still being read at the start waits to be added, and stays work the
// quit knows: the close button and Ctrl+Q ask, saying what it waits for. 取消 keeps it and the route is added once the
// library is in; 仍要結束 ends the app and nothing is added after; the library landing while the question is up adds
// the route, takes the question with it, and the quit goes on with the route in the file.
TEST(AppWaysOut, AnImportWaitingForTheLibraryIsAskedAboutBeforeTheQuitDropsIt)
{
    const struct {
        Way way;
        const char* button;
    } cases[] = {{Way::closeButton, "取消"}, {Way::quitCommand, "仍要結束"}, {Way::quitCommand, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.way)) + " " + (*c.button ? c.button : "the library lands meanwhile"));
        AppOnADisk disk;
        HeldRoutesLoads held;
        disk.restartOverALargeLibrary();
        ASSERT_TRUE(disk.storage().isLoadingRoutes());
        disk.app().importRoute(QStringLiteral("河堤"), kWalk);
        ASSERT_TRUE(importWaitsForTheLibrary(disk));
        QMessageBox* box = disk.leaveAndWaitForQuestion(c.way);
        ASSERT_NE(box, nullptr) << "the quit dropped the import without a word";
        EXPECT_EQ(box->objectName(), QStringLiteral("runningImportAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("正在匯入「河堤.gpx」，要中止匯入並結束嗎？"));
        EXPECT_TRUE(box->informativeText().contains(QStringLiteral("路線清單讀取完成後加入")))
            << box->informativeText().toStdString();
        if (!*c.button) {
            held.release();
            EXPECT_TRUE(quitsWithin(10000)) << "the question stayed after the import landed";
            disk.restart();
            ASSERT_TRUE(waitUntil([&] { return !disk.storage().isLoadingRoutes(); }));
            EXPECT_TRUE(disk.storedNamed(QStringLiteral("河堤")).has_value()) << "the landed import is not in the file";
            continue;
        }
        answer(box, QString::fromUtf8(c.button));
        const bool quits = QString::fromUtf8(c.button) == QStringLiteral("仍要結束");
        if (quits)
            disk.storage().setRoutesLoadWaitForTesting(0.2);
        EXPECT_EQ(quitsWithin(quits ? 5000 : 800), quits);
        held.release();
        ASSERT_TRUE(waitUntil([&] { return !disk.storage().isLoadingRoutes(); }));
        if (quits) {
            QTest::qWait(200);
            EXPECT_FALSE(disk.storedNamed(QStringLiteral("河堤")).has_value()) << "the import stopped by the quit was added";
            continue;
        }
        EXPECT_TRUE(disk.app().routeWithLegs(QStringLiteral("河堤"), kWalk.size() - 1).has_value())
            << "calling the quit off dropped the import";
        EXPECT_TRUE(disk.storedNamed(QStringLiteral("長程紀錄")).has_value());
    }
}

// A quit signal while an import waits for the library: the end of the run lands the route in the file once the
// library is in, and says nothing of it; when the library does not come in time, the end waits no longer for the
// route and its line names the import.
TEST(AppWaysOut, ASignalLandsAnImportWaitingForTheLibraryOrNamesIt)
{
    for (const bool lands : {true, false}) {
        SCOPED_TRACE(lands ? "the library comes in at the end" : "the library never comes");
        AppOnADisk disk;
        HeldRoutesLoads held;
        disk.restartOverALargeLibrary();
        disk.app().importRoute(QStringLiteral("河堤"), kWalk);
        ASSERT_TRUE(importWaitsForTheLibrary(disk));
        disk.storage().setRoutesLoadWaitForTesting(lands ? 30 : 0.2);
        // The library comes in while the end of the run waits for it.
        std::thread reader;
        if (lands)
            reader = std::thread([&held] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                held.release();
            });
        const auto joined = qScopeGuard([&reader] {
            if (reader.joinable())
                reader.join();
        });
        EXPECT_TRUE(disk.leave(Way::signal, 3000));
        // What main does once the event loop has ended: the work holding the quit is waited for (a route the library
        // did not come for holds it no longer).
        QuitHolds::setQuitting();
        const bool released = QuitHolds::shared().waitForRelease(30);
        QuitHolds::setQuitting(false);
        EXPECT_TRUE(released);
        const QString line = disk.app().app().reportUnkeptWorkAtExit();
        if (!lands) {
            EXPECT_TRUE(line.contains(QStringLiteral("「河堤.gpx」的 GPX 匯入已中止，路線沒有加入"))) << line.toStdString();
            continue;
        }
        EXPECT_FALSE(line.contains(QStringLiteral("河堤"))) << line.toStdString();
        disk.restart();
        ASSERT_TRUE(waitUntil([&] { return !disk.storage().isLoadingRoutes(); }));
        const std::optional<Route> stored = disk.storedNamed(QStringLiteral("河堤"));
        ASSERT_TRUE(stored.has_value()) << "the import did not land at the end";
        EXPECT_EQ(stored->waypoints.size(), kWalk.size());
        EXPECT_TRUE(disk.storedNamed(QStringLiteral("長程紀錄")).has_value());
    }
}

// GPX work the quit's question is about fails while the question is up: the question goes, the failure is shown in
// the window and the app stays for the user to read it (the quit is called off); the next quit goes through.
TEST(AppWaysOut, AFailureEndingTheWorkAQuitAskedAboutIsShownAndTheAppStays)
{
    const QString brokenAtItsEnd = QStringLiteral("斷尾");
    const struct Case {
        const char* what;
        // Starts the work while the workers are held; returns the question and the alert expected.
        std::function<std::pair<QString, QString>(AppOnADisk&, HeldWorkers&)> start;
        // Makes it fail once the workers go.
        std::function<void(AppOnADisk&)> breakIt;
    } cases[] = {
        {"an export whose folder went",
         [](AppOnADisk& disk, HeldWorkers& workers) {
             const Route route = disk.importWalk();
             const QString out = disk.app().home() + QStringLiteral("/out");
             QDir().mkpath(out);
             disk.app().keepWindowAlerts();
             workers.hold();
             disk.app().exportRoute(route, out + QStringLiteral("/drive.gpx"));
             return std::pair{QStringLiteral("正在匯出「drive.gpx」，要中止匯出並結束嗎？"), QStringLiteral("無法匯出 drive.gpx")};
         },
         [](AppOnADisk& disk) { ASSERT_TRUE(QDir(disk.app().home() + QStringLiteral("/out")).removeRecursively()); }},
        {"an import whose GPX is broken at its end",
         [&brokenAtItsEnd](AppOnADisk& disk, HeldWorkers& workers) {
             const QString path = writeRouteGPX(disk.app().home() + QStringLiteral("/") + brokenAtItsEnd + ".gpx",
                                                brokenAtItsEnd, kWalk);
             QFile file(path);
             EXPECT_TRUE(file.open(QIODevice::Append));
             file.write("<rte><rtept lat=");
             file.close();
             disk.app().keepWindowAlerts();
             workers.hold();
             disk.app().importFile(path);
             return std::pair{QStringLiteral("正在匯入「斷尾.gpx」，要中止匯入並結束嗎？"), QStringLiteral("無法匯入 斷尾.gpx")};
         },
         [](AppOnADisk&) {}},
        {"an import refused at the library's bound",
         [](AppOnADisk& disk, HeldWorkers& workers) {
             disk.storage().setFileSizeLimitForTesting(200);
             disk.app().keepWindowAlerts();
             workers.hold();
             disk.app().importRoute(QStringLiteral("河堤"), kWalk);
             return std::pair{QStringLiteral("正在匯入「河堤.gpx」，要中止匯入並結束嗎？"), QStringLiteral("無法匯入 河堤.gpx")};
         },
         [](AppOnADisk&) {}},
    };
    for (const Case& c : cases)
        for (const Way way : {Way::closeButton, Way::quitCommand}) {
            SCOPED_TRACE(std::string(c.what) + ", " + nameOf(way));
            AppOnADisk disk;
            HeldWorkers workers;
            const auto [question, alert] = c.start(disk, workers);
            QMessageBox* box = disk.leaveAndWaitForQuestion(way);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), question);
            c.breakIt(disk);
            workers.letGo();
            ASSERT_TRUE(waitUntil([&] { return saveAlert(alert) != nullptr; })) << "the failure was not shown";
            EXPECT_TRUE(waitUntil([] { return quitQuestion() == nullptr; })) << "the question stayed over the failure";
            EXPECT_FALSE(quitsWithin(800)) << "the app went with the failure";
            EXPECT_TRUE(disk.app().window().isVisible());
            EXPECT_TRUE(saveAlert(alert) != nullptr) << "the failure went before the user read it";
            saveAlert(alert)->buttons().value(0)->click();
            EXPECT_TRUE(disk.leave(Way::closeButton, 5000)) << "the next quit did not go through";
        }
}

namespace {

// The share form over the window, once it is up.
ShareSheetFrame* openShareForm(AppOnADisk& disk, const Route& route)
{
    disk.app().panel().routeRow(route).onShare(route);
    ShareSheetFrame* sheet = nullptr;
    waitUntil([&] {
        for (ShareSheetFrame* candidate : disk.app().window().findChildren<ShareSheetFrame*>())
            if (candidate->isVisible())
                sheet = candidate;
        return sheet != nullptr;
    });
    return sheet;
}

} // namespace

// A share form holding a description the user typed: the close button and Ctrl+Q ask before the quit drops it; 取消
// keeps the form and its text, 仍要結束 ends the app. A form nothing was typed into is not asked about, and a signal
// names the dropped text in its end line.
TEST(AppWaysOut, TextTypedInAShareFormIsAskedAboutBeforeTheQuitDropsIt)
{
    const QString typed = QStringLiteral("沿著河堤走到橋下");
    for (const Way way : {Way::closeButton, Way::quitCommand}) {
        SCOPED_TRACE(nameOf(way));
        AppOnADisk disk;
        const Route route = disk.importWalk();
        QPointer<ShareSheetFrame> sheet = openShareForm(disk, route);
        ASSERT_TRUE(sheet) << "no share form opened";
        auto* description = sheet->findChild<QPlainTextEdit*>();
        ASSERT_NE(description, nullptr);
        description->setPlainText(typed);
        ASSERT_TRUE(sheet->hasTypedText());
        QMessageBox* box = disk.leaveAndWaitForQuestion(way);
        ASSERT_NE(box, nullptr) << "the quit dropped the typed text without a word";
        EXPECT_EQ(box->objectName(), QStringLiteral("unsentShareAlert"));
        EXPECT_EQ(box->text(), QStringLiteral("要放棄分享「散步」表單中輸入的內容並結束嗎？"));
        answer(box, QStringLiteral("取消"));
        EXPECT_FALSE(quitsWithin(800));
        ASSERT_TRUE(sheet && sheet->isVisible()) << "取消 closed the form";
        EXPECT_EQ(description->toPlainText(), typed);
        box = disk.leaveAndWaitForQuestion(way);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), QStringLiteral("unsentShareAlert"));
        answer(box, QStringLiteral("仍要結束"));
        EXPECT_TRUE(quitsWithin(5000));
    }

    {
        AppOnADisk disk;
        const Route route = disk.importWalk();
        ASSERT_NE(openShareForm(disk, route), nullptr);
        EXPECT_TRUE(disk.leave(Way::closeButton, 5000)) << "a form with nothing typed held the quit";
    }

    AppOnADisk disk;
    const Route route = disk.importWalk();
    ShareSheetFrame* sheet = openShareForm(disk, route);
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QPlainTextEdit*>()->setPlainText(typed);
    EXPECT_TRUE(disk.leave(Way::signal, 3000));
    const QString line = disk.app().app().reportUnkeptWorkAtExit();
    EXPECT_TRUE(line.contains(QStringLiteral("分享「散步」表單中尚未送出的內容"))) << line.toStdString();
}
