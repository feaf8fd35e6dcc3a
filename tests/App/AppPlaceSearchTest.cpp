// The toolbar's place search in the app as main builds it, its suggestions from a loopback search server: a picked
// suggestion is the target, pinned with its name, and Ctrl+P from the control menu teleports there.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Map/SearchBarWithSuggestions.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Simulation/LocationSimulator.h"

#include "tests/support/FakeGeoServer.h"
#include "tests/support/OfflineAppFolders.h"
#include "tests/support/TaskRunner.h"

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvex;
using namespace orvex::test;

namespace {

const QByteArray kTaipeiPlaces = R"({"type":"FeatureCollection","features":[
  {"geometry":{"type":"Point","coordinates":[121.5645,25.0339]},
   "properties":{"name":"台北101","city":"台北市","country":"臺灣","osm_key":"tourism","osm_value":"attraction"}},
  {"geometry":{"type":"Point","coordinates":[121.517,25.0478]},
   "properties":{"name":"台北車站","city":"台北市","country":"臺灣"}}]})";

bool logged(LogStore& log, const QString& line)
{
    const auto& entries = log.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.plainText() == line; });
}

TEST(AppPlaceSearch, APickedSuggestionIsTheTargetAndCtrlPTeleportsThere)
{
    FakeGeoServer search({{"/api/", 200, kTaipeiPlaces}});
    ASSERT_TRUE(search.running());
    QTemporaryDir home;
    useOfflineAppFolders(home.path());
    UserDefaults::standard().setString(MapServiceSettings::kCompletionURLKey, search.url());
    UserDefaults::standard().setBool("hasCompletedOnboarding", true);
    auto container = std::make_unique<AppContainer>();
    auto app = std::make_unique<OrvexApp>(*container);
    app->show();
    QMainWindow* window = app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* bar = window->findChild<SearchBarWithSuggestions*>();
    ASSERT_NE(bar, nullptr);
    MapViewModel& map = container->mapViewModel();

    // Typed as the user types Chinese (committed by the input method), picked with the mouse.
    bar->button()->click();
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("台北"));
    QCoreApplication::sendEvent(bar->field(), &typed);
    QListWidget* list = bar->suggestionList();
    ASSERT_TRUE(waitUntil([list] { return list->isVisible() && list->count() == 2; }, 10000));
    EXPECT_EQ(list->item(0)->text().section(u'\n', 0, 0), QStringLiteral("台北101"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());

    ASSERT_TRUE(waitUntil([&map] { return map.targetLocation().has_value(); }));
    EXPECT_EQ(map.targetLocation(), (CodableCoordinate{25.0339, 121.5645}));
    EXPECT_EQ(map.targetLocationName(), QStringLiteral("台北101"));
    EXPECT_EQ(map.centerCoordinate(), (CodableCoordinate{25.0339, 121.5645}));
    EXPECT_FALSE(bar->field()->isVisible()) << "the bar folds after the pick";

    // Ctrl+P, the control menu's 瞬移, goes to the picked place and says so; no device took it here.
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return container->simulator().currentLocation().has_value(); }));
    EXPECT_EQ(container->simulator().currentLocation(), (CodableCoordinate{25.0339, 121.5645}));
    ASSERT_TRUE(waitUntil([&] { return logged(container->logStore(), QStringLiteral("尚未連線設備，座標未傳送至裝置")); }));
    EXPECT_TRUE(logged(container->logStore(), QStringLiteral("瞬移至 「台北101」 25.033900, 121.564500")));
    EXPECT_FALSE(map.targetLocation().has_value()) << "the pin goes after the teleport";

    app.reset();
    container.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
