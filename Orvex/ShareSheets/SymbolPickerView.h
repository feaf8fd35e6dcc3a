// The popover that chooses a place's map symbol from the app's symbol catalogue: a search field, the catalogue's
// categories in a sidebar and a grid of the symbols of the chosen category or of the search.
#pragma once

#include "Orvex/Sharing/SymbolCatalogLoader.h"

#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvex {

class SymbolPickerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchLimit = 300;
    static constexpr int kDebounceMs = 150;
    static constexpr int kColumns = 8;

    // Where the symbols come from: the app's catalogue unless a test gives another.
    struct Source {
        SymbolCatalogLoader::Catalog catalog;
        std::function<SymbolCatalogLoader::SearchResult(const QString&, qint64)> search;
        std::function<QStringList(const SymbolCatalogLoader::Category&)> symbolsInCategory;
        std::function<QCoro::Task<>()> prepare;
        static Source app();
    };

    explicit SymbolPickerView(std::optional<QString> selection, QWidget* parent = nullptr);
    SymbolPickerView(std::optional<QString> selection, Source source, QWidget* parent = nullptr);

    const QString& debouncedQuery() const { return m_debouncedQuery; }
    const std::optional<QString>& selectedCategoryKey() const { return m_selectedCategoryKey; }
    bool isPreparing() const { return m_isPreparing; }
    bool isQueryMode() const { return !m_debouncedQuery.isEmpty(); }
    // The names shown and whether the search was capped.
    std::pair<QStringList, bool> currentSymbols() const;

    QLineEdit* searchField() const { return m_search; }
    QToolButton* clearButton() const { return m_clear; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_count; }
    QLabel* emptyLabel() const { return m_empty; }
    QList<QToolButton*> categoryButtons() const { return m_categoryButtons; }
    QList<QToolButton*> symbolButtons() const { return m_symbolButtons; }

    void chooseCategory(const QString& key);

signals:
    // The user chose a symbol; the presenter writes it and closes the popover.
    void symbolChosen(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void searchTextChanged(const QString& text);
    QCoro::Task<> prepareCatalog();
    void refresh();
    const SymbolCatalogLoader::Category* selectedCategory() const;

    Source m_source;
    std::optional<QString> m_selection;
    QString m_debouncedQuery;
    QString m_pendingQuery;
    std::optional<QString> m_selectedCategoryKey;
    bool m_isPreparing = true;
    bool m_prepareStarted = false;

    QTimer* m_debounce;
    QLineEdit* m_search;
    QToolButton* m_clear;
    QLabel* m_title;
    QLabel* m_count;
    QLabel* m_empty;
    QStackedLayout* m_content;
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
    QList<QToolButton*> m_categoryButtons;
    QList<QToolButton*> m_symbolButtons;
};

} // namespace orvex
