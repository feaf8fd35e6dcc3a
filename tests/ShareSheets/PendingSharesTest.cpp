// A new share whose upload a quit may cut off: the note written before it leaves, the one id every try of a sheet
// sends, the quit held while it runs, and the next start settling the note by asking the service, never by sharing
// again.
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/ShareSheets/ShareRouteViewModel.h"
#include "Orvex/ShareSheets/ShareSheetFrame.h"
#include "Orvex/Sharing/PendingShares.h"

#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/InspectorPanel.h"

#include "tests/ShareSheets/ShareSheetTestFixture.h"
#include "tests/support/FakeDevicePlatform.h"
#include "tests/support/HostileDataFiles.h"
#include "tests/support/PanelLines.h"
#include "tests/support/WithoutReadOverride.h"

#include <QPromise>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

class PendingSharesTest : public test::ShareSheetTest {
protected:
    static Route route(std::optional<QString> cloudId = std::nullopt)
    {
        Route route;
        route.id = u"R-LOCAL"_s;
        route.createdAt = route.updatedAt = QDateTime::currentDateTimeUtc();
        route.name = u"河濱散步"_s;
        route.waypoints = {Waypoint{u"w1"_s, {25.03, 121.56}, u"起點"_s, WaypointType::waypoint},
                           Waypoint{u"w2"_s, {25.04, 121.57}, QString(), WaypointType::waypoint}};
        route.isShared = cloudId.has_value();
        route.cloudId = cloudId;
        return route;
    }

    // A create sheet's model, ready to send, owned as the sheet owns it.
    std::shared_ptr<ShareRouteViewModel> readyModel()
    {
        ShareRouteViewModel::Renderer renderer = [](Route, QSize) -> QCoro::Task<RouteSnapshotRenderer::Result> {
            QImage image(8, 5, QImage::Format_RGB32);
            image.fill(Qt::blue);
            co_return RouteSnapshotRenderer::Result{u"Q09WRVI="_s, image};
        };
        std::shared_ptr<ShareRouteViewModel> model(
            new ShareRouteViewModel(route(), ShareRouteSheetMode::create(), categories.get(), sharing.get(), renderer),
            [](ShareRouteViewModel* m) { m->deleteLater(); });
        test::runTask(model->loadCategories(false));
        test::runTask(model->renderCover());
        model->setCategoryId(u"nature"_s);
        return model;
    }
};

TEST_F(PendingSharesTest, ANewShareIsNotedAndHoldsTheQuitUntilItsReplyIsWrittenBack)
{
    auto model = readyModel();
    ASSERT_TRUE(model->canSubmit());
    web.mergeState(u"sharing"_s, QJsonObject{{"_delay", 0.5}});

    std::optional<ShareRouteSheetResult> delivered;
    QList<PendingShare> notedAtWriteBack;
    std::function<QFuture<bool>(const ShareRouteSheetResult&)> done = [&](const ShareRouteSheetResult& result) {
        delivered = result;
        notedAtWriteBack = PendingShares::load();
        return QtFuture::makeReadyFuture(true);
    };
    auto running = test::launchTask(submitAndReport<ShareRouteViewModel, ShareRouteSheetResult>(model, done));
    ASSERT_TRUE(test::waitUntil([&] { return !web.requests(u"/shared/routes"_s).isEmpty(); }));

    // In flight: the quit is held, and the note names the id the request carries.
    EXPECT_TRUE(QuitHolds::shared().isHeldBy(QuitHolds::shareUpload));
    const QString sentId = lastBody(u"/shared/routes"_s).value("id").toString();
    EXPECT_FALSE(sentId.isEmpty());
    const QList<PendingShare> noted = PendingShares::load();
    ASSERT_EQ(noted.size(), 1);
    EXPECT_EQ(noted.first().cloudId, sentId);
    EXPECT_EQ(noted.first().localId, u"R-LOCAL"_s);
    EXPECT_EQ(noted.first().kind, PendingShare::Kind::route);

    test::awaitLaunched(running);
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->response.id, sentId) << "the service keeps the id the app chose";
    EXPECT_EQ(notedAtWriteBack.size(), 1) << "the note stays until the owner has written the share back";
    EXPECT_TRUE(PendingShares::load().isEmpty());
    EXPECT_FALSE(QuitHolds::shared().isHeld());
}

// A reply whose write-back the disk does not finish: the quit is let go once the owner has the reply, so a stalled
// disk does not keep refusing every quit as an upload; the note stays until the file holds the share, then goes.
TEST_F(PendingSharesTest, AStalledWriteBackLetsTheQuitGoAndKeepsTheNote)
{
    auto model = readyModel();
    auto writing = std::make_shared<QPromise<bool>>();
    writing->start();
    std::function<QFuture<bool>(const ShareRouteSheetResult&)> done = [&](const ShareRouteSheetResult&) {
        return writing->future();
    };
    auto running = test::launchTask(submitAndReport<ShareRouteViewModel, ShareRouteSheetResult>(model, done));
    ASSERT_TRUE(test::waitUntil([&] { return model->result().has_value(); }));
    EXPECT_TRUE(test::waitUntil([] { return !QuitHolds::shared().isHeld(); }))
        << "the quit is held while the file is written: " << QuitHolds::shared().heldWork().join(u", ").toStdString();
    EXPECT_EQ(PendingShares::load().size(), 1) << "the note went before the file held the share";

    writing->addResult(true);
    writing->finish();
    test::awaitLaunched(running);
    EXPECT_TRUE(PendingShares::load().isEmpty());
}

TEST_F(PendingSharesTest, EveryTryFromOneSheetSendsTheSameId)
{
    auto model = readyModel();
    // The first try's reply is lost on the way back: the second must not make another share.
    script(QJsonArray{QJsonArray{503, QJsonObject{{"status", 503}}}});
    EXPECT_FALSE(test::runTask(model->submit()));
    EXPECT_TRUE(test::runTask(model->submit()));
    const auto posts = web.requests(u"/shared/routes"_s);
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[0].json.toObject().value("id").toString(), posts[1].json.toObject().value("id").toString());
    EXPECT_FALSE(posts[0].json.toObject().value("id").toString().isEmpty());
    EXPECT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), 1);
}

TEST_F(PendingSharesTest, TheNextStartSettlesANoteByAskingTheServiceNeverBySharingAgain)
{
    // Each case: a sheet's upload that a quit cut off after it left (its note is still there), then the next start.
    struct Case {
        const char* what;
        bool arrived;     // the service made the share before the next start
        bool landsLate;   // the service makes it only after the next start's first look (still working on the cut-off
                          // request when the app came back)
        bool oldNote;     // the upload left long before this start
        bool answers;     // the service answers at the next start
        bool writtenBack; // the route already holds the share
        bool expectShared;
        bool noteKept;
    };
    const Case cases[] = {
        {"the upload arrived", true, false, false, true, false, true, false},
        {"an old upload never arrived: forgotten at once", false, false, true, true, false, false, false},
        {"a recent upload not there yet: it lands before the second look", false, true, false, true, false, true,
         false},
        {"a recent upload that never lands: forgotten after the second look", false, false, false, true, false, false,
         false},
        {"no answer: asked again next time", true, false, false, false, false, false, true},
        {"already written back", true, false, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(web.reset());
        web.mergeState(u"account"_s, QJsonObject{{"currentRefresh", "refresh-1"}});
        auto model = readyModel();
        if (!c.arrived)
            script(QJsonArray{QJsonArray{503, QJsonObject{{"status", 503}}}});
        EXPECT_EQ(test::runTask(model->submit()), c.arrived);
        QList<PendingShare> noted = PendingShares::load();
        ASSERT_EQ(noted.size(), 1);
        const QString cloudId = noted.first().cloudId;
        if (c.oldNote) {
            PendingShare old = noted.first();
            old.startedAt = clock.currentDateTime().addDays(-1);
            PendingShares::add(old);
        }

        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath(u"defaults.json"_s));
        LocationStorage storage(folder.filePath(u"data"_s), defaults, Clock::system());
        storage.setRoutes({route(c.writtenBack ? std::optional(cloudId) : std::nullopt)});
        storage.saveRoutes();
        LogStore log;
        ASSERT_TRUE(web.clearRequests());
        if (!c.answers)
            web.mergeState(u"sharing"_s, QJsonObject{{"_drop", true}});

        const bool secondLook = !c.arrived && !c.oldNote;
        // The settle's own clock: the only thing scheduled on it is its wait for the second look.
        VirtualClock settleClock(clock.currentDateTime());
        auto settling = test::launchTask(PendingShares::settle(*sharing, storage, &log, settleClock));
        if (secondLook) {
            // "Not found" so soon is not final: the note stays while the settle waits for the second look.
            ASSERT_TRUE(test::waitUntil([&] { return settleClock.pendingCount() > 0; }, 10000));
            EXPECT_EQ(PendingShares::load().size(), 1);
            EXPECT_TRUE(storage.routes().first().cloudId == std::nullopt);
            if (c.landsLate)
                web.mergeState(u"sharing"_s, QJsonObject{{"routes", QJsonObject{{cloudId, QJsonObject{
                                                                                               {"id", cloudId},
                                                                                               {"localId", "R-LOCAL"}}}}}});
            settleClock.advance(PendingShares::kLandingSeconds);
        }
        test::awaitLaunched(settling);

        // Written to the file, not only into the list in memory.
        storage.flushWrites();
        QFile file(storage.routesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<Route> onDisk = LocationStorage::decodeRoutes(file.readAll());
        ASSERT_EQ(onDisk.size(), 1);
        EXPECT_EQ(onDisk.first().cloudId, c.expectShared ? std::optional(cloudId) : std::nullopt);
        EXPECT_EQ(onDisk.first().isShared, c.expectShared);
        EXPECT_EQ(PendingShares::load().size(), c.noteKept ? 1 : 0);
        if (c.answers) {
            EXPECT_EQ(web.requests(u"/shared/routes/"_s + cloudId).size(), secondLook ? 2 : 1);
        }
        for (const auto& request : web.requests())
            EXPECT_NE(request.method, u"POST"_s) << request.path.toStdString();
        EXPECT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), c.arrived || c.landsLate ? 1 : 0);
        // What the user reads: shared, or told to share again; nothing while the answer is still unknown.
        QString told;
        for (const LogEntry& entry : log.entries()) {
            if (entry.plainText().contains(u"分享"_s))
                told += entry.plainText();
        }
        if (c.expectShared && !c.writtenBack) {
            EXPECT_TRUE(told.contains(u"已分享路線"_s)) << told.toStdString();
        } else if (!c.expectShared && !c.noteKept) {
            EXPECT_TRUE(told.contains(u"並未建立"_s)) << told.toStdString();
        } else {
            EXPECT_TRUE(told.isEmpty()) << told.toStdString();
        }
        PendingShares::remove(cloudId);
    }
}

// Sharing a route again while a note of an earlier upload is unsettled (a quit cut it off, and the service may have
// it) sends the noted id: the service ends with one share, never two.
TEST_F(PendingSharesTest, SharingAgainWhileANoteIsUnsettledSendsTheNotedId)
{
    const PendingShare earlier{PendingShare::Kind::route, u"R-LOCAL"_s, u"cloud-cut-off"_s,
                               clock.currentDateTime().addSecs(-5)};
    PendingShares::add(earlier);
    // The cut-off upload did land.
    web.mergeState(u"sharing"_s, QJsonObject{{"routes", QJsonObject{{"cloud-cut-off", QJsonObject{
                                                                                           {"id", "cloud-cut-off"},
                                                                                           {"localId", "R-LOCAL"}}}}}});
    auto model = readyModel();
    ASSERT_TRUE(test::runTask(model->submit()));
    EXPECT_EQ(lastBody(u"/shared/routes"_s).value("id").toString(), u"cloud-cut-off"_s);
    EXPECT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), 1);
    EXPECT_EQ(model->result()->response.id, u"cloud-cut-off"_s);

    // Another place's or route's note lends nothing.
    PendingShares::remove(u"cloud-cut-off"_s);
    PendingShares::add({PendingShare::Kind::poi, u"R-LOCAL"_s, u"cloud-poi"_s, clock.currentDateTime()});
    PendingShares::add({PendingShare::Kind::route, u"R-OTHER"_s, u"cloud-other"_s, clock.currentDateTime()});
    auto fresh = readyModel();
    ASSERT_TRUE(test::runTask(fresh->submit()));
    const QString sent = lastBody(u"/shared/routes"_s).value("id").toString();
    EXPECT_NE(sent, u"cloud-poi"_s);
    EXPECT_NE(sent, u"cloud-other"_s);
    EXPECT_FALSE(sent.isEmpty());
}


// The side panel as the window builds it, over the given store: what writes a share's reply back into its route.
struct Panel {
    explicit Panel(LocationStorage& storage, const QString& folder)
        : defaults(folder + u"/defaults.json"_s),
          log(defaults, std::make_unique<LogFileManager>(folder + u"/logs"_s), LogStore::AppVersion{"1.0", "1"}),
          preferences(defaults)
    {
        DeviceManager::Platforms platforms;
        for (auto [slot, type] : {std::pair{&platforms.simulator, DevicePlatform::iOSSimulator},
                                  std::pair{&platforms.device, DevicePlatform::iOSDevice},
                                  std::pair{&platforms.android, DevicePlatform::android}}) {
            auto platform = std::make_shared<test::FakeDevicePlatform>(type);
            *slot = DeviceManager::ScanningPlatform{
                platform, []() -> QCoro::Task<QList<Device>> { co_return QList<Device>(); }, {}};
        }
        hub = std::make_unique<DeviceManager>(std::move(platforms), nullptr, Clock::system());
        panel = std::make_unique<InspectorPanel>(InspectorPanel::Services{storage, log, *hub, preferences, defaults},
                                                 InspectorPanel::Host{});
    }
    UserDefaults defaults;
    LogStore log;
    UserPreferences preferences;
    std::unique_ptr<DeviceManager> hub;
    std::unique_ptr<InspectorPanel> panel;
};

QList<Route> routesOnDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return LocationStorage::decodeRoutes(file.readAll());
}

// A share made while the routes file cannot be written: the upload lands, the write-back fails and is told, and the
// note stays until a start with a working disk writes the share into the route, so the service holds one share the
// app knows of, never an orphan or a second.
TEST_F(PendingSharesTest, AShareWhoseWriteBackFailsIsRecordedAtTheNextStart)
{
    QTemporaryDir root;
    const QString disk = root.filePath(u"disk"_s);
    const QString folder = root.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_TRUE(QFile::link(disk, folder));
    QString cloudId;
    {
        UserDefaults defaults(root.filePath(u"storage-defaults.json"_s));
        LocationStorage storage(folder, defaults, Clock::system());
        storage.setRoutes({route()});
        ASSERT_TRUE(test::runTask([&]() -> QCoro::Task<bool> { co_return co_await storage.saveRoutes(); }()));
        Panel side(storage, root.path());
        // The disk goes away while the sheet is open.
        ASSERT_TRUE(QDir().rename(disk, root.filePath(u"unmounted"_s)));
        side.panel->setSharingRoute(storage.routes().first());
        auto model = readyModel();
        test::runTask(submitAndReport<ShareRouteViewModel, ShareRouteSheetResult>(
            model, side.panel->routeShareCallbacks(false).onPublished));

        ASSERT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), 1);
        cloudId = model->result()->response.id;
        EXPECT_EQ(storage.routes().first().cloudId, std::optional(cloudId)) << "shared for this run";
        EXPECT_TRUE(test::waitUntil([&] {
            for (const LogEntry& entry : side.log.entries()) {
                if (entry.plainText().contains(u"無法儲存路線"_s))
                    return true;
            }
            return false;
        })) << "the failed write-back is told";
        const QList<PendingShare> noted = PendingShares::load();
        ASSERT_EQ(noted.size(), 1) << "the note is the only record on disk of the share";
        EXPECT_EQ(noted.first().cloudId, cloudId);
        EXPECT_FALSE(QuitHolds::shared().isHeld());
    }
    // The app ended before the disk came back.
    ASSERT_TRUE(QDir().rename(root.filePath(u"unmounted"_s), disk));
    ASSERT_TRUE(routesOnDisk(disk + u"/routes.json"_s).value(0).cloudId == std::nullopt);

    // The next start, the disk well again.
    UserDefaults defaults(root.filePath(u"storage-defaults-2.json"_s));
    LocationStorage storage(folder, defaults, Clock::system());
    LogStore log;
    VirtualClock settleClock(clock.currentDateTime().addSecs(600));
    ASSERT_TRUE(web.clearRequests());
    test::runTask(PendingShares::settle(*sharing, storage, &log, settleClock));
    storage.flushWrites();
    const QList<Route> onDisk = routesOnDisk(disk + u"/routes.json"_s);
    ASSERT_EQ(onDisk.size(), 1);
    EXPECT_EQ(onDisk.first().cloudId, std::optional(cloudId));
    EXPECT_TRUE(PendingShares::load().isEmpty());
    for (const auto& request : web.requests())
        EXPECT_NE(request.method, u"POST"_s) << request.path.toStdString();
    EXPECT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), 1);
}

// A start that cannot read the routes file does not take the route for gone: the note waits for a start that can.
TEST_F(PendingSharesTest, ANoteOutlivesAStartThatCannotReadTheRoutes)
{
    test::WithoutReadOverride reader;
    if (!reader.active())
        GTEST_SKIP() << "cannot drop the read override of root";
    QTemporaryDir root;
    const QString folder = root.filePath(u"data"_s);
    {
        UserDefaults defaults(root.filePath(u"d1.json"_s));
        LocationStorage storage(folder, defaults, Clock::system());
        storage.setRoutes({route()});
        storage.saveRoutes();
        storage.flushWrites();
    }
    web.mergeState(u"sharing"_s, QJsonObject{{"routes", QJsonObject{{"cloud-landed", QJsonObject{
                                                                                         {"id", "cloud-landed"},
                                                                                         {"localId", "R-LOCAL"}}}}}});
    PendingShares::add({PendingShare::Kind::route, u"R-LOCAL"_s, u"cloud-landed"_s, clock.currentDateTime().addDays(-1)});
    const QByteArray routesPath = QFile::encodeName(folder + u"/routes.json"_s);
    ASSERT_EQ(::chmod(routesPath.constData(), 0), 0);
    {
        UserDefaults defaults(root.filePath(u"d2.json"_s));
        LocationStorage storage(folder, defaults, Clock::system());
        ASSERT_TRUE(storage.isUnread(LocationStorage::routesFileName));
        LogStore log;
        test::runTask(PendingShares::settle(*sharing, storage, &log, clock));
        EXPECT_EQ(PendingShares::load().size(), 1);
        for (const LogEntry& entry : log.entries())
            EXPECT_FALSE(entry.plainText().contains(u"分享"_s)) << entry.plainText().toStdString();
    }
    ASSERT_EQ(::chmod(routesPath.constData(), 0600), 0);
    UserDefaults defaults(root.filePath(u"d3.json"_s));
    LocationStorage storage(folder, defaults, Clock::system());
    LogStore log;
    test::runTask(PendingShares::settle(*sharing, storage, &log, clock));
    storage.flushWrites();
    EXPECT_EQ(routesOnDisk(folder + u"/routes.json"_s).value(0).cloudId, std::optional(u"cloud-landed"_s));
    EXPECT_TRUE(PendingShares::load().isEmpty());
}

// The notes file is read as the other data files are: what is not a file of ours or does not read is set aside and
// told, every whole note of a damaged file is kept, and nothing planted there can hang or exhaust a worker.
TEST_F(PendingSharesTest, ADamagedNotesFileIsSetAsideAndItsWholeNotesKept)
{
    const QString path = PendingShares::filePath();
    const QByteArray whole =
        R"({"kind":"route","localId":"R-LOCAL","cloudId":"cloud-whole","startedAt":"2026-01-02T03:04:05.000Z"})";
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList kept;
    };
    const Case cases[] = {
        {"garbage", "\x89PNG not a list at all", {}},
        {"an object, not a list", R"({"kind":"route"})", {}},
        {"cut inside a note", "[" + whole + R"(,{"kind":"route","localId":"R-2","cloudId":"cl)", {u"cloud-whole"_s}},
        {"cut between notes, a brace in a text",
         R"([{"kind":"poi","localId":"P}1","cloudId":"cloud-brace","startedAt":""},)", {u"cloud-brace"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path);
        for (const QString& copy : test::setAsideCopies(path))
            QFile::remove(QFileInfo(path).absolutePath() + u"/"_s + copy);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        test::PanelLines panel;
        QStringList loaded;
        for (const PendingShare& share : PendingShares::load())
            loaded << share.cloudId;
        EXPECT_EQ(loaded, c.kept);
        const QStringList copies = test::setAsideCopies(path);
        ASSERT_EQ(copies.size(), 1);
        QFile aside(QFileInfo(path).absolutePath() + u"/"_s + copies.first());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), c.bytes) << "the damaged file is kept as it was";
        EXPECT_TRUE(test::waitUntil([&] { return panel.count(u"pendingShares.json"_s) == 1; }));
        // What was kept is under the name again: a later read (the next start) finds it, and nothing is told twice.
        loaded.clear();
        for (const PendingShare& share : PendingShares::load())
            loaded << share.cloudId;
        EXPECT_EQ(loaded, c.kept);
        EXPECT_EQ(test::setAsideCopies(path).size(), 1);
    }

    for (const test::HostileFile kind : test::kHostileFiles) {
        SCOPED_TRACE(test::hostileFileName(kind));
        const QString folder = QFileInfo(path).absolutePath();
        for (const QString& copy : test::setAsideCopies(path))
            QProcess::execute(u"rm"_s, {u"-rf"_s, folder + u"/"_s + copy});
        QFile::remove(path);
        ASSERT_TRUE(test::plantHostileFile(path, kind, PendingShares::kFileSizeLimit));
        test::PanelLines panel;
        EXPECT_TRUE(PendingShares::load().isEmpty());
        const QStringList copies = test::setAsideCopies(path);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(test::kindAt(folder + u"/"_s + copies.first()), test::expectedKind(kind));
        EXPECT_TRUE(test::waitUntil([&] { return panel.count(u"pendingShares.json"_s) == 1; }));
        // The name is free again: a new share is noted.
        PendingShares::add({PendingShare::Kind::route, u"R-LOCAL"_s, u"cloud-new"_s, clock.currentDateTime()});
        EXPECT_EQ(PendingShares::load().size(), 1);
        PendingShares::remove(u"cloud-new"_s);
    }
}

} // namespace
} // namespace orvex
