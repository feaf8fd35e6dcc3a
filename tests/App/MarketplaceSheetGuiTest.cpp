// The window's map with the marketplace on the fake web service: a cloud place pin picked on the map opens its
// detail sheet over the window, with the details loaded; closing the sheet clears the presented place, and picking
// the pin again makes a new sheet. A route presented by the map model gets its own sheet the same way.
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/UserPreferences.h"
#include "Orvex/Map/MapAreaView.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Map/MarketplaceSheetHost.h"
#include "Orvex/Marketplace/MarketplacePoiDetailSheet.h"
#include "Orvex/Marketplace/MarketplaceRouteDetailSheet.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/KeyringAndWebService.h"
#include "tests/support/OfflineAppFolders.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/PrivateSecretService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace orvex;
using namespace orvex::test;

namespace {

QJsonObject owner()
{
    return {{"id", "u1"}, {"displayName", "小明"}};
}

class MarketplaceSheetGui : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = keyringOrWebServiceMissing(web))
            GTEST_SKIP() << *missing;
        useOfflineAppFolders(home.path());
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, web.url(u"/"_s).toString());
        BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, web.url(u"/"_s).toString());
        KeychainTokenStore::remove();
        KeychainTokenStore::save({u"access-1"_s, u"refresh-1"_s, QDateTime::currentDateTimeUtc().addSecs(3600)});

        container = std::make_unique<AppContainer>();
        window = std::make_unique<QMainWindow>();
        content = new MainWindowContent(*container, window.get());
        window->setCentralWidget(content->view());
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        canvas = content->mapArea()->canvas();
        ASSERT_TRUE(waitUntil([this] { return canvas->width() > 200 && canvas->height() > 200; }));
        host = content->mapArea()->findChild<MarketplaceSheetHost*>();
        ASSERT_NE(host, nullptr);
    }

    void TearDown() override
    {
        window.reset();
        container.reset();
        if (!IsSkipped())
            KeychainTokenStore::remove();
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, QVariant());
        BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, QVariant());
    }

    // Deferred deletes run only from an event loop's own turn, which waitUntil does not give.
    static bool gone(const QPointer<QWidget>& widget)
    {
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return widget.isNull();
        });
    }

    // A screen picture for a person to look at, when ORVEX_SCREENSHOT_DIR names a folder.
    static void saveScreen(const QString& name)
    {
        const QString folder = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        processEvents(20);
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u'/' + name);
    }

    QTemporaryDir home;
    FakeWebService web;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<QMainWindow> window;
    MainWindowContent* content = nullptr;
    MapCanvas* canvas = nullptr;
    MarketplaceSheetHost* host = nullptr;
};

TEST_F(MarketplaceSheetGui, PickingACloudPlaceOpensItsSheetAndClosingClearsIt)
{
    MapViewModel& map = container->mapViewModel();
    // Close enough for the cloud pins to load.
    canvas->setRegion(CoordinateRegion{{25.033, 121.565}, {0.02, 0.02}}, false);
    processEvents(5);
    const QPoint at(canvas->width() / 2 + 40, canvas->height() / 2 - 30);
    const LocationCoordinate where = canvas->coordinateForPoint(at);
    const QJsonObject pin{{"id", "poi_hill01"}, {"title", "象山"}, {"lat", where.latitude},
                          {"lng", where.longitude}, {"categoryId", "nature"}};
    const QJsonObject detail{{"id", "poi_hill01"}, {"title", "象山<b>步道</b>"}, {"description", "夜景很美，適合散步。"},
                             {"categoryId", "nature"}, {"tags", QJsonArray{"夜景", "步道", "台北101"}},
                             {"averageRating", 4.6}, {"ratingCount", 12}, {"viewCount", 230},
                             {"publishedAt", "2025-03-01T08:30:00Z"}, {"owner", owner()},
                             {"latitude", where.latitude}, {"longitude", where.longitude}};
    web.mergeState(u"marketplace"_s,
                   QJsonObject{{"map", QJsonObject{{"bbox", QJsonArray{}}, {"count", 1}, {"truncated", false},
                                                   {"pois", QJsonArray{pin}}, {"routes", QJsonArray{}}}},
                               {"pois", QJsonObject{{"poi_hill01", detail}}}});
    container->preferences().setSelectedCloudCategoryIds({u"nature"_s});
    map.loadCloudPOIs({u"nature"_s}, where, CoordinateSpan{0.01, 0.01});
    ASSERT_TRUE(waitUntil([&] { return !map.cloudPOIs().isEmpty(); }, 20000)) << [&] {
        std::string log;
        for (const auto& request : web.requests())
            log += request.method.toStdString() + " " + request.path.toStdString() + "\n";
        return log + web.serverLog().toStdString();
    }();
    // The pin stands above its point: click where it is drawn.
    QPoint click;
    ASSERT_TRUE(waitUntil([&] {
        const QPointF base = canvas->pointForCoordinate(where);
        for (int up = 0; up < 40; ++up)
            if (canvas->pinAt(base - QPointF(0, up))) {
                click = (base - QPointF(0, up + 4)).toPoint();
                return canvas->pinAt(click).has_value();
            }
        return false;
    }));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, click);
        ASSERT_TRUE(waitUntil([&] { return host->poiSheet() && host->poiSheet()->isVisible(); }));
        EXPECT_EQ(map.presentedMarketplacePoi(), u"poi_hill01"_s);
        auto* sheet = qobject_cast<MarketplacePoiDetailSheet*>(host->poiSheet());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->window(), sheet);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->viewModel().poiId(), u"poi_hill01"_s);
        ASSERT_TRUE(waitUntil([&] { return sheet->viewModel().isLoaded(); }, 20000));
        EXPECT_TRUE(sheet->downloadButton()->isEnabled());
        if (round == 0)
            saveScreen(u"marketplace-poi-sheet.png"_s);
        QPointer<MarketplacePoiDetailSheet> alive(sheet);
        if (round == 0)
            sheet->closeButton()->click();
        else
            QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_FALSE(map.presentedMarketplacePoi());
        ASSERT_TRUE(gone(alive.data()));
        processEvents(5);
    }
}

TEST_F(MarketplaceSheetGui, APresentedRouteGetsItsSheetUntilTheValueGoes)
{
    const QJsonObject route{{"id", "rte_walk01"}, {"title", "河濱夜騎"}, {"description", ""},
                            {"movementMode", "Car"}, {"speed", 18.5}, {"isLooping", true}, {"isReversed", false},
                            {"isReturnToStart", true}, {"tags", QJsonArray{"河濱"}}, {"installCount", 3},
                            {"averageRating", 0}, {"ratingCount", 0}, {"viewCount", 40},
                            {"publishedAt", "2025-03-01T08:30:00Z"}, {"owner", owner()},
                            {"waypoints", QJsonArray{QJsonObject{{"id", "w1"}, {"latitude", 25.0}, {"longitude", 121.5},
                                                                 {"type", "waypoint"}},
                                                     QJsonObject{{"id", "w2"}, {"latitude", 25.01},
                                                                 {"longitude", 121.5}, {"type", "waypoint"}}}},
                            {"navigationSegments", QJsonArray{}}};
    web.mergeState(u"marketplace"_s, QJsonObject{{"routes", QJsonObject{{"rte_walk01", route}}}});
    MapViewModel& map = container->mapViewModel();
    map.setPresentedMarketplaceRoute(u"walk01"_s);
    ASSERT_TRUE(waitUntil([&] { return host->routeSheet() && host->routeSheet()->isVisible(); }));
    auto* sheet = qobject_cast<MarketplaceRouteDetailSheet*>(host->routeSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->viewModel().isLoaded(); }, 20000));
    saveScreen(u"marketplace-route-sheet.png"_s);

    // A new id replaces the sheet; no id ends it.
    QPointer<MarketplaceRouteDetailSheet> first(sheet);
    map.setPresentedMarketplaceRoute(u"other"_s);
    ASSERT_TRUE(gone(first.data()));
    ASSERT_TRUE(host->routeSheet());
    QPointer<QWidget> second(host->routeSheet());
    map.setPresentedMarketplaceRoute(std::nullopt);
    ASSERT_TRUE(gone(second));
    EXPECT_FALSE(host->routeSheet());
}

} // namespace
