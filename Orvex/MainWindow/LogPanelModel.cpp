#include "Orvex/MainWindow/LogPanelModel.h"

#include "Orvex/Data/LogStore.h"

#include <algorithm>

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

bool LogPanelModel::levelPasses(qsizetype entryIndex) const
{
    const LogLevel level = m_store->entries().at(entryIndex).level;
    return m_filterLevel ? level == *m_filterLevel : level != LogLevel::debug;
}

QStringView LogPanelModel::textOf(qsizetype entryIndex) const
{
    const qsizetype start = m_textStarts[size_t(entryIndex)];
    const qsizetype end = size_t(entryIndex) + 1 < m_textStarts.size() ? m_textStarts[size_t(entryIndex) + 1] - 1
                                                                       : m_foldedTexts.size() - 1;
    return QStringView(m_foldedTexts).mid(start, end - start);
}

bool LogPanelModel::matches(qsizetype entryIndex) const
{
    if (!levelPasses(entryIndex))
        return false;
    return m_foldedSearch.isEmpty() || m_matcher.indexIn(textOf(entryIndex)) >= 0;
}

void LogPanelModel::appendText(const LogEntry& entry)
{
    m_textStarts.push_back(m_foldedTexts.size());
    QString folded = entry.plainText().toCaseFolded();
    folded.replace(QChar(0), QChar(u' '));
    m_foldedTexts.append(folded);
    m_foldedTexts.append(QChar(0));
}

void LogPanelModel::handleAppended()
{
    const QList<LogEntry>& entries = m_store->entries();
    // The store announces the entry before its general change signal; anything else (a replaced list) is
    // caught there and rebuilt.
    if (qsizetype(m_textStarts.size()) + 1 != entries.size()) {
        rebuild();
        return;
    }
    appendText(entries.back());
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
    if (qsizetype(m_textStarts.size()) == m_store->entries().size())
        return; // the append already handled it
    rebuild();
}

void LogPanelModel::rebuild()
{
    const QList<LogEntry>& entries = m_store->entries();
    const std::optional<LogLevel> level = m_store->filterLevel();
    const QString search = m_store->searchText();
    const bool textsCurrent = qsizetype(m_textStarts.size()) == entries.size();
    // Typing on in the search field only narrows the rows: look at the rows shown instead of the whole log.
    const bool narrowing = textsCurrent && level == m_filterLevel && !m_searchText.isEmpty() &&
                           search.contains(m_searchText, Qt::CaseInsensitive);
    if (!textsCurrent) {
        m_foldedTexts.clear();
        m_textStarts.clear();
        m_textStarts.reserve(size_t(entries.size()));
        for (const LogEntry& entry : entries)
            appendText(entry);
        m_foldedTexts.squeeze();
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
    } else if (m_foldedSearch.isEmpty()) {
        for (qsizetype index = 0; index < entries.size(); ++index)
            if (levelPasses(index))
                rows.push_back(index);
    } else {
        // One pass of the matcher over the whole buffer; each hit names its entry, and the search goes on from
        // the next entry's start.
        // A single character is found fastest by the vectorised character search; longer texts by the matcher's
        // skip table.
        const auto find = [this](qsizetype from) {
            return m_foldedSearch.size() == 1 ? QStringView(m_foldedTexts).indexOf(m_foldedSearch.front(), from)
                                              : m_matcher.indexIn(m_foldedTexts, from);
        };
        auto entryStart = m_textStarts.begin();
        for (qsizetype at = find(0); at >= 0;) {
            entryStart = std::upper_bound(entryStart, m_textStarts.end(), at) - 1;
            const qsizetype index = qsizetype(entryStart - m_textStarts.begin());
            if (levelPasses(index))
                rows.push_back(index);
            if (++entryStart == m_textStarts.end())
                break;
            at = find(*entryStart);
        }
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
