// One word for one thing across the window: every view and sheet of the app as main builds it is walked and its
// texts read (labels, buttons, tips, placeholders, lists, menus, window titles). Chinese text keeps full-width
// punctuation next to its characters, and says 磁碟, 通道 and 地標 where the window says so elsewhere; only the
// texts the app must keep word for word are let through, each by name.
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Devices/Device.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/MainWindow/OnboardingView.h"
#include "Orvex/MainWindow/SettingsScene.h"
#include "Orvex/Platform/UserDefaults.h"

#include "tests/support/App/AppOverRouter.h"
#include "tests/support/TaskRunner.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

// Every text a user can read in `root` and below it, shown or waiting to be shown.
void readTexts(QWidget* root, QSet<QString>& texts)
{
    const auto add = [&texts](const QString& text) {
        if (!text.trimmed().isEmpty())
            texts.insert(text);
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        add(widget->toolTip());
        if (widget->isWindow())
            add(widget->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(widget))
            add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(button->text());
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            add(field->placeholderText());
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
            add(edit->placeholderText());
        if (auto* edit = qobject_cast<QTextEdit*>(widget))
            add(edit->placeholderText());
        if (auto* box = qobject_cast<QGroupBox*>(widget))
            add(box->title());
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                add(combo->itemText(i));
        }
        if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add(tabs->tabText(i));
                add(tabs->tabToolTip(i));
            }
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model()) {
            const QAbstractItemModel& model = *view->model();
            for (int row = 0; row < model.rowCount(); ++row) {
                for (int column = 0; column < model.columnCount(); ++column) {
                    add(model.data(model.index(row, column), Qt::DisplayRole).toString());
                    add(model.data(model.index(row, column), Qt::ToolTipRole).toString());
                }
            }
        }
        for (QAction* action : widget->actions()) {
            add(action->text());
            add(action->toolTip());
        }
    }
}

template<class T>
T* findInAnyWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = window->findChild<T*>())
            return found;
    return nullptr;
}

void readAllWindows(QSet<QString>& texts)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        readTexts(window, texts);
}

// What a text says in a second form: half-width punctuation against a Chinese character, or an English word where
// the window says it in Chinese elsewhere.
QStringList faults(const QString& text)
{
    static const QRegularExpression halfWidth(
        QStringLiteral("[\\x{3400}-\\x{9FFF}][(),:;]|[(),:;][\\x{3400}-\\x{9FFF}]"));
    static const std::pair<QRegularExpression, const char*> words[] = {
        {QRegularExpression(QStringLiteral("\\bdisk\\b"), QRegularExpression::CaseInsensitiveOption), "磁碟"},
        {QRegularExpression(QStringLiteral("\\btunnel\\b"), QRegularExpression::CaseInsensitiveOption), "通道"},
        {QRegularExpression(QStringLiteral("\\bPOI\\b")), "地標"},
    };
    QStringList found;
    for (auto it = halfWidth.globalMatch(text); it.hasNext();)
        found << QStringLiteral("half-width \"%1\"").arg(it.next().captured());
    for (const auto& [word, chinese] : words) {
        if (word.match(text).hasMatch())
            found << QStringLiteral("\"%1\" where the window says %2").arg(word.pattern(), QString::fromUtf8(chinese));
    }
    return found;
}

// The texts the app keeps word for word, each with where it comes from. A text passes when, with these taken out,
// nothing is left to fault.
const QStringList kKeptWordForWord = {
    QStringLiteral("地圖上顯示的 POI 類別"),          // the map settings' title
    QStringLiteral("縮放過遠，雲端 POI 暫不載入"),      // the map's cloud notice
    QStringLiteral("(未連接)"),                        // the status bar's selected device that is not connected
    QStringLiteral("mDNS 掃描、Tunnel 建立、配對階段"), // the verbose-logging explanation in the general settings
    QStringLiteral("配對記錄（disk + 金鑰圈）"),        // the device settings' reset warning
    QStringLiteral("),路線模擬已暫停"),                 // the log line of a device lost while a route plays
    QStringLiteral("[Tunnel]"),                         // the log lines' layer tag
    QStringLiteral("例如：景點, 必訪"),                 // the share sheets' tag hints: the tags are typed with commas
    QStringLiteral("例如：步行, 賞景"),
};

QStringList faultsOutsideKeptTexts(QString text)
{
    for (const QString& kept : kKeptWordForWord)
        text.replace(kept, QStringLiteral("…"));
    return faults(text);
}

} // namespace

TEST(WindowWords, TheCheckFindsEachSecondForm)
{
    struct Row {
        const char* text;
        bool faulty;
    } rows[] = {
        {"「Pixel 7」 連線中斷（逾時),路線模擬已暫停", false},  // kept word for word
        {"Pixel 7(未連接)", false},  // kept word for word
        {"Phone(連接中)", true},
        {"時間:12", true},
        {"已暫停；請重新連接", false},
        {"停止模擬 (Ctrl+S)", false},
        {"座標 25.000000, 121.000000", false},
        {"會清除 disk 上的記錄", true},
        {"建立 Tunnel 中", true},
        {"[Tunnel] 建立中", false},
        {"[Tunnel] 建立 tunnel 中", true},
        {"CDTunnel 讀取逾時", false},
        {"附近的 POI", true},
        {"地圖上顯示的 POI 類別", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(!faultsOutsideKeptTexts(QString::fromUtf8(row.text)).isEmpty(), row.faulty) << row.text;
}

TEST(WindowWords, EveryViewAndSheetSaysEachThingOneWay)
{
    AppOverRouter app(QStringLiteral("http://127.0.0.1:9"));
    MainScene& scene = app.content().scene();
    InspectorPanel& panel = app.panel();
    QSet<QString> texts;
    const auto settle = [&] {
        processEvents(5);
        readAllWindows(texts);
    };

    // The window in each tab of the panel, with the log panel open.
    scene.setDebugAreaExpanded(true);
    for (InspectorTab tab : {InspectorTab::devices, InspectorTab::bookmarks, InspectorTab::routes}) {
        panel.selectTab(tab);
        settle();
    }

    // A route chosen for playback, then the route editor, then a place being added.
    app.importRoute(QStringLiteral("河堤"), {{25.03, 121.56}, {25.04, 121.57}});
    const std::optional<Route> route = app.routeWithLegs(QStringLiteral("河堤"), 1);
    ASSERT_TRUE(route);
    panel.selectRoute(*route);
    settle();
    scene.beginEditingRoute(*route);
    settle();
    scene.cancelRouteEditing();
    scene.mapViewModel().setTarget(CodableCoordinate{25.0, 121.5}, QStringLiteral("目標"), std::nullopt);
    panel.selectTab(InspectorTab::bookmarks);
    scene.beginAddingBookmark();
    settle();
    scene.cancelBookmarkEditing();

    // The sheets of the panel: a Wi-Fi Android phone, a device's details, sharing a place and a route.
    panel.setShowAddWifiAndroidSheet(true);
    settle();
    panel.setShowAddWifiAndroidSheet(false);
    Device phone;
    phone.id = QStringLiteral("192.168.1.20:5555");
    phone.name = QStringLiteral("Pixel 7");
    phone.platform = DevicePlatform::android;
    phone.transport = DeviceTransport::wifi;
    panel.setDetailsDevice(phone);
    settle();
    panel.setDetailsDevice(std::nullopt);
    LocationBookmark place;
    place.id = QStringLiteral("p1");
    place.title = QStringLiteral("河濱公園");
    place.coordinate = CodableCoordinate{25.03, 121.56};
    panel.setSharingBookmark(place);
    settle();
    panel.setSharingBookmark(std::nullopt);
    panel.setSharingRoute(*route);
    settle();
    panel.setSharingRoute(std::nullopt);

    // The sign-in sheet.
    scene.showLoginSheet();
    settle();
    scene.closeLoginSheet();

    // The guide, page by page.
    UserDefaults::standard().setBool(QStringLiteral("hasCompletedOnboarding"), false);
    processEvents(5);
    auto* guide = findInAnyWindow<OnboardingView>();
    ASSERT_NE(guide, nullptr);
    for (int page = 0; page < 4; ++page) {
        guide->setCurrentPage(page);
        settle();
    }
    UserDefaults::standard().setBool(QStringLiteral("hasCompletedOnboarding"), true);
    processEvents(5);

    // The settings window, tab by tab.
    auto* settings = app.window().findChild<QAction*>(QStringLiteral("settingsAction"));
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    processEvents(5);
    auto* settingsScene = findInAnyWindow<SettingsScene>();
    ASSERT_NE(settingsScene, nullptr);
    for (int tab = 0; tab < 4; ++tab) {
        settingsScene->setCurrentTab(tab);
        settle();
    }
    settingsScene->window()->close();

    ASSERT_GT(texts.size(), 100) << "the walk read too little to judge";
    QStringList found;
    for (const QString& text : std::as_const(texts)) {
        const QStringList problems = faultsOutsideKeptTexts(text);
        if (!problems.isEmpty())
            found << QStringLiteral("「%1」: %2").arg(text, problems.join(QStringLiteral(", ")));
    }
    found.sort();
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
