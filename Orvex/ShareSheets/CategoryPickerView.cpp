#include "Orvex/ShareSheets/CategoryPickerView.h"

#include "Orvex/Inspector/BusySpinner.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

CategoryPickerView::CategoryPickerView(QWidget* parent) : QWidget(parent)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    auto loading = new QWidget(this);
    auto loadingRow = new QHBoxLayout(loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(8);
    loadingRow->addWidget(new BusySpinner(loading));
    loadingRow->addWidget(captionLabel(u"載入分類…"_s, loading));
    loadingRow->addStretch();
    m_stack->addWidget(loading);

    auto failed = new QWidget(this);
    auto failedRow = new QHBoxLayout(failed);
    failedRow->setContentsMargins(0, 0, 0, 0);
    failedRow->setSpacing(8);
    auto warning = new QLabel(failed);
    warning->setPixmap(SymbolIcons::pixmap(u"exclamationmark.triangle.fill"_s, QColor(0xff, 0x95, 0x00), 14));
    failedRow->addWidget(warning);
    m_errorText = captionLabel(QString(), failed);
    m_errorText->setWordWrap(true);
    failedRow->addWidget(m_errorText, 1);
    m_retry = new QPushButton(u"重試"_s, failed);
    m_retry->setFlat(true);
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setStyleSheet(u"QPushButton { color: palette(link); border: none; }"_s);
    connect(m_retry, &QPushButton::clicked, this, &CategoryPickerView::retryRequested);
    failedRow->addWidget(m_retry);
    m_stack->addWidget(failed);

    auto ready = new QWidget(this);
    auto readyRow = new QHBoxLayout(ready);
    readyRow->setContentsMargins(0, 0, 0, 0);
    readyRow->setSpacing(12);
    readyRow->addWidget(new QLabel(u"主分類"_s, ready));
    m_main = new QComboBox(ready);
    m_main->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    readyRow->addWidget(m_main);
    readyRow->addWidget(new QLabel(u"子分類"_s, ready));
    m_sub = new QComboBox(ready);
    m_sub->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    readyRow->addWidget(m_sub);
    readyRow->addStretch();
    m_stack->addWidget(ready);

    connect(m_main, &QComboBox::activated, this, &CategoryPickerView::mainChosen);
    connect(m_sub, &QComboBox::activated, this, &CategoryPickerView::subChosen);
    rebuild();
}

QList<SharedCategory> CategoryPickerView::subcategoriesFor(const QList<SharedCategory>& categories,
                                                           const std::optional<QString>& categoryId)
{
    if (!categoryId)
        return {};
    for (const auto& category : categories) {
        if (category.id != *categoryId)
            continue;
        QList<SharedCategory> children;
        for (const auto& child : category.children.value_or(QList<SharedCategory>{}))
            if (child.isActive)
                children << child;
        std::stable_sort(children.begin(), children.end(),
                         [](const SharedCategory& a, const SharedCategory& b) { return a.sortOrder < b.sortOrder; });
        return children;
    }
    return {};
}

void CategoryPickerView::setCategories(const QList<SharedCategory>& categories)
{
    m_categories = categories;
    rebuild();
}

void CategoryPickerView::setLoading(bool loading)
{
    m_loading = loading;
    rebuild();
}

void CategoryPickerView::setLoadError(const std::optional<QString>& error)
{
    m_error = error;
    rebuild();
}

void CategoryPickerView::setSelection(const std::optional<QString>& categoryId,
                                      const std::optional<QString>& subcategoryId)
{
    m_categoryId = categoryId;
    m_subcategoryId = subcategoryId;
    rebuild();
}

int CategoryPickerView::shownRow() const
{
    return m_stack->currentIndex();
}

void CategoryPickerView::rebuild()
{
    m_rebuilding = true;
    m_stack->setCurrentIndex(m_loading ? 0 : m_error ? 1 : 2);
    m_errorText->setText(m_error.value_or(QString()));

    m_main->clear();
    m_main->addItem(u"請選擇…"_s, QString());
    for (const auto& category : m_categories)
        m_main->addItem(category.localizedName(), category.id);
    int mainIndex = m_categoryId ? m_main->findData(*m_categoryId) : 0;
    m_main->setCurrentIndex(mainIndex < 0 ? 0 : mainIndex);

    const auto children = subcategoriesFor(m_categories, m_categoryId);
    m_sub->clear();
    m_sub->addItem(children.isEmpty() ? u"（無子分類）"_s : u"請選擇…"_s, QString());
    for (const auto& child : children)
        m_sub->addItem(child.localizedName(), child.id);
    int subIndex = m_subcategoryId ? m_sub->findData(*m_subcategoryId) : 0;
    m_sub->setCurrentIndex(subIndex < 0 ? 0 : subIndex);
    m_sub->setEnabled(!children.isEmpty());
    m_rebuilding = false;
}

void CategoryPickerView::mainChosen(int index)
{
    if (m_rebuilding)
        return;
    const QString value = m_main->itemData(index).toString();
    std::optional<QString> chosen = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    if (chosen == m_categoryId)
        return;
    m_categoryId = chosen;
    m_subcategoryId.reset();
    rebuild();
    emit selectionChanged(m_categoryId, m_subcategoryId);
}

void CategoryPickerView::subChosen(int index)
{
    if (m_rebuilding)
        return;
    const QString value = m_sub->itemData(index).toString();
    m_subcategoryId = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    emit selectionChanged(m_categoryId, m_subcategoryId);
}

} // namespace orvex
