// The application object: the main window "main" (built once) with its menus, the settings window, the first-run
// guide and the link queue, over the shared AppContainer.
#pragma once

#include "Orvex/Devices/PlaceMarksFile.h"
#include "Orvex/Inspector/InspectorPanel.h"

#include <QDialog>
#include <QFuture>
#include <QHash>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QAction;
class QMenuBar;
class QMessageBox;
class QTimer;
class QWidget;

namespace orvex {

class AppContainer;
class AppUpdatePromptSheet;
class InspectorPanel;
class LinkDelivery;
class MainScene;
class MainWindowContent;
class OnboardingBinding;
class UnixSignalWatcher;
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
    // The one way out a person takes: "結束 Orvex" (Ctrl+Q), the main window's close button and the close of the last
    // window. It says why it waits while a share upload runs, asks about unsaved route and place edits and about
    // changes the disk refused, and quits once nothing the user did would go without a word.
    void requestQuit();
    // Quit signals (SIGTERM, SIGINT, SIGHUP) end the app through `quitForSignal` before the watcher quits it.
    void endOnSignalsOf(UnixSignalWatcher& watcher);
    // A signal cannot ask: what the editors hold is noted for the report at the end of the run, the editors close
    // (a new route's empty row goes with its editor) and the windows then close without a question.
    void quitForSignal();
    // After the event loop and the last writes: one line on stderr and in the log file naming what the run could not
    // keep (edits a signal ended, files the disk refused); nothing when all was kept. Returns the line.
    QString reportUnkeptWorkAtExit();
    // From the moment the quit has its answer (saved, not saved, quit anyway, or a signal) until the app ends or the
    // quit is called off after all (a save failed, a later question was cancelled).
    bool isEnding() const { return m_ending; }
    // How long a quit waits for a file it saved before it asks about it as not written (a disk that stalls would
    // otherwise hold the quit with no word): long for a busy disk, short for a person waiting on a window that went
    // quiet.
    static constexpr double kQuitWriteWaitSeconds = 5.0;
    void setQuitWriteWaitForTesting(double seconds) { m_quitWriteWaitSeconds = seconds; }

    // The update offer on screen: the optional-update sheet or the forced-update alert (one at a time).
    QDialog* updateSheet() const;
    QWidget* forcedUpdateAlert() const { return m_forcedUpdateAlert; }
    // How the app ends after the forced-update alert; quits the event loop unless a test gives its own.
    void setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

    // The stored panel layout, dropped at launch when the user chose not to keep it.
    static void forgetPanelLayout(UserDefaults& defaults);

Q_SIGNALS:
    // `isEnding` changed: a later start is told to wait for the end instead of handing over links nobody would open.
    void endingChanged(bool ending);

protected:
    // Ctrl+Q from a window other than the main one (a sheet, a dialog, the settings window).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runQuitFlow();
    // Each asks its question and answers whether the quit goes on.
    enum class SaveAnswer { save, discard, stay };
    // Asks whether unsaved edits are saved ("儲存", offered when they can be), dropped ("不儲存") or the quit called
    // off ("取消").
    QCoro::Task<SaveAnswer> askToSave(QString objectName, QString text, QString informative, bool canSave);
    QCoro::Task<bool> askAboutRouteEdits();
    QCoro::Task<bool> askAboutPlaceEdit(QString title);
    // The single trip being named in its prompt: saved under the typed name, dropped with the prompt, or the quit
    // called off with the prompt left as it is.
    QCoro::Task<bool> askAboutTripBeingNamed();
    // Waits for the clears of disconnects still out, then asks about devices that may keep the simulated place:
    // 仍要結束, or the quit called off so the user can reconnect and disconnect again.
    QCoro::Task<bool> askAboutPlacesLeft();
    // The end of the run's clears, awaited with the window up: false when the run ended otherwise meanwhile.
    QCoro::Task<bool> clearPlacesAtEndOfRun();
    // GPX work of one kind the quit would stop (imports still reading or waiting for the library, exports writing):
    // the quit stops it (仍要結束) or is called off. The question goes by itself when the work ends while it is up,
    // and a failure that ends it calls the quit off, the failure told in the window.
    QCoro::Task<bool> askAboutRunningGPXWork(QList<InspectorPanel::GPXWork> work);
    // The account of GPX work in flight, none without the panel.
    QList<InspectorPanel::GPXWork> gpxWorkInFlight() const;
    InspectorPanel* inspectorPanel() const;
    // A share form holding text the user typed: dropped (仍要結束) or the quit called off.
    QCoro::Task<bool> askAboutShareSheet(QString itemTitle);
    // Closes `box` without an answer once a write of `m_unfinishedWrites` still running lands; the flag tells it did.
    std::shared_ptr<bool> whenAnyWriteLands(QMessageBox* box);
    // What ended the work a question was about while it was up.
    struct WorkEndedMeanwhile {
        bool ended = false;
        bool failed = false;
    };
    // Closes `box` without an answer once the GPX work `ids` has ended, or at once when one of it fails.
    std::shared_ptr<WorkEndedMeanwhile> whenGPXWorkEnds(QMessageBox* box, QList<quint64> ids);
    // Whether a write of `fileName` still out waits for the stored routes being read rather than for the disk.
    bool waitsForRoutesBeingRead(const QString& fileName) const;
    // Retries the files whose saves failed, then asks about those the disk refused or is still writing, except
    // those the user already chose to quit without.
    QCoro::Task<bool> askAboutUnwrittenChanges();
    // Waits for a save the quit asked for, `m_quitWriteWaitSeconds` at most; a second quit request ends the wait at
    // once. A write still running is kept for the question about unwritten changes.
    enum class WriteOutcome { written, failed, stillWriting };
    QCoro::Task<WriteOutcome> awaitWrite(QString fileName, QFuture<bool> save);
    // Shows the share upload's refusal.
    void sayWhyTheQuitWaits();
    // A question of the quit, window-modal over the window in front; its answer is the button clicked, none when the
    // box went without one (a signal's quit closed it).
    QMessageBox* makeQuitQuestion(const QString& objectName, const QString& text, const QString& informative);
    // Gives `box` the buttons 仍要結束 and 取消 and awaits the answer: true for 仍要結束, or when the work asked about
    // ended while the box was up (`ended`, set by whoever closed the box for it), false when it failed.
    QCoro::Task<bool> askQuitAnyway(QMessageBox* box, std::shared_ptr<WorkEndedMeanwhile> ended = {});
    QCoro::Task<QAbstractButton*> awaitAnswer(QMessageBox* box);
    // The title of the place being placed or edited when the quit would lose something of it (a new place, or a
    // stored one whose name, position or symbol was changed).
    std::optional<QString> unsavedPlaceTitle() const;
    // The title typed in the place's panel, which reaches the model only when committed.
    QString typedPlaceTitle() const;
    // Closes the editors without saving and quits; the windows' close events then go through.
    void quitNow();
    // The end of a run closes whatever is up over the windows (menus, sheets, dialogs, the settings window) through
    // its own way out before any window is deleted; the guide is left for the next start.
    void closeSheetsForQuit();
    static constexpr int kMostWindowsClosedAtQuit = 32;
    // What each window shows; the window issues put their root views here.
    QWidget* buildMainContent(QWidget* parent);
    QWidget* buildSettingsContent(QWidget* parent);
    QWidget* buildOnboardingContent(QWidget* parent, std::function<void()> onFinish);

    void updateOnboardingSheet();
    void presentPendingUpdate();
    // The start's alert about devices the last run may have left at a simulated place; its "dealt with" button puts
    // their marks down, and a write that fails is told in the window.
    QCoro::Task<> tellPlacesLeftByLastRun(QList<PlaceMark> left);

    AppContainer& m_container;
    LinkDelivery* m_links = nullptr;
    OnboardingBinding* m_onboarding = nullptr;
    QPointer<QMainWindow> m_window;
    QPointer<MainWindowContent> m_content;
    QPointer<QMessageBox> m_quitQuestion;
    bool m_quitFlowRunning = false;
    // The quit flow's wait for the disk, which a second quit request cuts short.
    QPointer<QTimer> m_writeDeadline;
    double m_quitWriteWaitSeconds = kQuitWriteWaitSeconds;
    // Saves of this quit that had not ended when it stopped waiting for them, by file name.
    QHash<QString, QFuture<bool>> m_unfinishedWrites;
    // Files the user chose to quit without in this quit ("仍要結束"); not asked about again.
    QStringList m_acceptedLosses;
    // Set while the quit the flow decided on closes the windows, and for good once a signal ends the run.
    bool m_quitApproved = false;
    bool m_endingBySignal = false;
    void setEnding(bool ending);
    bool m_ending = false;
    // What the editors held when a signal ended the run.
    QStringList m_droppedBySignal;
    // Imports that ended without their route after a signal: stopped, or failed where no window could say so.
    QList<InspectorPanel::GPXWorkEnd> m_importsEndedBySignal;
    QPointer<QWidget> m_settingsWindow;
    QPointer<QDialog> m_onboardingSheet;
    QPointer<AppUpdatePromptSheet> m_updateSheet;
    QPointer<QWidget> m_forcedUpdateAlert;
    std::function<void()> m_terminate;
    QPointer<QAction> m_quitAction;
};

} // namespace orvex
