// The place and route detail models against the fake web service and the real importers: load states and their
// texts, the cover fetched without the sign-in, downloads into the library, and a model that outlives its sheet
// while a download runs. Then the sheets themselves: what they show in each state, plain server texts, Escape.
#include "Orvex/Marketplace/MarketplacePoiDetailSheet.h"
#include "Orvex/Marketplace/MarketplacePoiDetailViewModel.h"
#include "Orvex/Marketplace/MarketplaceRouteDetailSheet.h"
#include "Orvex/Marketplace/MarketplaceRouteDetailViewModel.h"
#include "Orvex/Platform/BundleInfo.h"

#include "tests/Marketplace/MarketplaceFixture.h"
#include "tests/support/TaskRunner.h"

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using test::poiRecord;
using test::routeRecord;
using PoiState = MarketplacePoiDetailViewModel::LoadState::Case;
using RouteState = MarketplaceRouteDetailViewModel::LoadState::Case;

QString pngBase64()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

class MarketplaceDetailTest : public test::MarketplaceFixture {
protected:
    void SetUp() override
    {
        MarketplaceFixture::SetUp();
        if (IsSkipped())
            return;
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, web.url(u"/"_s).toString());
        web.mergeState(u"marketplace"_s, QJsonObject{{"covers", QJsonObject{{"c1.png", pngBase64()},
                                                                             {"junk.png", u"bm90IGFuIGltYWdl"_s}}}});
    }
    void TearDown() override
    {
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, QVariant());
        MarketplaceFixture::TearDown();
    }

    void setPoi(QJsonObject record)
    {
        web.mergeState(u"marketplace"_s, QJsonObject{{"pois", QJsonObject{{"poi_hill01", record}}}});
    }
    std::unique_ptr<MarketplacePoiDetailViewModel> poiModel(const QString& id = u"hill01"_s)
    {
        return std::make_unique<MarketplacePoiDetailViewModel>(id, newInstallService(), pois.get());
    }
    int requestsTo(const QString& prefix)
    {
        int count = 0;
        for (const auto& request : web.requests())
            count += request.path.startsWith(prefix);
        return count;
    }
    bool coverSettled(const MarketplaceDetailModelBase& model)
    {
        return test::waitUntil([&] { return model.coverDownloadsRunning() == 0; }, 10000);
    }
};

TEST_F(MarketplaceDetailTest, PlaceLoadsShowsItsCoverAndDownloads)
{
    QJsonObject record = poiRecord();
    // Relative to the web address; spaces and tabs around it do not count.
    record["coverImageUrl"] = u" \tcovers/c1.png "_s;
    setPoi(record);
    auto model = poiModel();
    EXPECT_FALSE(test::runTask(model->install())); // nothing loaded yet: nothing happens
    EXPECT_EQ(requestsTo(u"/marketplace/"_s), 0);

    test::runTask(model->load());
    ASSERT_EQ(model->loadState().state, PoiState::loaded);
    EXPECT_EQ(model->loadState().detail->title, u"象山"_s);
    EXPECT_EQ(model->poiId(), u"hill01"_s); // kept as given
    ASSERT_TRUE(test::waitUntil([&] { return model->coverPreview().has_value(); }, 10000));
    EXPECT_EQ(model->coverPreview()->size(), QSize(4, 3));
    const auto covers = web.requests(u"/covers/c1.png"_s);
    ASSERT_EQ(covers.size(), 1);
    EXPECT_FALSE(covers[0].headers.contains(u"authorization"_s));

    EXPECT_TRUE(test::runTask(model->install()));
    EXPECT_FALSE(model->isInstalling());
    EXPECT_FALSE(model->installError());
    EXPECT_EQ(web.requests().last().path, u"/marketplace/pois/poi_hill01/install"_s);
    EXPECT_EQ(makeStorage()->bookmarks().size(), 1);
    EXPECT_EQ(poiPosts.size(), 1);
}

TEST_F(MarketplaceDetailTest, CoverTextsThatGiveNoImage)
{
    struct Case {
        const char* name;
        QJsonValue cover;
        bool fetched;
    };
    const QString absolute = web.url(u"/covers/junk.png"_s).toString();
    const Case cases[] = {
        {"blank text fetches nothing", u" \t "_s, false},
        {"no cover fetches nothing", QJsonValue(), false},
        {"bytes that are no image", u"/covers/junk.png"_s, true},
        {"an absolute address is used unchanged", absolute, true},
        {"an error page is no image", u"covers/missing.png"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.clearRequests();
        QJsonObject record = poiRecord();
        if (!c.cover.isUndefined() && !c.cover.isNull())
            record["coverImageUrl"] = c.cover;
        setPoi(record);
        auto model = poiModel();
        test::runTask(model->load());
        ASSERT_EQ(model->loadState().state, PoiState::loaded);
        ASSERT_TRUE(coverSettled(*model));
        EXPECT_FALSE(model->coverPreview());
        int fetches = 0;
        for (const auto& request : web.requests())
            fetches += request.path.contains(u"/covers/"_s);
        EXPECT_EQ(fetches, c.fetched ? 1 : 0);
    }
}

TEST_F(MarketplaceDetailTest, FailuresBecomeTextsNeverExceptions)
{
    // A load already running is not started twice.
    auto model = poiModel(u"missing"_s);
    auto first = model->load();
    EXPECT_EQ(model->loadState().state, PoiState::loading);
    test::runTask(model->load());
    test::runTask(std::move(first));
    EXPECT_EQ(web.requests(u"/marketplace/pois/poi_missing"_s).size(), 1);
    EXPECT_EQ(model->loadState().state, PoiState::failed);
    EXPECT_EQ(model->loadState().message,
              MarketplaceInstallService::Error(MarketplaceInstallService::Error::Kind::poiNotFound).userMessage());
    EXPECT_FALSE(test::runTask(model->install())); // after a failed load: nothing
    EXPECT_EQ(requestsTo(u"/marketplace/pois/poi_missing/install"_s), 0);

    // A failed download keeps the service's text until the next attempt, which clears it first.
    auto place = poiModel();
    test::runTask(place->load());
    web.mergeState(u"marketplace"_s, QJsonObject{{"answers", QJsonArray{QJsonArray{404, QJsonObject{}}}}});
    EXPECT_FALSE(test::runTask(place->install()));
    EXPECT_FALSE(place->isInstalling());
    const QString notFound =
        MarketplaceInstallService::Error(MarketplaceInstallService::Error::Kind::poiNotFound).userMessage();
    EXPECT_EQ(place->installError(), notFound);
    bool clearedWhileRunning = false;
    QObject::connect(place.get(), &MarketplaceDetailModelBase::changed, place.get(), [&] {
        if (place->isInstalling())
            clearedWhileRunning = !place->installError().has_value();
    });
    EXPECT_TRUE(test::runTask(place->install()));
    EXPECT_TRUE(clearedWhileRunning);
    EXPECT_FALSE(place->installError());

    // A library that cannot be written: the fallback text, never an exception.
    const QString folder = temp.filePath(u"store"_s);
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(test::runTask(place->install()));
    ASSERT_TRUE(place->installError());
    EXPECT_TRUE(place->installError()->startsWith(u"下載失敗："_s));
    EXPECT_TRUE(place->installError()->endsWith(u"\n請稍後再試。"_s));
}

TEST_F(MarketplaceDetailTest, RouteInstallsTheIdTheServiceAnsweredWith)
{
    auto model = std::make_unique<MarketplaceRouteDetailViewModel>(u"walk01"_s, newInstallService(), routes.get());
    test::runTask(model->load());
    ASSERT_EQ(model->loadState().state, RouteState::loaded);
    EXPECT_EQ(model->routeId(), u"walk01"_s);
    EXPECT_TRUE(test::runTask(model->install()));
    EXPECT_EQ(web.requests().last().path, u"/marketplace/routes/rte_walk01/install"_s);
    EXPECT_EQ(makeStorage()->routes().size(), 1);
    EXPECT_EQ(routePosts.size(), 1);
}

TEST_F(MarketplaceDetailTest, AReleasedModelFinishesItsDownloadFirst)
{
    // The sheet closes while the download runs: the route still lands and is announced, then the model goes.
    auto* model = new MarketplaceRouteDetailViewModel(u"rte_walk01"_s, newInstallService(), routes.get());
    QPointer<MarketplaceRouteDetailViewModel> alive(model);
    test::runTask(model->load());
    auto install = model->install();
    ASSERT_TRUE(model->isInstalling());
    model->release();
    ASSERT_TRUE(test::waitUntil([&] { return routePosts.size() == 1; }, 10000));
    EXPECT_EQ(makeStorage()->routes().size(), 1);
    EXPECT_TRUE(test::runTask(std::move(install)));
    ASSERT_TRUE(test::waitUntil([&] { return alive.isNull(); }, 10000));

    // With nothing running it goes at once.
    auto* idle = new MarketplacePoiDetailViewModel(u"hill01"_s, newInstallService(), pois.get());
    QPointer<MarketplacePoiDetailViewModel> idleAlive(idle);
    idle->release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(idleAlive.isNull());
}

TEST(MarketplaceRouteOverviewTest, LengthCountAndMode)
{
    auto waypoint = [](double lat, double lng, const char* type) {
        return MarketplaceWaypointDto{u"w"_s, lat, lng, std::nullopt, QString::fromLatin1(type)};
    };
    MarketplaceRouteDetailDto route;
    // About 1.5 km due north.
    route.waypoints = {waypoint(25.0, 121.5, "waypoint"), waypoint(25.013565, 121.5, "stopover")};
    EXPECT_EQ(routeoverview::lengthText(routeoverview::lengthMeters(route)), u"1.50 km"_s);
    EXPECT_EQ(routeoverview::waypointCount(route), 1);

    // Road geometry decides when there is some, whatever the waypoints say; one point adds nothing.
    MarketplaceRouteSegmentDto segment;
    segment.coordinates = {{25.0, 121.5}, {25.001, 121.5}, {25.002, 121.5}};
    route.navigationSegments = {segment};
    EXPECT_NEAR(routeoverview::lengthMeters(route), 221.5, 1.0);
    segment.coordinates = {{25.0, 121.5}};
    route.navigationSegments = {segment};
    EXPECT_EQ(routeoverview::lengthMeters(route), 0);

    route.navigationSegments.clear();
    route.waypoints = {waypoint(25.0, 121.5, "waypoint")};
    EXPECT_EQ(routeoverview::lengthText(routeoverview::lengthMeters(route)), u"0 m"_s);
    route.waypoints = {waypoint(0, 0, "waypoint"), waypoint(0, 0, "stopover"), waypoint(0, 0, "waypoint")};
    EXPECT_EQ(routeoverview::waypointCount(route), 2);
    route.waypoints = {waypoint(0, 0, "stopover"), waypoint(0, 0, "stopover")};
    EXPECT_EQ(routeoverview::waypointCount(route), 2);

    EXPECT_EQ(routeoverview::lengthText(999.6), u"1000 m"_s);
    EXPECT_EQ(routeoverview::lengthText(1000), u"1.00 km"_s);
    // Exact halves round as the app's files round them (to even), not away from zero.
    EXPECT_EQ(routeoverview::lengthText(1125), u"1.12 km"_s);
    EXPECT_EQ(routeoverview::speedText(12.25), u"12.2"_s);
    EXPECT_EQ(routeoverview::speedText(12.35), u"12.3"_s);
    struct RatingProbe : MarketplaceDetailSheet {
        using MarketplaceDetailSheet::ratingLabel;
    };
    std::unique_ptr<QWidget> rating(RatingProbe::ratingLabel(4.25, 8));
    QStringList texts;
    for (const QLabel* label : rating->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(u"4.2"_s)) << texts.join(u'|').toStdString();

    const std::pair<const char*, routeoverview::ModeText> modes[] = {
        {"Car", {u"🚗"_s, u"行駛"_s}}, {"WALK", {u"🚶"_s, u"步行"_s}},
        {"direct", {u"✈️"_s, u"直線"_s}}, {"bike", {u"•"_s, u"bike"_s}}};
    for (const auto& [mode, expected] : modes) {
        const auto text = routeoverview::modeText(QString::fromLatin1(mode));
        EXPECT_EQ(text.symbol, expected.symbol) << mode;
        EXPECT_EQ(text.label, expected.label) << mode;
    }
}

QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root))
            texts << label->text();
    return texts;
}

TEST_F(MarketplaceDetailTest, SheetsFollowTheirModel)
{
    QJsonObject record = routeRecord();
    record["title"] = u"<b>河濱</b>"_s;
    record["description"] = u" "_s;
    record["tags"] = QJsonArray{u"夜景"_s, u"<i>x</i>"_s};
    record["ratingCount"] = 0;
    web.mergeState(u"marketplace"_s, QJsonObject{{"routes", QJsonObject{{"rte_walk01", record}}}});

    int installed = 0;
    int closed = 0;
    auto* model = new MarketplaceRouteDetailViewModel(u"walk01"_s, newInstallService(), routes.get());
    QPointer<MarketplaceRouteDetailViewModel> alive(model);
    auto sheet = std::make_unique<MarketplaceRouteDetailSheet>(
        model, [&] { ++installed; }, [&] { ++closed; });
    EXPECT_EQ(sheet->communityPage(), web.url(u"/community/route/walk01"_s));
    EXPECT_TRUE(sheet->linkButton()->isEnabled());
    sheet->show();
    EXPECT_FALSE(sheet->downloadButton()->isEnabled());
    EXPECT_TRUE(labelTexts(sheet->body()).contains(u"載入中…"_s));
    ASSERT_TRUE(test::waitUntil([&] { return model->isLoaded(); }, 10000));
    EXPECT_TRUE(sheet->downloadButton()->isEnabled());

    const QStringList texts = labelTexts(sheet->body());
    for (const QString& expected : {u"<b>河濱</b>"_s, u"尚無評分"_s, u"# <i>x</i>"_s, u" "_s, u"描述"_s, u"🚗 行駛"_s,
                                    u"速度 12.5 km/h"_s, u"航點 1"_s, u"總長 1.11 km"_s, u"環狀"_s, u"1 次下載"_s,
                                    u"9 次瀏覽"_s, u"25.000000, 121.500000"_s})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    EXPECT_FALSE(texts.contains(u"反向"_s));
    for (auto* label : sheet->body()->findChildren<QLabel*>())
        if (label->text().contains(u'<'))
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    // Escape closes through the owner's callback, once.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    sheet->close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(installed, 0);
    sheet.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(MarketplaceDetailTest, PlaceSheetDownloadsAndReportsFailures)
{
    int installed = 0;
    auto* model = new MarketplacePoiDetailViewModel(u"hill01"_s, newInstallService(), pois.get());
    auto sheet = std::make_unique<MarketplacePoiDetailSheet>(model, [&] { ++installed; }, [] {});
    sheet->show();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->downloadButton()->isEnabled(); }, 10000));
    QStringList texts = labelTexts(sheet->body());
    for (const QString& expected : {u"象山"_s, u"5.0"_s, u" (1 評分)"_s, u"2 次下載"_s, u"小明"_s, u"步道"_s,
                                    u"25.027000, 121.576000"_s})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    EXPECT_FALSE(texts.contains(u"標籤"_s)); // no tags, no block

    web.mergeState(u"marketplace"_s, QJsonObject{{"answers", QJsonArray{QJsonArray{404, QJsonObject{}}}}});
    sheet->downloadButton()->click();
    EXPECT_FALSE(sheet->downloadButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return model->installError().has_value(); }, 10000));
    EXPECT_TRUE(sheet->downloadButton()->isEnabled());
    EXPECT_TRUE(labelTexts(sheet->body()).contains(*model->installError()));
    EXPECT_EQ(installed, 0);

    sheet->downloadButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return installed == 1; }, 10000));
    EXPECT_EQ(makeStorage()->bookmarks().size(), 1);
}

TEST_F(MarketplaceDetailTest, FailedLoadOffersARetry)
{
    auto* model = new MarketplacePoiDetailViewModel(u"gone"_s, newInstallService(), pois.get());
    auto sheet = std::make_unique<MarketplacePoiDetailSheet>(model, [] {}, [] {});
    sheet->show();
    ASSERT_TRUE(test::waitUntil([&] { return model->failureMessage().has_value(); }, 10000));
    EXPECT_TRUE(labelTexts(sheet->body()).contains(*model->failureMessage()));
    EXPECT_FALSE(sheet->downloadButton()->isEnabled());
    QPushButton* retry = nullptr;
    for (auto* button : sheet->body()->findChildren<QPushButton*>())
        if (button->text() == u"重試"_s)
            retry = button;
    ASSERT_TRUE(retry);
    QJsonObject record = poiRecord();
    record["id"] = u"poi_gone"_s;
    web.mergeState(u"marketplace"_s, QJsonObject{{"pois", QJsonObject{{"poi_gone", record}}}});
    retry->click();
    ASSERT_TRUE(test::waitUntil([&] { return model->isLoaded(); }, 10000));
    EXPECT_TRUE(sheet->downloadButton()->isEnabled());
}

} // namespace
} // namespace orvex

namespace orvex {
namespace {

TEST(MarketplaceImportedRouteTest, MeasuredAlongItsRoadGeometry)
{
    MarketplaceRouteDetailDto detail;
    detail.id = u"rte_x"_s;
    detail.title = u"河濱"_s;
    detail.movementMode = u"Car"_s;
    detail.waypoints = {{u"w1"_s, 25.0, 121.5, std::nullopt, u"waypoint"_s},
                        {u"w2"_s, 25.002, 121.5, std::nullopt, u"waypoint"_s}};
    MarketplaceRouteSegmentDto segment{u"s1"_s, u"w1"_s, u"w2"_s, {{25.0, 121.5}, {25.001, 121.501}, {25.002, 121.5}}};
    detail.navigationSegments = {segment};
    const Route route = importedRoute(detail);
    EXPECT_EQ(route.movementMode, MovementMode::car);
    EXPECT_EQ(route.cloudId, u"rte_x"_s);
    ASSERT_EQ(route.navigationSegments.size(), 1);
    EXPECT_EQ(route.navigationSegments[0].coordinates.size(), 3);
    EXPECT_GT(route.totalDistanceMeters, 222); // the bend is longer than the straight 221 m
    EXPECT_LT(route.totalDistanceMeters, 320);
}

} // namespace
} // namespace orvex
