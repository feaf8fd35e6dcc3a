#include "Orvex/App/OrvexApp.h"

#include "Orvex/App/AppContainer.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <csignal>

namespace orvex {

OrvexApp::OrvexApp(AppContainer& container, QObject* parent) : QObject(parent), m_container(container)
{
    // A device peer that drops its socket must not kill the app through a write on the dead connection.
    std::signal(SIGPIPE, SIG_IGN);
    UserDefaults& defaults = UserDefaults::standard();
    detachTask(LogFileManager::cleanupAtLaunch(defaults), "log clean-up at launch");
    if (defaults.boolValue(QStringLiteral("rememberLayout")) == false)
        forgetPanelLayout(defaults);
}

void OrvexApp::forgetPanelLayout(UserDefaults& defaults)
{
    static const char* const keys[] = {
        "inspector.visible",           "inspector.panelWidth",        "debugArea.expanded",
        "debugArea.panelHeight",       "inspector.simulatorsExpanded", "inspector.physicalExpanded",
        "inspector.androidExpanded",   "inspector.sim.iPhoneExpanded", "inspector.sim.iPadExpanded",
    };
    for (const char* key : keys)
        defaults.remove(QString::fromLatin1(key));
}

OrvexApp::~OrvexApp()
{
    delete m_window;
}

void OrvexApp::installPlaybackCommands(QMenuBar* menuBar)
{
    struct Command {
        const char* title;
        QKeySequence shortcut;
        const QString& notification;
    };
    // Ctrl stands in for the Command key of the original shortcuts.
    const Command commands[] = {
        {"瞬移", QKeySequence(Qt::CTRL | Qt::Key_P), AppNotification::teleport},
        {"播放", QKeySequence(Qt::CTRL | Qt::Key_R), AppNotification::playbackPlay},
        {"暫停", QKeySequence(), AppNotification::playbackPause},
        {"停止模擬", QKeySequence(Qt::CTRL | Qt::Key_S), AppNotification::playbackStop},
        {"清除地圖", QKeySequence(Qt::CTRL | Qt::Key_Period), AppNotification::clearMap},
    };
    QMenu* menu = menuBar->addMenu(QStringLiteral("控制"));
    menu->setObjectName(QStringLiteral("controlMenu"));
    for (const Command& command : commands) {
        QAction* action = menu->addAction(QString::fromUtf8(command.title));
        action->setShortcut(command.shortcut);
        const QString name = command.notification;
        QObject::connect(action, &QAction::triggered, action,
                         [name] { NotificationCenter::defaultCenter().post(name); });
    }
}

void OrvexApp::show()
{
    if (!m_window) {
        m_window = new QMainWindow();
        m_window->setObjectName(QStringLiteral("main"));
        m_window->setWindowTitle(QStringLiteral("Orvex"));
        m_window->resize(1280, 800);
        installPlaybackCommands(m_window->menuBar());
        auto* placeholder = new QLabel(QStringLiteral("Orvex"), m_window);
        placeholder->setAlignment(Qt::AlignCenter);
        m_window->setCentralWidget(placeholder);
        m_container.setMainWindow(m_window);
    }
    m_window->show();
}

} // namespace orvex
