#include "Orvex/Data/LogStore.h"

#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QVariant>

namespace orvex {

LogStore::LogStore(QObject* parent)
    : LogStore(UserDefaults::standard(), std::make_unique<LogFileManager>(), applicationVersion(), parent)
{
}

LogStore::LogStore(UserDefaults& defaults, std::unique_ptr<LogFileManager> fileManager, AppVersion version,
                   QObject* parent)
    : QObject(parent), m_defaults(defaults), m_fileManager(std::move(fileManager))
{
    const QString shortVersion = version.shortVersion.isEmpty() ? QStringLiteral("?") : version.shortVersion;
    const QString build = version.build.isEmpty() ? QStringLiteral("?") : version.build;
    info(QStringLiteral("應用程式已啟動 v") + shortVersion + QStringLiteral(" (build ") + build +
         QStringLiteral(")"));
}

LogStore::~LogStore()
{
    LogPanelRelay::detach(this);
}

void LogStore::receiveRelayedLines()
{
    LogPanelRelay::attach(this, [this](LogPanelRelay::Level level, const QString& message) {
        if (level == LogPanelRelay::Level::info)
            info(message);
        else
            warn(message);
    });
}

LogStore::AppVersion LogStore::applicationVersion()
{
    AppVersion version;
    version.shortVersion = QCoreApplication::applicationVersion();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const QVariant build = app->property("buildVersion");
        if (build.typeId() == QMetaType::QString)
            version.build = build.toString();
    }
    return version;
}

void LogStore::setEntries(const QList<LogEntry>& entries)
{
    if (m_entries == entries)
        return;
    m_entries = entries;
    Q_EMIT entriesChanged();
}

void LogStore::setFilterLevel(std::optional<LogLevel> level)
{
    if (m_filterLevel == level)
        return;
    m_filterLevel = level;
    Q_EMIT filterLevelChanged();
}

void LogStore::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
}

QList<LogEntry> LogStore::filteredEntries() const
{
    QList<LogEntry> result;
    for (const LogEntry& entry : m_entries) {
        const bool levelMatches = m_filterLevel ? entry.level == *m_filterLevel : entry.level != LogLevel::debug;
        if (!levelMatches)
            continue;
        if (!m_searchText.isEmpty() && !entry.plainText().contains(m_searchText, Qt::CaseInsensitive))
            continue;
        result.append(entry);
    }
    return result;
}

void LogStore::log(LogLevel level, const QString& message)
{
    append(LogEntry::plain(level, message));
}

void LogStore::append(const LogEntry& entry)
{
    // Read at every debug entry, so switching the setting takes effect with the next line.
    if (entry.level == LogLevel::debug && !m_defaults.boolValue(QStringLiteral("verboseLogging")).value_or(false))
        return;
    m_entries.append(entry);
    Q_EMIT entryAppended(entry);
    Q_EMIT entriesChanged();
    m_fileManager->enqueue(entry);
}

} // namespace orvex
