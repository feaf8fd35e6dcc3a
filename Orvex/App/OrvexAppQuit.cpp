// The app's one way out. Every quit a person starts comes through `requestQuit`, which knows what would be lost and
// asks while the user can still act on it; a quit signal cannot ask, so what it could not keep is named in one line
// at the end of the run.
#include "Orvex/App/OrvexApp.h"

#include "Orvex/App/AppContainer.h"
#include "Orvex/App/FinishedOrDestroyed.h"
#include "Orvex/App/MainWindowContent.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Data/LogFileManager.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/BookmarkEditHUDView.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/InspectorPanelView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/UnixSignalWatcher.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/ShareSheets/ShareSheetFrame.h"

#include <QApplication>
#include <QDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <cstdio>

namespace orvex {

namespace {

// What an editor holds, enough to tell an edit the user already chose not to save from one made after the answer.
struct EditorMark {
    std::optional<QString> id;
    QList<Waypoint> points;
    MovementMode mode = MovementMode::walk;
    bool returnToStart = false;
    QString title;
    std::optional<CodableCoordinate> at;
    std::optional<QString> symbol;

    bool operator==(const EditorMark&) const = default;
};

const QString kSave = QStringLiteral("儲存");
const QString kDiscard = QStringLiteral("不儲存");
const QString kCancel = QStringLiteral("取消");
const QString kStillWritingCause = QStringLiteral("仍在寫入，磁碟遲遲沒有完成");
// A save of the routes made while the stored ones are still being read waits for them: the disk is not what holds it.
const QString kStillReadingCause = QStringLiteral("本機的路線仍在讀取，讀完之前無法寫入");

// The prompt naming the single trip that is being saved as a route, while it is up.
QDialog* tripNamePrompt(QWidget* window)
{
    auto* prompt = window ? window->findChild<QDialog*>(QStringLiteral("routeNamePrompt")) : nullptr;
    return prompt && prompt->isVisible() ? prompt : nullptr;
}

// The name typed in that prompt, which reaches the window's model only when the prompt is answered.
QString typedTripName(QDialog* prompt)
{
    const auto* field = prompt ? prompt->findChild<QLineEdit*>(QStringLiteral("routeNameField")) : nullptr;
    return field ? trimSpacesAndTabs(field->text()) : QString();
}

// The share forms open with text the user typed and has not sent, in the order they were opened.
QList<ShareSheetFrame*> shareSheetsWithTypedText(QWidget* window)
{
    QList<ShareSheetFrame*> sheets;
    if (window)
        for (ShareSheetFrame* sheet : window->findChildren<ShareSheetFrame*>())
            if (sheet->isVisible() && sheet->hasTypedText())
                sheets << sheet;
    return sheets;
}

// A file of the user's that the quit waits for and asks about: the two data files and the settings.
struct UserFile {
    QString name;
    std::function<QFuture<bool>()> lastSave;
    // Why the file lacks something this run holds, when it does: a failed save alone loses nothing once what it
    // would have written is taken back (an import the disk refused, removed again).
    std::function<std::optional<WriteFailure>()> failure;
    // Writes what the file lacks now; the write.
    std::function<QFuture<bool>()> save;
    std::function<void()> leaveAtExit;
};

QList<UserFile> userFiles(LocationStorage& storage)
{
    QList<UserFile> files;
    for (const QString& name : {LocationStorage::bookmarksFileName, LocationStorage::routesFileName})
        files.append({name, [&storage, name] { return storage.lastSave(name); },
                      [&storage, name]() -> std::optional<WriteFailure> {
                          if (!storage.hasUnwrittenChanges(name))
                              return std::nullopt;
                          return storage.saveFailure(name);
                      },
                      [&storage, name] {
                          return name == LocationStorage::routesFileName ? storage.saveRoutes() : storage.saveBookmarks();
                      },
                      [&storage, name] { storage.leaveWriteAtExit(name); }});
    UserDefaults& defaults = UserDefaults::standard();
    files.append({defaults.fileName(), [&defaults] { return defaults.lastSave(); },
                  [&defaults] { return defaults.saveFailure(); }, [&defaults] { return defaults.save(); },
                  [&defaults] { defaults.leaveWriteAtExit(); }});
    return files;
}

} // namespace

void OrvexApp::requestQuit()
{
    if (m_endingBySignal)
        return;
    // One question at a time: a second Ctrl+Q or close brings the open one to the front.
    if (m_quitQuestion && m_quitQuestion->isVisible()) {
        m_quitQuestion->raise();
        m_quitQuestion->activateWindow();
        return;
    }
    // The flow is waiting for a save it asked for: the next request asks at once about what is still being
    // written, instead of leaving the close button dead until the disk answers.
    if (m_quitFlowRunning) {
        if (m_writeDeadline)
            m_writeDeadline->start(0);
        return;
    }
    detachTask(runQuitFlow(), "結束 Orvex");
}

void OrvexApp::sayWhyTheQuitWaits()
{
    // The share sheet refuses to close while its upload runs (the reply is the only record of the share), which
    // would turn the quit down without a word: say why instead, and leave the sheet as it is.
    QMessageBox* box = makeQuitQuestion(QStringLiteral("quitRefusedAlert"), QStringLiteral("分享上傳中，暫時無法結束"),
                                        QStringLiteral("正在上傳的分享完成後才能結束 Orvex，請稍候再試。"));
    box->setIcon(QMessageBox::Information);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

QCoro::Task<> OrvexApp::runQuitFlow()
{
    QPointer<OrvexApp> self(this);
    m_quitFlowRunning = true;
    m_unfinishedWrites.clear();
    m_acceptedLosses.clear();
    bool quitting = false;
    const auto done = qScopeGuard([self, &quitting] {
        if (!self)
            return;
        self->m_quitFlowRunning = false;
        // A quit that was answered and then called off (its save failed, a later question cancelled) is not ending.
        if (!quitting && !self->m_endingBySignal)
            self->setEnding(false);
    });
    const auto goesOn = [&self](bool answer) { return self && answer && !self->m_endingBySignal; };

    if (QuitHolds::shared().isHeldBy(QuitHolds::shareUpload)) {
        sayWhyTheQuitWaits();
        co_return;
    }
    // A save the check mark asked for, waiting for a drive's last edits, is made now; if the file refuses it or is
    // still writing, the question about unwritten changes below says so.
    if (m_content && m_content->scene().isRouteSaveWaiting()) {
        auto landing = awaitWrite(LocationStorage::routesFileName, m_content->scene().landWaitingRouteSave());
        co_await std::move(landing);
        if (!self || m_endingBySignal)
            co_return;
    }
    // The window stays usable while the flow waits for the disk, and the editors are closed without asking at the
    // end: after every wait the flow looks again, and an edit made meanwhile is asked about like the first. What the
    // user already chose not to save is not asked about again.
    std::optional<EditorMark> droppedRoute;
    std::optional<EditorMark> droppedPlace;
    const auto unansweredRouteEdits = [this, &droppedRoute]() -> std::optional<EditorMark> {
        if (!m_content || !m_content->scene().hasUnsavedRouteEdits())
            return std::nullopt;
        const MapViewModel& map = m_container.mapViewModel();
        EditorMark mark;
        mark.id = m_content->scene().newRouteId();
        mark.points = map.routeCreationAllPoints();
        mark.mode = map.routeCreationMovementMode();
        mark.returnToStart = map.isReturnToStart();
        if (mark == droppedRoute)
            return std::nullopt;
        return mark;
    };
    const auto unansweredPlaceEdit = [this, &droppedPlace]() -> std::optional<std::pair<QString, EditorMark>> {
        const std::optional<QString> title = unsavedPlaceTitle();
        if (!title)
            return std::nullopt;
        const MapViewModel& map = m_container.mapViewModel();
        EditorMark mark;
        mark.id = map.editingBookmarkId();
        mark.title = *title;
        mark.at = map.editingBookmarkCoordinate();
        mark.symbol = map.editingBookmarkSymbolName();
        if (mark == droppedPlace)
            return std::nullopt;
        return std::pair{*title, mark};
    };

    // GPX work the user chose to stop with the run, not asked about again. An import's route already being written
    // into the library is not asked about: the quit waits for that write like any other.
    QSet<quint64> gpxLeft;
    const auto unansweredGPXWork = [this, &gpxLeft](InspectorPanel::GPXWork::Kind kind) {
        QList<InspectorPanel::GPXWork> work;
        for (const InspectorPanel::GPXWork& item : gpxWorkInFlight())
            if (item.kind == kind && item.stage != InspectorPanel::GPXWork::Stage::storing && !gpxLeft.contains(item.id))
                work << item;
        return work;
    };
    const auto unansweredImport = [&unansweredGPXWork] {
        return unansweredGPXWork(InspectorPanel::GPXWork::Kind::importRoute);
    };
    const auto unansweredExport = [&unansweredGPXWork] {
        return unansweredGPXWork(InspectorPanel::GPXWork::Kind::exportRoute);
    };
    // Share forms whose typed text the user chose to drop, not asked about again.
    QList<QPointer<ShareSheetFrame>> sheetsLeft;
    const auto unansweredSheet = [this, &sheetsLeft]() -> ShareSheetFrame* {
        for (ShareSheetFrame* sheet : shareSheetsWithTypedText(m_window))
            if (!sheetsLeft.contains(sheet))
                return sheet;
        return nullptr;
    };

    for (;;) {
        // A prompt holding what the user typed is asked about before anything else: it sits in front of the window.
        if (m_content && m_content->scene().isNamingTrip()) {
            const bool answer = co_await askAboutTripBeingNamed();
            if (!goesOn(answer))
                co_return;
            continue;
        }
        // A share form is in front of the window too; what was typed in it lives nowhere else.
        if (ShareSheetFrame* sheet = unansweredSheet()) {
            QPointer<ShareSheetFrame> asked(sheet);
            const bool answer = co_await askAboutShareSheet(sheet->itemTitle());
            if (!goesOn(answer))
                co_return;
            sheetsLeft << asked;
            continue;
        }
        QList<InspectorPanel::GPXWork> gpxWork = unansweredImport();
        if (gpxWork.isEmpty())
            gpxWork = unansweredExport();
        if (!gpxWork.isEmpty()) {
            const bool answer = co_await askAboutRunningGPXWork(gpxWork);
            if (!goesOn(answer))
                co_return;
            // 仍要結束: the work stops with the run and is not asked about again; ended meanwhile, nothing is left.
            for (const InspectorPanel::GPXWork& item : std::as_const(gpxWork))
                gpxLeft.insert(item.id);
            continue;
        }
        if (const std::optional<EditorMark> route = unansweredRouteEdits()) {
            const bool answer = co_await askAboutRouteEdits();
            if (!goesOn(answer))
                co_return;
            // Saved, its editor closed and nothing matches the mark; not saved, the same edit is not asked again.
            droppedRoute = route;
            continue;
        }
        if (const std::optional<std::pair<QString, EditorMark>> place = unansweredPlaceEdit()) {
            const bool answer = co_await askAboutPlaceEdit(place->first);
            if (!goesOn(answer))
                co_return;
            droppedPlace = place->second;
            continue;
        }
        const bool answer = co_await askAboutUnwrittenChanges();
        if (!goesOn(answer))
            co_return;
        if (!unansweredRouteEdits() && !unansweredPlaceEdit() && !(m_content && m_content->scene().isNamingTrip())
            && unansweredImport().isEmpty() && unansweredExport().isEmpty() && !unansweredSheet())
            break;
    }
    if (!goesOn(co_await askAboutPlacesLeft()))
        co_return;
    // A share may have started while a save was awaited.
    if (QuitHolds::shared().isHeldBy(QuitHolds::shareUpload)) {
        sayWhyTheQuitWaits();
        co_return;
    }
    if (!goesOn(co_await clearPlacesAtEndOfRun()))
        co_return;
    quitting = true;
    quitNow();
}

QMessageBox* OrvexApp::makeQuitQuestion(const QString& objectName, const QString& text, const QString& informative)
{
    // Over the sheet or alert that blocks the window, else over the window. Not over the window that merely has the
    // focus: that may be the last question, hidden and about to go, and a box owned by it would go with it.
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* parent = modal && modal->isVisible() ? modal : m_window.data();
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informative);
    // The informative label does not follow setTextFormat; file names and causes come from outside.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    m_quitQuestion = box;
    return box;
}

QCoro::Task<bool> OrvexApp::askQuitAnyway(QMessageBox* box, std::shared_ptr<WorkEndedMeanwhile> ended)
{
    QPointer<OrvexApp> self(this);
    QPushButton* quitAnyway = box->addButton(QStringLiteral("仍要結束"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(kCancel, QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QAbstractButton* answer = co_await awaitAnswer(box);
    if (!self)
        co_return false;
    // `ended` is set only while the box was up and unanswered: closed by the work's end, not by a button. A failure
    // that ended it is in the window now, and the app stays for the user to read it.
    if (ended && ended->ended)
        co_return !ended->failed;
    co_return answer == quitAnyway;
}

QCoro::Task<QAbstractButton*> OrvexApp::awaitAnswer(QMessageBox* box)
{
    QPointer<OrvexApp> self(this);
    QPointer<QMessageBox> guard(box);
    box->open();
    const bool finished = co_await FinishedOrDestroyed(box);
    if (!finished || !guard || !self)
        co_return nullptr;
    QAbstractButton* clicked = box->clickedButton();
    // Saved, not saved, quit anyway: from this answer on the app is ending, though it may still wait for the disk.
    if (clicked && box->buttonRole(clicked) != QMessageBox::RejectRole)
        setEnding(true);
    box->deleteLater();
    if (m_quitQuestion == box)
        m_quitQuestion = nullptr;
    co_return clicked;
}

QCoro::Task<OrvexApp::SaveAnswer> OrvexApp::askToSave(QString objectName, QString text, QString informative,
                                                      bool canSave)
{
    QPointer<OrvexApp> self(this);
    QMessageBox* box = makeQuitQuestion(objectName, text, informative);
    QPushButton* save = canSave ? box->addButton(kSave, QMessageBox::AcceptRole) : nullptr;
    QPushButton* discard = box->addButton(kDiscard, QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(kCancel, QMessageBox::RejectRole);
    box->setDefaultButton(save ? save : cancel);
    box->setEscapeButton(cancel);
    QAbstractButton* answer = co_await awaitAnswer(box);
    if (!self || !answer)
        co_return SaveAnswer::stay;
    if (answer == discard)
        co_return SaveAnswer::discard;
    co_return save && answer == save ? SaveAnswer::save : SaveAnswer::stay;
}

QCoro::Task<bool> OrvexApp::askAboutRouteEdits()
{
    // The editor keeps its changes only in this run: a quit would drop them without a word.
    QPointer<OrvexApp> self(this);
    QPointer<MainWindowContent> content = m_content;
    MainScene& scene = content->scene();
    const std::optional<Route> route = scene.editingRoute();
    const bool canSave = scene.canSaveRouteEdits();
    auto asking = askToSave(
        QStringLiteral("unsavedRouteEditsAlert"),
        QStringLiteral("要在結束前儲存路線「%1」的變更嗎？").arg(route ? route->name : QStringLiteral("新路線")),
        canSave ? QStringLiteral("不儲存的話，這次編輯的變更會遺失。")
                : QStringLiteral("路線至少需要 2 個必經點才能儲存；結束的話，這次編輯的變更會遺失。"),
        canSave);
    const SaveAnswer answer = co_await std::move(asking);
    if (!self || !content)
        co_return false;
    if (answer == SaveAnswer::discard)
        co_return true;
    // The editor closed while the question was up (its route deleted): the next quit asks about what is left.
    if (answer != SaveAnswer::save || !content->scene().canSaveRouteEdits())
        co_return false;
    // The quit waits for the file: a save that fails keeps the app open, with the save's own alert saying why; one
    // the disk is still writing is asked about with the changes it refused.
    auto saving = awaitWrite(LocationStorage::routesFileName, content->scene().saveRouteEditsBeforeQuit());
    co_return co_await std::move(saving) != WriteOutcome::failed;
}

QCoro::Task<bool> OrvexApp::askAboutPlaceEdit(QString title)
{
    QPointer<OrvexApp> self(this);
    QPointer<MainWindowContent> content = m_content;
    auto asking = askToSave(QStringLiteral("unsavedPlaceEditAlert"),
                            QStringLiteral("要在結束前儲存位置「%1」的變更嗎？").arg(title),
                            QStringLiteral("不儲存的話，這次編輯的變更會遺失。"),
                            m_container.mapViewModel().editingBookmarkCoordinate().has_value());
    const SaveAnswer answer = co_await std::move(asking);
    if (!self || !content)
        co_return false;
    if (answer == SaveAnswer::discard)
        co_return true;
    MapViewModel& map = m_container.mapViewModel();
    if (answer != SaveAnswer::save || !map.isEditingBookmark())
        co_return false;
    // The name typed in the panel is the one saved, as the panel's own finish button would.
    map.setEditingBookmarkTitle(typedPlaceTitle());
    auto saving = awaitWrite(LocationStorage::bookmarksFileName, content->scene().commitBookmarkEditing());
    co_return co_await std::move(saving) != WriteOutcome::failed;
}

QCoro::Task<bool> OrvexApp::askAboutTripBeingNamed()
{
    // The single trip and the name typed for it live only in the prompt until it is answered.
    QPointer<OrvexApp> self(this);
    QPointer<MainWindowContent> content = m_content;
    const QString name = typedTripName(tripNamePrompt(m_window));
    auto asking = askToSave(
        QStringLiteral("unsavedTripNameAlert"),
        name.isEmpty() ? QStringLiteral("要在結束前將單次行進儲存為路線嗎？")
                       : QStringLiteral("要在結束前將單次行進儲存為路線「%1」嗎？").arg(name),
        name.isEmpty() ? QStringLiteral("路線名稱空白，無法儲存；結束的話，這趟單次行進不會儲存為路線。")
                       : QStringLiteral("不儲存的話，這趟單次行進不會儲存為路線，輸入的名稱也會遺失。"),
        !name.isEmpty());
    const SaveAnswer answer = co_await std::move(asking);
    if (!self || !content)
        co_return false;
    // Answered meanwhile by the prompt itself: the next quit asks about what is left.
    if (answer == SaveAnswer::stay || !content->scene().isNamingTrip())
        co_return false;
    // The name as it is typed now: the prompt stayed open and usable behind the question.
    const QString typed = typedTripName(tripNamePrompt(m_window));
    QFuture<bool> saved = QtFuture::makeReadyFuture(true);
    if (answer == SaveAnswer::discard)
        content->scene().dropTripBeingNamed();
    else if (typed.isEmpty())
        co_return false;
    else
        saved = content->scene().saveTripBeingNamedBeforeQuit(typed);
    // Answered for it: the prompt's own answer does nothing more.
    if (QDialog* prompt = tripNamePrompt(m_window))
        prompt->reject();
    if (answer == SaveAnswer::discard)
        co_return true;
    // A save that fails keeps the app open, with the save's own alert saying why; one the disk is still writing is
    // asked about with the changes it refused.
    auto saving = awaitWrite(LocationStorage::routesFileName, saved);
    co_return co_await std::move(saving) != WriteOutcome::failed;
}

QCoro::Task<bool> OrvexApp::askAboutPlacesLeft()
{
    QPointer<OrvexApp> self(this);
    QPointer<DeviceManager> hub = &m_container.deviceManager();
    // A disconnect's clear still out is waited for with the window up (the platform bounds it), so that one that
    // could not go out is told while the user can still reconnect and try again.
    while (hub && hub->isClearingLocation()) {
        co_await qCoro(hub.data(), &DeviceManager::clearsEnded);
        if (!self || m_endingBySignal)
            co_return false;
    }
    if (!hub)
        co_return true;
    const QStringList names = hub->placesToAskAboutAtQuit();
    if (names.isEmpty())
        co_return true;
    QMessageBox* box = makeQuitQuestion(
        QStringLiteral("placeLeftAlert"),
        QStringLiteral("「%1」可能仍停在模擬位置").arg(names.join(QStringLiteral("」、「"))),
        QStringLiteral("中斷時清除指令沒有送達，結束後裝置仍可能回報模擬的位置。\n"
                       "解決方式：取消結束，重新連接後再中斷一次；或重新啟動該裝置以恢復真實位置。"));
    auto asking = askQuitAnyway(box);
    co_return co_await std::move(asking);
}

QCoro::Task<bool> OrvexApp::clearPlacesAtEndOfRun()
{
    // An Android phone's helper keeps feeding the simulated place to every app on it until it is told to clear: the
    // quit clears it as a disconnect would, and marks one the clear did not reach for the next start.
    QPointer<OrvexApp> self(this);
    QPointer<DeviceManager> hub = &m_container.deviceManager();
    if (hub->clearPlacesAtEndOfRun() == 0)
        co_return true;
    while (hub && hub->isClearingLocation()) {
        co_await qCoro(hub.data(), &DeviceManager::clearsEnded);
        if (!self || m_endingBySignal)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> OrvexApp::askAboutShareSheet(QString itemTitle)
{
    // Nothing of the form is kept anywhere but in it: a quit would drop the description the user wrote.
    QMessageBox* box = makeQuitQuestion(
        QStringLiteral("unsentShareAlert"), QStringLiteral("要放棄分享「%1」表單中輸入的內容並結束嗎？").arg(itemTitle),
        QStringLiteral("表單尚未送出；結束的話，輸入的標題、說明與標籤會遺失。取消則留在 Orvex，可以先完成分享。"));
    auto asking = askQuitAnyway(box);
    co_return co_await std::move(asking);
}

InspectorPanel* OrvexApp::inspectorPanel() const
{
    if (m_window)
        if (auto* view = m_window->findChild<InspectorPanelView*>())
            return &view->panel();
    return nullptr;
}

QList<InspectorPanel::GPXWork> OrvexApp::gpxWorkInFlight() const
{
    if (const InspectorPanel* panel = inspectorPanel())
        return panel->gpxWorkInFlight();
    return {};
}

QCoro::Task<bool> OrvexApp::askAboutRunningGPXWork(QList<InspectorPanel::GPXWork> work)
{
    using Stage = InspectorPanel::GPXWork::Stage;
    QStringList names;
    QList<quint64> ids;
    for (const InspectorPanel::GPXWork& item : work) {
        names << item.fileName;
        ids << item.id;
    }
    const QString files = names.join(QStringLiteral("」、「"));
    QMessageBox* box = nullptr;
    if (work.first().kind == InspectorPanel::GPXWork::Kind::exportRoute) {
        // The export is the user's file in the making: a quit would stop it without a word, its folder without the
        // file.
        box = makeQuitQuestion(
            QStringLiteral("runningExportAlert"), QStringLiteral("正在匯出「%1」，要中止匯出並結束嗎？").arg(files),
            QStringLiteral("結束的話，匯出會中止，不會留下這個檔案的任何部分；路線仍保留在 Orvex 中，之後可以再匯出一次。"));
    } else {
        // A quit stops an import where it is (a long drive would hold the ending app for seconds); a route waiting
        // for the library would never be added. What it waits for is said.
        const Stage stage = work.first().stage;
        QString waitsFor;
        if (stage == Stage::waitingForLibrary)
            waitsFor = QStringLiteral("檔案已讀完，正等本機的路線清單讀取完成後加入。");
        else if (stage == Stage::waitingForEarlierSave)
            waitsFor = QStringLiteral("檔案已讀完，正等前一次的變更寫入 %1 後加入。").arg(LocationStorage::routesFileName);
        box = makeQuitQuestion(
            QStringLiteral("runningImportAlert"), QStringLiteral("正在匯入「%1」，要中止匯入並結束嗎？").arg(files),
            waitsFor + QStringLiteral("結束的話，匯入會中止，路線不會加入；GPX 檔案沒有變動，之後可以再匯入一次。"));
    }
    auto asking = askQuitAnyway(box, whenGPXWorkEnds(box, ids));
    co_return co_await std::move(asking);
}

std::shared_ptr<OrvexApp::WorkEndedMeanwhile> OrvexApp::whenGPXWorkEnds(QMessageBox* box, QList<quint64> ids)
{
    auto ended = std::make_shared<WorkEndedMeanwhile>();
    InspectorPanel* panel = inspectorPanel();
    if (!panel)
        return ended;
    // Queued: whatever the end brought (the failure's alert) is up before the quit looks again.
    connect(panel, &InspectorPanel::gpxWorkEnded, box,
            [box, ended, ids, panel = QPointer<InspectorPanel>(panel)](const InspectorPanel::GPXWorkEnd& end) {
                if (ended->ended || !box->isVisible() || !ids.contains(end.work.id))
                    return;
                const bool failed = end.outcome == InspectorPanel::GPXWorkEnd::Outcome::failed;
                // The question stays true while other work it named goes on, unless this end failed.
                if (!failed && panel)
                    for (const InspectorPanel::GPXWork& item : panel->gpxWorkInFlight())
                        if (ids.contains(item.id))
                            return;
                ended->ended = true;
                ended->failed = failed;
                box->done(QDialog::Rejected);
            }, Qt::QueuedConnection);
    return ended;
}

QCoro::Task<bool> OrvexApp::askAboutUnwrittenChanges()
{
    QPointer<OrvexApp> self(this);
    const QList<UserFile> files = userFiles(m_container.locationStorage());
    // A write the quit did not start (a rename, a deletion, a share's answer, a setting changed a moment ago) is
    // waited for like its own: one the disk sits on is asked about here, instead of holding the ended app where
    // nobody sees it.
    for (const UserFile& file : files) {
        if (m_acceptedLosses.contains(file.name) || m_unfinishedWrites.contains(file.name))
            continue;
        // The settings wait a moment to gather changes; the quit does not.
        const QFuture<bool> running = file.name == LocationStorage::bookmarksFileName
                                              || file.name == LocationStorage::routesFileName
                                          ? file.lastSave()
                                          : file.save();
        if (running.isFinished())
            continue;
        auto waiting = awaitWrite(file.name, running);
        co_await std::move(waiting);
        if (!self)
            co_return false;
    }
    // One more try before asking: the disk may have room again, the folder may be back.
    for (const UserFile& file : files) {
        if (m_acceptedLosses.contains(file.name) || m_unfinishedWrites.contains(file.name) || !file.failure())
            continue;
        auto saving = awaitWrite(file.name, file.save());
        co_await std::move(saving);
        if (!self)
            co_return false;
    }
    // What happened, then the cause and the remedy, each file named when there are two. A write still running is not
    // a failure yet: it is named as still being written, whatever an earlier save of the file met.
    QStringList named;
    QStringList reasons;
    bool refused = false;
    bool reading = false;
    for (const UserFile& file : files) {
        if (m_acceptedLosses.contains(file.name))
            continue;
        WriteFailure why;
        if (m_unfinishedWrites.contains(file.name) && !m_unfinishedWrites.value(file.name).isFinished()) {
            if (waitsForRoutesBeingRead(file.name)) {
                why = {kStillReadingCause, QStringLiteral("稍候再結束，讀完後這些變更會自動寫入")};
                reading = true;
            } else {
                why = {kStillWritingCause, QStringLiteral("稍候再結束；外接或網路磁碟請確認仍然連線")};
            }
        } else if (const std::optional<WriteFailure> failure = file.failure()) {
            why = *failure;
            refused = true;
        } else {
            continue;
        }
        named << file.name;
        reasons << QStringLiteral("可能原因：%1。\n解決方式：%2。").arg(why.cause, why.remedy);
    }
    if (named.isEmpty())
        co_return true;
    if (named.size() > 1)
        for (qsizetype i = 0; i < named.size(); ++i)
            reasons[i].prepend(named[i] + QStringLiteral("："));
    QMessageBox* box = makeQuitQuestion(
        QStringLiteral("unwrittenChangesAlert"),
        QStringLiteral("這次執行中有變更未能寫入磁碟：") + named.join(QStringLiteral("、")),
        reasons.join(u'\n')
            + (refused   ? QStringLiteral("\n結束的話，這些變更會遺失；取消則留在 Orvex，之後任何一次儲存成功時會一併寫入。")
               : reading ? QStringLiteral("\n結束的話，這些變更不會寫入；取消則留在 Orvex，讀完並寫入後再結束。")
                         : QStringLiteral("\n結束的話，仍在寫入的變更可能遺失；取消則留在 Orvex，寫入完成後再結束。")));
    QPushButton* quitAnyway = box->addButton(QStringLiteral("仍要結束"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(kCancel, QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // A write named as still running that lands while the question is up makes it untrue: it goes, and the files are
    // looked at again (nothing left to ask, or the refusal the write met).
    const std::shared_ptr<bool> landed = whenAnyWriteLands(box);
    QAbstractButton* answer = co_await awaitAnswer(box);
    if (!self)
        co_return false;
    if (*landed) {
        auto asking = askAboutUnwrittenChanges();
        co_return co_await std::move(asking);
    }
    if (answer != quitAnyway)
        co_return false;
    m_acceptedLosses += named;
    co_return true;
}

bool OrvexApp::waitsForRoutesBeingRead(const QString& fileName) const
{
    return fileName == LocationStorage::routesFileName && m_container.locationStorage().isLoadingRoutes();
}

std::shared_ptr<bool> OrvexApp::whenAnyWriteLands(QMessageBox* box)
{
    auto landed = std::make_shared<bool>(false);
    for (const QFuture<bool>& write : std::as_const(m_unfinishedWrites)) {
        if (write.isFinished())
            continue;
        // Owned by the box: gone with it, whatever answered it.
        auto* watcher = new QFutureWatcher<bool>(box);
        connect(watcher, &QFutureWatcherBase::finished, box, [box, landed] {
            if (*landed || !box->isVisible())
                return;
            *landed = true;
            box->done(QDialog::Rejected);
        }, Qt::QueuedConnection);
        watcher->setFuture(write);
    }
    return landed;
}

QCoro::Task<OrvexApp::WriteOutcome> OrvexApp::awaitWrite(QString fileName, QFuture<bool> save)
{
    QPointer<OrvexApp> self(this);
    if (!save.isFinished()) {
        // Neither is owned by the app: a quit by signal may leave this wait unresumed, and the watcher must not
        // reach into a coroutine frame that is gone.
        auto* watcher = new QFutureWatcher<bool>();
        auto* deadline = new QTimer();
        deadline->setSingleShot(true);
        // Opened by the write or by the deadline, whichever comes first (the timer's own signal carries a private
        // tag that an awaited signal cannot be given).
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        const auto open = [gate] {
            if (!gate->future().isFinished())
                gate->finish();
        };
        connect(watcher, &QFutureWatcherBase::finished, deadline, open);
        connect(deadline, &QTimer::timeout, deadline, open);
        m_writeDeadline = deadline;
        watcher->setFuture(save);
        deadline->start(std::chrono::milliseconds(qint64(m_quitWriteWaitSeconds * 1000)));
        co_await gate->future();
        watcher->deleteLater();
        deadline->deleteLater();
        if (!self)
            co_return WriteOutcome::failed;
    }
    // A save's future may end without a result (its writer gone at the end of the run): that is no save either.
    if (!save.isFinished()) {
        m_unfinishedWrites.insert(fileName, save);
        co_return WriteOutcome::stillWriting;
    }
    m_unfinishedWrites.remove(fileName);
    co_return save.resultCount() > 0 && save.result() ? WriteOutcome::written : WriteOutcome::failed;
}

QString OrvexApp::typedPlaceTitle() const
{
    if (m_window)
        if (const auto* panel = m_window->findChild<BookmarkEditHUDView*>())
            return panel->hud().title;
    return m_container.mapViewModel().editingBookmarkTitle();
}

std::optional<QString> OrvexApp::unsavedPlaceTitle() const
{
    const MapViewModel& map = m_container.mapViewModel();
    if (!map.isEditingBookmark())
        return std::nullopt;
    const QString typed = trimSpacesAndTabs(typedPlaceTitle());
    const QString title = typed.isEmpty() ? QStringLiteral("新位置") : typed;
    const std::optional<QString> id = map.editingBookmarkId();
    // A place being added is not stored until it is finished.
    if (!id)
        return title;
    for (const LocationBookmark& stored : m_container.locationStorage().bookmarks()) {
        if (stored.id != *id)
            continue;
        const std::optional<CodableCoordinate> at = map.editingBookmarkCoordinate();
        const bool moved = at && (at->latitude != stored.coordinate.latitude
                                  || at->longitude != stored.coordinate.longitude);
        if (title != stored.title || moved || map.editingBookmarkSymbolName() != stored.symbolName)
            return title;
        return std::nullopt;
    }
    // The place was deleted under its panel: nothing is left to save it into.
    return std::nullopt;
}

void OrvexApp::quitNow()
{
    setEnding(true);
    QPointer<OrvexApp> self(this);
    QMetaObject::invokeMethod(qApp, [self] {
        if (!self)
            return;
        // What the user chose not to save goes now: a new route's stored row with it.
        if (self->m_content)
            self->m_content->scene().closeEditorsForQuit();
        // An export the user chose to stop leaves nothing in their folder; an import they chose to stop adds nothing.
        if (InspectorPanel* panel = self->inspectorPanel()) {
            panel->cancelGPXExports();
            panel->cancelGPXImport();
        }
        self->m_quitApproved = true;
        // A write the user chose to leave running is not waited for a second time, unseen, as the app ends.
        for (const UserFile& file : userFiles(self->m_container.locationStorage()))
            if (self->m_acceptedLosses.contains(file.name) && !file.lastSave().isFinished())
                file.leaveAtExit();
        self->closeSheetsForQuit();
        QCoreApplication::quit();
        // A window that turned the quit down leaves the app running, and its next close asks again; the guide the
        // quit put away comes back.
        if (self && !self->m_endingBySignal && self->m_window && self->m_window->isVisible()) {
            self->m_container.deviceManager().resumeAfterEndOfRun();
            self->m_quitApproved = false;
            self->setEnding(false);
            self->updateOnboardingSheet();
        }
    }, Qt::QueuedConnection);
}

void OrvexApp::setEnding(bool ending)
{
    if (m_ending == ending)
        return;
    m_ending = ending;
    Q_EMIT endingChanged(ending);
}

void OrvexApp::endOnSignalsOf(UnixSignalWatcher& watcher)
{
    // Direct: it runs before the watcher quits the event loop, so the windows close without asking.
    connect(&watcher, &UnixSignalWatcher::terminationRequested, this, [this] { quitForSignal(); },
            Qt::DirectConnection);
}

void OrvexApp::quitForSignal()
{
    if (m_endingBySignal)
        return;
    m_endingBySignal = true;
    m_quitApproved = true;
    setEnding(true);
    // Sent now, each holding the end of the run until it lands, so that its outcome is marked before the marks are
    // written for the last time.
    m_container.deviceManager().clearPlacesAtEndOfRun();
    if (m_content) {
        MainScene& scene = m_content->scene();
        if (scene.hasUnsavedRouteEdits()) {
            const std::optional<Route> route = scene.editingRoute();
            m_droppedBySignal << QStringLiteral("路線「%1」尚未儲存的編輯").arg(route ? route->name : QStringLiteral("新路線"));
        }
        if (const std::optional<QString> place = unsavedPlaceTitle())
            m_droppedBySignal << QStringLiteral("位置「%1」尚未儲存的編輯").arg(*place);
        if (scene.isNamingTrip()) {
            const QString name = typedTripName(tripNamePrompt(m_window));
            m_droppedBySignal << (name.isEmpty() ? QStringLiteral("尚未儲存為路線的單次行進")
                                                 : QStringLiteral("尚未儲存為路線「%1」的單次行進").arg(name));
            scene.dropTripBeingNamed();
            // Answered for it: the prompt's flow ends rather than wait for an answer that never comes. Its answer
            // reaches the flow as a queued call, which runs now: the app ends before the event loop turns again.
            if (QDialog* prompt = tripNamePrompt(m_window)) {
                prompt->reject();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
            }
        }
        for (const ShareSheetFrame* sheet : shareSheetsWithTypedText(m_window))
            m_droppedBySignal << QStringLiteral("分享「%1」表單中尚未送出的內容").arg(sheet->itemTitle());
        if (InspectorPanel* panel = inspectorPanel()) {
            // An import whose route is in hand lands before the process ends (it holds the end of the run); one still
            // reading its file stops. Whatever did not land is named at the end.
            connect(panel, &InspectorPanel::gpxWorkEnded, this, [this](const InspectorPanel::GPXWorkEnd& end) {
                if (end.work.kind == InspectorPanel::GPXWork::Kind::importRoute
                    && end.outcome != InspectorPanel::GPXWorkEnd::Outcome::done)
                    m_importsEndedBySignal << end;
            });
            // Each export by its file; none leaves a part of its file behind.
            const QStringList exporting = panel->runningGPXExports();
            panel->cancelGPXExports();
            for (const QString& name : exporting)
                m_droppedBySignal << QStringLiteral("「%1」的 GPX 匯出已中止，沒有留下檔案").arg(name);
        }
        scene.closeEditorsForQuit();
    }
    closeSheetsForQuit();
}

void OrvexApp::closeSheetsForQuit()
{
    // Left for the next start: the guide was not gone through (the sheet's own close does not count it, as the quit
    // is approved by now).
    if (QDialog* guide = m_onboardingSheet) {
        m_onboardingSheet = nullptr;
        guide->reject();
    }
    // A menu holds the pointer and the keyboard over everything else.
    for (int i = 0; i < kMostWindowsClosedAtQuit; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup || !popup->close())
            break;
    }
    // Then the sheets and dialogs from the front, each the way its Escape takes it, so the work inside ends as the
    // user's cancel ends it while the windows under it are whole. One that turns the close down (a share upload in
    // flight) stays, and so do those under it.
    for (int i = 0; i < kMostWindowsClosedAtQuit; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    if (m_settingsWindow)
        m_settingsWindow->close();
}

QString OrvexApp::reportUnkeptWorkAtExit()
{
    QStringList unkept = m_droppedBySignal;
    // Imports the run ended before their routes were stored, and those that failed after a signal, where no window
    // could say so.
    for (const InspectorPanel::GPXWorkEnd& end : std::as_const(m_importsEndedBySignal))
        unkept << (end.outcome == InspectorPanel::GPXWorkEnd::Outcome::failed
                       ? QStringLiteral("「%1」沒有匯入：%2").arg(end.work.fileName, end.failure)
                       : QStringLiteral("「%1」的 GPX 匯入已中止，路線沒有加入").arg(end.work.fileName));
    for (const InspectorPanel::GPXWork& work : gpxWorkInFlight())
        if (work.kind == InspectorPanel::GPXWork::Kind::importRoute)
            unkept << QStringLiteral("「%1」的 GPX 匯入已中止，路線沒有加入").arg(work.fileName);
    for (const QString& device : m_container.deviceManager().devicesThatMayKeepTheirPlace())
        unkept << QStringLiteral("「%1」可能仍停在模擬位置（中斷時的清除指令沒有送達）").arg(device);
    for (const UserFile& file : userFiles(m_container.locationStorage())) {
        // A write the disk still sits on is the one that counts, whatever an earlier one met.
        if (!file.lastSave().isFinished())
            unkept << QStringLiteral("%1 未能寫入（%2）")
                          .arg(file.name, waitsForRoutesBeingRead(file.name)
                                              ? QStringLiteral("本機的路線在結束前沒有讀完，讀取期間的變更沒有寫入")
                                              : kStillWritingCause);
        else if (const std::optional<WriteFailure> why = file.failure())
            unkept << QStringLiteral("%1 未能寫入（%2）").arg(file.name, why->cause);
    }
    LogStore& log = m_container.logStore();
    // What the last writes said on their threads (a file written again after its failures) is still on its way to
    // the log: the event loop that would carry it has ended, and its last word must not stay the failure.
    QCoreApplication::sendPostedEvents(&log, QEvent::MetaCall);
    QString line;
    if (!unkept.isEmpty()) {
        line = QStringLiteral("結束時有變更未保留：") + unkept.join(QStringLiteral("；"));
        std::fprintf(stderr, "Orvex：%s\n", qUtf8Printable(line));
        std::fflush(stderr);
        log.error(line);
    }
    // The log file is written on its own thread, and the process ends right after this.
    constexpr double kLogFileWaitSeconds = 1.0;
    log.fileManager().waitForQueuedWrites(kLogFileWaitSeconds);
    return line;
}

} // namespace orvex
