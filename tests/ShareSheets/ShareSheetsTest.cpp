// The two share sheets offscreen against the fake web service: what each mode shows, the buttons' rules, a publish
// and a withdrawal reaching their callbacks, a synthetic drop on the cover well, and the route summary. With
// ORVEX_SCREENSHOT_DIR set the sheets are also saved as pictures.
#include "Orvex/ShareSheets/SharePoiSheet.h"
#include "Orvex/ShareSheets/ShareRouteSheet.h"
#include "Orvex/ShareSheets/ShareSheetWidgets.h"

#include "tests/ShareSheets/ShareSheetTestFixture.h"

#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

void saveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    test::processEvents(10);
    widget.grab().save(dir + u'/' + name + u".png"_s);
}

class ShareSheetsTest : public test::ShareSheetTest {
protected:
    static LocationBookmark place()
    {
        LocationBookmark bookmark;
        bookmark.id = u"P-LOCAL"_s;
        bookmark.title = u"台北 101 <b>觀景台</b>"_s;
        bookmark.description = u"夜景很美"_s;
        bookmark.coordinate = {25.033964, 121.564468};
        bookmark.categoryId = u"food"_s;
        bookmark.subcategoryId = u"cafe"_s;
        return bookmark;
    }
    static Route route()
    {
        Route route;
        route.id = u"R-LOCAL"_s;
        route.name = u"河濱散步"_s;
        route.speed = 5;
        route.waypoints = {Waypoint{u"w1"_s, {25.03, 121.56}, u"起點"_s, WaypointType::waypoint},
                           Waypoint{u"w2"_s, {25.04, 121.57}, u"終點"_s, WaypointType::waypoint}};
        route.totalDistanceMeters = 1234.5;
        return route;
    }
    std::shared_ptr<SharePoiViewModel> poiModel(SharePoiSheetMode mode)
    {
        return std::make_shared<SharePoiViewModel>(place(), mode, categories.get(), sharing.get());
    }
    std::shared_ptr<ShareRouteViewModel> routeModel(ShareRouteSheetMode mode)
    {
        ShareRouteViewModel::Renderer renderer = [this](Route, QSize) -> QCoro::Task<RouteSnapshotRenderer::Result> {
            ++renders;
            QImage image(1024, 640, QImage::Format_RGB32);
            image.fill(QColor(0x9c, 0xc3, 0xe6));
            co_return RouteSnapshotRenderer::Result{u"Q09WRVI="_s, image};
        };
        return std::make_shared<ShareRouteViewModel>(route(), mode, categories.get(), sharing.get(), renderer);
    }
    int renders = 0;
};

TEST_F(ShareSheetsTest, APlaceIsPublishedFromTheSheetAndADroppedFileBecomesItsCover)
{
    int published = 0;
    std::optional<SharePoiSheetResult> result;
    SharePoiSheet::Callbacks callbacks;
    callbacks.onPublished = [&](const SharePoiSheetResult& r) {
        ++published;
        result = r;
        return QtFuture::makeReadyFuture(true);
    };
    auto model = poiModel(SharePoiSheetMode::create());
    SharePoiSheet sheet(model, callbacks);
    sheet.show();
    EXPECT_EQ(sheet.primaryButton()->text(), u"分享"_s);
    EXPECT_EQ(sheet.withdrawButton(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !model->categories().isEmpty(); }, 20000));
    EXPECT_TRUE(sheet.primaryButton()->isEnabled());

    // A link is not a cover; a local picture is, and only the first of several files counts.
    QTemporaryDir dir;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0xe0, 0x70, 0x40));
    const QString file = dir.filePath(u"cover.png"_s);
    ASSERT_TRUE(picture.save(file));
    QMimeData link;
    link.setUrls({QUrl(u"https://example.com/cover.png"_s)});
    EXPECT_FALSE(CoverWell::acceptsDrag(&link));
    EXPECT_FALSE(sheet.coverWell()->handleCoverDrop(&link));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.filePath(u"other.png"_s))});
    EXPECT_TRUE(sheet.coverWell()->handleCoverDrop(&files));
    ASSERT_TRUE(test::waitUntil([&] { return model->coverImageBase64().has_value(); }, 20000));
    EXPECT_EQ(model->coverImagePreview()->size(), QSize(64, 48));
    QMimeData text;
    text.setText(u"plain words"_s);
    EXPECT_FALSE(sheet.coverWell()->handleCoverDrop(&text));
    saveScreenshot(sheet, u"share-poi-create"_s);

    sheet.primaryButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return published > 0; }, 20000));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(result->title, u"台北 101 <b>觀景台</b>"_s);
    EXPECT_TRUE(lastBody(u"/shared/pois"_s).contains("coverImage"_L1));
}

TEST_F(ShareSheetsTest, AFailedUpdateShowsTheBannerAndAWithdrawalOfAGoneCopyStillReports)
{
    script({QJsonArray{200, QJsonObject{{"id", "c9"}, {"title", "雲端標題"}, {"description", "d"},
                                        {"coordinate", QJsonObject{{"latitude", 1}, {"longitude", 2}}},
                                        {"categoryId", "nature"}, {"tags", QJsonArray{"夜景"}},
                                        {"visibility", "public"}}},
            QJsonArray{500, QJsonObject{{"status", 500}, {"detail", "伺服器忙碌"}}}});
    int unshared = 0;
    SharePoiSheet::Callbacks callbacks;
    callbacks.onUnshared = [&] { ++unshared; };
    auto model = poiModel(SharePoiSheetMode::edit(u"c9"_s));
    SharePoiSheet sheet(model, callbacks);
    EXPECT_FALSE(sheet.withdrawButton()->isEnabled() && model->isLoadingDetail());
    sheet.show();
    EXPECT_EQ(sheet.primaryButton()->text(), u"更新"_s);
    ASSERT_TRUE(test::waitUntil([&] { return model->title() == u"雲端標題"_s && !model->categories().isEmpty(); },
                                20000));
    ASSERT_TRUE(sheet.primaryButton()->isEnabled());
    sheet.primaryButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return model->submitError().has_value(); }, 20000));
    EXPECT_TRUE(sheet.errorBanner()->isVisible());
    EXPECT_EQ(sheet.errorBanner()->title(), u"分享失敗"_s);
    EXPECT_EQ(model->title(), u"雲端標題"_s) << "the form is kept";
    saveScreenshot(sheet, u"share-poi-edit-failed"_s);

    // "再想想" sends nothing; "取消分享" on a copy the service no longer has reports a withdrawal.
    sheet.withdrawButton()->click();
    auto box = sheet.findChild<QMessageBox*>(u"unshareConfirm"_s);
    ASSERT_NE(box, nullptr);
    QAbstractButton* keep = nullptr;
    QAbstractButton* destroy = nullptr;
    for (auto button : box->buttons())
        (box->buttonRole(button) == QMessageBox::DestructiveRole ? destroy : keep) = button;
    keep->click();
    test::processEvents(5);
    EXPECT_TRUE(web.requests(u"/shared/pois/c9"_s).last().method != u"DELETE"_s);
    sheet.withdrawButton()->click();
    box = sheet.findChild<QMessageBox*>(u"unshareConfirm"_s);
    ASSERT_NE(box, nullptr);
    for (auto button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            destroy = button;
    script({QJsonArray{404, QJsonObject{{"status", 404}, {"code", "NOT_FOUND"}}}});
    destroy->click();
    ASSERT_TRUE(test::waitUntil([&] { return unshared > 0; }, 20000));
    EXPECT_EQ(unshared, 1);
}

TEST_F(ShareSheetsTest, ARouteSheetRendersItsCoverAtOnceInCreateModeOnly)
{
    int closed = 0;
    ShareRouteSheet::Callbacks callbacks;
    callbacks.onClose = [&] { ++closed; };
    auto model = routeModel(ShareRouteSheetMode::create());
    ShareRouteSheet sheet(model, callbacks);
    sheet.show();
    ASSERT_TRUE(test::waitUntil([&] { return model->coverImageBase64() && !model->categories().isEmpty(); }, 20000));
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(sheet.primaryButton()->text(), u"分享"_s);
    EXPECT_EQ(sheet.withdrawButton(), nullptr);
    EXPECT_FALSE(sheet.primaryButton()->isEnabled()) << "no category yet";
    model->setCategoryId(u"nature"_s);
    EXPECT_TRUE(sheet.primaryButton()->isEnabled());
    saveScreenshot(sheet, u"share-route-create"_s);
    sheet.cancelButton()->click();
    EXPECT_EQ(closed, 1);

    auto edit = routeModel(ShareRouteSheetMode::edit(u"missing"_s));
    ShareRouteSheet editSheet(edit, {});
    editSheet.show();
    ASSERT_TRUE(test::waitUntil([&] { return edit->loadDetailError().has_value(); }, 20000));
    EXPECT_EQ(renders, 1) << "an edit keeps the cloud cover until asked";
    EXPECT_EQ(editSheet.primaryButton()->text(), u"更新"_s);
    EXPECT_TRUE(editSheet.withdrawButton()->isEnabled());
    saveScreenshot(editSheet, u"share-route-edit-failed"_s);
}

TEST(ShareRouteSheetSummaryTest, PartsFlagsAndDistanceUnits)
{
    Route route;
    route.speed = 5;
    for (int i = 0; i < 3; ++i)
        route.waypoints << Waypoint{u"w%1"_s.arg(i), {}, {}, WaypointType::waypoint};
    EXPECT_EQ(ShareRouteSheet::routeSummaryText(route), u"步行 · 5 km/h · 3 必經點"_s);

    route.waypoints << Waypoint{u"s1"_s, {}, {}, WaypointType::stopover}
                    << Waypoint{u"s2"_s, {}, {}, WaypointType::stopover}
                    << Waypoint{u"r"_s, {}, {}, WaypointType::returnToStartAnchor};
    route.totalDistanceMeters = 1234.5;
    route.isLooping = true;
    route.isReturnToStart = true;
    EXPECT_EQ(ShareRouteSheet::routeSummaryText(route),
              u"步行 · 5 km/h · 3 必經點 · 2 停靠點 · 1.23 km\n循環 · 回起點"_s);

    const struct {
        double meters;
        QString text;
    } distances[] = {{999.6, u"1000 m"_s}, {1000, u"1.00 km"_s}, {250, u"250 m"_s}, {1125, u"1.12 km"_s}};
    Route plain;
    plain.movementMode = MovementMode::car;
    plain.speed = 40;
    for (const auto& d : distances) {
        plain.totalDistanceMeters = d.meters;
        EXPECT_EQ(ShareRouteSheet::routeSummaryText(plain), u"汽車 · 40 km/h · 0 必經點 · "_s + d.text);
    }
    // Halves round as the files round them, to even.
    plain.speed = 4.5;
    plain.totalDistanceMeters = 0;
    EXPECT_EQ(ShareRouteSheet::routeSummaryText(plain), u"汽車 · 4 km/h · 0 必經點"_s);
}

// What the form filled in from the item is not typed text; any of the texts the user changes is, until it reads as it
// was filled again. A quit asks only about the latter.
TEST_F(ShareSheetsTest, OnlyTextTheUserChangedCountsAsTyped)
{
    const auto model = routeModel(ShareRouteSheetMode::create());
    model->noteUntypedTexts();
    EXPECT_FALSE(model->hasTypedText());
    const QString name = model->name();
    const QString title = model->title();
    const std::function<void(const QString&)> setters[] = {
        [&](const QString& text) { model->setName(text); },
        [&](const QString& text) { model->setTitle(text); },
        [&](const QString& text) { model->setDescription(text); },
        [&](const QString& text) { model->setTagsRaw(text); },
    };
    const QString filled[] = {name, title, QString(), QString()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        setters[i](filled[i] + u"沿河"_s);
        EXPECT_TRUE(model->hasTypedText());
        setters[i](filled[i]);
        EXPECT_FALSE(model->hasTypedText());
    }
    // A choice made with the mouse is kept in the form as shown and is not asked about.
    model->setVisibility(SharedVisibility::unlisted);
    EXPECT_FALSE(model->hasTypedText());
}

} // namespace
} // namespace orvex
