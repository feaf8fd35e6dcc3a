// The real window's side panel opens the cloud share sheets the app builds, against the fake web service: the
// place row's share action shows the place form over the window with the service's categories, and every way of
// closing it ("取消", Escape, the title bar's close button) hands the panel back so the next share opens again.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/ShareSheets/CategoryPickerView.h"
#include "Orvex/ShareSheets/SharePoiSheet.h"
#include "Orvex/ShareSheets/ShareRouteSheet.h"

#include "tests/support/OfflineAppFolders.h"
#include "tests/support/FakeWebService.h"
#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using namespace Qt::StringLiterals;

namespace {

class ShareSheetWiring : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new QTemporaryDir();
        useOfflineAppFolders(s_home->path());
    }

    void SetUp() override
    {
        QString why;
        if (!web.start(&why))
            GTEST_SKIP() << "fake web service unavailable: " << why.toStdString();
        // Set before the container builds its category service, which keeps the address it was given.
        BundleInfo::setValue(u"OrvexWebBaseURL"_s, web.url().toString());
        BundleInfo::setValue(u"OrvexWebApiBaseURL"_s, web.url().toString());
        container = std::make_unique<AppContainer>();
        window = std::make_unique<QMainWindow>();
        content = new MainWindowContent(*container, window.get());
        window->setCentralWidget(content->view());
        window->resize(1280, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        place.id = u"01HZ0000000000000000000001"_s;
        place.title = u"象山步道"_s;
        place.coordinate = {25.027, 121.576};
        container->locationStorage().setBookmarks({place});
    }

    void TearDown() override
    {
        window.reset();
        container.reset();
        BundleInfo::removeValue(u"OrvexWebBaseURL"_s);
        BundleInfo::removeValue(u"OrvexWebApiBaseURL"_s);
    }

    SharePoiSheet* openPlaceSheet()
    {
        InspectorPanel& panel = content->inspectorPanel();
        panel.bookmarkRow(place).onShare(place);
        SharePoiSheet* sheet = nullptr;
        waitUntil([&] {
            sheet = visiblePlaceSheet();
            return sheet != nullptr;
        });
        return sheet;
    }

    SharePoiSheet* visiblePlaceSheet() const
    {
        for (SharePoiSheet* sheet : window->findChildren<SharePoiSheet*>()) {
            if (sheet->isVisible())
                return sheet;
        }
        return nullptr;
    }

    // Hidden at once and deleted on the next turn; a test loop never reaches that turn by itself.
    template<class Sheet>
    static bool gone(const QPointer<Sheet>& sheet)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !sheet;
    }

    static bool unavailableNoticeShown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible() && box->text() == u"雲端分享目前無法使用。"_s)
                return true;
        }
        return false;
    }

    static QTemporaryDir* s_home;
    FakeWebService web;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<QMainWindow> window;
    MainWindowContent* content = nullptr;
    LocationBookmark place;
};
QTemporaryDir* ShareSheetWiring::s_home = nullptr;

} // namespace

TEST_F(ShareSheetWiring, ThePlaceRowOpensThePlaceFormOverTheWindowWithTheServicesCategories)
{
    SharePoiSheet* sheet = openPlaceSheet();
    ASSERT_NE(sheet, nullptr) << "no place share sheet opened";
    EXPECT_FALSE(unavailableNoticeShown());
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->windowTitle(), u"分享地點"_s);
    EXPECT_EQ(sheet->viewModel().title(), place.title);
    EXPECT_EQ(sheet->primaryButton()->text(), u"分享"_s);

    // The category menu fills from the app's one category service, which asked the fake web service.
    auto* picker = sheet->findChild<CategoryPickerView*>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(waitUntil([&] { return picker->mainMenu()->count() > 1; }, 20000)) << web.serverLog().constData();
    EXPECT_FALSE(web.requests(u"/categories"_s).isEmpty());
    // The place has no category yet: nothing can be published until one is chosen.
    EXPECT_FALSE(sheet->primaryButton()->isEnabled());
}

TEST_F(ShareSheetWiring, EveryWayOfClosingTheSheetLetsThePanelShareAgain)
{
    InspectorPanel& panel = content->inspectorPanel();

    QPointer<SharePoiSheet> first = openPlaceSheet();
    ASSERT_TRUE(first);
    first->cancelButton()->click();
    EXPECT_TRUE(waitUntil([&] { return gone(first); })) << "the cancelled sheet was not removed";
    EXPECT_FALSE(panel.sharingBookmark().has_value());

    QPointer<SharePoiSheet> second = openPlaceSheet();
    ASSERT_TRUE(second) << "a second share did not open after the first was cancelled";
    QApplication::setActiveWindow(second.data());
    QTest::keyClick(second.data(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return gone(second); }));
    EXPECT_FALSE(panel.sharingBookmark().has_value());

    // The title bar's close button: before this was handled the panel kept the share pending and no later share
    // ever opened a sheet.
    QPointer<SharePoiSheet> third = openPlaceSheet();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->close());
    EXPECT_TRUE(waitUntil([&] { return gone(third); }));
    EXPECT_FALSE(panel.sharingBookmark().has_value());
    QPointer<SharePoiSheet> fourth = openPlaceSheet();
    EXPECT_TRUE(fourth) << "no sheet opened after one was closed from its title bar";
}

TEST_F(ShareSheetWiring, ARouteRowOpensTheRouteForm)
{
    Route route;
    route.id = u"01HZ0000000000000000000002"_s;
    route.name = u"河濱單車"_s;
    route.waypoints = {Waypoint{u"w1"_s, {25.03, 121.50}, u""_s, WaypointType::waypoint},
                       Waypoint{u"w2"_s, {25.05, 121.52}, u""_s, WaypointType::waypoint}};
    container->locationStorage().setRoutes({route});

    content->inspectorPanel().routeRow(route).onShare(route);
    ShareRouteSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ShareRouteSheet* candidate : window->findChildren<ShareRouteSheet*>()) {
            if (candidate->isVisible())
                sheet = candidate;
        }
        return sheet != nullptr;
    }));
    EXPECT_FALSE(unavailableNoticeShown());
    EXPECT_EQ(sheet->windowTitle(), u"分享路線"_s);
    EXPECT_EQ(sheet->viewModel().name(), route.name);
    // The cover is drawn from the window's tiles (none reachable here): the render ends, with or without a picture.
    EXPECT_TRUE(waitUntil([&] { return !sheet->viewModel().isRenderingCover(); }, 30000));
}
