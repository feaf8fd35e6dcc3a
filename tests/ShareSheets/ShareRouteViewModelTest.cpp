// The route share form against the fake web service: when it may be sent, what it sends, how an edit is prefilled,
// the cover and the withdrawal.
#include "Orvex/ShareSheets/ShareRouteViewModel.h"

#include "tests/ShareSheets/ShareSheetTestFixture.h"

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

class ShareRouteViewModelTest : public test::ShareSheetTest {
protected:
    static Route route()
    {
        Route route;
        route.id = u"R-LOCAL"_s;
        route.name = u"河濱散步"_s;
        route.movementMode = MovementMode::car;
        route.speed = 42;
        route.isLooping = true;
        route.waypoints = {Waypoint{u"w1"_s, {25.03, 121.56}, u"起點"_s, WaypointType::waypoint},
                           Waypoint{u"w2"_s, {25.04, 121.57}, QString(), WaypointType::stopover},
                           Waypoint{u"w3"_s, {25.05, 121.58}, u" "_s, WaypointType::waypoint}};
        route.navigationSegments = {NavigationSegment{u"s1"_s, u"w1"_s, u"w2"_s, {{25.03, 121.56}, {25.04, 121.57}}}};
        return route;
    }

    std::unique_ptr<ShareRouteViewModel> make(ShareRouteSheetMode mode = ShareRouteSheetMode::create())
    {
        ShareRouteViewModel::Renderer renderer = [this](Route, QSize size) -> QCoro::Task<RouteSnapshotRenderer::Result> {
            ++renders;
            renderedSize = size;
            if (renderFailure)
                throw *renderFailure;
            QImage image(8, 5, QImage::Format_RGB32);
            image.fill(Qt::blue);
            co_return RouteSnapshotRenderer::Result{u"Q09WRVI="_s, image};
        };
        return std::make_unique<ShareRouteViewModel>(route(), mode, categories.get(), sharing.get(), renderer);
    }

    int renders = 0;
    QSize renderedSize;
    std::optional<RouteSnapshotRenderer::Error> renderFailure;
};

TEST_F(ShareRouteViewModelTest, CanSubmitFollowsTheFormAndTheCategoryTree)
{
    auto model = make();
    EXPECT_EQ(model->name(), u"河濱散步"_s);
    EXPECT_EQ(model->title(), u"河濱散步"_s);
    test::runTask(model->loadCategories(false));
    ASSERT_EQ(model->categories().size(), 2);

    struct Case {
        const char* what;
        QString name;
        QString title;
        std::optional<QString> category;
        std::optional<QString> subcategory;
        bool expected;
    };
    const Case cases[] = {
        {"complete", u"n"_s, u"t"_s, u"nature"_s, {}, true},
        {"blank name", u" \t "_s, u"t"_s, u"nature"_s, {}, false},
        {"blank title", u"n"_s, u"\t"_s, u"nature"_s, {}, false},
        {"title of a line break counts", u"n"_s, u"\n"_s, u"nature"_s, {}, true},
        {"no category", u"n"_s, u"t"_s, {}, {}, false},
        {"category with children needs one", u"n"_s, u"t"_s, u"food"_s, {}, false},
        {"subcategory given", u"n"_s, u"t"_s, u"food"_s, u"cafe"_s, true},
        {"unknown category needs one", u"n"_s, u"t"_s, u"gone"_s, {}, false},
    };
    test::runTask(model->renderCover());
    for (const auto& c : cases) {
        model->setName(c.name);
        model->setTitle(c.title);
        model->setCategoryId(c.category);
        model->setSubcategoryId(c.subcategory);
        EXPECT_EQ(model->canSubmit(), c.expected) << c.what;
    }

    // A new route cannot be published without a rendered cover; an edit keeps the old one.
    auto fresh = make();
    test::runTask(fresh->loadCategories(false));
    fresh->setCategoryId(u"nature"_s);
    EXPECT_FALSE(fresh->canSubmit());
    EXPECT_FALSE(test::runTask(fresh->submit()));
    EXPECT_FALSE(fresh->submitError());
    test::runTask(fresh->renderCover());
    EXPECT_TRUE(fresh->canSubmit());
    EXPECT_EQ(renderedSize, QSize(1024, 640));

    auto edit = make(ShareRouteSheetMode::edit(u"c1"_s));
    edit->setCategoryId(u"nature"_s);
    EXPECT_TRUE(edit->requiresSubcategory(u"nature"_s)) << "no tree loaded yet";
    EXPECT_FALSE(edit->canSubmit());
    test::runTask(edit->loadCategories(false));
    EXPECT_TRUE(edit->canSubmit());
}

TEST_F(ShareRouteViewModelTest, PublishSendsTheTrimmedFormAndTheLocalGeometry)
{
    auto model = make();
    test::runTask(model->loadCategories(false));
    test::runTask(model->renderCover());
    model->setName(u"  河濱 \t"_s);
    model->setTitle(u" 夜跑路線 "_s);
    model->setDescription(u"\n 沿河 \n"_s);
    model->setCategoryId(u"food"_s);
    model->setSubcategoryId(u"cafe"_s);
    model->setVisibility(SharedVisibility::unlisted);
    model->setTagsRaw(u"夜景, Run；run  河濱"_s);
    ASSERT_TRUE(test::runTask(model->submit()));

    const QJsonObject body = lastBody(u"/shared/routes"_s);
    EXPECT_EQ(body.value("localId"_L1).toString(), u"R-LOCAL"_s);
    EXPECT_EQ(body.value("name"_L1).toString(), u"河濱"_s);
    EXPECT_EQ(body.value("title"_L1).toString(), u"夜跑路線"_s);
    EXPECT_EQ(body.value("description"_L1).toString(), u"沿河"_s);
    EXPECT_EQ(body.value("movementMode"_L1).toString(), u"car"_s);
    EXPECT_EQ(body.value("speed"_L1).toDouble(), 42);
    EXPECT_TRUE(body.value("isLooping"_L1).toBool());
    EXPECT_EQ(body.value("visibility"_L1).toString(), u"unlisted"_s);
    EXPECT_EQ(body.value("coverImage"_L1).toString(), u"Q09WRVI="_s);
    EXPECT_EQ(body.value("subcategoryId"_L1).toString(), u"cafe"_s);
    EXPECT_EQ(body.value("tags"_L1).toArray(), (QJsonArray{u"夜景"_s, u"Run"_s, u"河濱"_s}));
    // A cloud id of the app's own choosing: the next start can look the share up by it if a quit cut this off.
    EXPECT_FALSE(body.value("id"_L1).toString().isEmpty());
    const QJsonArray waypoints = body.value("waypoints"_L1).toArray();
    ASSERT_EQ(waypoints.size(), 3);
    EXPECT_EQ(waypoints[0].toObject().value("name"_L1).toString(), u"起點"_s);
    EXPECT_FALSE(waypoints[1].toObject().contains("name"_L1)) << "an empty name is left out";
    EXPECT_EQ(waypoints[1].toObject().value("type"_L1).toString(), u"stopover"_s);
    EXPECT_EQ(waypoints[2].toObject().value("name"_L1).toString(), u" "_s) << "a space is a name";
    const QJsonArray segments = body.value("navigationSegments"_L1).toArray();
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].toObject().value("coordinates"_L1).toArray().size(), 2);

    const auto result = model->result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->response.localId, u"R-LOCAL"_s);
    EXPECT_FALSE(result->response.id.isEmpty());
    EXPECT_EQ(result->name, u"河濱"_s);
    EXPECT_EQ(result->description, u"沿河"_s);
    EXPECT_FALSE(result->coverImageUrl);
    EXPECT_FALSE(model->isSubmitting());
}

TEST_F(ShareRouteViewModelTest, AnEditIsPrefilledFromTheCloudCopyAndKeepsItsCover)
{
    script({QJsonArray{200, QJsonObject{{"id", "c1"}, {"name", "雲端名"}, {"movementMode", "walk"}, {"speed", 5},
                                        {"isLooping", false}, {"isReversed", false}, {"isReturnToStart", false},
                                        {"waypoints", QJsonArray{}}, {"navigationSegments", QJsonArray{}},
                                        {"title", "雲端標題"}, {"description", "說明"}, {"categoryId", "nature"},
                                        {"tags", QJsonArray{"山", "海"}}, {"visibility", "unlisted"},
                                        {"coverImageUrl", " \t "}}}});
    auto model = make(ShareRouteSheetMode::edit(u"c1"_s));
    model->setTagsRaw(u"typed before the load"_s);
    model->setSubcategoryId(u"stale"_s);
    test::runTask(model->loadDetail());
    EXPECT_FALSE(model->loadDetailError());
    EXPECT_EQ(model->name(), u"雲端名"_s);
    EXPECT_EQ(model->title(), u"雲端標題"_s);
    EXPECT_EQ(model->categoryId(), u"nature"_s);
    EXPECT_FALSE(model->subcategoryId()) << "an absent subcategory clears the field";
    EXPECT_EQ(model->tagsRaw(), u"山, 海"_s);
    EXPECT_EQ(model->visibility(), SharedVisibility::unlisted);
    EXPECT_EQ(model->existingCoverUrl(), u" \t "_s) << "kept even though nothing is downloaded";

    test::runTask(model->loadCategories(false));
    script({QJsonArray{200, QJsonObject{{"id", "c1"}, {"localId", "R-LOCAL"}, {"title", "雲端標題"}}}});
    ASSERT_TRUE(test::runTask(model->submit()));
    const auto put = web.requests(u"/shared/routes/c1"_s).last();
    EXPECT_EQ(put.method, u"PUT"_s);
    EXPECT_FALSE(put.json.toObject().contains("coverImage"_L1)) << "no new render: the cloud cover stays";
    EXPECT_EQ(put.json.toObject().value("waypoints"_L1).toArray().size(), 3) << "geometry always from the local route";
    EXPECT_EQ(model->result()->coverImageUrl, u" \t "_s);

    // Any other spelling of the visibility reads as public.
    script({QJsonArray{200, QJsonObject{{"id", "c1"}, {"name", "n"}, {"movementMode", "walk"}, {"speed", 5},
                                        {"isLooping", false}, {"isReversed", false}, {"isReturnToStart", false},
                                        {"waypoints", QJsonArray{}}, {"navigationSegments", QJsonArray{}},
                                        {"title", "t"}, {"description", ""}, {"tags", QJsonArray{}},
                                        {"visibility", "Unlisted"}}}});
    test::runTask(model->loadDetail());
    EXPECT_EQ(model->visibility(), SharedVisibility::public_);
    EXPECT_EQ(model->tagsRaw(), QString());
    EXPECT_FALSE(model->categoryId());
}

TEST_F(ShareRouteViewModelTest, FailuresEndInTheirOwnMessages)
{
    auto model = make(ShareRouteSheetMode::edit(u"missing"_s));
    test::runTask(model->loadDetail());
    ASSERT_TRUE(model->loadDetailError());
    EXPECT_FALSE(model->isLoadingDetail());
    EXPECT_EQ(model->name(), u"河濱散步"_s) << "the form keeps what it had";

    web.mergeState(u"sharing"_s, QJsonObject{{"categoriesAnswer", QJsonArray{500, QJsonObject{}}}});
    test::runTask(model->loadCategories(true));
    EXPECT_EQ(model->categoryLoadError(), u"載入分類失敗"_s);
    EXPECT_FALSE(model->isLoadingCategories());

    const struct {
        RouteSnapshotRenderer::Error error;
        QString message;
    } renderCases[] = {
        {RouteSnapshotRenderer::Error(RouteSnapshotRenderer::Error::Kind::noWaypoints), u"路線缺少必經點，無法產生截圖"_s},
        {RouteSnapshotRenderer::Error(RouteSnapshotRenderer::Error::Kind::encodeFailed), u"截圖編碼失敗"_s},
        {RouteSnapshotRenderer::Error(RouteSnapshotRenderer::Error::Kind::snapshotFailed, u"tiles"_s),
         u"地圖截圖失敗：tiles"_s},
    };
    for (const auto& c : renderCases) {
        renderFailure = c.error;
        test::runTask(model->renderCover());
        EXPECT_EQ(model->coverError(), c.message);
        EXPECT_FALSE(model->isRenderingCover());
        EXPECT_FALSE(model->coverImageBase64());
    }

    auto created = make();
    EXPECT_FALSE(test::runTask(created->unshare()));
    EXPECT_EQ(created->unshareError(), u"目前不在編輯模式，無法取消分享。"_s);
    EXPECT_TRUE(web.requests(u"/shared/routes"_s).isEmpty());
}

TEST_F(ShareRouteViewModelTest, WithdrawingARouteTheServiceNoLongerHasCountsAsDone)
{
    auto model = make(ShareRouteSheetMode::edit(u"gone"_s));
    EXPECT_TRUE(test::runTask(model->unshare()));
    EXPECT_FALSE(model->unshareError());
    EXPECT_FALSE(model->isUnsharing());

    script({QJsonArray{500, QJsonObject{{"status", 500}}}});
    EXPECT_FALSE(test::runTask(model->unshare()));
    EXPECT_TRUE(model->unshareError());

    // A damaged stored cloud id names nothing: never "already gone", since the cloud copy would stay online.
    const qsizetype sent = web.requests().size();
    for (const QString& damaged : {u""_s, u"."_s, u".."_s}) {
        auto withDamagedId = make(ShareRouteSheetMode::edit(damaged));
        EXPECT_FALSE(test::runTask(withDamagedId->unshare()));
        EXPECT_TRUE(withDamagedId->unshareError());
    }
    EXPECT_EQ(web.requests().size(), sent);
}

TEST_F(ShareRouteViewModelTest, TheCoverShownIsTheRenderWhicheverArrivesLast)
{
    auto model = make(ShareRouteSheetMode::edit(u"c1"_s));
    QImage downloaded(3, 3, QImage::Format_RGB32);
    downloaded.fill(Qt::red);
    model->applyDownloadedPreview(downloaded);
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(3, 3));
    test::runTask(model->renderCover());
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(8, 5)) << "a render after the preview replaces it";
    model->applyDownloadedPreview(downloaded);
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(8, 5)) << "a late download never replaces a render";
    EXPECT_EQ(renders, 1);
}

} // namespace
} // namespace orvex
