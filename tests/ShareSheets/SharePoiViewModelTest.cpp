// The place share form against the fake web service: its prefill from the place, what publish and update send, a
// stale category, the three ways to a cover and the withdrawal.
#include "Orvex/Platform/Async.h"
#include "Orvex/ShareSheets/SharePoiViewModel.h"

#include "tests/ShareSheets/ShareSheetTestFixture.h"

#include <QBuffer>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

class SharePoiViewModelTest : public test::ShareSheetTest {
protected:
    static LocationBookmark place()
    {
        LocationBookmark bookmark;
        bookmark.id = u"P-LOCAL"_s;
        bookmark.title = u"台北 101"_s;
        bookmark.description = u"觀景台"_s;
        bookmark.coordinate = {25.033964, 121.564468};
        bookmark.symbolName = u"star.fill"_s;
        bookmark.countryCode = u"TW"_s;
        bookmark.nearbyPOIName = u"信義商圈"_s;
        bookmark.categoryId = u"food"_s;
        bookmark.subcategoryId = u"cafe"_s;
        bookmark.coverImageUrl = u"/covers/p1.jpg"_s;
        return bookmark;
    }
    std::unique_ptr<SharePoiViewModel> make(SharePoiSheetMode mode = SharePoiSheetMode::create())
    {
        return std::make_unique<SharePoiViewModel>(place(), mode, categories.get(), sharing.get());
    }
};

TEST_F(SharePoiViewModelTest, ANewShareStartsFromThePlaceAndPublishesWithoutACover)
{
    auto model = make();
    EXPECT_EQ(model->title(), u"台北 101"_s);
    EXPECT_EQ(model->description(), u"觀景台"_s);
    EXPECT_EQ(model->symbolName(), u"star.fill"_s);
    EXPECT_EQ(model->existingCoverUrl(), u"/covers/p1.jpg"_s);
    EXPECT_FALSE(model->coverImagePreview());
    test::runTask(model->loadDetail());
    EXPECT_TRUE(web.requests().isEmpty()) << "a new share loads no cloud copy";

    struct Case {
        const char* what;
        QString title;
        std::optional<QString> category;
        std::optional<QString> subcategory;
        bool expected;
    };
    const Case cases[] = {
        {"blank title", u"  "_s, u"food"_s, u"cafe"_s, false},
        {"no category", u"t"_s, {}, {}, false},
        {"category without subcategory before the tree is loaded", u"t"_s, u"nature"_s, {}, false},
        {"complete", u"t"_s, u"food"_s, u"cafe"_s, true},
    };
    for (const auto& c : cases) {
        model->setTitle(c.title);
        model->setCategoryId(c.category);
        model->setSubcategoryId(c.subcategory);
        EXPECT_EQ(model->canSubmit(), c.expected) << c.what;
    }

    model->setTitle(u" 台北 101 "_s);
    model->setDescription(QString());
    model->setTagsRaw(u"夜景 夜景"_s);
    ASSERT_TRUE(test::runTask(model->submit()));
    const QJsonObject body = lastBody(u"/shared/pois"_s);
    EXPECT_EQ(body.value("title"_L1).toString(), u"台北 101"_s);
    EXPECT_EQ(body.value("localId"_L1).toString(), u"P-LOCAL"_s);
    EXPECT_EQ(body.value("countryCode"_L1).toString(), u"TW"_s);
    EXPECT_EQ(body.value("nearbyPoiName"_L1).toString(), u"信義商圈"_s);
    EXPECT_EQ(body.value("symbolName"_L1).toString(), u"star.fill"_s);
    EXPECT_EQ(body.value("coordinate"_L1).toObject().value("latitude"_L1).toDouble(), 25.033964);
    EXPECT_EQ(body.value("tags"_L1).toArray(), QJsonArray{u"夜景"_s});
    EXPECT_FALSE(body.contains("coverImage"_L1));
    EXPECT_FALSE(body.contains("coverImageUrl"_L1));
    const auto result = model->result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, u"台北 101"_s);
    EXPECT_EQ(result->symbolName, u"star.fill"_s);
    EXPECT_EQ(result->coverImageUrl, u"/covers/p1.jpg"_s);
}

TEST_F(SharePoiViewModelTest, AStaleCategoryIsClearedOnlyByASuccessfulLoad)
{
    LocationBookmark stale = place();
    stale.categoryId = u"retired"_s;
    SharePoiViewModel model(stale, SharePoiSheetMode::create(), categories.get(), sharing.get());

    web.mergeState(u"sharing"_s, QJsonObject{{"categoriesAnswer", QJsonArray{503, QJsonObject{}}}});
    test::runTask(model.loadCategories(true));
    EXPECT_EQ(model.categoryId(), u"retired"_s);
    EXPECT_EQ(model.categoryLoadError(), u"載入分類失敗"_s);

    web.mergeState(u"sharing"_s, QJsonObject{{"categoriesAnswer", QJsonValue()}});
    web.setState(u"sharing"_s, QJsonObject{});
    test::runTask(model.loadCategories(true));
    EXPECT_FALSE(model.categoryLoadError());
    EXPECT_FALSE(model.categoryId());
    EXPECT_FALSE(model.subcategoryId());
    EXPECT_FALSE(model.canSubmit());

    auto kept = make();
    test::runTask(kept->loadCategories(false));
    EXPECT_EQ(kept->categoryId(), u"food"_s);
    EXPECT_EQ(kept->subcategoryId(), u"cafe"_s);
}

TEST_F(SharePoiViewModelTest, AnUpdateAlwaysSendsTheKnownCoverAddress)
{
    script({QJsonArray{200, QJsonObject{{"id", "c9"}, {"title", "雲端"}, {"description", "d"},
                                        {"coordinate", QJsonObject{{"latitude", 1}, {"longitude", 2}}},
                                        {"categoryId", "nature"}, {"tags", QJsonArray{"a", "b"}},
                                        {"visibility", "unlisted"}, {"coverImageUrl", "/covers/c9.png"}}},
            QJsonArray{200, QJsonObject{{"id", "c9"}, {"localId", "P-LOCAL"}, {"title", "雲端"}}}});
    auto model = make(SharePoiSheetMode::edit(u"c9"_s));
    model->setPreviewSession(&http);
    test::runTask(model->loadDetail());
    // The stored cover is fetched under the web address, without the sign-in.
    ASSERT_TRUE(test::waitUntil([&] { return !web.requests(u"/covers/c9.png"_s).isEmpty(); }, 20000));
    EXPECT_FALSE(web.requests(u"/covers/c9.png"_s).first().headers.contains(u"authorization"_s));
    test::processEvents(20);
    EXPECT_FALSE(model->coverImagePreview()) << "an answer that is no image shows nothing";
    EXPECT_EQ(model->title(), u"雲端"_s);
    EXPECT_FALSE(model->symbolName()) << "an absent symbol clears the field";
    EXPECT_EQ(model->categoryId(), u"nature"_s);
    EXPECT_FALSE(model->subcategoryId());
    EXPECT_EQ(model->tagsRaw(), u"a, b"_s);
    EXPECT_EQ(model->visibility(), SharedVisibility::unlisted);
    EXPECT_EQ(model->existingCoverUrl(), u"/covers/c9.png"_s);

    model->clearCover();
    test::runTask(model->loadCategories(false));
    ASSERT_TRUE(test::runTask(model->submit()));
    const auto put = web.requests(u"/shared/pois/c9"_s).last();
    EXPECT_EQ(put.method, u"PUT"_s);
    const QJsonObject body = put.json.toObject();
    EXPECT_EQ(body.value("coverImageUrl"_L1).toString(), u"/covers/c9.png"_s);
    EXPECT_FALSE(body.contains("coverImage"_L1));
    EXPECT_EQ(body.value("coordinate"_L1).toObject().value("longitude"_L1).toDouble(), 121.564468)
        << "the place's own coordinate, not the cloud copy's";
    EXPECT_EQ(body.value("visibility"_L1).toString(), u"unlisted"_s);
}

TEST_F(SharePoiViewModelTest, CoversFromThePanelAFileOrAnImage)
{
    auto model = make();
    SharePoiViewModel::Producer cancelled = []() -> QCoro::Task<PoiCoverImagePicker::Result> {
        throw PoiCoverImagePicker::Error(PoiCoverImagePicker::Error::Kind::userCancelled);
        co_return {};
    };
    model->setPicker(cancelled);
    test::runTask(model->pickCover());
    EXPECT_FALSE(model->coverError()) << "a dismissed panel is no failure";
    EXPECT_FALSE(model->coverImageBase64());

    QTemporaryDir dir;
    const QString text = dir.filePath(u"notes.txt"_s);
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const QString broken = dir.filePath(u"broken.png"_s);
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("\x89PNG broken");
    brokenFile.close();

    test::runTask(model->loadCoverFromFile(QUrl::fromLocalFile(broken)));
    EXPECT_EQ(model->coverError(), u"無法讀取此圖檔"_s);

    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    test::runTask(model->loadCoverFromImage(image));
    EXPECT_FALSE(model->coverError());
    ASSERT_TRUE(model->coverImageBase64());
    EXPECT_FALSE(model->coverImageBase64()->isEmpty());
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(40, 30));

    // A failure keeps the cover chosen before.
    test::runTask(model->loadCoverFromFile(QUrl(u"https://example.com/a.png"_s)));
    EXPECT_TRUE(model->coverError());
    EXPECT_TRUE(model->coverImageBase64());

    // A second drop while one is still being made is ignored. The first is held until the second has come: a small
    // picture is compressed so fast that, unheld, it may be done before the second drop arrives.
    AsyncPromise<void> held;
    model->setPicker([held, image]() -> QCoro::Task<PoiCoverImagePicker::Result> {
        co_await held.future();
        co_return co_await PoiCoverImagePicker::loadFromImage(image);
    });
    auto first = model->pickCover();
    test::runTask(model->loadCoverFromFile(QUrl::fromLocalFile(broken)));
    EXPECT_FALSE(model->coverError()) << "the ignored drop wrote no message";
    held.resolve();
    test::runTask(std::move(first));
    EXPECT_FALSE(model->coverError());
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(40, 30));

    QImage downloaded(2, 2, QImage::Format_RGB32);
    model->applyDownloadedPreview(downloaded);
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(40, 30)) << "a download never replaces a chosen cover";
    model->clearCover();
    EXPECT_FALSE(model->coverImageBase64());
    EXPECT_FALSE(model->coverImagePreview());
    EXPECT_EQ(model->existingCoverUrl(), u"/covers/p1.jpg"_s);
}

TEST_F(SharePoiViewModelTest, WithdrawingAPlaceTheServiceNoLongerHasCountsAsDone)
{
    auto model = make(SharePoiSheetMode::edit(u"gone"_s));
    EXPECT_TRUE(test::runTask(model->unshare()));
    EXPECT_FALSE(model->unshareError());
    EXPECT_EQ(web.requests(u"/shared/pois/gone"_s).last().method, u"DELETE"_s);
    auto created = make();
    EXPECT_FALSE(test::runTask(created->unshare()));
    EXPECT_EQ(created->unshareError(), u"目前不在編輯模式，無法取消分享。"_s);
}

} // namespace
} // namespace orvex
