// The one owner of the user's saved places and routes: loads "locations.json" and "routes.json" at start,
// publishes both lists, writes a whole list back atomically on request, and rewrites older files' UUID
// identifiers once per account.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/Route.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

namespace orvex {

class Clock;
class SerialFileWriter;
class UserDefaults;
using SerialFileWriterHandle = std::shared_ptr<SerialFileWriter>;

class LocationStorage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<orvex::LocationBookmark> bookmarks READ bookmarks WRITE setBookmarks NOTIFY bookmarksChanged)
    Q_PROPERTY(QList<orvex::Route> routes READ routes WRITE setRoutes NOTIFY routesChanged)
public:
    static inline const QString bookmarksFileName = QStringLiteral("locations.json");
    static inline const QString routesFileName = QStringLiteral("routes.json");
    static inline const QString didMigrateToULIDKey = QStringLiteral("LocationStorage.didMigrateToULID");

    // The app's instance: the Application Support folder, the standard user defaults and the system clock.
    explicit LocationStorage(QObject* parent = nullptr);
    // Creates `storageDirectory` (0700), loads both files and runs the identifier write-back. Never fails.
    LocationStorage(QString storageDirectory, UserDefaults& defaults, Clock& clock, QObject* parent = nullptr);
    ~LocationStorage() override;

    const QList<LocationBookmark>& bookmarks() const { return m_bookmarks; }
    const QList<Route>& routes() const { return m_routes; }
    // Callers change the lists and then save; a signal follows a real change only.
    void setBookmarks(QList<LocationBookmark> bookmarks);
    void setRoutes(QList<Route> routes);

    QString storageDirectory() const { return m_storageDirectory; }
    QString bookmarksFilePath() const;
    QString routesFilePath() const;

    // Hands the whole list, shared rather than copied, to the file's writer and returns at once; the list is encoded
    // and written off the GUI thread, and a newer save replaces one that has not started. A list holding a
    // non-finite number or an invalid date is refused and the file stays as it was. The future tells whether the
    // file came to hold the list (or a newer one); failures are logged as well.
    QFuture<bool> saveBookmarks();
    QFuture<bool> saveRoutes();
    // Waits for both files' writes; returns whether the last write of each succeeded. Runs at quit and at SIGTERM.
    bool flushWrites();
    // Tests: holds or releases both writers.
    void setWritesHeldForTesting(bool held);

    // Rewrites both files once per account so that converted identifiers reach the disk.
    void migrateToULIDIfNeeded();

    // Writes through "<target>.new" renamed into place; falls back to a direct atomic write of the target.
    // Files are 0600: they reveal where the user goes.
    static bool writeAtomically(const QByteArray& data, const QString& targetPath);
    // The same for a whole list, encoded block by block while it is written. Throws JSONEncodingError for a record
    // that cannot be encoded; the file is then left as it was.
    static bool writeBookmarksFile(const QList<LocationBookmark>& bookmarks, const QString& targetPath);
    static bool writeRoutesFile(const QList<Route>& routes, const QString& targetPath);

    // The two files' whole-list coding. Encoding throws JSONEncodingError; decoding throws
    // JSONDecodingError for malformed JSON or any malformed record.
    static QByteArray encodeBookmarks(const QList<LocationBookmark>& bookmarks);
    static QList<LocationBookmark> decodeBookmarks(const QByteArray& data, Clock* clock = nullptr);
    static QByteArray encodeRoutes(const QList<Route>& routes);
    static QList<Route> decodeRoutes(const QByteArray& data);

Q_SIGNALS:
    void bookmarksChanged();
    void routesChanged();

private:
    // The file's bytes, or nullopt when it does not exist or did not decode (then it is set aside).
    template<typename List, typename Decode>
    List loadFile(const QString& fileName, Decode decode);
    // A kill between writing "<name>.new" and renaming it over the file leaves the newest list there: adopt it when
    // it decodes and is newer than the file, else set it aside like a damaged file. One log line either way.
    template<typename Decode>
    void recoverInterruptedSave(const QString& fileName, Decode decode);
    // `reason` completes "<name> …，原檔已保留為 …" in the log: why the file could not be used.
    bool setAside(const QString& fileName, const QString& reason);
    template<typename List, typename Write>
    QFuture<bool> writeList(const QString& fileName, const SerialFileWriterHandle& writer, List snapshot, Write write);

    QString m_storageDirectory;
    UserDefaults& m_defaults;
    Clock& m_clock;
    QList<LocationBookmark> m_bookmarks;
    QList<Route> m_routes;
    SerialFileWriterHandle m_bookmarksWriter;
    SerialFileWriterHandle m_routesWriter;
    // Files that failed to decode but could not be moved aside yet, with why: no save may replace them.
    QHash<QString, QString> m_unsafeToReplace;
};

} // namespace orvex
