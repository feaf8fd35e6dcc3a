// The app's one in-memory log: every subsystem writes its user-visible lines here (on the GUI thread), the log
// panel lists and filters them, and each accepted entry is mirrored into the day's log file.
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Data/LogFileManager.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace orvex {

class UserDefaults;

class LogStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<orvex::LogEntry> entries READ entries WRITE setEntries NOTIFY entriesChanged)
    Q_PROPERTY(std::optional<orvex::LogLevel> filterLevel READ filterLevel WRITE setFilterLevel NOTIFY
                   filterLevelChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

public:
    struct AppVersion {
        QString shortVersion; // empty: "?"
        QString build;        // empty: "?"
    };

    // The app's store: the standard defaults, the default log folder, the application's version.
    explicit LogStore(QObject* parent = nullptr);
    // `defaults` decides whether debug entries are kept ("verboseLogging"); `fileManager` receives every entry.
    LogStore(UserDefaults& defaults, std::unique_ptr<LogFileManager> fileManager, AppVersion version,
             QObject* parent = nullptr);
    ~LogStore() override;

    // The running application's version, and the "buildVersion" property of the application object if set.
    static AppVersion applicationVersion();

    const QList<LogEntry>& entries() const { return m_entries; }
    // The log panel's clear button sets an empty list; nothing already in a file is touched.
    void setEntries(const QList<LogEntry>& entries);

    std::optional<LogLevel> filterLevel() const { return m_filterLevel; }
    void setFilterLevel(std::optional<LogLevel> level);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    // Without a level filter every level but debug; with one, exactly that level. Then the search text, found
    // anywhere in the plain text regardless of case. Rebuilt on every call.
    QList<LogEntry> filteredEntries() const;

    void log(LogLevel level, const QString& message);
    void info(const QString& message) { log(LogLevel::info, message); }
    void warn(const QString& message) { log(LogLevel::warn, message); }
    void error(const QString& message) { log(LogLevel::error, message); }
    // Debug entries are dropped unless "verboseLogging" is on at this moment.
    void append(const LogEntry& entry);

    LogFileManager& fileManager() { return *m_fileManager; }

    // Takes, as warnings, the lines that units below this store post for the log panel (LogPanelRelay): those
    // posted before this call, then each later one. The app's store does this, once.
    void receiveRelayedLines();

Q_SIGNALS:
    void entriesChanged();
    // The entry just added at the end of `entries` (lets a view append a row instead of reloading).
    void entryAppended(const orvex::LogEntry& entry);
    void filterLevelChanged();
    void searchTextChanged();

private:
    UserDefaults& m_defaults;
    std::unique_ptr<LogFileManager> m_fileManager;
    QList<LogEntry> m_entries;
    std::optional<LogLevel> m_filterLevel;
    QString m_searchText;
};

} // namespace orvex
