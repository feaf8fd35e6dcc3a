#include "Orvex/MainWindow/DebugAreaView.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/MainWindow/LogListView.h"
#include "Orvex/MainWindow/LogPanelModel.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvex {

namespace {
const QString kPanelHeightKey = QStringLiteral("debugArea.panelHeight");

QToolButton* headerButton(const QString& symbol, const QString& fallback, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    const QIcon icon = SymbolIcons::icon(symbol, QColor(), 12);
    if (icon.isNull())
        button->setText(fallback);
    else
        button->setIcon(icon);
    button->setIconSize(QSize(12, 12));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}
} // namespace

DebugAreaView::DebugAreaView(LogStore& store, UserDefaults& defaults, double minHeight, double maxHeight,
                             QWidget* parent)
    : QWidget(parent), m_store(&store), m_defaults(defaults), m_minHeight(minHeight), m_maxHeight(maxHeight)
{
    setObjectName(QStringLiteral("debugArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("debugAreaHeader"));
    header->setAutoFillBackground(true);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 4, 8, 4);
    headerLayout->setSpacing(8);

    // The whole group, its empty space included, is the handle that resizes the panel.
    m_resizeArea = new QWidget(header);
    m_resizeArea->setObjectName(QStringLiteral("debugAreaResizeArea"));
    m_resizeArea->setCursor(Qt::SizeVerCursor);
    m_resizeArea->installEventFilter(this);
    auto* group = new QHBoxLayout(m_resizeArea);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("日誌"), m_resizeArea);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: palette(mid);"));
    group->addWidget(title);

    m_levelMenu = new QComboBox(m_resizeArea);
    m_levelMenu->setToolTip(QStringLiteral("篩選日誌層級"));
    m_levelMenu->setFixedWidth(80);
    m_levelMenu->addItem(QStringLiteral("☰ 全部"), -1);
    m_levelMenu->insertSeparator(1);
    m_levelMenu->addItem(QStringLiteral("ⓘ Info"), int(LogLevel::info));
    m_levelMenu->addItem(QStringLiteral("⚠ Warn"), int(LogLevel::warn));
    m_levelMenu->addItem(QStringLiteral("⊗ Error"), int(LogLevel::error));
    group->addWidget(m_levelMenu);

    auto* search = new QFrame(m_resizeArea);
    search->setObjectName(QStringLiteral("logSearch"));
    search->setStyleSheet(QStringLiteral(
        "#logSearch { border: 1px solid rgba(128,128,128,77); border-radius: 9px; background: rgba(128,128,128,26); }"));
    auto* searchLayout = new QHBoxLayout(search);
    searchLayout->setContentsMargins(6, 2, 6, 2);
    searchLayout->setSpacing(4);
    searchLayout->addWidget(new QLabel(QStringLiteral("🔍"), search));
    m_searchField = new QLineEdit(search);
    m_searchField->setPlaceholderText(QStringLiteral("過濾"));
    m_searchField->setFrame(false);
    m_searchField->setFixedWidth(100);
    m_searchField->setStyleSheet(QStringLiteral("background: transparent;"));
    searchLayout->addWidget(m_searchField);
    m_clearSearch = headerButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("✕"), QString(), search);
    searchLayout->addWidget(m_clearSearch);
    group->addWidget(search);
    group->addStretch(1);
    headerLayout->addWidget(m_resizeArea, 1);

    m_clear = headerButton(QStringLiteral("trash"), QStringLiteral("🗑"), QStringLiteral("清除日誌"), header);
    m_collapse = headerButton(QStringLiteral("chevron.down"), QStringLiteral("⌄"), QStringLiteral("收合日誌面板"), header);
    headerLayout->addWidget(m_clear);
    headerLayout->addWidget(m_collapse);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    m_model = new LogPanelModel(store, this);
    m_list = new LogListView(*m_model, this);
    column->addWidget(m_list, 1);

    connect(m_levelMenu, &QComboBox::activated, this, [this](int index) {
        if (!m_store)
            return;
        const int value = m_levelMenu->itemData(index).toInt();
        m_store->setFilterLevel(value < 0 ? std::nullopt : std::optional<LogLevel>(LogLevel(value)));
    });
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_store)
            m_store->setSearchText(text);
    });
    connect(m_clearSearch, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->setSearchText(QString());
    });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_store)
            m_store->setEntries({});
    });
    connect(m_collapse, &QToolButton::clicked, this, &DebugAreaView::collapseRequested);
    connect(&store, &LogStore::filterLevelChanged, this, &DebugAreaView::syncFromStore);
    connect(&store, &LogStore::searchTextChanged, this, &DebugAreaView::syncFromStore);
    syncFromStore();
    setExpanded(false);
}

void DebugAreaView::syncFromStore()
{
    if (!m_store)
        return;
    const std::optional<LogLevel> level = m_store->filterLevel();
    const int index = m_levelMenu->findData(level ? int(*level) : -1);
    {
        const QSignalBlocker blocker(m_levelMenu);
        m_levelMenu->setCurrentIndex(std::max(index, 0));
    }
    if (m_searchField->text() != m_store->searchText())
        m_searchField->setText(m_store->searchText());
    m_clearSearch->setVisible(!m_store->searchText().isEmpty());
}

double DebugAreaView::panelHeight() const
{
    return m_defaults.doubleValue(kPanelHeightKey).value_or(defaultHeight);
}

double DebugAreaView::resizedHeight(double current, double translation, double minHeight, double maxHeight)
{
    return std::clamp(current - translation, minHeight, maxHeight);
}

void DebugAreaView::resizeBy(double translation)
{
    const double height = resizedHeight(panelHeight(), translation, m_minHeight, m_maxHeight);
    if (height != panelHeight())
        m_defaults.setDouble(kPanelHeightKey, height);
    applyHeight();
}

void DebugAreaView::setExpanded(bool expanded)
{
    m_expanded = expanded;
    setVisible(expanded);
    applyHeight();
}

void DebugAreaView::applyHeight()
{
    setFixedHeight(m_expanded ? int(std::lround(panelHeight())) : 0);
}

bool DebugAreaView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_resizeArea)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            m_dragLastY = mouse->globalPosition().y();
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_dragLastY || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // Measured from the last position: the header moves with the panel's top edge, which follows the pointer.
        const double y = mouse->globalPosition().y();
        if (std::abs(y - *m_dragLastY) < 1)
            return true;
        resizeBy(y - *m_dragLastY);
        m_dragLastY = y;
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragLastY.reset();
        return false;
    default:
        return false;
    }
}

} // namespace orvex
