#include "Orvex/MainWindow/LogPanelModel.h"

#include "Orvex/Data/LogStore.h"

namespace orvex {

LogPanelModel::LogPanelModel(LogStore& store, QObject* parent) : QObject(parent), m_store(&store)
{
    connect(&store, &LogStore::entryAppended, this, &LogPanelModel::handleAppended);
    connect(&store, &LogStore::entriesChanged, this, &LogPanelModel::handleEntriesChanged);
    connect(&store, &LogStore::filterLevelChanged, this, &LogPanelModel::rebuild);
    connect(&store, &LogStore::searchTextChanged, this, &LogPanelModel::rebuild);
    rebuild();
}

const LogEntry& LogPanelModel::entryAt(qsizetype row) const
{
    return m_store->entries().at(m_rows.at(size_t(row)));
}

qsizetype LogPanelModel::rowOf(const QUuid& id) const
{
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_store->entries().at(m_rows[row]).id == id)
            return qsizetype(row);
    return -1;
}

bool LogPanelModel::matches(qsizetype entryIndex) const
{
    const LogLevel level = m_store->entries().at(entryIndex).level;
    const bool levelPasses = m_filterLevel ? level == *m_filterLevel : level != LogLevel::debug;
    if (!levelPasses)
        return false;
    return m_foldedSearch.isEmpty() || m_matcher.indexIn(m_plainTexts[size_t(entryIndex)]) >= 0;
}

void LogPanelModel::handleAppended()
{
    const QList<LogEntry>& entries = m_store->entries();
    // The store announces the entry before its general change signal; anything else (a replaced list) is
    // caught there and rebuilt.
    if (qsizetype(m_plainTexts.size()) + 1 != entries.size()) {
        rebuild();
        return;
    }
    m_plainTexts.push_back(entries.back().plainText().toCaseFolded());
    const qsizetype index = entries.size() - 1;
    if (!matches(index))
        return;
    m_rows.push_back(index);
    const qsizetype row = qsizetype(m_rows.size()) - 1;
    Q_EMIT rowsAppended(row, row);
    Q_EMIT rowCountChanged();
}

void LogPanelModel::handleEntriesChanged()
{
    if (qsizetype(m_plainTexts.size()) == m_store->entries().size())
        return; // the append already handled it
    rebuild();
}

void LogPanelModel::rebuild()
{
    const QList<LogEntry>& entries = m_store->entries();
    const std::optional<LogLevel> level = m_store->filterLevel();
    const QString search = m_store->searchText();
    const bool textsCurrent = qsizetype(m_plainTexts.size()) == entries.size();
    // Typing on in the search field only narrows the rows: look at the rows shown instead of the whole log.
    const bool narrowing = textsCurrent && level == m_filterLevel && !m_searchText.isEmpty() &&
                           search.contains(m_searchText, Qt::CaseInsensitive);
    if (!textsCurrent) {
        m_plainTexts.clear();
        m_plainTexts.reserve(size_t(entries.size()));
        for (const LogEntry& entry : entries)
            m_plainTexts.push_back(entry.plainText().toCaseFolded());
    }
    m_filterLevel = level;
    m_searchText = search;
    m_foldedSearch = search.toCaseFolded();
    m_matcher.setPattern(m_foldedSearch);
    const size_t before = m_rows.size();
    std::vector<qsizetype> rows;
    if (narrowing) {
        for (qsizetype index : m_rows)
            if (matches(index))
                rows.push_back(index);
    } else {
        for (qsizetype index = 0; index < entries.size(); ++index)
            if (matches(index))
                rows.push_back(index);
    }
    // A keystroke that leaves the same rows (every shown line still matches) leaves the list as it is.
    if (narrowing && rows.size() == m_rows.size())
        return;
    m_rows = std::move(rows);
    Q_EMIT rowsReset();
    if (m_rows.size() != before)
        Q_EMIT rowCountChanged();
}

} // namespace orvex
