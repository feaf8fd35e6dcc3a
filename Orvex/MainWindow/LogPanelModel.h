// The rows the log panel shows: the store's entries that pass its level filter and search text, kept as an index
// into the store that grows with each appended entry. A busy device appends hundreds of lines a second, so an
// append costs one match and one index entry, never a re-filter of the whole log.
#pragma once

#include "Orvex/Data/LogEntry.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringMatcher>

#include <optional>
#include <vector>

namespace orvex {

class LogStore;

class LogPanelModel : public QObject {
    Q_OBJECT
public:
    explicit LogPanelModel(LogStore& store, QObject* parent = nullptr);

    qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    const LogEntry& entryAt(qsizetype row) const;
    // The row of the entry with this id, or -1 when it is not shown.
    qsizetype rowOf(const QUuid& id) const;

Q_SIGNALS:
    // Rows first..last were added at the end.
    void rowsAppended(qsizetype first, qsizetype last);
    // The rows were rebuilt (filter or search changed, the log was cleared or replaced).
    void rowsReset();
    // The number of rows changed, for whatever reason (the list then follows the newest row).
    void rowCountChanged();

private:
    void handleAppended();
    void handleEntriesChanged();
    void rebuild();
    bool matches(qsizetype entryIndex) const;
    bool levelPasses(qsizetype entryIndex) const;
    void appendText(const LogEntry& entry);
    QStringView textOf(qsizetype entryIndex) const;

    QPointer<LogStore> m_store;
    // Plain text of every stored entry, case-folded once when it arrives, one after the other in one buffer with a
    // NUL after each: a keystroke then runs one search over contiguous memory instead of one per line, and an exact
    // search in folded text is several times cheaper than a case-blind one. No typed text holds a NUL, so a match
    // never spans two entries.
    QString m_foldedTexts;
    std::vector<qsizetype> m_textStarts; // where each entry's text begins in m_foldedTexts
    QString m_foldedSearch;
    QStringMatcher m_matcher;  // built once per search text, not once per line
    std::vector<qsizetype> m_rows;
    std::optional<LogLevel> m_filterLevel;
    QString m_searchText;
};

} // namespace orvex
