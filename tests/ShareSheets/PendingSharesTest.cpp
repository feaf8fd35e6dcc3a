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

#include "tests/ShareSheets/ShareSheetTestFixture.h"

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
    std::function<void(const ShareRouteSheetResult&)> done = [&](const ShareRouteSheetResult& result) {
        delivered = result;
        notedAtWriteBack = PendingShares::load();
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

TEST_F(PendingSharesTest, EveryTryFromOneSheetSendsTheSameId)
{
    auto model = readyModel();
    // The first try's reply is lost on the way back: the second must not make another share.
    script(QJsonArray{QJsonArray{503, QJsonObject{{"status", 503}}}});
    EXPECT_FALSE(test::runTask(model->submit()));
    EXPECT_TRUE(test::runTask(model->submit()));
    const auto posts = web.requests(u"/shared/routes"_s);
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[0].json.toObject().value("id"), posts[1].json.toObject().value("id"));
    EXPECT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), 1);
}

TEST_F(PendingSharesTest, TheNextStartSettlesANoteByAskingTheServiceNeverBySharingAgain)
{
    // Each case: a sheet's upload that a quit cut off after it left (its note is still there), then the next start.
    struct Case {
        const char* what;
        bool arrived;         // the service made the share
        bool answers;         // the service answers at the next start
        bool writtenBack;     // the route already holds the share
        bool expectShared;
        bool noteKept;
    };
    const Case cases[] = {
        {"the upload arrived", true, true, false, true, false},
        {"the upload never arrived", false, true, false, false, false},
        {"no answer: asked again next time", true, false, false, false, true},
        {"already written back", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(web.reset());
        web.mergeState(u"account"_s, QJsonObject{{"currentRefresh", "refresh-1"}});
        auto model = readyModel();
        if (!c.arrived)
            script(QJsonArray{QJsonArray{503, QJsonObject{{"status", 503}}}});
        EXPECT_EQ(test::runTask(model->submit()), c.arrived);
        const QList<PendingShare> noted = PendingShares::load();
        ASSERT_EQ(noted.size(), 1);
        const QString cloudId = noted.first().cloudId;

        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath(u"defaults.json"_s));
        LocationStorage storage(folder.filePath(u"data"_s), defaults, Clock::system());
        storage.setRoutes({route(c.writtenBack ? std::optional(cloudId) : std::nullopt)});
        storage.saveRoutes();
        LogStore log;
        ASSERT_TRUE(web.clearRequests());
        if (!c.answers)
            web.mergeState(u"sharing"_s, QJsonObject{{"_drop", true}});

        test::runTask(PendingShares::settle(*sharing, storage, &log));

        // Written to the file, not only into the list in memory.
        storage.flushWrites();
        QFile file(storage.routesFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<Route> onDisk = LocationStorage::decodeRoutes(file.readAll());
        ASSERT_EQ(onDisk.size(), 1);
        EXPECT_EQ(onDisk.first().cloudId, c.expectShared ? std::optional(cloudId) : std::nullopt);
        EXPECT_EQ(onDisk.first().isShared, c.expectShared);
        EXPECT_EQ(PendingShares::load().size(), c.noteKept ? 1 : 0);
        for (const auto& request : web.requests())
            EXPECT_NE(request.method, u"POST"_s) << request.path.toStdString();
        EXPECT_EQ(web.state(u"sharing"_s).value("routes").toObject().size(), c.arrived ? 1 : 0);
        PendingShares::remove(cloudId);
    }
}

} // namespace
} // namespace orvex
