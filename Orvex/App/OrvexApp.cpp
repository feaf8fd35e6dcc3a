#include "Orvex/App/OrvexApp.h"

#include "Orvex/App/AppContainer.h"
#include "Orvex/App/AppUpdatePromptSheet.h"
#include "Orvex/App/AppUpdateService.h"
#include "Orvex/App/FinishedOrDestroyed.h"
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/App/OnboardingBinding.h"
#include "Orvex/App/SettingsCategoryAdapter.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/MainWindow/OnboardingView.h"
#include "Orvex/Marketplace/URLSchemeHandler.h"
#include "Orvex/MainWindow/SettingsScene.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/BlockedCloseRequests.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <utility>

namespace orvex {

namespace {

const QString kWindowHold = QStringLiteral("window");
const QString kSessionHold = QStringLiteral("session");
constexpr int kSessionHoldSeconds = 15;

// The guide's sheet: closing it any way other than its finish button still counts as having seen it.
class OnboardingSheet : public QDialog {
public:
    OnboardingSheet(QWidget* parent, std::function<void()> onDismiss) : QDialog(parent), m_onDismiss(std::move(onDismiss))
    {
    }
    void done(int result) override
    {
        // Once only: closing the sheet because the guide was finished comes back through here.
        const auto onDismiss = std::exchange(m_onDismiss, {});
        QDialog::done(result);
        if (onDismiss)
            onDismiss();
    }

private:
    std::function<void()> m_onDismiss;
};

// The sheets and dialogs over `window`, held as they may take one another with them.
QList<QPointer<QWidget>> childWindowsOf(QWidget* window)
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow())
            windows << child;
    return windows;
}

// The settings window closes on Escape as a dialog does: only a key that nothing inside took reaches it. A
// window-wide Escape shortcut would also fire while a drop-down's list is open and close the whole window where the
// user meant to close the list.
class SettingsWindow : public QWidget {
public:
    SettingsWindow() : QWidget(nullptr, Qt::Window) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

OrvexApp::OrvexApp(AppContainer& container, QObject* parent) : QObject(parent), m_container(container)
{
    // A device peer that drops its socket must not kill the app through a write on the dead connection.
    std::signal(SIGPIPE, SIG_IGN);
    UserDefaults& defaults = UserDefaults::standard();
    detachTask(LogFileManager::cleanupAtLaunch(defaults), "log clean-up at launch");
    if (defaults.boolValue(QStringLiteral("rememberLayout")) == false)
        forgetPanelLayout(defaults);

    m_onboarding = new OnboardingBinding(defaults, this);
    connect(m_onboarding, &OnboardingBinding::isPresentedChanged, this, [this] { updateOnboardingSheet(); });

    m_terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    // The main window shows the offer; reacting after the change is complete keeps the service's own update whole.
    connect(&m_container.appUpdateService(), &AppUpdateService::pendingUpdateChanged, this,
            &OrvexApp::presentPendingUpdate, Qt::QueuedConnection);

    qApp->installEventFilter(this);

    m_links = new LinkDelivery(this);
    // Links wait for the window; the account's session restore adds its own hold when it exists.
    m_links->hold(kWindowHold);
    // Links also wait for the sign-in restore (at most kSessionHoldSeconds: a service that never answers must not
    // swallow them), so that a signed-in user is not told to sign in.
    connect(&m_container, &AppContainer::sessionRestoreStarted, m_links, [links = m_links] {
        links->hold(kSessionHold);
        QTimer::singleShot(kSessionHoldSeconds * 1000, links, [links] { links->release(kSessionHold); });
    });
    connect(&m_container, &AppContainer::sessionRestoreFinished, m_links,
            [links = m_links] { links->release(kSessionHold); });
    if (m_container.isRestoringSession()) {
        m_links->hold(kSessionHold);
        QTimer::singleShot(kSessionHoldSeconds * 1000, m_links, [links = m_links] { links->release(kSessionHold); });
    }
    URLSchemeHandler* handler = &m_container.urlSchemeHandler();
    m_links->setHandler([handler = QPointer<URLSchemeHandler>(handler)](const QUrl& link) -> QCoro::Task<> {
        qCInfo(lcURLScheme, "收到連結：%s", qUtf8Printable(link.toString(QUrl::FullyEncoded)));
        if (!handler)
            return []() -> QCoro::Task<> { co_return; }();
        return handler->handle(link);
    });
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
    // The windows below send close events as they go; a filter reading them would meet a main window already
    // half destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
    delete m_forcedUpdateAlert;
    delete m_updateSheet;
    delete m_onboardingSheet;
    delete m_settingsWindow;
    // A sheet or dialog still held by the window goes first, while the window is whole: what its going sets off may
    // still reach up to it.
    if (m_window)
        for (const QPointer<QWidget>& child : childWindowsOf(m_window))
            delete child.data();
    delete m_window;
}

void OrvexApp::installPlaybackCommands(QMenuBar* menuBar)
{
    struct Command {
        const char* title;
        const char* name;
        QKeySequence shortcut;
        const QString& notification;
    };
    // Ctrl stands in for the Command key of the original shortcuts.
    const Command commands[] = {
        {"瞬移", "teleportAction", QKeySequence(Qt::CTRL | Qt::Key_P), AppNotification::teleport},
        {"播放", "playAction", QKeySequence(Qt::CTRL | Qt::Key_R), AppNotification::playbackPlay},
        {"暫停", "pauseAction", QKeySequence(), AppNotification::playbackPause},
        {"停止模擬", "stopAction", QKeySequence(Qt::CTRL | Qt::Key_S), AppNotification::playbackStop},
        {"清除地圖", "clearMapAction", QKeySequence(Qt::CTRL | Qt::Key_Period), AppNotification::clearMap},
    };
    QMenu* menu = menuBar->addMenu(QStringLiteral("控制"));
    menu->setObjectName(QStringLiteral("controlMenu"));
    for (const Command& command : commands) {
        QAction* action = menu->addAction(QString::fromUtf8(command.title));
        action->setObjectName(QString::fromLatin1(command.name));
        action->setShortcut(command.shortcut);
        const QString name = command.notification;
        QObject::connect(action, &QAction::triggered, action,
                         [name] { NotificationCenter::defaultCenter().post(name); });
    }
}

void OrvexApp::bindPlaybackCommands(QMenuBar* menuBar, MainScene& scene)
{
    QMenu* menu = menuBar->findChild<QMenu*>(QStringLiteral("controlMenu"));
    if (!menu)
        return;
    const auto action = [menu](const char* name) { return menu->findChild<QAction*>(QString::fromLatin1(name)); };
    const std::pair<QPointer<QAction>, bool MainScene::Commands::*> bindings[] = {
        {action("teleportAction"), &MainScene::Commands::teleport}, {action("playAction"), &MainScene::Commands::play},
        {action("pauseAction"), &MainScene::Commands::pause},       {action("stopAction"), &MainScene::Commands::stop},
        {action("clearMapAction"), &MainScene::Commands::clearMap},
    };
    const auto refresh = [bindings, scene = QPointer<MainScene>(&scene)] {
        if (!scene)
            return;
        const MainScene::Commands commands = scene->commands();
        for (const auto& [entry, enabled] : bindings) {
            if (entry)
                entry->setEnabled(commands.*enabled);
        }
    };
    QObject::connect(&scene, &MainScene::commandsChanged, menu, refresh);
    refresh();
}

void OrvexApp::installAppCommands(QMenuBar* menuBar)
{
    // Linux has no application menu: the app's own commands get the first menu of the window, named after the app.
    QMenu* menu = menuBar->addMenu(QStringLiteral("Orvex"));
    menu->setObjectName(QStringLiteral("appMenu"));
    QAction* settings = menu->addAction(QStringLiteral("設定…"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &OrvexApp::showSettings);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("結束 Orvex"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &OrvexApp::requestQuit);
    m_quitAction = quit;
}

bool OrvexApp::eventFilter(QObject* watched, QEvent* event)
{
    // The window's close button (the window manager's WM_DELETE_WINDOW) is a quit like Ctrl+Q, not the silent end
    // that closing the last window would be. The close the decided quit makes goes through.
    if (event->type() == QEvent::Close && watched == m_window && !m_quitApproved) {
        event->ignore();
        requestQuit();
        return true;
    }
    // The quit shortcut lives in the main window's menu, and a window only hears its own shortcuts: a sheet over the
    // main window, a dialog or the settings window would swallow Ctrl+Q. A key nothing there took quits all the same.
    if (event->type() == QEvent::KeyPress && m_quitAction && m_quitAction->isEnabled() && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() != m_window) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == m_quitAction->shortcut()) {
            m_quitAction->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QWidget* OrvexApp::buildMainContent(QWidget* parent)
{
    m_content = new MainWindowContent(m_container, parent);
    return m_content->view();
}

QWidget* OrvexApp::buildSettingsContent(QWidget* parent)
{
    SettingsEnvironment environment;
    environment.preferences = &m_container.preferences();
    environment.wifiHostMap = m_container.deviceManager().wifiHostMap();
    environment.tovrinUpdateService = &m_container.tovrinUpdateService();
    environment.categorySource = std::make_shared<SettingsCategoryAdapter>(&m_container.categoryService());
    // Satellite and hybrid maps draw from the satellite tile address; without one they cannot be shown.
    environment.hasTileSource = [](MapTypeOption option) {
        return option == MapTypeOption::standard
               || !MapServiceSettings::load(UserDefaults::standard()).satelliteTilesURL.isEmpty();
    };
    // "清除快取" removes the tile files off the GUI thread; the map's decoded tiles in memory go after, or the map
    // would keep drawing what the user just cleared.
    environment.clearTileCache = [self = QPointer<OrvexApp>(this)] {
        if (self && self->m_content && self->m_content->tiles())
            self->m_content->tiles()->clearCache();
    };
    return new SettingsScene(environment, parent);
}

QWidget* OrvexApp::buildOnboardingContent(QWidget* parent, std::function<void()> onFinish)
{
    auto* guide = new OnboardingView(4, parent);
    connect(guide, &OnboardingView::finished, guide, [onFinish] { onFinish(); });
    // Return and Escape go to the guide from the moment the sheet is up.
    QTimer::singleShot(0, guide, [guide] { guide->setFocus(); });
    return guide;
}

void OrvexApp::show()
{
    if (!m_window) {
        m_window = new QMainWindow();
        m_window->setObjectName(QStringLiteral("main"));
        m_window->setWindowTitle(QStringLiteral("Orvex"));
        m_window->resize(1280, 800);
        installAppCommands(m_window->menuBar());
        installPlaybackCommands(m_window->menuBar());
        m_window->setCentralWidget(buildMainContent(m_window));
        bindPlaybackCommands(m_window->menuBar(), m_content->scene());
        m_container.setMainWindow(m_window);
        // The close button pressed while a sheet or an alert blocks the window: Qt would drop it without a word,
        // where Ctrl+Q from that sheet quits. It takes the same way out.
        connect(new BlockedCloseRequests(m_window), &BlockedCloseRequests::closeRequested, this,
                &OrvexApp::requestQuit);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    updateOnboardingSheet();
    presentPendingUpdate();
    // Over the window and the guide once both are up: a data file the start could not use is said where the user
    // looks.
    if (m_content)
        QTimer::singleShot(0, &m_content->scene(), [scene = &m_content->scene()] { scene->tellUnusableDataFiles(); });
    // A phone the last run may have left at a simulated place (a clear that did not reach it, a run ended by a signal
    // while one was out) still reports it: said once, where the user looks, not only when the phone is listed.
    if (m_content)
        if (QList<PlaceMark> left = m_container.deviceManager().takePlacesLeftByLastRun(); !left.isEmpty())
            QTimer::singleShot(0, this, [this, left = std::move(left)] {
                detachTask(tellPlacesLeftByLastRun(left), "上次結束時可能仍停在模擬位置的裝置");
            });
    // Links are handled once the window has had its first turn of the event loop to appear.
    QTimer::singleShot(0, m_links, [links = m_links] { links->release(kWindowHold); });
}

QCoro::Task<> OrvexApp::tellPlacesLeftByLastRun(QList<PlaceMark> left)
{
    QPointer<OrvexApp> self(this);
    if (!m_window)
        co_return;
    QStringList names;
    QStringList ids;
    for (const PlaceMark& mark : left) {
        names << mark.name;
        ids << mark.id;
    }
    const QString joined = names.join(QStringLiteral("」、「"));
    const QString title = QStringLiteral("上次結束時，「%1」可能仍停在模擬位置").arg(joined);
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, m_window);
    box->setObjectName(QStringLiteral("placesLeftByLastRunAlert"));
    // Device names are the devices' own: shown as they are.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("清除模擬位置的指令沒有送達，裝置可能仍回報模擬的位置。\n"
                                           "解決方式：連接該裝置後再中斷一次；或重新啟動該裝置以恢復真實位置。\n"
                                           "已恢復真實位置，或裝置已不在手邊時，按「已處理，不再提醒」；"
                                           "按「確定」則下次啟動時再提醒。"));
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QPushButton* forget = box->addButton(QStringLiteral("已處理，不再提醒"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(QStringLiteral("確定"), QMessageBox::AcceptRole);
    // Enter and Escape keep the reminder: only a deliberate click puts it down.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::WindowModal);
    QPointer<QMessageBox> guard(box);
    box->open();
    const bool finished = co_await FinishedOrDestroyed(box);
    if (!self || !guard || !finished)
        co_return;
    const bool forgetChosen = box->clickedButton() == forget;
    box->deleteLater();
    if (!forgetChosen)
        co_return;
    const std::optional<WriteFailure> failure = co_await m_container.deviceManager().forgetPlaceMarks(ids);
    if (!self || !failure || !m_content || m_ending)
        co_return;
    m_content->scene().alert(
        QStringLiteral("未能移除「%1」的提醒").arg(joined),
        QStringLiteral("%1 無法寫入，下次啟動時仍會提醒。\n可能原因：%2。\n解決方式：%3。")
            .arg(PlaceMarksFile::fileName, failure->cause, failure->remedy));
}

void OrvexApp::showSettings()
{
    if (!m_settingsWindow) {
        auto* window = new SettingsWindow;
        window->setObjectName(QStringLiteral("settings"));
        window->setWindowTitle(QStringLiteral("設定"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window takes the size of the settings tab shown.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(buildSettingsContent(window));
        // A window manager may draw no close button; Escape (see SettingsWindow) and Ctrl+W close the window as in
        // other desktop apps.
        auto* closeShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window);
        connect(closeShortcut, &QShortcut::activated, window, &QWidget::close);
        m_settingsWindow = window;
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void OrvexApp::handleSecondStart(const QStringList& links)
{
    m_links->enqueue(links);
    if (m_window) {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    }
}

QDialog* OrvexApp::updateSheet() const
{
    return m_updateSheet;
}

void OrvexApp::presentPendingUpdate()
{
    AppUpdateService& service = m_container.appUpdateService();
    const auto& pending = service.pendingUpdate();
    const bool optionalOffer = pending && pending->kind == AppUpdateService::PendingUpdate::Kind::optional;
    if (m_updateSheet && (!optionalOffer || m_updateSheet->latest() != pending->latest)) {
        // Gone or replaced: close the sheet without it counting as the user's answer.
        AppUpdatePromptSheet* sheet = m_updateSheet;
        m_updateSheet = nullptr;
        sheet->onDismiss = {};
        sheet->close();
    }
    if (!pending || !m_window)
        return;

    QPointer<AppUpdateService> guardedService(&service);
    const AppUpdateService::LatestVersion latest = pending->latest;
    if (pending->kind == AppUpdateService::PendingUpdate::Kind::mandatory) {
        if (m_forcedUpdateAlert)
            return;
        QPointer<OrvexApp> self(this);
        m_forcedUpdateAlert =
            presentForcedUpdateAlert(m_window, latest, service.currentVersion(), [self, guardedService, latest](bool download) {
                if (download && guardedService)
                    guardedService->openDownload(latest);
                // No way to keep using this version, whether or not the download address opened. The run ends as an
                // approved quit ends: what closes with it (the first-run guide) is left for the next start.
                if (!self)
                    return;
                self->m_quitApproved = true;
                if (self->m_terminate)
                    self->m_terminate();
            });
        return;
    }
    if (m_updateSheet)
        return;
    auto* sheet = new AppUpdatePromptSheet(latest, service.currentVersion(), m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const auto clear = [guardedService] {
        if (guardedService)
            guardedService->setPendingUpdate(std::nullopt);
    };
    sheet->onDownload = [guardedService, latest, clear] {
        if (guardedService)
            guardedService->openDownload(latest);
        clear();
    };
    sheet->onLater = clear;
    sheet->onDismiss = clear;
    sheet->onSkip = [guardedService] {
        if (guardedService)
            guardedService->skipVersion();
    };
    m_updateSheet = sheet;
    sheet->open();
}

void OrvexApp::updateOnboardingSheet()
{
    if (!m_window)
        return;
    if (m_onboarding->isPresented() && !m_onboardingSheet) {
        QPointer<OnboardingBinding> binding(m_onboarding);
        auto* sheet = new OnboardingSheet(m_window, [binding, self = QPointer<OrvexApp>(this)] {
            // The end of the run closes every window: the guide is left for the next start, not gone through.
            if (binding && self && !self->m_quitApproved)
                binding->dismissedFromOutside();
        });
        sheet->setObjectName(QStringLiteral("onboardingSheet"));
        sheet->setWindowTitle(QStringLiteral("Orvex"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedSize(560, 480);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(buildOnboardingContent(sheet, [binding] {
            if (binding)
                binding->finish();
        }));
        m_onboardingSheet = sheet;
        sheet->open();
    } else if (!m_onboarding->isPresented() && m_onboardingSheet) {
        QDialog* sheet = m_onboardingSheet;
        m_onboardingSheet = nullptr;
        sheet->accept();
    }
}

} // namespace orvex
