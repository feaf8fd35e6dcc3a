#include "Orvex/Map/SearchBarWithSuggestions.h"

#include "Orvex/Map/SearchBarModel.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvex {

SearchBarWithSuggestions::SearchBarWithSuggestions(SearchBarModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(QStringLiteral("searchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("searchButton"));
    m_button->setAutoRaise(true);
    m_button->setIcon(SymbolIcons::icon(QStringLiteral("magnifyingglass")));
    if (m_button->icon().isNull())
        m_button->setText(QStringLiteral("🔍"));
    m_button->setToolTip(QStringLiteral("搜尋地點"));
    row->addWidget(m_button);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜尋地點或輸入 GPS 座標..."));
    m_field->setFixedWidth(kExpandedWidth);
    m_field->installEventFilter(this);
    auto* fieldRow = new QHBoxLayout(m_field);
    fieldRow->setContentsMargins(0, 0, 6, 0);
    fieldRow->addStretch(1);
    m_busy = new QProgressBar(m_field);
    m_busy->setRange(0, 0);
    m_busy->setFixedSize(14, 14);
    m_busy->setTextVisible(false);
    fieldRow->addWidget(m_busy);
    m_clear = new QToolButton(m_field);
    m_clear->setObjectName(QStringLiteral("searchClearButton"));
    m_clear->setAutoRaise(true);
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), palette().color(QPalette::PlaceholderText)));
    if (m_clear->icon().isNull())
        m_clear->setText(QStringLiteral("×"));
    fieldRow->addWidget(m_clear);
    row->addWidget(m_field);

    // The list opens under the field without taking the keyboard from it.
    m_popup = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_popup->setObjectName(QStringLiteral("searchSuggestions"));
    m_popup->setAttribute(Qt::WA_ShowWithoutActivating);
    m_popup->setFixedWidth(480);
    auto* column = new QVBoxLayout(m_popup);
    column->setContentsMargins(0, 4, 0, 4);
    m_list = new QListWidget(m_popup);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setWordWrap(true);
    column->addWidget(m_list);
    m_status = new QLabel(m_popup);
    static_cast<QLabel*>(m_status)->setTextFormat(Qt::PlainText);
    m_status->setContentsMargins(12, 12, 12, 12);
    column->addWidget(m_status);
    m_popup->hide();

    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_model)
            m_model->toggle();
    });
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_model)
            m_model->setText(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_model)
            m_model->submit();
    });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_model)
            m_model->clear();
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (m_model)
            m_model->pick(m_list->row(item));
    });
    connect(&model, &SearchBarModel::changed, this, &SearchBarWithSuggestions::refresh);
    qApp->installEventFilter(this);
    refresh();
}

SearchBarWithSuggestions::~SearchBarWithSuggestions()
{
    qApp->removeEventFilter(this);
}

bool SearchBarWithSuggestions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Escape || key == Qt::Key_Tab) && m_model) {
            m_model->fold();
            return true;
        }
    }
    if (watched == m_field && event->type() == QEvent::FocusOut && m_model && m_model->isExpanded()) {
        // Leaving the field folds the bar, unless the focus went to the suggestion list's own window.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            QTimer::singleShot(0, m_model, &SearchBarModel::fold);
    }
    // A press elsewhere in this window folds the bar; the press itself still does what it does there.
    if ((event->type() == QEvent::MouseButtonPress) && m_model && m_model->isExpanded() && m_field->isVisible()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (widget && widget->isWidgetType() && widget->window() == window()
            && (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)) {
            const QPoint inField = m_field->mapFromGlobal(mouse->globalPosition().toPoint());
            if (!m_field->rect().contains(inField) && !m_button->rect().contains(m_button->mapFromGlobal(mouse->globalPosition().toPoint()))) {
                m_field->clearFocus();
                m_model->fold();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchBarWithSuggestions::refresh()
{
    if (!m_model || m_refreshing)
        return;
    m_refreshing = true;
    const bool expanded = m_model->isExpanded();
    const bool wasVisible = m_field->isVisible();
    m_field->setVisible(expanded);
    if (m_field->text() != m_model->text())
        m_field->setText(m_model->text());
    const bool searching = m_model->isSearching();
    m_busy->setVisible(expanded && searching);
    m_clear->setVisible(expanded && !searching && !m_model->text().isEmpty());
    if (expanded && !wasVisible)
        QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
            if (field && field->window())
                field->setFocus(Qt::OtherFocusReason);
        });

    const QList<SearchCompletion> suggestions = m_model->suggestions();
    m_list->clear();
    for (int i = 0; i < suggestions.size(); ++i) {
        const SearchCompletion& s = suggestions[i];
        // Names from the search service are plain text in list items.
        auto* item = new QListWidgetItem(s.subtitle.isEmpty() ? s.title : s.title + QLatin1Char('\n') + s.subtitle, m_list);
        if (i == 0) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            item->setBackground(palette().color(QPalette::Highlight).lighter(180));
        }
    }
    m_list->setVisible(!suggestions.isEmpty());
    static_cast<QLabel*>(m_status)->setText(m_model->statusText());
    m_status->setVisible(suggestions.isEmpty());
    const bool open = expanded && m_model->showSuggestions();
    if (open) {
        placePopup();
        m_popup->show();
    } else {
        m_popup->hide();
    }
    m_refreshing = false;
}

void SearchBarWithSuggestions::placePopup()
{
    m_popup->setMinimumHeight(200);
    m_popup->setMaximumHeight(560);
    m_popup->adjustSize();
    m_popup->move(m_field->mapToGlobal(QPoint(0, m_field->height() + 4)));
}

} // namespace orvex
