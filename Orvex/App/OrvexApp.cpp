#include "Orvex/App/OrvexApp.h"

#include "Orvex/App/AppContainer.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/MainWindow/OnboardingView.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QAction>
#include <QDialog>
#include <QVBoxLayout>
#include <QKeySequence>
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
        m_content = new MainWindowContent(m_container, m_window);
        m_window->setCentralWidget(m_content->view());
        m_container.setMainWindow(m_window);
        connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == QLatin1String("hasCompletedOnboarding"))
                updateOnboardingSheet();
        });
    }
    m_window->show();
    updateOnboardingSheet();
}

void OrvexApp::updateOnboardingSheet()
{
    UserDefaults& defaults = UserDefaults::standard();
    const bool completed = defaults.boolValue(QStringLiteral("hasCompletedOnboarding")).value_or(false);
    if (completed || !m_window) {
        if (m_onboardingSheet) {
            QDialog* sheet = m_onboardingSheet;
            m_onboardingSheet.clear();
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    if (m_onboardingSheet)
        return;
    auto* sheet = new QDialog(m_window);
    sheet->setObjectName(QStringLiteral("onboardingSheet"));
    sheet->setWindowTitle(QStringLiteral("Orvex"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(560, 480);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* guide = new OnboardingView(4, sheet);
    layout->addWidget(guide);
    const auto done = [] { UserDefaults::standard().setBool(QStringLiteral("hasCompletedOnboarding"), true); };
    connect(guide, &OnboardingView::finished, this, done);
    connect(sheet, &QDialog::finished, this, done);
    m_onboardingSheet = sheet;
    sheet->open();
    guide->setFocus();
}

} // namespace orvex
