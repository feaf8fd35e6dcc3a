// The application object: the main window "main" with the playback menu, over the shared AppContainer.
#pragma once

#include <QObject>
#include <QPointer>

#include <QMainWindow>
class QDialog;
class QMenuBar;

namespace orvex {

class AppContainer;
class MainWindowContent;
class UserDefaults;

class OrvexApp : public QObject {
    Q_OBJECT
public:
    explicit OrvexApp(AppContainer& container, QObject* parent = nullptr);
    ~OrvexApp() override;

    // Builds and shows the main window.
    void show();
    QMainWindow* mainWindow() const { return m_window; }

    // The "控制" menu: each entry posts its notification on the default centre, nothing else.
    static void installPlaybackCommands(QMenuBar* menuBar);

    // The stored panel layout, dropped at launch when the user chose not to keep it.
    static void forgetPanelLayout(UserDefaults& defaults);

private:
    // The welcome guide over the window while "hasCompletedOnboarding" is false; any way of closing it counts as done.
    void updateOnboardingSheet();

    AppContainer& m_container;
    QPointer<QMainWindow> m_window;
    QPointer<MainWindowContent> m_content;
    QPointer<QDialog> m_onboardingSheet;
};

} // namespace orvex
