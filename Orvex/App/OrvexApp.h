// The application object: the main window "main" (built once) with its menus, the settings window, the first-run
// guide and the link queue, over the shared AppContainer.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QAction;
class QMenuBar;
class QMessageBox;
class QWidget;

namespace orvex {

class AppContainer;
class AppUpdatePromptSheet;
class LinkDelivery;
class MainScene;
class MainWindowContent;
class OnboardingBinding;
class UserDefaults;

class OrvexApp : public QObject {
    Q_OBJECT
public:
    explicit OrvexApp(AppContainer& container, QObject* parent = nullptr);
    ~OrvexApp() override;

    // Builds the main window the first time, then shows and raises it.
    void show();
    QMainWindow* mainWindow() const { return m_window; }

    // Opens the one settings window, or brings it to the front when it is open.
    void showSettings();
    QWidget* settingsWindow() const { return m_settingsWindow; }

    // The first-run guide's sheet while it is up.
    QDialog* onboardingSheet() const { return m_onboardingSheet; }
    OnboardingBinding& onboarding() const { return *m_onboarding; }

    LinkDelivery& links() const { return *m_links; }
    // Another start of the app handed over its links: they join the queue and the window comes to the front.
    void handleSecondStart(const QStringList& links);

    // The "控制" menu: each entry posts its notification on the default centre, nothing else.
    static void installPlaybackCommands(QMenuBar* menuBar);
    // Enables each "控制" entry exactly when the window's own control for it is (the toolbar's 瞬移 and 清除地圖,
    // the playback display's buttons), live as targets, routes and playback change.
    static void bindPlaybackCommands(QMenuBar* menuBar, MainScene& scene);
    // The app's own menu: "設定…" and "結束 Orvex".
    void installAppCommands(QMenuBar* menuBar);
    // "結束 Orvex" (Ctrl+Q): quits, or says why not while a share upload runs.
    void requestQuit();

    // The update offer on screen: the optional-update sheet or the forced-update alert (one at a time).
    QDialog* updateSheet() const;
    QWidget* forcedUpdateAlert() const { return m_forcedUpdateAlert; }
    // How the app ends after the forced-update alert; quits the event loop unless a test gives its own.
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // The stored panel layout, dropped at launch when the user chose not to keep it.
    static void forgetPanelLayout(UserDefaults& defaults);

protected:
    // Ctrl+Q from a window other than the main one (a sheet, a dialog, the settings window).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks whether the route editor's unsaved changes are saved, dropped or the quit called off.
    void askAboutRouteEditsBeforeQuit();
    // What each window shows; the window issues put their root views here.
    QWidget* buildMainContent(QWidget* parent);
    QWidget* buildSettingsContent(QWidget* parent);
    QWidget* buildOnboardingContent(QWidget* parent, std::function<void()> onFinish);

    void updateOnboardingSheet();
    void presentPendingUpdate();

    AppContainer& m_container;
    LinkDelivery* m_links = nullptr;
    OnboardingBinding* m_onboarding = nullptr;
    QPointer<QMainWindow> m_window;
    QPointer<MainWindowContent> m_content;
    QPointer<QMessageBox> m_routeEditsAlert;
    QPointer<QWidget> m_settingsWindow;
    QPointer<QDialog> m_onboardingSheet;
    QPointer<AppUpdatePromptSheet> m_updateSheet;
    QPointer<QWidget> m_forcedUpdateAlert;
    std::function<void()> m_terminate;
    QPointer<QAction> m_quitAction;
};

} // namespace orvex
