// The side panel's GPX export and import: files read and written off the GUI thread, with progress and cancel.
#include "Orvex/Inspector/InspectorPanel.h"

#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/GPXImportError.h"
#include "Orvex/Data/GPXRouteImporter.h"
#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Inspector/InspectorPanelSupport.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Simulation/MovementEngine.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace orvex {

using namespace inspectorpanel;

// ---- GPX ----

void InspectorPanel::exportGPX(const Route& route)
{
    if (route.waypoints.isEmpty()) {
        m_logStore.log(LogLevel::warn, u"路線「"_s + singleLine(route.name) + u"」沒有必經點，無法匯出"_s);
        return;
    }
    if (!m_fileDialogs.save)
        return;
    QPointer<InspectorPanel> self(this);
    m_fileDialogs.save(u"匯出路線 GPX"_s, route.name + u".gpx"_s, [self, route](std::optional<QString> file) {
        if (self)
            self->writeExportedGPX(file, route);
    });
}

// What the worker found in the chosen file.
struct InspectorPanel::GPXImportOutcome {
    std::optional<Route> route;
    qsizetype primaryWaypoints = 0;       // counted on the worker: a recorded drive has hundreds of thousands
    qint64 storedBytes = 0;               // what the route takes in the library once its legs come
    QString readFailure;                  // the file could not be read
    std::optional<GPXImportError> error;  // it could not become a route
    bool cancelled = false;
};

namespace {

// The user's file, read whole up to the cap. A FIFO or device must not block the worker, and a file that grows
// while being read is caught at one byte past the cap.
// Opens the file for the import, refusing what is not a regular file or is larger than `limit`; the failure's text,
// empty when `file` is open (it is then read as the import goes, never held whole).
QString openGPXFile(const QString& path, qint64 limit, QFile& file, bool& tooLarge)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status {};
    QString failure;
    if (::fstat(fd, &status) != 0)
        failure = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(status.st_mode))
        failure = u"不是一般檔案"_s;
    else if (status.st_size > limit)
        tooLarge = true;
    else if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    else
        failure = file.errorString();
    ::close(fd);
    return failure;
}

QString gpxSizeLimitText(qint64 limit)
{
    return u"%1 MB"_s.arg(limit / (1024 * 1024));
}

} // namespace

// An entry of the account. A route in hand holds the quit: a quit signal's end lands it before the process goes.
struct InspectorPanel::GPXJob {
    GPXWork work;
    QuitHolds::Hold landing;
    virtual ~GPXJob() = default;
};

struct InspectorPanel::GPXImportJob : GPXJob {
    std::atomic<double> fraction{0};
    std::atomic<bool> cancelled{false};
    QString path;
    // What the worker found, while the route waits to be added.
    std::optional<GPXImportOutcome> outcome;
};

// One export in flight: the GUI thread may stop it at any moment, the worker writes the hidden file it names.
struct InspectorPanel::GPXExportJob : GPXJob {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    QByteArray temporaryPath;  // while the worker writes it

    // Set under the lock the worker records its file under: whichever comes second removes the file.
    void cancel()
    {
        QByteArray path;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            path = temporaryPath;
        }
        if (!path.isEmpty())
            ::unlink(path.constData());
    }
    bool stopped() const { return cancelled.load() || QuitHolds::isQuitting(); }
};

QList<InspectorPanel::GPXWork> InspectorPanel::gpxWorkInFlight() const
{
    QList<GPXWork> work;
    for (const auto& job : m_gpxWork)
        work << job->work;
    return work;
}

std::shared_ptr<InspectorPanel::GPXImportJob> InspectorPanel::currentGPXImport() const
{
    for (const auto& job : m_gpxWork)
        if (job->work.kind == GPXWork::Kind::importRoute && job->work.stage != GPXWork::Stage::queued)
            return std::static_pointer_cast<GPXImportJob>(job);
    return nullptr;
}

void InspectorPanel::setGPXStage(GPXJob& job, GPXWork::Stage stage)
{
    job.work.stage = stage;
    if (job.work.kind != GPXWork::Kind::importRoute)
        return;
    // A route in hand is kept through a quit signal's end, as long as the end waits for the library's last write.
    const bool inHand = stage == GPXWork::Stage::waitingForLibrary || stage == GPXWork::Stage::waitingForEarlierSave
                        || stage == GPXWork::Stage::storing;
    if (inHand && !job.landing.isHeld())
        job.landing = QuitHolds::shared().take(u"GPX 匯入「%1」"_s.arg(job.work.fileName),
                                               LocationStorage::kExitWriteWaitSeconds);
    // Waiting for the library, however quick its reading was: the window shows the import is not through.
    if (inHand)
        m_gpxImportProgress.reset();
    publishGPXImportProgress();
}

void InspectorPanel::endGPXWork(const std::shared_ptr<GPXJob>& job, GPXWorkEnd::Outcome outcome, const QString& failure)
{
    if (!m_gpxWork.removeOne(job))
        return;
    job->landing.release();
    if (job->work.kind == GPXWork::Kind::importRoute) {
        if (job->work.stage == GPXWork::Stage::reading && m_gpxProgressTimer)
            m_gpxProgressTimer->stop();
        // The next file chosen meanwhile is read now; at the end of the run it is named as not imported instead.
        const auto next = std::find_if(m_gpxWork.cbegin(), m_gpxWork.cend(), [](const auto& waiting) {
            return waiting->work.kind == GPXWork::Kind::importRoute && waiting->work.stage == GPXWork::Stage::queued;
        });
        if (next != m_gpxWork.cend() && !currentGPXImport() && !QuitHolds::isQuitting()) {
            const auto import = std::static_pointer_cast<GPXImportJob>(*next);
            runGPXImport(import);
        }
        publishGPXImportProgress();
    }
    Q_EMIT gpxWorkEnded(GPXWorkEnd{job->work, outcome, failure});
}

void InspectorPanel::letGoOfLandingsTheLibraryMissed()
{
    if (!m_storage.isLoadingRoutes())
        return;
    for (const auto& job : std::as_const(m_gpxWork))
        if (job->work.stage == GPXWork::Stage::waitingForLibrary)
            job->landing.release();
}

void InspectorPanel::alertUnlessEnding(const QString& message, const QString& informative)
{
    if (m_fileDialogs.alert && !QuitHolds::isQuitting())
        m_fileDialogs.alert(message, informative);
}

std::optional<QString> InspectorPanel::runningGPXExport() const
{
    const QStringList names = runningGPXExports();
    if (names.isEmpty())
        return std::nullopt;
    return names.first();
}

QStringList InspectorPanel::runningGPXExports() const
{
    QStringList names;
    for (const auto& job : m_gpxWork)
        if (job->work.kind == GPXWork::Kind::exportRoute)
            names << job->work.fileName;
    return names;
}

void InspectorPanel::cancelGPXExports()
{
    const QList<std::shared_ptr<GPXJob>> work = m_gpxWork;
    for (const auto& job : work)
        if (job->work.kind == GPXWork::Kind::exportRoute) {
            m_gpxWork.removeOne(job);
            std::static_pointer_cast<GPXExportJob>(job)->cancel();
        }
}

void InspectorPanel::writeExportedGPX(const std::optional<QString>& file, const Route& route)
{
    if (!file || file->isEmpty())
        return;
    auto job = std::make_shared<GPXExportJob>();
    job->work = {m_nextGPXWorkId++, GPXWork::Kind::exportRoute, QFileInfo(*file).fileName(), GPXWork::Stage::writing};
    m_gpxWork.append(job);
    // Why the file was not written: the writer's own words for the log and the errno behind them for the user.
    struct ExportFailure {
        QString message;
        int error = 0;
    };
    struct ExportOutcome {
        std::optional<ExportFailure> failure;
        bool stopped = false;
    };
    // A route of a long recorded drive makes a document of tens of megabytes: built and written off the GUI thread.
    auto* watcher = new QFutureWatcher<ExportOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job, path = *file, name = route.name] {
        watcher->deleteLater();
        // Stopped by a quit that asked first: nothing more is said, and nothing was left.
        if (!m_gpxWork.contains(job))
            return;
        const ExportOutcome outcome = watcher->result();
        if (outcome.stopped) {
            endGPXWork(job, GPXWorkEnd::Outcome::cancelled);
            return;
        }
        if (const std::optional<ExportFailure>& failure = outcome.failure) {
            m_logStore.log(LogLevel::error, u"匯出 GPX 失敗："_s + failure->message);
            // The file dialog closed as if the file were written: the window says it was not, as an import's does.
            const LocationStorage::SaveFailure why = LocationStorage::writeFailure(failure->error);
            alertUnlessEnding(u"無法匯出 "_s + QFileInfo(path).fileName(),
                              u"路線「%1」沒有匯出，檔案沒有寫入。\n可能原因：%2。\n解決方式：%3，或選擇其他位置再匯出一次。"_s
                                  .arg(singleLine(name), why.cause, why.remedy));
            endGPXWork(job, GPXWorkEnd::Outcome::failed, u"沒有匯出（%1）"_s.arg(why.cause));
            return;
        }
        appendLog(LogLevel::info, {{u"路線 "_s, LogSegmentRole::plain},
                                   {quoted(singleLine(name)), LogSegmentRole::name},
                                   {u" 已匯出至 "_s + QFileInfo(path).fileName(), LogSegmentRole::plain}});
        endGPXWork(job, GPXWorkEnd::Outcome::done);
    });
    watcher->setFuture(QtConcurrent::run(backgroundPool(), [path = *file, route, job]() -> ExportOutcome {
        yieldToTheWindow();
        if (job->stopped())
            return {std::nullopt, true};
        const QByteArray text = makeGPXDocument(route).toUtf8();
        // Replaced by rename, never written through a link someone planted at the chosen name (a shared folder).
        try {
            AtomicFileWriter writer(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ReadOther);
            {
                std::lock_guard lock(job->mutex);
                job->temporaryPath = writer.temporaryPath();
                // Stopped meanwhile: the writer, dropped uncommitted, removes its file.
                if (job->cancelled)
                    return {std::nullopt, true};
            }
            // In blocks, so that a quit stops a long export within one of them.
            constexpr qsizetype kBlockBytes = 1024 * 1024;
            for (qsizetype at = 0; at < text.size(); at += kBlockBytes) {
                if (job->stopped())
                    return {std::nullopt, true};
                writer.write(text.constData() + at, std::min(kBlockBytes, text.size() - at));
            }
            if (job->stopped())
                return {std::nullopt, true};
            writer.commit();
        } catch (const AtomicWriteError& error) {
            return {ExportFailure{error.userMessage(), error.errorCode()}, false};
        }
        return {};
    }));
}

void InspectorPanel::importGPX()
{
    if (!m_fileDialogs.open)
        return;
    QPointer<InspectorPanel> self(this);
    m_fileDialogs.open(u"匯入路線 GPX"_s, [self](std::optional<QString> file) {
        if (self)
            self->finishGPXImport(file);
    });
}

void InspectorPanel::finishGPXImport(const std::optional<QString>& file)
{
    if (!file || file->isEmpty())
        return;
    auto job = std::make_shared<GPXImportJob>();
    job->work = {m_nextGPXWorkId++, GPXWork::Kind::importRoute, QFileInfo(*file).fileName(), GPXWork::Stage::queued};
    job->path = *file;
    const bool waits = currentGPXImport() != nullptr;
    m_gpxWork.append(job);
    if (!waits) {
        runGPXImport(job);
        return;
    }
    // One file is read at a time (a recorded drive takes much of the memory while it is read): this one follows.
    m_logStore.log(LogLevel::info, u"「%1」將在目前的 GPX 匯入完成後匯入"_s.arg(singleLine(job->work.fileName)));
    Q_EMIT gpxImportProgressChanged();
}

void InspectorPanel::cancelGPXImport()
{
    // The waiting ones first, so that none is started only to be stopped.
    const QList<std::shared_ptr<GPXJob>> work = m_gpxWork;
    for (auto it = work.crbegin(); it != work.crend(); ++it) {
        const std::shared_ptr<GPXJob>& entry = *it;
        if (entry->work.kind != GPXWork::Kind::importRoute || entry->work.stage == GPXWork::Stage::storing)
            continue;
        auto job = std::static_pointer_cast<GPXImportJob>(entry);
        // A worker still reading stops at its next block, and what it brings is dropped.
        job->cancelled = true;
        m_logStore.log(LogLevel::info, u"已取消匯入 GPX："_s + singleLine(job->work.fileName));
        endGPXWork(job, GPXWorkEnd::Outcome::cancelled);
    }
}

void InspectorPanel::publishGPXImportProgress()
{
    std::optional<double> progress;
    const std::shared_ptr<GPXImportJob> job = currentGPXImport();
    if (job && job->work.stage == GPXWork::Stage::reading) {
        // Only an import that takes a while shows its progress: the timer's first report comes after half a second.
        if (m_gpxImportProgress)
            progress = job->fraction.load();
    } else if (job) {
        progress = 1.0;
    }
    if (progress == m_gpxImportProgress)
        return;
    m_gpxImportProgress = progress;
    Q_EMIT gpxImportProgressChanged();
}

void InspectorPanel::runGPXImport(const std::shared_ptr<GPXImportJob>& job)
{
    const QString file = job->path;
    job->work.stage = GPXWork::Stage::reading;
    m_gpxImportProgress.reset();
    // Only an import that takes a while shows its progress: the first report comes after half a second.
    if (!m_gpxProgressTimer) {
        m_gpxProgressTimer = new QTimer(this);
        connect(m_gpxProgressTimer, &QTimer::timeout, this, [this] {
            if (const std::shared_ptr<GPXImportJob> running = currentGPXImport();
                running && running->work.stage == GPXWork::Stage::reading) {
                const std::optional<double> progress = running->fraction.load();
                if (progress != m_gpxImportProgress) {
                    m_gpxImportProgress = progress;
                    Q_EMIT gpxImportProgressChanged();
                }
            }
            m_gpxProgressTimer->setInterval(100);
        });
    }
    m_gpxProgressTimer->setInterval(500);
    m_gpxProgressTimer->start();
    Q_EMIT gpxImportProgressChanged();

    auto* watcher = new QFutureWatcher<GPXImportOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        finishGPXImportOnGuiThread(job, watcher->result());
    });
    const qint64 limit = gpxImportSizeLimit;
    watcher->setFuture(QtConcurrent::run(backgroundPool(), [file, job, limit]() -> GPXImportOutcome {
        yieldToTheWindow();
        GPXImportOutcome result;
        QFile data;
        bool tooLarge = false;
        result.readFailure = openGPXFile(file, limit, data, tooLarge);
        if (tooLarge)
            result.error = GPXImportError::tooLarge(gpxSizeLimitText(limit));
        if (!result.readFailure.isEmpty() || result.error)
            return result;
        try {
            result.route = GPXRouteImporter::importRoute(data, [&job, &data, limit](double fraction) {
                job->fraction = fraction;
                // A file that grew past the limit while it is read is refused like one that was that large.
                if (data.pos() > limit)
                    throw GPXImportError::tooLarge(gpxSizeLimitText(limit));
                // A quit does not wait for an import: a long one would hold the process for seconds.
                return !job->cancelled.load() && !QuitHolds::isQuitting();
            });
            // Until its legs come (and if the app is quit before they do) the route is as long as its points.
            if (result.route->totalDistanceMeters <= 0)
                result.route->totalDistanceMeters = MovementEngine::lengthOf(result.route->waypoints, {});
            result.primaryWaypoints =
                std::count_if(result.route->waypoints.cbegin(), result.route->waypoints.cend(),
                              [](const Waypoint& w) { return w.type == WaypointType::waypoint; });
            result.storedBytes = LocationStorage::storedRouteBytes(*result.route);
        } catch (const GPXImportError& error) {
            // A disk that fails under the file is a read failure, not a broken file.
            if (data.error() != QFileDevice::NoError)
                result.readFailure = data.errorString();
            else
                result.error = error;
        } catch (const CancelledError&) {
            result.cancelled = true;
        }
        return result;
    }));
}

void InspectorPanel::finishGPXImportOnGuiThread(const std::shared_ptr<GPXImportJob>& job,
                                                const GPXImportOutcome& outcome)
{
    // Cancelled meanwhile: the account no longer has it.
    if (!m_gpxWork.contains(job))
        return;
    m_gpxProgressTimer->stop();
    const QString fileName = job->work.fileName;
    if (outcome.cancelled) {
        m_logStore.log(LogLevel::info, u"已取消匯入 GPX："_s + singleLine(fileName));
        endGPXWork(job, GPXWorkEnd::Outcome::cancelled);
        return;
    }
    if (!outcome.readFailure.isEmpty()) {
        m_logStore.log(LogLevel::error, u"讀取 GPX 檔案失敗："_s + outcome.readFailure);
        showImportError(GPXImportError::invalidXML(outcome.readFailure), fileName);
        endGPXWork(job, GPXWorkEnd::Outcome::failed, u"檔案無法讀取：%1"_s.arg(singleLine(outcome.readFailure)));
        return;
    }
    if (outcome.error) {
        const bool tooLarge = outcome.error->errorCase() == GPXImportError::Case::tooLarge;
        m_logStore.log(LogLevel::error, tooLarge ? u"讀取 GPX 檔案失敗：檔案過大（超過 %1）"_s.arg(outcome.error->detail())
                                                 : u"匯入 GPX 失敗："_s + outcome.error->userMessage());
        showImportError(*outcome.error, fileName);
        endGPXWork(job, GPXWorkEnd::Outcome::failed,
                   tooLarge ? u"檔案過大，超過 %1"_s.arg(outcome.error->detail())
                            : singleLine(outcome.error->userMessage().section(u'\n', 0, 0)));
        return;
    }
    job->outcome = outcome;
    addImportedRoute(job);
}

void InspectorPanel::addImportedRoute(const std::shared_ptr<GPXImportJob>& job)
{
    // Called off while it waited.
    if (!m_gpxWork.contains(job))
        return;
    const GPXImportOutcome& outcome = *job->outcome;
    const QString fileName = job->work.fileName;
    // The library's size is known once the stored routes have landed and the saves asked for before have been written
    // (an import just before this one). The import stays in the account meanwhile: a quit asks about it.
    if (m_storage.isLoadingRoutes()) {
        setGPXStage(*job, GPXWork::Stage::waitingForLibrary);
        auto* landing = new QObject(this);
        connect(&m_storage, &LocationStorage::isLoadingRoutesChanged, landing, [this, landing, job] {
            // Once: the context goes with the next turn of the event loop.
            QObject::disconnect(&m_storage, nullptr, landing, nullptr);
            landing->deleteLater();
            addImportedRoute(job);
        }, Qt::QueuedConnection);
        return;
    }
    const QFuture<bool> earlier = m_storage.lastSave(LocationStorage::routesFileName);
    if (!earlier.isFinished()) {
        setGPXStage(*job, GPXWork::Stage::waitingForEarlierSave);
        whenSaved(earlier, [this, job](bool) { addImportedRoute(job); });
        return;
    }
    // Stored, the route would make the library larger than a start reads, and the next start would show no route
    // at all: it is not added.
    const qint64 stored = m_storage.storedBytes(LocationStorage::routesFileName);
    const qint64 limit = m_storage.fileSizeLimit();
    const qint64 after = stored > 2 ? stored + 1 + outcome.storedBytes : outcome.storedBytes + 2;
    if (after > limit) {
        const QString name = singleLine(outcome.route->name);
        const QString over = LocationStorage::overLimitText(after, limit);
        appendLog(LogLevel::error, {{u"未匯入路線 "_s, LogSegmentRole::plain},
                                    {quoted(name), LogSegmentRole::name},
                                    {u"：加入後 %1 會有 %2"_s.arg(LocationStorage::routesFileName, over),
                                     LogSegmentRole::plain}});
        alertUnlessEnding(
            u"無法匯入 "_s + fileName,
            u"路線「%1」沒有匯入：加入後本機路線檔 %2 會有 %3，下次啟動將讀不到任何路線。\n"
            u"可能原因：這條路線有 %4 個點，連同路段約佔 %5；現有的路線已佔 %6。\n"
            u"解決方式：將用不到的長路線匯出成 GPX 後從清單刪除，或把這個 GPX 分成較小的檔案後再匯入。"_s
                .arg(name, LocationStorage::routesFileName, over, QString::number(outcome.route->waypoints.size()),
                     LocationStorage::sizeText(outcome.storedBytes), LocationStorage::sizeText(stored)));
        endGPXWork(job, GPXWorkEnd::Outcome::failed,
                   u"加入後 %1 會有 %2"_s.arg(LocationStorage::routesFileName, over));
        return;
    }
    // Only the adding happens here: the list and the file's snapshot are shared, not copied point by point.
    const Route route = *outcome.route;
    QList<Route> routes = m_storage.routes();
    routes.append(route);
    m_storage.setRoutes(std::move(routes));
    const qsizetype primary = outcome.primaryWaypoints;
    setGPXStage(*job, GPXWork::Stage::storing);
    // Imported is what is on disk: the route is announced, selected and measured once the file holds it.
    whenSaved(m_storage.saveRoutes(), [this, job, route, primary, fileName](bool written) {
        if (!written) {
            endGPXWork(job, GPXWorkEnd::Outcome::failed, forgetUnsavedImport(route, fileName));
            return;
        }
        const QList<Route>& stored = m_storage.routes();
        const bool kept = std::any_of(stored.cbegin(), stored.cend(), [&](const Route& r) { return r.id == route.id; });
        // Deleted meanwhile, it is still what the import was asked for; at the end of the run nothing more is shown.
        if (kept && !QuitHolds::isQuitting()) {
            // Chosen as a click on its row chooses it: the map shows it (its points until its legs come) and play
            // plays it. While a route is being edited only the row is chosen.
            if (activeEditingRouteId())
                setSelectedRouteId(route.id);
            else
                selectRoute(route);
        }
        if (kept) {
            const qsizetype others = route.waypoints.size() - primary;
            QString detail = QString::number(primary) + u" 個必經點"_s;
            if (others > 0)
                detail = QString::number(primary) + u" 個必經點、"_s + QString::number(others) + u" 個停靠點"_s;
            appendLog(LogLevel::info, {{u"已匯入路線 "_s, LogSegmentRole::plain},
                                       {quoted(singleLine(route.name)), LogSegmentRole::name},
                                       {u"（"_s + detail + u"）自 "_s + singleLine(fileName), LogSegmentRole::plain}});
            if (m_host.onRequestComputeSegments && !QuitHolds::isQuitting())
                m_host.onRequestComputeSegments(route.id);
        }
        endGPXWork(job, GPXWorkEnd::Outcome::done);
    });
}

QString InspectorPanel::forgetUnsavedImport(const Route& route, const QString& fileName)
{
    // What is not on disk must not look imported. Only this route goes: the user may have changed others while the
    // file was being written. The GPX file is still there to import again.
    QList<Route> routes = m_storage.routes();
    routes.removeIf([&](const Route& r) { return r.id == route.id; });
    m_storage.setRoutes(std::move(routes));
    const LocationStorage::SaveFailure why =
        m_storage.saveFailure(LocationStorage::routesFileName).value_or(LocationStorage::writeFailure(0));
    const QString cause = u"無法寫入 "_s + LocationStorage::routesFileName + u"（"_s + why.cause + u"）"_s;
    appendLog(LogLevel::error, {{u"未匯入路線 "_s, LogSegmentRole::plain},
                                {quoted(singleLine(route.name)), LogSegmentRole::name},
                                {u"："_s + cause, LogSegmentRole::plain}});
    alertUnlessEnding(u"無法匯入 "_s + fileName,
                      u"無法儲存路線。\n本機路線檔案寫入失敗：%1。\n解決方式：%2；GPX 檔案沒有變動，可以再匯入一次。"_s.arg(
                          why.cause, why.remedy));
    return cause;
}

void InspectorPanel::showImportError(const GPXImportError& error, const QString& fileName)
{
    alertUnlessEnding(u"無法匯入 "_s + fileName, error.userMessage());
}

} // namespace orvex
