#include "Orvex/ShareSheets/SymbolPickerView.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// Horizontal white space only: a query ending in a line break keeps it, as typed.
QString trimHorizontal(const QString& text)
{
    auto horizontal = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar(0x2028) &&
                                           c != QChar(0x2029) && c != QChar(0x0b) && c != QChar(0x0c) &&
                                           c != QChar(0x85); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && horizontal(text[begin]))
        ++begin;
    while (end > begin && horizontal(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QFrame* line(QFrame::Shape shape, QWidget* parent)
{
    auto frame = new QFrame(parent);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

} // namespace

SymbolPickerView::Source SymbolPickerView::Source::app()
{
    return {SymbolCatalogLoader::catalog(), &SymbolCatalogLoader::search, &SymbolCatalogLoader::symbolsInCategory,
            &SymbolCatalogLoader::prepareIndex};
}

SymbolPickerView::SymbolPickerView(std::optional<QString> selection, QWidget* parent)
    : SymbolPickerView(std::move(selection), Source::app(), parent)
{
}

SymbolPickerView::SymbolPickerView(std::optional<QString> selection, Source source, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_selection(std::move(selection))
{
    setFixedSize(720, 480);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kDebounceMs);
    connect(m_debounce, &QTimer::timeout, this, [this] {
        m_debouncedQuery = m_pendingQuery;
        refresh();
    });

    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto searchBar = new QFrame(this);
    searchBar->setObjectName(u"symbolSearchBar"_s);
    searchBar->setStyleSheet(u"#symbolSearchBar { background: rgba(128,128,128,15); border-radius: 6px; }"_s);
    auto searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(8, 8, 8, 8);
    auto glass = new QLabel(searchBar);
    glass->setPixmap(SymbolIcons::pixmap(u"magnifyingglass"_s, palette().color(QPalette::PlaceholderText), 14));
    searchRow->addWidget(glass);
    m_search = new QLineEdit(searchBar);
    m_search->setFrame(false);
    m_search->setPlaceholderText(u"搜尋圖示名稱…"_s);
    m_search->setStyleSheet(u"background: transparent;"_s);
    searchRow->addWidget(m_search, 1);
    m_clear = new QToolButton(searchBar);
    m_clear->setAutoRaise(true);
    m_clear->setIcon(SymbolIcons::icon(u"xmark.circle.fill"_s, palette().color(QPalette::PlaceholderText), 14));
    m_clear->setVisible(false);
    searchRow->addWidget(m_clear);
    auto searchHolder = new QVBoxLayout;
    searchHolder->setContentsMargins(12, 12, 12, 8);
    searchHolder->addWidget(searchBar);
    outer->addLayout(searchHolder);
    outer->addWidget(line(QFrame::HLine, this));

    auto body = new QHBoxLayout;
    body->setSpacing(0);
    outer->addLayout(body, 1);

    auto sidebarScroll = new QScrollArea(this);
    sidebarScroll->setFixedWidth(160);
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sidebarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto sidebar = new QWidget(sidebarScroll);
    auto sidebarColumn = new QVBoxLayout(sidebar);
    sidebarColumn->setContentsMargins(6, 4, 6, 4);
    sidebarColumn->setSpacing(2);
    for (const auto& category : m_source.catalog.categories) {
        auto button = new QToolButton(sidebar);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setText(category.displayLabel());
        button->setProperty("categoryKey", category.key);
        button->setProperty("symbolName", category.icon);
        const QString key = category.key;
        connect(button, &QToolButton::clicked, this, [this, key] { chooseCategory(key); });
        sidebarColumn->addWidget(button);
        m_categoryButtons << button;
    }
    sidebarColumn->addStretch();
    sidebarScroll->setWidget(sidebar);
    body->addWidget(sidebarScroll);
    body->addWidget(line(QFrame::VLine, this));

    auto area = new QVBoxLayout;
    area->setSpacing(0);
    body->addLayout(area, 1);
    auto header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 6);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    header->addWidget(m_title);
    header->addStretch();
    m_count = new QLabel(this);
    m_count->setTextFormat(Qt::RichText);
    header->addWidget(m_count);
    area->addLayout(header);

    auto contentHolder = new QWidget(this);
    m_content = new QStackedLayout(contentHolder);
    auto preparing = new QWidget(contentHolder);
    auto preparingRow = new QHBoxLayout(preparing);
    preparingRow->addStretch();
    preparingRow->addWidget(new BusySpinner(preparing));
    auto preparingText = new QLabel(u"載入圖示目錄中…"_s, preparing);
    preparingText->setForegroundRole(QPalette::PlaceholderText);
    preparingRow->addWidget(preparingText);
    preparingRow->addStretch();
    m_content->addWidget(preparing);

    auto gridScroll = new QScrollArea(contentHolder);
    gridScroll->setFrameShape(QFrame::NoFrame);
    gridScroll->setWidgetResizable(true);
    gridScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid = new QWidget(gridScroll);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(8, 4, 8, 4);
    m_gridLayout->setSpacing(4);
    m_gridLayout->setAlignment(Qt::AlignTop);
    gridScroll->setWidget(m_grid);
    m_content->addWidget(gridScroll);

    m_empty = new QLabel(contentHolder);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_content->addWidget(m_empty);
    area->addWidget(contentHolder, 1);

    connect(m_search, &QLineEdit::textChanged, this, &SymbolPickerView::searchTextChanged);
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);
    refresh();
}

void SymbolPickerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_selectedCategoryKey && !m_source.catalog.categories.isEmpty()) {
        m_selectedCategoryKey = m_source.catalog.categories.first().key;
        refresh();
    }
    if (m_prepareStarted)
        return;
    m_prepareStarted = true;
    detachTask(prepareCatalog(), "圖示目錄準備");
}

QCoro::Task<> SymbolPickerView::prepareCatalog()
{
    QPointer<SymbolPickerView> self = this;
    auto prepare = m_source.prepare;
    if (prepare)
        co_await prepare();
    if (!self)
        co_return;
    m_isPreparing = false;
    refresh();
}

void SymbolPickerView::searchTextChanged(const QString& text)
{
    m_clear->setVisible(!text.isEmpty());
    // Restarting the timer drops the pending query: only a 150 ms pause in typing reaches the search.
    m_pendingQuery = text;
    m_debounce->start();
}

void SymbolPickerView::chooseCategory(const QString& key)
{
    m_selectedCategoryKey = key;
    refresh();
}

const SymbolCatalogLoader::Category* SymbolPickerView::selectedCategory() const
{
    if (isQueryMode() || m_source.catalog.categories.isEmpty())
        return nullptr;
    for (const auto& category : m_source.catalog.categories)
        if (m_selectedCategoryKey && category.key == *m_selectedCategoryKey)
            return &category;
    return &m_source.catalog.categories.first();
}

std::pair<QStringList, bool> SymbolPickerView::currentSymbols() const
{
    const QString query = trimHorizontal(m_debouncedQuery);
    if (!query.isEmpty()) {
        auto result = m_source.search(query, kSearchLimit);
        return {result.names, result.truncated};
    }
    if (auto category = selectedCategory())
        return {m_source.symbolsInCategory(*category), false};
    return {{}, false};
}

void SymbolPickerView::refresh()
{
    const auto category = selectedCategory();
    m_title->setText(isQueryMode() ? u"搜尋結果"_s : category ? category->displayLabel() : QString());
    const QColor accent = palette().color(QPalette::Highlight);
    for (auto button : m_categoryButtons) {
        const bool selected = !isQueryMode() && m_selectedCategoryKey &&
                              button->property("categoryKey").toString() == *m_selectedCategoryKey;
        button->setChecked(selected);
        button->setIcon(SymbolIcons::icon(button->property("symbolName").toString(),
                                          selected ? QColor(Qt::white) : accent, 16));
        button->setStyleSheet(selected ? u"QToolButton { background: palette(highlight); color: white; "
                                         "border-radius: 4px; padding: 4px 8px; }"_s
                                       : u"QToolButton { padding: 4px 8px; }"_s);
    }

    if (m_isPreparing) {
        m_count->setText(u"0 個"_s);
        m_content->setCurrentIndex(0);
        return;
    }
    const auto [names, truncated] = currentSymbols();
    m_count->setText(truncated ? u"%1<span style=\"color:#ff9500\">+ 個（請輸入更多字縮小範圍）</span>"_s.arg(names.size())
                               : u"%1<span style=\"color:gray\"> 個</span>"_s.arg(names.size()));

    qDeleteAll(m_symbolButtons);
    m_symbolButtons.clear();
    if (names.isEmpty()) {
        m_empty->setText(isQueryMode() ? u"找不到符合的圖示"_s : u"此分類無可用圖示"_s);
        m_content->setCurrentIndex(2);
        return;
    }
    const QColor text = palette().color(QPalette::WindowText);
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names[i];
        const bool selected = m_selection == name;
        auto cell = new QToolButton(m_grid);
        cell->setToolTip(name);
        cell->setAutoRaise(true);
        cell->setIcon(SymbolIcons::icon(name, selected ? QColor(Qt::white) : text, 22));
        cell->setIconSize(QSize(22, 22));
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cell->setMinimumWidth(10);
        cell->setFixedHeight(38);
        cell->setStyleSheet(selected ? u"QToolButton { background: palette(highlight); border-radius: 6px; }"_s
                                     : u"QToolButton { background: rgba(128,128,128,10); border-radius: 6px; }"_s);
        connect(cell, &QToolButton::clicked, this, [this, name] {
            m_selection = name;
            emit symbolChosen(name);
        });
        m_gridLayout->addWidget(cell, i / kColumns, i % kColumns);
        m_symbolButtons << cell;
    }
    m_content->setCurrentIndex(1);
}

} // namespace orvex
