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

struct InspectorPanel::GPXImportJob {
    QString fileName;
    std::atomic<double> fraction{0};
    std::atomic<bool> cancelled{false};
};

// One export in flight: the GUI thread may stop it at any moment, the worker writes the hidden file it names.
struct InspectorPanel::GPXExportJob {
    QString fileName;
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

std::optional<QString> InspectorPanel::runningGPXExport() const
{
    if (m_gpxExports.isEmpty())
        return std::nullopt;
    return m_gpxExports.first()->fileName;
}

QStringList InspectorPanel::runningGPXExports() const
{
    QStringList names;
    for (const auto& job : m_gpxExports)
        names << job->fileName;
    return names;
}

void InspectorPanel::cancelGPXExports()
{
    for (const auto& job : std::exchange(m_gpxExports, {}))
        job->cancel();
}

void InspectorPanel::writeExportedGPX(const std::optional<QString>& file, const Route& route)
{
    if (!file || file->isEmpty())
        return;
    auto job = std::make_shared<GPXExportJob>();
    job->fileName = QFileInfo(*file).fileName();
    m_gpxExports.append(job);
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
        if (!m_gpxExports.removeOne(job))
            return;
        Q_EMIT gpxExportEnded();
        const ExportOutcome outcome = watcher->result();
        if (outcome.stopped)
            return;
        if (const std::optional<ExportFailure>& failure = outcome.failure) {
            m_logStore.log(LogLevel::error, u"匯出 GPX 失敗："_s + failure->message);
            // The file dialog closed as if the file were written: the window says it was not, as an import's does.
            const LocationStorage::SaveFailure why = LocationStorage::writeFailure(failure->error);
            if (m_fileDialogs.alert)
                m_fileDialogs.alert(u"無法匯出 "_s + QFileInfo(path).fileName(),
                                    u"路線「%1」沒有匯出，檔案沒有寫入。\n可能原因：%2。\n解決方式：%3，或選擇其他位置再匯出一次。"_s
                                        .arg(singleLine(name), why.cause, why.remedy));
            return;
        }
        appendLog(LogLevel::info, {{u"路線 "_s, LogSegmentRole::plain},
                                   {quoted(singleLine(name)), LogSegmentRole::name},
                                   {u" 已匯出至 "_s + QFileInfo(path).fileName(), LogSegmentRole::plain}});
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
    if (m_gpxImport) {
        m_logStore.log(LogLevel::warn, u"上一個 GPX 匯入尚未完成，請稍候再試"_s);
        return;
    }
    runGPXImport(*file);
}

std::optional<QString> InspectorPanel::runningGPXImport() const
{
    if (!m_gpxImport)
        return std::nullopt;
    return m_gpxImport->fileName;
}

void InspectorPanel::cancelGPXImport()
{
    if (m_gpxImport)
        m_gpxImport->cancelled = true;
}

void InspectorPanel::publishGPXImportProgress()
{
    std::optional<double> progress;
    if (m_gpxImport)
        progress = m_gpxImport->fraction.load();
    if (progress == m_gpxImportProgress)
        return;
    m_gpxImportProgress = progress;
    Q_EMIT gpxImportProgressChanged();
}

void InspectorPanel::runGPXImport(const QString& file)
{
    auto job = std::make_shared<GPXImportJob>();
    job->fileName = QFileInfo(file).fileName();
    m_gpxImport = job;
    // Only an import that takes a while shows its progress: the first report comes after half a second.
    if (!m_gpxProgressTimer) {
        m_gpxProgressTimer = new QTimer(this);
        connect(m_gpxProgressTimer, &QTimer::timeout, this, [this] {
            publishGPXImportProgress();
            m_gpxProgressTimer->setInterval(100);
        });
    }
    m_gpxProgressTimer->setInterval(500);
    m_gpxProgressTimer->start();

    auto* watcher = new QFutureWatcher<GPXImportOutcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, file] {
        watcher->deleteLater();
        finishGPXImportOnGuiThread(watcher->result(), QFileInfo(file).fileName());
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

void InspectorPanel::finishGPXImportOnGuiThread(const GPXImportOutcome& outcome, const QString& fileName)
{
    m_gpxProgressTimer->stop();
    m_gpxImport.reset();
    publishGPXImportProgress();
    Q_EMIT gpxImportEnded();

    if (outcome.cancelled) {
        m_logStore.log(LogLevel::info, u"已取消匯入 GPX："_s + singleLine(fileName));
        return;
    }
    if (!outcome.readFailure.isEmpty()) {
        m_logStore.log(LogLevel::error, u"讀取 GPX 檔案失敗："_s + outcome.readFailure);
        showImportError(GPXImportError::invalidXML(outcome.readFailure), fileName);
        return;
    }
    if (outcome.error) {
        const bool tooLarge = outcome.error->errorCase() == GPXImportError::Case::tooLarge;
        m_logStore.log(LogLevel::error, tooLarge ? u"讀取 GPX 檔案失敗：檔案過大（超過 %1）"_s.arg(outcome.error->detail())
                                                 : u"匯入 GPX 失敗："_s + outcome.error->userMessage());
        showImportError(*outcome.error, fileName);
        return;
    }
    addImportedRoute(outcome, fileName);
}

void InspectorPanel::addImportedRoute(const GPXImportOutcome& outcome, const QString& fileName)
{
    // The library's size is known once the stored routes have landed and the saves asked for before have been written
    // (an import just before this one).
    if (m_storage.isLoadingRoutes()) {
        auto* landing = new QObject(this);
        connect(&m_storage, &LocationStorage::isLoadingRoutesChanged, landing, [this, landing, outcome, fileName] {
            // Once: the context goes with the next turn of the event loop.
            QObject::disconnect(&m_storage, nullptr, landing, nullptr);
            landing->deleteLater();
            addImportedRoute(outcome, fileName);
        }, Qt::QueuedConnection);
        return;
    }
    const QFuture<bool> earlier = m_storage.lastSave(LocationStorage::routesFileName);
    if (!earlier.isFinished()) {
        whenSaved(earlier, [this, outcome, fileName](bool) { addImportedRoute(outcome, fileName); });
        return;
    }
    // Stored, the route would make the library larger than a start reads, and the next start would show no route
    // at all: it is not added.
    const qint64 stored = m_storage.storedBytes(LocationStorage::routesFileName);
    const qint64 limit = m_storage.fileSizeLimit();
    const qint64 after = stored > 2 ? stored + 1 + outcome.storedBytes : outcome.storedBytes + 2;
    if (after > limit) {
        const QString name = singleLine(outcome.route->name);
        appendLog(LogLevel::error,
                  {{u"未匯入路線 "_s, LogSegmentRole::plain},
                   {quoted(name), LogSegmentRole::name},
                   {u"：加入後 %1 會有 %2，超過啟動時能讀取的 %3"_s.arg(LocationStorage::routesFileName,
                                                                     LocationStorage::sizeText(after),
                                                                     LocationStorage::sizeText(limit)),
                    LogSegmentRole::plain}});
        if (m_fileDialogs.alert)
            m_fileDialogs.alert(
                u"無法匯入 "_s + fileName,
                u"路線「%1」沒有匯入：加入後本機路線檔 %2 會有 %3，超過 Orvex 啟動時能讀取的 %4，下次啟動將讀不到任何路線。\n"
                u"可能原因：這條路線有 %5 個點，連同路段約佔 %6；現有的路線已佔 %7。\n"
                u"解決方式：將用不到的長路線匯出成 GPX 後從清單刪除，或把這個 GPX 分成較小的檔案後再匯入。"_s
                    .arg(name, LocationStorage::routesFileName, LocationStorage::sizeText(after),
                         LocationStorage::sizeText(limit), QString::number(outcome.route->waypoints.size()),
                         LocationStorage::sizeText(outcome.storedBytes), LocationStorage::sizeText(stored)));
        return;
    }
    // Only the adding happens here: the list and the file's snapshot are shared, not copied point by point.
    const Route route = *outcome.route;
    QList<Route> routes = m_storage.routes();
    routes.append(route);
    m_storage.setRoutes(std::move(routes));
    const qsizetype primary = outcome.primaryWaypoints;
    // Imported is what is on disk: the route is announced, selected and measured once the file holds it.
    whenSaved(m_storage.saveRoutes(), [this, route, primary, fileName](bool written) {
        if (!written) {
            forgetUnsavedImport(route, fileName);
            return;
        }
        const QList<Route>& stored = m_storage.routes();
        if (std::none_of(stored.cbegin(), stored.cend(), [&](const Route& r) { return r.id == route.id; }))
            return;  // deleted meanwhile
        // Chosen as a click on its row chooses it: the map shows it (its points until its legs come) and play plays
        // it. While a route is being edited only the row is chosen.
        if (activeEditingRouteId())
            setSelectedRouteId(route.id);
        else
            selectRoute(route);
        const qsizetype others = route.waypoints.size() - primary;
        QString detail = QString::number(primary) + u" 個必經點"_s;
        if (others > 0)
            detail = QString::number(primary) + u" 個必經點、"_s + QString::number(others) + u" 個停靠點"_s;
        appendLog(LogLevel::info, {{u"已匯入路線 "_s, LogSegmentRole::plain},
                                   {quoted(singleLine(route.name)), LogSegmentRole::name},
                                   {u"（"_s + detail + u"）自 "_s + singleLine(fileName), LogSegmentRole::plain}});
        if (m_host.onRequestComputeSegments)
            m_host.onRequestComputeSegments(route.id);
    });
}

void InspectorPanel::forgetUnsavedImport(const Route& route, const QString& fileName)
{
    // What is not on disk must not look imported. Only this route goes: the user may have changed others while the
    // file was being written. The GPX file is still there to import again.
    QList<Route> routes = m_storage.routes();
    routes.removeIf([&](const Route& r) { return r.id == route.id; });
    m_storage.setRoutes(std::move(routes));
    const LocationStorage::SaveFailure why =
        m_storage.saveFailure(LocationStorage::routesFileName).value_or(LocationStorage::writeFailure(0));
    appendLog(LogLevel::error, {{u"未匯入路線 "_s, LogSegmentRole::plain},
                                {quoted(singleLine(route.name)), LogSegmentRole::name},
                                {u"：無法寫入 "_s + LocationStorage::routesFileName + u"（"_s + why.cause + u"）"_s,
                                 LogSegmentRole::plain}});
    if (m_fileDialogs.alert)
        m_fileDialogs.alert(u"無法匯入 "_s + fileName,
                            u"無法儲存路線。\n本機路線檔案寫入失敗：%1。\n解決方式：%2；GPX 檔案沒有變動，可以再匯入一次。"_s.arg(why.cause,
                                                                                              why.remedy));
}

void InspectorPanel::showImportError(const GPXImportError& error, const QString& fileName)
{
    if (m_fileDialogs.alert)
        m_fileDialogs.alert(u"無法匯入 "_s + fileName, error.userMessage());
}

} // namespace orvex
