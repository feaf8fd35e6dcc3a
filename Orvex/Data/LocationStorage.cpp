// Loading, saving and the one-time identifier write-back of the place and route files.
#include "Orvex/Data/LocationStorage.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONPullReader.h"
#include "Orvex/Data/JSONStreamWriter.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSignalBlocker>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex {

namespace {

// `reason` completes "<name> …，原檔已保留為 …" in the log: why the file could not be used; `detail`, when given,
// is the window's fuller reason. `aside` receives where the file went.
bool setAside(const QString& directory, const QString& fileName, const QString& reason, const QDateTime& now,
              std::optional<SetAsideFile>* aside = nullptr, const QString& detail = {})
{
    const QString source = QDir(directory).filePath(fileName);
    struct stat status {};
    if (::lstat(QFile::encodeName(source).constData(), &status) != 0)
        return true;  // gone already: nothing left to protect
    const QString target = setDataFileAside(source, now);
    if (target.isEmpty()) {
        LogPanelRelay::warn(lcGeneral(), QStringLiteral("無法將 %1 移開，在移開之前不會覆寫它").arg(fileName));
        return false;
    }
    LogPanelRelay::warn(lcGeneral(), QStringLiteral("%1 %2，原檔已保留為 %3").arg(fileName, reason, target));
    if (aside)
        *aside = SetAsideFile{fileName, QDir(directory).filePath(target), detail.isEmpty() ? reason : detail};
    return true;
}

// A kill between writing "<name>.new" and renaming it over the file leaves the newest list there: adopt it when it
// decodes and is newer than the file, else set it aside like a damaged file. One log line either way.
template<typename Decode>
void recoverInterruptedSave(const QString& directory, const QString& fileName, const QDateTime& now, Decode decode)
{
    const QString newName = fileName + QStringLiteral(".new");
    const QString newPath = QDir(directory).filePath(newName);
    const QString path = QDir(directory).filePath(fileName);
    struct stat newStatus {};
    if (::lstat(QFile::encodeName(newPath).constData(), &newStatus) != 0)
        return;
    const DataFileContents contents = readDataFile(newPath, kLibraryFileSizeLimit);
    QString problem = contents.problem;
    // Our writer makes the sibling under a name of its own and renames it: one with another name is not ours, and
    // adopted it would make that other file the user's list.
    if (contents.status == DataFileContents::Status::read && contents.linkCount > 1) {
        problem = QStringLiteral("另有其他名稱（硬連結，共 %1 個），不予採用").arg(contents.linkCount);
    } else if (contents.status == DataFileContents::Status::read) {
        try {
            decode(contents.bytes);
            struct stat status {};
            const bool targetExists = ::lstat(QFile::encodeName(path).constData(), &status) == 0;
            // The save writes the sibling whole before its rename, so a sibling at least as recent as the file is
            // the list the user saved last.
            const bool newer = !targetExists || newStatus.st_mtim.tv_sec > status.st_mtim.tv_sec
                               || (newStatus.st_mtim.tv_sec == status.st_mtim.tv_sec
                                   && newStatus.st_mtim.tv_nsec >= status.st_mtim.tv_nsec);
            if (newer) {
                if (std::rename(QFile::encodeName(newPath).constData(), QFile::encodeName(path).constData()) == 0) {
                    LogPanelRelay::warn(lcGeneral(),
                                        QStringLiteral("上次儲存 %1 時中斷，已採用完整且較新的 %2").arg(fileName, newName));
                    return;
                }
                problem = QStringLiteral("無法改名為 %1（%2）").arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
            } else {
                problem = QStringLiteral("比 %1 舊").arg(fileName);
            }
        } catch (const JSONDecodingError& error) {
            problem = QStringLiteral("無法解碼（%1）").arg(error.userMessage());
        }
    }
    // Left where it is, the next save would replace it unseen; set aside, the user can still look at it.
    const QString target = setDataFileAside(newPath, now);
    if (target.isEmpty()) {
        LogPanelRelay::warn(lcGeneral(),
                            QStringLiteral("上次儲存 %1 時中斷，留下的 %2 %3，且無法移開").arg(fileName, newName, problem));
        return;
    }
    LogPanelRelay::warn(lcGeneral(), QStringLiteral("上次儲存 %1 時中斷，留下的 %2 %3，已保留為 %4")
                                         .arg(fileName, newName, problem, target));
}

// What loading one file gave: the list, and why the file must not be replaced when it did not decode and could not
// be moved aside.
template<typename List>
struct LoadedFile {
    List list;
    std::optional<QString> unsafeToReplace;
    // The file is there but could not be read: it stays at its name and no save replaces it until it is read.
    std::optional<QString> unread;
    // The file could not be used and was moved out of the way.
    std::optional<SetAsideFile> setAside;
    // The size of the file the list was read from.
    qint64 bytes = 0;
};

// The panel's line for a file that could not be read at start or at a save.
QString unreadLine(const QString& fileName, const QString& problem)
{
    return QStringLiteral("%1 %2，檔案保留原名，在能讀取之前不會覆寫它。解決方式：檢查磁碟狀態與檔案權限；"
                          "能讀取之後，下次儲存會先讀入它").arg(fileName, problem);
}

// Touches nothing but the folder, so it runs on the GUI thread or on the background pool alike.
template<typename List, typename Decode>
LoadedFile<List> loadFile(const QString& directory, const QString& fileName, const QDateTime& now, Decode decode)
{
    recoverInterruptedSave(directory, fileName, now, decode);
    const QString path = QDir(directory).filePath(fileName);
    // Capped and never following a link: a FIFO, a device or a huge file at the name would hang or exhaust the start.
    const DataFileContents contents = readDataFile(path, kLibraryFileSizeLimit);
    if (contents.status == DataFileContents::Status::missing)
        return {};
    QString problem = contents.problem;
    QString reason = problem;
    if (contents.readError != 0) {
        // Unreadable is not damaged: once the disk or the mode is right the file reads whole, so it stays where the
        // next start looks for it.
        LogPanelRelay::warn(lcGeneral(), unreadLine(fileName, problem));
        LoadedFile<List> unread;
        unread.unread = problem;
        return unread;
    }
    if (contents.status == DataFileContents::Status::read) {
        // Files of older versions may be readable by others; they reveal where the user goes.
        restrictDataFileToOwner(path);
        try {
            return {decode(contents.bytes), std::nullopt, std::nullopt, std::nullopt, contents.bytes.size()};
        } catch (const JSONDecodingError& error) {
            problem = error.userMessage();
            reason = QStringLiteral("無法解碼");
        }
    }
    // The list loads empty, but the user's file must survive the next save of that list.
    qCWarning(lcGeneral).noquote() << QStringLiteral("無法載入 %1：%2").arg(fileName, problem);
    LoadedFile<List> unusable;
    const QString detail = reason == problem ? problem : reason + QStringLiteral("（") + problem + QStringLiteral("）");
    if (!setAside(directory, fileName, reason, now, &unusable.setAside, detail))
        unusable.unsafeToReplace = reason;
    return unusable;
}

// Whether the route file (or the sibling an interrupted save left, which the load may adopt) is large enough to be
// read off the GUI thread. Anything but a regular file of a size the reader accepts is refused at once, as before.
bool readsRoutesInBackground(const QString& directory)
{
    for (const QString& name : {LocationStorage::routesFileName, LocationStorage::routesFileName + QStringLiteral(".new")}) {
        struct stat status {};
        if (::lstat(QFile::encodeName(QDir(directory).filePath(name)).constData(), &status) == 0 && S_ISREG(status.st_mode)
            && status.st_size > LocationStorage::kBackgroundRoutesFileBytes && status.st_size <= kLibraryFileSizeLimit)
            return true;
    }
    return false;
}

// The stored list keeps its order and comes first; routes set while it was read follow. One in both (the user saved
// it again meanwhile) keeps the version in memory, which is the newer.
template<typename Item>
QList<Item> mergedById(QList<Item> stored, const QList<Item>& meanwhile)
{
    if (meanwhile.isEmpty())
        return stored;
    QHash<QString, qsizetype> storedAt;
    for (qsizetype i = 0; i < stored.size(); ++i)
        storedAt.insert(stored[i].id, i);
    for (const Item& item : meanwhile) {
        const auto at = storedAt.constFind(item.id);
        if (at != storedAt.constEnd())
            stored[*at] = item;
        else
            stored.append(item);
    }
    return stored;
}

// Tests hold background route loads before they read anything.
std::mutex g_routesLoadsHeldMutex;
std::condition_variable g_routesLoadsHeldChanged;
bool g_routesLoadsHeld = false;

void waitWhileRoutesLoadsHeld()
{
    std::unique_lock lock(g_routesLoadsHeldMutex);
    g_routesLoadsHeldChanged.wait(lock, [] { return !g_routesLoadsHeld; });
}

} // namespace

// The outcome of a background read of the routes, handed from the pool to the GUI thread, which may also wait
// for it at quit.
struct LocationStorage::RoutesLoad {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    LoadedFile<QList<Route>> loaded;
};

// One file's run of failed saves, written by its writer's thread and read by the flows on the GUI thread. The panel
// hears of a run once when it starts and once when it ends, however many saves fail in between.
struct LocationStorage::SaveRecord {
    explicit SaveRecord(QString fileName) : fileName(std::move(fileName)) {}

    template<typename List>
    void succeeded(const List& written, qint64 writtenBytes)
    {
        std::lock_guard lock(mutex);
        held = written;
        bytes = writtenBytes;
        if (!failure)
            return;
        failure.reset();
        // Good news, not a fault: it reads as information beside the warning that started the run.
        LogPanelRelay::info(lcGeneral(), QStringLiteral("%1 已恢復寫入，先前未能儲存的變更已寫入磁碟").arg(fileName));
    }

    void failed(const SaveFailure& why)
    {
        std::lock_guard lock(mutex);
        const bool first = !failure;
        failure = why;
        // The first failure of a run reaches the panel (and the system log with it); later ones the system log only.
        if (first)
            LogPanelRelay::warn(lcGeneral(),
                                QStringLiteral("無法寫入 %1：%2；變更只保留在這次執行中，下次儲存時會再寫入。解決方式：%3")
                                    .arg(fileName, why.cause, why.remedy));
        else
            qCWarning(lcGeneral).noquote() << QStringLiteral("無法寫入 %1：%2").arg(fileName, why.cause);
    }

    // The list the file is known to hold (as read at start, or as last written), or none when unknown.
    template<typename List>
    void holds(const List& list)
    {
        std::lock_guard lock(mutex);
        held = list;
    }
    void holdsBytes(qint64 fileBytes)
    {
        std::lock_guard lock(mutex);
        bytes = fileBytes;
    }
    bool knowsWhatItHolds() const
    {
        std::lock_guard lock(mutex);
        return held.index() != 0;
    }
    // The list the run started from, for a file it could not use: what the file holds is unknown, but a write would
    // add to it only what the run holds beyond this.
    template<typename List>
    void startedFrom(const List& list)
    {
        std::lock_guard lock(mutex);
        loaded = list;
    }

    // Whether the run holds something the file lacks: its saves failed and `list` is neither what the file is known
    // to hold nor, for a file the run could not use, the list the run started from. Where neither is known, every
    // failed save counts.
    template<typename List>
    bool lacks(const List& list) const
    {
        std::lock_guard lock(mutex);
        if (!failure)
            return false;
        if (const List* onDisk = std::get_if<List>(&held))
            return *onDisk != list;
        if (const List* atStart = std::get_if<List>(&loaded))
            return *atStart != list;
        return true;
    }

    // While saves fail, one of `list` needs no write when the file already holds it (a change the disk refused was
    // taken back): the run of failures ends there, said as such, since nothing is left unwritten.
    template<typename List>
    bool settledBy(const List& list)
    {
        std::lock_guard lock(mutex);
        const List* onDisk = std::get_if<List>(&held);
        if (!failure || !onDisk || *onDisk != list)
            return false;
        failure.reset();
        LogPanelRelay::info(lcGeneral(), QStringLiteral("%1 已保存目前的內容，先前未能寫入的變更已不需要寫入").arg(fileName));
        return true;
    }

    const QString fileName;
    mutable std::mutex mutex;
    std::optional<SaveFailure> failure;
    std::variant<std::monostate, QList<Route>, QList<LocationBookmark>> held;
    std::variant<std::monostate, QList<Route>, QList<LocationBookmark>> loaded;
    // The size of the file as last read or written.
    qint64 bytes = 0;
};

struct LocationStorage::WrittenObservers {
    void tell(const QList<Route>& routes) const { call(&WrittenObservers::routes, routes); }
    void tell(const QList<LocationBookmark>& bookmarks) const { call(&WrittenObservers::bookmarks, bookmarks); }

    template<typename Observer, typename List>
    void call(Observer WrittenObservers::*which, const List& list) const
    {
        Observer observer;
        {
            std::lock_guard lock(mutex);
            observer = this->*which;
        }
        if (observer)
            observer(list);
    }

    mutable std::mutex mutex;
    RoutesWritten routes;
    BookmarksWritten bookmarks;
};

LocationStorage::LocationStorage(QObject* parent)
    : LocationStorage(AppPaths::applicationSupportDirectory(), UserDefaults::standard(), Clock::system(), parent)
{
}

LocationStorage::LocationStorage(QString storageDirectory, UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_storageDirectory(std::move(storageDirectory))
    , m_defaults(defaults)
    , m_clock(clock)
    , m_written(std::make_shared<WrittenObservers>())
{
    // A folder that cannot be made leaves both lists empty and every save failing; nothing else to do here.
    AppPaths::ensurePrivateDirectory(m_storageDirectory);
    // Another instance over the same folder (a test, a second window) may still be writing: read what it wrote.
    m_bookmarksWriter = SerialFileWriter::forPath(bookmarksFilePath());
    m_routesWriter = SerialFileWriter::forPath(routesFilePath());
    m_bookmarksRecord = std::make_shared<SaveRecord>(bookmarksFileName);
    m_routesRecord = std::make_shared<SaveRecord>(routesFileName);
    m_bookmarksWriter->flush();
    m_routesWriter->flush();
    // Each kill during a save leaves a hidden temporary file as large as the list; nothing else writes them now.
    removeStaleTemporaryFiles(m_storageDirectory, {bookmarksFileName, routesFileName});
    auto bookmarks = loadFile<QList<LocationBookmark>>(
        m_storageDirectory, bookmarksFileName, m_clock.currentDateTime(),
        [this](const QByteArray& data) { return decodeBookmarks(data, &m_clock); });
    m_bookmarks = std::move(bookmarks.list);
    noteLoaded(bookmarksFileName, m_bookmarks, bookmarks.unsafeToReplace || bookmarks.unread);
    m_bookmarksRecord->holdsBytes(bookmarks.bytes);
    noteSetAside(bookmarks.setAside);
    if (bookmarks.unsafeToReplace)
        m_unsafeToReplace.insert(bookmarksFileName, *bookmarks.unsafeToReplace);
    if (bookmarks.unread)
        m_unread.insert(bookmarksFileName, *bookmarks.unread);
    if (readsRoutesInBackground(m_storageDirectory)) {
        m_routesLoad = std::make_shared<RoutesLoad>();
        readRoutesInBackground();
    } else {
        auto routes = loadFile<QList<Route>>(m_storageDirectory, routesFileName, m_clock.currentDateTime(),
                                             [](const QByteArray& data) { return decodeRoutes(data); });
        m_routes = std::move(routes.list);
        noteLoaded(routesFileName, m_routes, routes.unsafeToReplace || routes.unread);
        m_routesRecord->holdsBytes(routes.bytes);
        noteSetAside(routes.setAside);
        if (routes.unsafeToReplace)
            m_unsafeToReplace.insert(routesFileName, *routes.unsafeToReplace);
        if (routes.unread)
            m_unread.insert(routesFileName, *routes.unread);
    }
    migrateToULIDIfNeeded();
    // SIGTERM ends the event loop too, so this also covers a session that logs out.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LocationStorage::flushWritesAtExit);
}

template<typename List>
void LocationStorage::noteLoaded(const QString& fileName, const List& list, bool unusable)
{
    // Identifiers converted on reading are not yet in the file until the one-time write-back has run (an empty list,
    // a missing file among them, has none to convert).
    if (unusable) {
        recordFor(fileName)->startedFrom(list);
        return;
    }
    if (!list.isEmpty() && !m_defaults.boolValue(didMigrateToULIDKey).value_or(false))
        return;
    recordFor(fileName)->holds(list);
}

LocationStorage::~LocationStorage()
{
    // Routes landing now reach the file, but nobody is left to be told.
    const QSignalBlocker quiet(this);
    flushWrites();
    // The load did not land: those saves wrote nothing.
    for (const auto& promise : std::exchange(m_routesSavesWaiting, {})) {
        promise->addResult(false);
        promise->finish();
    }
}

void LocationStorage::readRoutesInBackground()
{
    const std::shared_ptr<RoutesLoad> load = m_routesLoad;
    // Owned by the storage: when the storage goes first, the outcome reaches nobody.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load] {
        watcher->deleteLater();
        // A quit may have waited for the list and landed it already.
        if (m_routesLoad == load)
            landRoutes();
    });
    watcher->setFuture(QtConcurrent::run(backgroundPool(), [load, directory = m_storageDirectory,
                                                            now = m_clock.currentDateTime()] {
        yieldToTheWindow();
        waitWhileRoutesLoadsHeld();
        LoadedFile<QList<Route>> loaded;
        try {
            loaded = loadFile<QList<Route>>(directory, routesFileName, now,
                                            [](const QByteArray& data) { return decodeRoutes(data); });
        } catch (const std::exception& error) {
            // Out of memory, say: the file may be whole, so no save may replace it with a list that lacks it.
            qCWarning(lcGeneral).noquote()
                << QStringLiteral("無法載入 %1：%2").arg(routesFileName, QString::fromLocal8Bit(error.what()));
            loaded = {{}, QStringLiteral("無法載入"), std::nullopt};
        }
        {
            std::lock_guard lock(load->mutex);
            load->loaded = std::move(loaded);
            load->finished = true;
        }
        load->finishedChanged.notify_all();
    }));
}

bool LocationStorage::waitForRoutesLoad(double seconds) const
{
    RoutesLoad& load = *m_routesLoad;
    std::unique_lock lock(load.mutex);
    return load.finishedChanged.wait_for(lock, std::chrono::duration<double>(seconds), [&load] { return load.finished; });
}

void LocationStorage::landRoutes()
{
    const std::shared_ptr<RoutesLoad> load = std::exchange(m_routesLoad, nullptr);
    LoadedFile<QList<Route>> loaded;
    {
        std::lock_guard lock(load->mutex);
        loaded = std::move(load->loaded);
    }
    if (loaded.unsafeToReplace)
        m_unsafeToReplace.insert(routesFileName, *loaded.unsafeToReplace);
    if (loaded.unread)
        m_unread.insert(routesFileName, *loaded.unread);
    // Unless a save of what was added meanwhile has written the file since.
    if (!m_routesRecord->knowsWhatItHolds()) {
        noteLoaded(routesFileName, loaded.list, loaded.unsafeToReplace || loaded.unread);
        m_routesRecord->holdsBytes(loaded.bytes);
    }
    QList<Route> routes = mergedById(std::move(loaded.list), m_routes);
    const bool changed = routes != m_routes;
    m_routes = std::move(routes);
    // The saves asked for meanwhile write the whole list now; their callers learn the outcome of that write.
    if (!m_routesSavesWaiting.isEmpty()) {
        saveRoutes().then([waiting = std::exchange(m_routesSavesWaiting, {})](bool written) {
            for (const auto& promise : waiting) {
                promise->addResult(written);
                promise->finish();
            }
        });
    }
    migrateToULIDIfNeeded();
    if (changed)
        Q_EMIT routesChanged();
    Q_EMIT isLoadingRoutesChanged();
    noteSetAside(loaded.setAside);
    if (loaded.unread)
        Q_EMIT unusableFilesChanged();
}

void LocationStorage::noteSetAside(const std::optional<SetAsideFile>& file)
{
    if (!file)
        return;
    m_setAside.append(*file);
    Q_EMIT unusableFilesChanged();
}

qint64 LocationStorage::storedBytes(const QString& fileName) const
{
    const SaveRecordHandle& record = recordFor(fileName);
    std::lock_guard lock(record->mutex);
    return record->bytes;
}

LocationStorage::SaveFailure LocationStorage::tooLargeFailure(const QString& fileName, qint64 bytes, qint64 limit)
{
    const bool routes = fileName == routesFileName;
    return {QStringLiteral("%1 會有 %2，寫入的話下次啟動將讀不到其中任何%3")
                .arg(fileName, overLimitText(bytes, limit), routes ? QStringLiteral("路線") : QStringLiteral("地點")),
            routes ? QStringLiteral("將用不到的長路線匯出成 GPX 後從清單刪除，再試一次")
                   : QStringLiteral("刪除用不到的地點後再試一次")};
}

namespace {

// `bytes` in the unit the user is told it in, with `extraDecimals` more than usual.
QString sizeTextWith(qint64 bytes, int extraDecimals)
{
    constexpr double kMB = 1024.0 * 1024.0;
    if (bytes >= 1024 * 1024 * 1024LL)
        return QString::number(double(bytes) / (kMB * 1024.0), 'f', 2 + extraDecimals) + QStringLiteral(" GB");
    if (bytes >= 1024 * 1024)
        return QString::number(double(bytes) / kMB, 'f', extraDecimals) + QStringLiteral(" MB");
    if (extraDecimals == 0)
        return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1024.0, 'f', extraDecimals) + QStringLiteral(" KB");
}

} // namespace

QString LocationStorage::sizeText(qint64 bytes)
{
    return sizeTextWith(bytes, 0);
}

QString LocationStorage::overLimitText(qint64 bytes, qint64 limit)
{
    // Near the bound both would read "1.00 GB": the larger gets the decimals that tell them apart (three more at
    // most; the difference said after them is exact enough).
    int extra = 0;
    while (extra < 3 && sizeTextWith(bytes, extra) == sizeTextWith(limit, extra))
        ++extra;
    return QStringLiteral("%1，超過 Orvex 啟動時能讀取的 %2（多出 %3）")
        .arg(sizeTextWith(bytes, extra), sizeText(limit), sizeText(bytes - limit));
}

bool LocationStorage::flushWrites()
{
    return flushWritesWithin(std::nullopt);
}

bool LocationStorage::flushWritesAtExit()
{
    return flushWritesWithin(m_exitWriteWaitSeconds);
}

bool LocationStorage::flushWritesWithin(std::optional<double> seconds)
{
    bool routesLanded = true;
    if (m_routesLoad) {
        if (waitForRoutesLoad(m_routesLoadWaitSeconds)) {
            landRoutes();
        } else {
            // Writing now would drop the stored routes; the file stays as it is.
            routesLanded = false;
            QString message =
                QStringLiteral("%1 在 %2 秒內未能讀完，檔案保持原樣").arg(routesFileName).arg(m_routesLoadWaitSeconds);
            if (!m_routesSavesWaiting.isEmpty())
                message += QStringLiteral("，讀取期間變更的路線未儲存");
            LogPanelRelay::warn(lcGeneral(), message);
        }
    }
    // A file whose last save failed gets one more try: the disk may have room again, the folder may be back.
    if (saveFailure(bookmarksFileName))
        saveBookmarks();
    if (routesLanded && saveFailure(routesFileName))
        saveRoutes();
    const auto now = std::chrono::steady_clock::now();
    const auto flushed = [&](SerialFileWriter& writer, const QString& fileName) -> std::optional<bool> {
        if (!seconds)
            return writer.flush();
        return writer.flushUntil(m_leftAtExit.contains(fileName)
                                     ? now
                                     : now + std::chrono::milliseconds(qint64(*seconds * 1000)));
    };
    const std::optional<bool> bookmarksWritten = flushed(*m_bookmarksWriter, bookmarksFileName);
    const std::optional<bool> routesWritten = flushed(*m_routesWriter, routesFileName);
    return bookmarksWritten.value_or(false) && routesWritten.value_or(false) && routesLanded;
}

void LocationStorage::setWritesStalledForTesting(bool stalled)
{
    m_bookmarksWriter->setStalledForTesting(stalled);
    m_routesWriter->setStalledForTesting(stalled);
}

void LocationStorage::setWritesHeldForTesting(bool held)
{
    m_bookmarksWriter->setHeldForTesting(held);
    m_routesWriter->setHeldForTesting(held);
}

void LocationStorage::setRoutesLoadsHeldForTesting(bool held)
{
    {
        std::lock_guard lock(g_routesLoadsHeldMutex);
        g_routesLoadsHeld = held;
    }
    g_routesLoadsHeldChanged.notify_all();
}

void LocationStorage::setBookmarks(QList<LocationBookmark> bookmarks)
{
    if (bookmarks == m_bookmarks)
        return;
    m_bookmarks = std::move(bookmarks);
    Q_EMIT bookmarksChanged();
}

void LocationStorage::setRoutes(QList<Route> routes)
{
    if (routes == m_routes)
        return;
    m_routes = std::move(routes);
    Q_EMIT routesChanged();
}

QString LocationStorage::bookmarksFilePath() const
{
    return QDir(m_storageDirectory).filePath(bookmarksFileName);
}

QString LocationStorage::routesFilePath() const
{
    return QDir(m_storageDirectory).filePath(routesFileName);
}

QFuture<bool> LocationStorage::saveBookmarks()
{
    QList<LocationBookmark> bookmarks = m_bookmarks;
    if (!readAgainIfUnread(bookmarksFileName, bookmarks,
                           [this](const QByteArray& data) { return decodeBookmarks(data, &m_clock); }))
        return refuseSave(bookmarksFileName, *saveFailure(bookmarksFileName));
    setBookmarks(std::move(bookmarks));
    if (fileAlreadyHolds(bookmarksFileName, m_bookmarks))
        return noteSave(bookmarksFileName, QtFuture::makeReadyFuture(true));
    return noteSave(bookmarksFileName,
                    writeList(bookmarksFileName, m_bookmarksWriter, m_bookmarks, &LocationStorage::writeBookmarksFile));
}

QFuture<bool> LocationStorage::saveRoutes()
{
    if (m_routesLoad) {
        // Written now, the file would lack the stored routes still being read: the save follows their landing.
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        m_routesSavesWaiting.append(promise);
        return noteSave(routesFileName, promise->future());
    }
    QList<Route> routes = m_routes;
    if (!readAgainIfUnread(routesFileName, routes, [](const QByteArray& data) { return decodeRoutes(data); }))
        return refuseSave(routesFileName, *saveFailure(routesFileName));
    setRoutes(std::move(routes));
    if (fileAlreadyHolds(routesFileName, m_routes))
        return noteSave(routesFileName, QtFuture::makeReadyFuture(true));
    return noteSave(routesFileName, writeList(routesFileName, m_routesWriter, m_routes, &LocationStorage::writeRoutesFile));
}

template<typename List>
bool LocationStorage::fileAlreadyHolds(const QString& fileName, const List& list)
{
    // Only a file whose saves fail is looked at, and only once no write of it is on its way that could change it
    // (a write that has answered is over, even if its future has not yet been marked finished).
    const QFuture<bool> last = lastSave(fileName);
    return saveFailure(fileName) && (last.isFinished() || last.resultCount() > 0) && !m_unsafeToReplace.contains(fileName)
           && !m_unread.contains(fileName) && recordFor(fileName)->settledBy(list);
}

QFuture<bool> LocationStorage::lastSave(const QString& fileName) const
{
    return m_lastSaves.value(fileName, QtFuture::makeReadyFuture(true));
}

QFuture<bool> LocationStorage::noteSave(const QString& fileName, QFuture<bool> save)
{
    m_lastSaves.insert(fileName, save);
    return save;
}

bool LocationStorage::hasUnwrittenChanges(const QString& fileName) const
{
    const SaveRecordHandle& record = recordFor(fileName);
    return fileName == bookmarksFileName ? record->lacks(m_bookmarks) : record->lacks(m_routes);
}

std::optional<LocationStorage::SaveFailure> LocationStorage::saveFailure(const QString& fileName) const
{
    const SaveRecordHandle& record = recordFor(fileName);
    std::lock_guard lock(record->mutex);
    return record->failure;
}

const LocationStorage::SaveRecordHandle& LocationStorage::recordFor(const QString& fileName) const
{
    return fileName == bookmarksFileName ? m_bookmarksRecord : m_routesRecord;
}

LocationStorage::SaveFailure LocationStorage::writeFailure(int error)
{
    return writeFailureFor(error);
}

QString LocationStorage::unsavedChangeText(const QString& fileName, const SaveFailure& failure)
{
    return QStringLiteral("變更只保留在這次執行中，尚未寫入 %1；之後任何一次儲存成功時會一併寫入。\n可能原因：%2。\n解決方式：%3。")
        .arg(fileName, failure.cause, failure.remedy);
}

QFuture<bool> LocationStorage::refuseSave(const QString& fileName, SaveFailure failure)
{
    recordFor(fileName)->failed(failure);
    return QtFuture::makeReadyFuture(false);
}

template<typename List, typename Decode>
bool LocationStorage::readAgainIfUnread(const QString& fileName, List& list, Decode decode)
{
    const auto unread = m_unread.constFind(fileName);
    if (unread == m_unread.constEnd())
        return true;
    const DataFileContents contents = readDataFile(QDir(m_storageDirectory).filePath(fileName), kLibraryFileSizeLimit);
    if (contents.readError != 0) {
        recordFor(fileName)->failed(
            {QStringLiteral("原檔%1，在能讀取之前不會覆寫它").arg(contents.problem),
             QStringLiteral("檢查磁碟狀態與檔案權限後再試")});
        return false;
    }
    m_unread.erase(unread);
    if (contents.status == DataFileContents::Status::missing)
        return true;  // gone meanwhile: nothing left to protect
    if (contents.status == DataFileContents::Status::refused) {
        // Something else is at the name now: set aside like a damaged file before the write.
        m_unsafeToReplace.insert(fileName, contents.problem);
        return true;
    }
    try {
        auto stored = decode(contents.bytes);
        // Read at last: from here the file is known to hold what it was read with.
        noteLoaded(fileName, stored, false);
        list = mergedById(std::move(stored), list);
        LogPanelRelay::warn(lcGeneral(), QStringLiteral("%1 已能讀取，其中的項目已與這次執行中的變更合併").arg(fileName));
    } catch (const JSONDecodingError& error) {
        qCWarning(lcGeneral).noquote() << QStringLiteral("無法載入 %1：%2").arg(fileName, error.userMessage());
        m_unsafeToReplace.insert(fileName, QStringLiteral("無法解碼"));
    }
    return true;
}

template<typename List, typename Write>
QFuture<bool> LocationStorage::writeList(const QString& fileName, const SerialFileWriterHandle& writer, List snapshot,
                                         Write write)
{
    if (m_unsafeToReplace.contains(fileName)) {
        // Renaming is cheap, and it must happen before any write of this file can replace the user's damaged one.
        writer->flush();
        std::optional<SetAsideFile> aside;
        if (!setAside(m_storageDirectory, fileName, m_unsafeToReplace.value(fileName), m_clock.currentDateTime(),
                      &aside))
            return refuseSave(fileName, {QStringLiteral("無法將無法使用的 %1 移開，在移開之前不會覆寫它").arg(fileName),
                                         QStringLiteral("檢查資料夾的權限後再試")});
        m_unsafeToReplace.remove(fileName);
        noteSetAside(aside);
    }
    // The list is implicitly shared: the writer keeps this state while the GUI thread changes its own copy.
    const QString path = QDir(m_storageDirectory).filePath(fileName);
    return writer->submit([record = recordFor(fileName), written = m_written, path, snapshot = std::move(snapshot),
                           write, fileName, limit = m_fileSizeLimit]() {
        int error = 0;
        try {
            // Encoded as it is written: a list of a million points never sits in memory twice.
            qint64 bytes = 0;
            if (write(snapshot, path, &error, limit, &bytes)) {
                record->succeeded(snapshot, bytes);
                written->tell(snapshot);
                return true;
            }
        } catch (const JSONEncodingError& failure) {
            // Nothing was put in place: the half-written temporary file went with the error.
            record->failed({failure.userMessage(), QStringLiteral("修正或刪除有問題的項目後再試")});
            return false;
        } catch (const LibraryFileTooLargeError& tooLarge) {
            // The file keeps the list the next start can read.
            record->failed(tooLargeFailure(fileName, tooLarge.bytes(), limit));
            return false;
        }
        record->failed(writeFailure(error));
        return false;
    });
}

void LocationStorage::setWrittenObservers(RoutesWritten routes, BookmarksWritten bookmarks)
{
    std::lock_guard lock(m_written->mutex);
    m_written->routes = std::move(routes);
    m_written->bookmarks = std::move(bookmarks);
}

void LocationStorage::migrateToULIDIfNeeded()
{
    // Run now, the write-back would find only part of the routes; it runs when they land.
    if (m_routesLoad)
        return;
    if (m_defaults.boolValue(didMigrateToULIDKey).value_or(false))
        return;
    if (!m_bookmarks.isEmpty())
        saveBookmarks();
    if (!m_routes.isEmpty())
        saveRoutes();
    // Set even when nothing was written, so the write-back runs at most once per account.
    m_defaults.setBool(didMigrateToULIDKey, true);
}

} // namespace orvex
