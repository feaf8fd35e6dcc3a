// The one owner of the user's saved places and routes: loads "locations.json" and "routes.json" at start (a large
// route file on the background pool, so a recorded drive does not hold up the window), publishes both lists, writes
// a whole list back atomically on request, and rewrites older files' UUID identifiers once per account.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/WriteFailure.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QHash>
#include <QPromise>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class Clock;
class SerialFileWriter;
class UserDefaults;
using SerialFileWriterHandle = std::shared_ptr<SerialFileWriter>;

// A list whose file would be larger than a start reads (`kLibraryFileSizeLimit`): written, the next start would set
// the whole file aside and show none of it, so it is not written at all.
class LibraryFileTooLargeError : public OrvexError {
public:
    explicit LibraryFileTooLargeError(qint64 bytes)
        : OrvexError(QStringLiteral("the list would take %1 bytes").arg(bytes)), m_bytes(bytes)
    {
    }
    // The size the whole file would have had.
    qint64 bytes() const { return m_bytes; }

private:
    qint64 m_bytes = 0;
};

// A data file the start could not use and moved out of the way, so the user's copy survives the next save.
struct SetAsideFile {
    QString fileName;   // "routes.json"
    QString copyPath;   // where the file is kept now, a sibling "<name>.corrupt-<stamp>"
    QString reason;     // why it could not be used: "無法解碼", "檔案過大（…）"

    bool operator==(const SetAsideFile&) const = default;
};

class LocationStorage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<orvex::LocationBookmark> bookmarks READ bookmarks WRITE setBookmarks NOTIFY bookmarksChanged)
    Q_PROPERTY(QList<orvex::Route> routes READ routes WRITE setRoutes NOTIFY routesChanged)
    Q_PROPERTY(bool isLoadingRoutes READ isLoadingRoutes NOTIFY isLoadingRoutesChanged)
public:
    static inline const QString bookmarksFileName = QStringLiteral("locations.json");
    static inline const QString routesFileName = QStringLiteral("routes.json");
    static inline const QString didMigrateToULIDKey = QStringLiteral("LocationStorage.didMigrateToULID");
    // A route file above this size is read and decoded off the GUI thread: a recorded drive of 62,000 points is some
    // 20 MB and takes about 80 ms to decode, a list of hand-made routes a few kilobytes.
    static constexpr qint64 kBackgroundRoutesFileBytes = 256 * 1024;
    // How long a quit waits for routes still being read before it gives up on writing them (the file then stays
    // as it was): far above the decode of the largest drive on a busy machine, well below a session's stop time-out.
    static constexpr double kRoutesLoadWaitSeconds = 10.0;
    // How long the end of the run waits for the disk to finish both files' writes: ample for the largest drive on a
    // slow disk, and the ended app, its window gone, does not linger unseen on a disk that sits on a write.
    static constexpr double kExitWriteWaitSeconds = 8.0;

    // The app's instance: the Application Support folder, the standard user defaults and the system clock.
    explicit LocationStorage(QObject* parent = nullptr);
    // Creates `storageDirectory` (0700), loads both files and runs the identifier write-back. Never fails. A large
    // route file is still being read when this returns: see `isLoadingRoutes`.
    LocationStorage(QString storageDirectory, UserDefaults& defaults, Clock& clock, QObject* parent = nullptr);
    ~LocationStorage() override;

    const QList<LocationBookmark>& bookmarks() const { return m_bookmarks; }
    const QList<Route>& routes() const { return m_routes; }
    // True while the stored routes are read in the background. Meanwhile `routes()` holds only what callers set
    // since the start, and saves of the routes wait. When the stored list lands it comes first, then what was added
    // meanwhile (a route in both keeps the version set meanwhile); `routesChanged` follows once, then
    // `isLoadingRoutesChanged`, then the waiting saves write the whole list.
    bool isLoadingRoutes() const { return m_routesLoad != nullptr; }
    // Callers change the lists and then save; a signal follows a real change only.
    void setBookmarks(QList<LocationBookmark> bookmarks);
    void setRoutes(QList<Route> routes);

    QString storageDirectory() const { return m_storageDirectory; }
    QString bookmarksFilePath() const;
    QString routesFilePath() const;

    // Hands the whole list, shared rather than copied, to the file's writer and returns at once; the list is encoded
    // and written off the GUI thread, and a newer save replaces one that has not started. A list holding a
    // non-finite number or an invalid date is refused and the file stays as it was. The future tells whether the
    // file came to hold the list (or a newer one). The log panel is told once when a file's saves start failing,
    // with the cause, and once when one succeeds again; the flow that saved tells the user in its own words.
    // A file that could not be read at start is read again first: while it still cannot be read it is not replaced
    // and the save fails; once it can, its list comes first and what was changed meanwhile follows.
    QFuture<bool> saveBookmarks();
    QFuture<bool> saveRoutes();

    // Why the last save of `fileName` failed, while its saves keep failing; none once one succeeds. Set before the
    // save's future finishes, so a flow that awaited a failed save finds it here.
    using SaveFailure = WriteFailure;
    std::optional<SaveFailure> saveFailure(const QString& fileName) const;
    // Whether this run holds something `fileName` lacks, so that ending the run loses it: its saves fail and the list
    // differs from what the file is known to hold (a change the disk refused and then taken back, such as an import
    // removed again, loses nothing). A write still running is not looked at: see `lastSave`.
    bool hasUnwrittenChanges(const QString& fileName) const;
    // The last save of `fileName` asked for: unfinished while the disk is still writing it, or a newer one that
    // replaced it. Whoever ends the run waits for it, whoever started it.
    QFuture<bool> lastSave(const QString& fileName) const;
    // The cause and remedy of a write that failed with `error` (an errno).
    static SaveFailure writeFailure(int error);
    // What a flow whose save failed tells the user below its own words: the change is kept for this run only, why,
    // and what to do.
    static QString unsavedChangeText(const QString& fileName, const SaveFailure& failure);
    // Whether `fileName` could not be read at start (EIO, no permission) and has not been read since: its list lacks
    // what the file holds.
    bool isUnread(const QString& fileName) const { return m_unread.contains(fileName); }
    // Waits for both files' writes; returns whether the last write of each succeeded. Runs at quit and at SIGTERM.
    // Routes still being read are waited for first (at most `kRoutesLoadWaitSeconds`), so that what was saved
    // meanwhile is written beside them; if they do not land, "routes.json" is left as it is and this returns false.
    bool flushWrites();
    // As `flushWrites`, when the run ends (the app's quit, a signal): a write the disk has not finished after
    // `kExitWriteWaitSeconds` is left to it, and its file keeps what it held before; `lastSave` still shows it running.
    bool flushWritesAtExit();
    // The user chose to end the run without waiting for `fileName`'s write: the end of the run does not wait for it
    // again.
    void leaveWriteAtExit(const QString& fileName) { m_leftAtExit.insert(fileName); }
    // Told on a file's writer thread each time the file came to hold a list, with that list, before the save's
    // future finishes: whoever keeps notes until the file holds something (a share's id) lets them go there. Either
    // may be none. Callable from any thread; a save submitted before the call may already have been told nobody.
    using RoutesWritten = std::function<void(const QList<Route>&)>;
    using BookmarksWritten = std::function<void(const QList<LocationBookmark>&)>;
    void setWrittenObservers(RoutesWritten routes, BookmarksWritten bookmarks);
    // Tests: holds or releases both writers.
    void setWritesHeldForTesting(bool held);
    // Tests: while held, a background read of the routes does not begin, so the time before it lands is the test's.
    static void setRoutesLoadsHeldForTesting(bool held);
    // Tests: how long `flushWrites` waits for routes still being read.
    void setRoutesLoadWaitForTesting(double seconds) { m_routesLoadWaitSeconds = seconds; }
    // Tests: a write that has started does not end until released, as on a disk that sits on it.
    void setWritesStalledForTesting(bool stalled);
    // Tests: how long `flushWritesAtExit` waits for the writes.
    void setExitWriteWaitForTesting(double seconds) { m_exitWriteWaitSeconds = seconds; }

    // The largest file a save writes: the largest a start reads. A list that would pass it is refused before anything
    // is written, with `tooLargeFailure`.
    static constexpr qint64 kFileSizeLimit = kLibraryFileSizeLimit;
    // Tests: a smaller bound for the writes (the reads keep theirs).
    void setFileSizeLimitForTesting(qint64 bytes) { m_fileSizeLimit = bytes; }
    qint64 fileSizeLimit() const { return m_fileSizeLimit; }
    // What the file holds as this run knows it: its size as read at start or as last written; 0 when it is missing
    // or could not be used.
    qint64 storedBytes(const QString& fileName) const;
    // The bytes `route` takes in "routes.json" once it has its legs: with the straight legs every route is given at
    // the least when it has none yet (a route just imported), one between each two points and the return leg.
    static qint64 storedRouteBytes(const Route& route);
    // Why a list of `bytes` was not written, with what helps.
    static SaveFailure tooLargeFailure(const QString& fileName, qint64 bytes, qint64 limit = kFileSizeLimit);
    // "950 MB", "1.39 GB": a size as the user is told it.
    static QString sizeText(qint64 bytes);
    // "1.0003 GB，超過 Orvex 啟動時能讀取的 1.00 GB（多出 300 KB）": a size past `limit`, with as many decimals as
    // it takes to read apart from it, and by how much.
    static QString overLimitText(qint64 bytes, qint64 limit);

    // The files this start set aside because they could not be used (routes read in the background join later, with
    // `unusableFilesChanged`): the window says which, where the copy is, and what to do.
    const QList<SetAsideFile>& setAsideFiles() const { return m_setAside; }
    // Why `fileName` could not be read at start (EIO, no permission), while it still cannot: its list is empty for
    // now and the file stays at its name. Told in the window like a set-aside file; `unusableFilesChanged` when the
    // routes read in the background find it so.
    std::optional<QString> unreadProblem(const QString& fileName) const
    {
        const auto problem = m_unread.constFind(fileName);
        return problem == m_unread.constEnd() ? std::nullopt : std::optional<QString>(*problem);
    }

    // Rewrites both files once per account so that converted identifiers reach the disk. Waits for routes still
    // being read: it runs when they land.
    void migrateToULIDIfNeeded();

    // Writes through "<target>.new" renamed into place; falls back to a direct atomic write of the target.
    // Files are 0600: they reveal where the user goes.
    // `error`, when given, receives the errno of a write that failed.
    static bool writeAtomically(const QByteArray& data, const QString& targetPath, int* error = nullptr);
    // The same for a whole list, encoded block by block while it is written. Throws JSONEncodingError for a record
    // that cannot be encoded; the file is then left as it was.
    // Throws LibraryFileTooLargeError, leaving the file as it was, for a list whose file would be larger than
    // `sizeLimit`. `writtenBytes`, when given, receives the size of the file written.
    static bool writeBookmarksFile(const QList<LocationBookmark>& bookmarks, const QString& targetPath,
                                   int* error = nullptr, qint64 sizeLimit = kFileSizeLimit,
                                   qint64* writtenBytes = nullptr);
    static bool writeRoutesFile(const QList<Route>& routes, const QString& targetPath, int* error = nullptr,
                                qint64 sizeLimit = kFileSizeLimit, qint64* writtenBytes = nullptr);

    // The two files' whole-list coding. Encoding throws JSONEncodingError; decoding throws
    // JSONDecodingError for malformed JSON or any malformed record.
    static QByteArray encodeBookmarks(const QList<LocationBookmark>& bookmarks);
    static QList<LocationBookmark> decodeBookmarks(const QByteArray& data, Clock* clock = nullptr);
    static QByteArray encodeRoutes(const QList<Route>& routes);
    static QList<Route> decodeRoutes(const QByteArray& data);

Q_SIGNALS:
    void bookmarksChanged();
    void routesChanged();
    void isLoadingRoutesChanged();
    void unusableFilesChanged();

private:
    struct RoutesLoad;
    struct SaveRecord;
    struct WrittenObservers;
    using SaveRecordHandle = std::shared_ptr<SaveRecord>;
    const SaveRecordHandle& recordFor(const QString& fileName) const;
    // Reads again a file that could not be read at start. Returns whether a save may replace it now; `list` then
    // holds the stored list followed by what was changed meanwhile.
    template<typename List, typename Decode>
    bool readAgainIfUnread(const QString& fileName, List& list, Decode decode);
    // Starts the read of `m_routesLoad` on the background pool; it lands on the GUI thread.
    void readRoutesInBackground();
    // Takes the list read in the background into `routes`, on the GUI thread, once.
    void landRoutes();
    bool waitForRoutesLoad(double seconds) const;
    bool flushWritesWithin(std::optional<double> seconds);
    // The file is known to hold `list` as it was read at start (unless it could not be used or its identifiers are
    // still to be converted).
    template<typename List>
    void noteLoaded(const QString& fileName, const List& list, bool unusable);
    // While the file's saves fail: whether it already holds `list`, so that a save of it needs no write; the run of
    // failures then ends.
    template<typename List>
    bool fileAlreadyHolds(const QString& fileName, const List& list);
    // Keeps `save` as the file's last save and returns it.
    QFuture<bool> noteSave(const QString& fileName, QFuture<bool> save);
    template<typename List, typename Write>
    QFuture<bool> writeList(const QString& fileName, const SerialFileWriterHandle& writer, List snapshot, Write write);
    // Records a save that was refused before it reached the writer, and answers it.
    QFuture<bool> refuseSave(const QString& fileName, SaveFailure failure);

    QString m_storageDirectory;
    UserDefaults& m_defaults;
    Clock& m_clock;
    QList<LocationBookmark> m_bookmarks;
    QList<Route> m_routes;
    SerialFileWriterHandle m_bookmarksWriter;
    SerialFileWriterHandle m_routesWriter;
    // Files that failed to decode but could not be moved aside yet, with why: no save may replace them.
    QHash<QString, QString> m_unsafeToReplace;
    // Files that could not be read (EIO, no permission), with why: they stay at their names, unreplaced, until read.
    QHash<QString, QString> m_unread;
    SaveRecordHandle m_bookmarksRecord;
    SaveRecordHandle m_routesRecord;
    // Shared with the writers' jobs, which may run after the storage is gone.
    std::shared_ptr<WrittenObservers> m_written;
    // Set while the stored routes are read in the background.
    std::shared_ptr<RoutesLoad> m_routesLoad;
    // Saves of the routes asked for before the stored ones landed; answered by the save that follows the landing.
    QList<std::shared_ptr<QPromise<bool>>> m_routesSavesWaiting;
    double m_routesLoadWaitSeconds = kRoutesLoadWaitSeconds;
    double m_exitWriteWaitSeconds = kExitWriteWaitSeconds;
    QHash<QString, QFuture<bool>> m_lastSaves;
    QSet<QString> m_leftAtExit;
    qint64 m_fileSizeLimit = kFileSizeLimit;
    QList<SetAsideFile> m_setAside;
    void noteSetAside(const std::optional<SetAsideFile>& file);
};

} // namespace orvex
