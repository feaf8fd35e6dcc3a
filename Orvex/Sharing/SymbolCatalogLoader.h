// The symbols a shared place may carry, from the catalogue that ships with the app ("sf-symbols-catalog.json"):
// per category the names the app can draw, a search index over them, and Traditional Chinese labels for the
// categories it knows. The catalogue and its index are built once per process; the index is built off the GUI
// thread, and callers that arrive while it is being built wait for it instead of seeing a partial one.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace orvex {

class SymbolCatalogLoader {
public:
    struct Entry {
        QString name;
        QString release;
        bool operator==(const Entry&) const = default;
    };

    struct Category {
        QString key;
        QString label;
        QString icon;
        QList<Entry> symbols;
        bool operator==(const Category&) const = default;

        const QString& id() const { return key; }
        // The built-in Traditional Chinese label for a known key, else the file's own.
        QString displayLabel() const;
    };

    struct Catalog {
        QString version;
        QString extractedAt;
        qint64 symbolsCount = 0;
        QList<Category> categories;
        bool operator==(const Catalog&) const = default;
    };

    struct SearchEntry {
        QString name;
        QString lowercased;
    };

    struct SearchResult {
        QStringList names;
        bool truncated = false;
        bool operator==(const SearchResult&) const = default;
    };

    // The drawable symbols of a catalogue: per category and one search list without repeats, in catalogue order.
    class Index {
    public:
        Index() = default;
        Index(const Catalog& catalog, const std::function<bool(const QString&)>& canDraw);

        QStringList symbolsInCategory(const QString& key) const { return m_byCategory.value(key); }
        // Names containing `query` (lower-cased, not trimmed), at most `limit`; `truncated` when more exist.
        SearchResult search(const QString& query, qint64 limit) const;
        const QList<SearchEntry>& entries() const { return m_entries; }

    private:
        QList<SearchEntry> m_entries;
        QHash<QString, QStringList> m_byCategory;
    };

    static inline const QString resourcePath = QStringLiteral(":/sf-symbols-catalog.json");

    SymbolCatalogLoader() = delete;

    // The catalogue of the app's resources, loaded at the first call (a placeholder, version "missing" or
    // "decode-error", when it cannot be had; never retried).
    static const Catalog& catalog();
    // Reads a catalogue file; a placeholder and an error log line when it is missing or does not decode.
    static Catalog load(const QString& path);
    // Throws JsonDecodeError for bad JSON, a missing key, a null or a value of the wrong type anywhere.
    static Catalog decode(const QByteArray& data);

    // Builds the index once, on a worker thread; a call while it is being built waits for that build.
    static QCoro::Task<> prepareIndex();
    // The same for a caller that may block (a worker thread, a test).
    static void prepareIndexNow();
    static bool isIndexPrepared();

    // Each prepares the index first (blocking only while it is not prepared: GUI callers await prepareIndex).
    static QStringList symbolsInCategory(const Category& category);
    static SearchResult search(const QString& query, qint64 limit);

    static const QHash<QString, QString>& categoryLabels();
};

} // namespace orvex
