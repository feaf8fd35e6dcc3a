// The application shell: the main window's identity and size, and the "控制" menu posting its notifications.
#include "Orvex/App/AppContainer.h"
#include "Orvex/App/OrvexApp.h"
#include "Orvex/Platform/NotificationCenter.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace orvex;

TEST(OrvexApp, ControlMenuPostsTheFivePlaybackNotifications)
{
    QMenuBar bar;
    OrvexApp::installPlaybackCommands(&bar);
    QMenu* menu = bar.findChild<QMenu*>("controlMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "控制");

    struct Expected {
        const char* title;
        QKeySequence shortcut;
        QString notification;
    } expected[] = {
        {"瞬移", QKeySequence("Ctrl+P"), "com.kestrand.Orvex.teleport"},
        {"播放", QKeySequence("Ctrl+R"), "com.kestrand.Orvex.playbackPlay"},
        {"暫停", QKeySequence(), "com.kestrand.Orvex.playbackPause"},
        {"停止模擬", QKeySequence("Ctrl+S"), "com.kestrand.Orvex.playbackStop"},
        {"清除地圖", QKeySequence("Ctrl+."), "com.kestrand.Orvex.clearMap"},
    };
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);

    QStringList posted;
    QObject context;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted, &context,
                     [&](const QString& name, const QVariantMap& info) {
                         EXPECT_TRUE(info.isEmpty());
                         posted << name;
                     });
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(actions[i]->shortcut(), expected[i].shortcut);
        actions[i]->trigger();
        ASSERT_EQ(posted.size(), i + 1);
        EXPECT_EQ(posted.last(), expected[i].notification);
    }
}

TEST(OrvexApp, MainWindowIsNamedMainTitledOrvexAt1280By800)
{
    OrvexApp app(AppContainer::shared());
    app.show();
    QMainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "main");
    EXPECT_EQ(window->windowTitle(), "Orvex");
    EXPECT_EQ(window->size(), QSize(1280, 800));
}
