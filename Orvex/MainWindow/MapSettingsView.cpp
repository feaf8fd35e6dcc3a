// Draws the category tree and forwards clicks, disclosure and the header buttons to the model. The tree's own
// check handling is overridden: every state shown is read back from the model after each click.
#include "Orvex/MainWindow/MapSettingsView.h"

#include "Orvex/MainWindow/MapSettingsModel.h"
#include "Orvex/MainWindow/SettingsForm.h"
#include "Orvex/Platform/Async.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace orvex {

namespace {

constexpr int kKindRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole + 1;   // group or category as int, or a cloud id
constexpr int kNodeIdRole = Qt::UserRole + 2; // the expansion id, for nodes that can expand

QString groupSymbol(POICategoryGroup group)
{
    switch (group) {
    case POICategoryGroup::foodAndDrink:
        return QStringLiteral("fork.knife");
    case POICategoryGroup::shopping:
        return QStringLiteral("bag.fill");
    case POICategoryGroup::transportation:
        return QStringLiteral("car.fill");
    case POICategoryGroup::lodging:
        return QStringLiteral("bed.double.fill");
    case POICategoryGroup::tourism:
        return QStringLiteral("binoculars.fill");
    case POICategoryGroup::publicServices:
        return QStringLiteral("building.columns.fill");
    case POICategoryGroup::health:
        return QStringLiteral("cross.case.fill");
    case POICategoryGroup::recreation:
        return QStringLiteral("theatermasks.fill");
    }
    return QString();
}

QPushButton* linkButton(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    return button;
}

void setCheck(QTreeWidgetItem* item, bool on)
{
    item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

} // namespace

MapSettingsView::MapSettingsView(UserPreferences& preferences, std::shared_ptr<SettingsCategorySource> categorySource,
                                 QWidget* parent)
    : SettingsTab(contentSize, parent), m_model(new MapSettingsModel(preferences, std::move(categorySource), this)),
      m_tree(new QTreeWidget)
{
    auto* layout = contentLayout(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("地圖上顯示的 POI 類別"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    const struct {
        const char* name;
        QString text;
        void (MapSettingsModel::*action)();
    } buttons[] = {
        {"expandAll", QStringLiteral("全展開"), &MapSettingsModel::expandAll},
        {"collapseAll", QStringLiteral("全收合"), &MapSettingsModel::collapseAll},
        {"selectAll", QStringLiteral("全選"), &MapSettingsModel::selectAllBuiltIn},
        {"clearSelection", QStringLiteral("清除"), &MapSettingsModel::clearSelection},
    };
    for (const auto& b : buttons) {
        if (b.action == &MapSettingsModel::selectAllBuiltIn) {
            auto* bar = new QFrame;
            bar->setFrameShape(QFrame::VLine);
            bar->setFixedHeight(14);
            header->addWidget(bar);
        }
        auto* button = linkButton(b.text);
        button->setObjectName(QString::fromLatin1(b.name));
        connect(button, &QPushButton::clicked, m_model, [model = m_model, action = b.action] { (model->*action)(); });
        header->addWidget(button);
    }
    layout->addLayout(header);
    layout->addWidget(SettingsForm::divider());

    m_tree->setObjectName(QStringLiteral("categoryTree"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderHidden(true);
    m_tree->setIndentation(20);
    m_tree->setRootIsDecorated(true);
    m_tree->setUniformRowHeights(false);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(m_tree, 1);

    buildBuiltInTree();
    rebuildCloudSection();
    refreshExpansion();

    connect(m_tree, &QTreeWidget::itemChanged, this, &MapSettingsView::onItemChanged);
    connect(m_tree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { onExpansionChanged(item, true); });
    connect(m_tree, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { onExpansionChanged(item, false); });
    connect(m_model, &MapSettingsModel::selectionChanged, this, &MapSettingsView::refreshChecks);
    connect(m_model, &MapSettingsModel::expandedNodesChanged, this, &MapSettingsView::refreshExpansion);
    connect(m_model, &MapSettingsModel::cloudStateChanged, this, &MapSettingsView::rebuildCloudSection);
}

MapSettingsView::~MapSettingsView() = default;

void MapSettingsView::buildBuiltInTree()
{
    const bool wasUpdating = std::exchange(m_updating, true);
    auto* root = new QTreeWidgetItem(m_tree);
    root->setText(0, QStringLiteral("內建"));
    root->setIcon(0, SettingsForm::symbol(QStringLiteral("square.grid.2x2.fill"), SettingsForm::builtInBlue));
    QFont bold = root->font(0);
    bold.setBold(true);
    root->setFont(0, bold);
    root->setData(0, kKindRole, int(Node::builtInRoot));
    root->setData(0, kNodeIdRole, MapSettingsModel::builtInNodeId());
    root->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    for (POICategoryGroup group : allPOICategoryGroups) {
        auto* groupItem = new QTreeWidgetItem(root);
        groupItem->setText(0, toRaw(group));
        groupItem->setIcon(0, SettingsForm::symbol(groupSymbol(group), SettingsForm::builtInBlue));
        groupItem->setData(0, kKindRole, int(Node::group));
        groupItem->setData(0, kKeyRole, int(group));
        groupItem->setData(0, kNodeIdRole, MapSettingsModel::groupNodeId(group));
        groupItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        for (PointOfInterestCategory category : categories(group)) {
            auto* item = new QTreeWidgetItem(groupItem);
            item->setText(0, displayName(category));
            item->setFont(0, SettingsForm::captionFont(item->font(0)));
            item->setData(0, kKindRole, int(Node::category));
            item->setData(0, kKeyRole, int(category));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
        }
    }
    m_updating = wasUpdating;
    refreshChecks();
}

QTreeWidgetItem* MapSettingsView::addStatusRow(QWidget* content)
{
    auto* item = new QTreeWidgetItem(m_tree);
    item->setData(0, kKindRole, int(Node::status));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    item->setFirstColumnSpanned(true);
    m_tree->setItemWidget(item, 0, content);
    return item;
}

void MapSettingsView::rebuildCloudSection()
{
    const bool wasUpdating = std::exchange(m_updating, true);
    while (m_tree->topLevelItemCount() > 1)
        delete m_tree->takeTopLevelItem(1);

    auto statusRow = [](QWidget* first, QLabel* text, QWidget* last) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 0);
        layout->setSpacing(6);
        if (first)
            layout->addWidget(first);
        layout->addWidget(text);
        if (last)
            layout->addWidget(last);
        layout->addStretch(1);
        return row;
    };

    switch (m_model->cloudSection()) {
    case MapSettingsModel::CloudSection::loading: {
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 8);
        addStatusRow(statusRow(spinner, SettingsForm::caption(QStringLiteral("載入雲端分類…")), nullptr))
            ->setData(0, kKeyRole, QStringLiteral("loading"));
        break;
    }
    case MapSettingsModel::CloudSection::error: {
        auto* icon = new QLabel;
        icon->setPixmap(SettingsForm::symbol(QStringLiteral("exclamationmark.triangle.fill"), SettingsForm::warningOrange)
                            .pixmap(14, 14));
        auto* retry = linkButton(QStringLiteral("重試"));
        retry->setObjectName(QStringLiteral("retry"));
        connect(retry, &QPushButton::clicked, m_model,
                [model = m_model] { detachTask(model->loadCloudCategories(true), "載入雲端分類"); });
        auto* text = SettingsForm::caption(m_model->cloudLoadError().value_or(QString()));
        text->setWordWrap(false);
        addStatusRow(statusRow(icon, text, retry))->setData(0, kKeyRole, QStringLiteral("error"));
        break;
    }
    case MapSettingsModel::CloudSection::empty:
        addStatusRow(statusRow(nullptr, SettingsForm::caption(QStringLiteral("尚無雲端分類")), nullptr))
            ->setData(0, kKeyRole, QStringLiteral("empty"));
        break;
    case MapSettingsModel::CloudSection::list:
        for (const SettingsCloudCategory& category : m_model->cloudCategories()) {
            auto* item = new QTreeWidgetItem(m_tree);
            item->setText(0, category.localizedName);
            item->setIcon(0, SettingsForm::symbol(category.iconSymbolName.value_or(QStringLiteral("cloud.fill")),
                                                  SettingsForm::cloudPurple));
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
            item->setData(0, kKindRole, int(Node::cloudCategory));
            item->setData(0, kKeyRole, category.id);
            item->setData(0, kNodeIdRole, MapSettingsModel::cloudNodeId(category.id));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            // A category without children still shows its disclosure, like every top-level node.
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            for (const SettingsCloudCategory& childCategory : MapSettingsModel::activeChildren(category)) {
                auto* child = new QTreeWidgetItem(item);
                child->setText(0, childCategory.localizedName);
                child->setIcon(0, SettingsForm::symbol(childCategory.iconSymbolName.value_or(QStringLiteral("circle")),
                                                       SettingsForm::cloudPurple));
                child->setFont(0, SettingsForm::captionFont(child->font(0)));
                child->setData(0, kKindRole, int(Node::cloudChild));
                child->setData(0, kKeyRole, childCategory.id);
                child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren);
            }
        }
        break;
    }
    m_updating = wasUpdating;
    refreshChecks();
    refreshExpansion();
}

void MapSettingsView::refreshChecks()
{
    const bool wasUpdating = std::exchange(m_updating, true);
    const QList<SettingsCloudCategory> cloud = m_model->cloudCategories();
    auto cloudCategory = [&cloud](const QString& id) -> const SettingsCloudCategory* {
        for (const SettingsCloudCategory& category : cloud) {
            if (category.id == id)
                return &category;
        }
        return nullptr;
    };
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        const QVariant key = item->data(0, kKeyRole);
        switch (Node(item->data(0, kKindRole).toInt())) {
        case Node::builtInRoot:
            setCheck(item, m_model->isBuiltInRootOn());
            item->setText(1, m_model->builtInRootCount());
            break;
        case Node::group:
            setCheck(item, m_model->isGroupOn(POICategoryGroup(key.toInt())));
            item->setText(1, m_model->groupCount(POICategoryGroup(key.toInt())));
            break;
        case Node::category:
            setCheck(item, m_model->isCategoryOn(PointOfInterestCategory(key.toInt())));
            break;
        case Node::cloudCategory:
            if (const SettingsCloudCategory* category = cloudCategory(key.toString())) {
                setCheck(item, m_model->isCloudCategoryOn(*category));
                item->setText(1, m_model->cloudCategoryCount(*category).value_or(QString()));
            }
            break;
        case Node::cloudChild:
            setCheck(item, m_model->isCloudChildOn(key.toString()));
            break;
        case Node::status:
            break;
        }
        if (!item->text(1).isEmpty()) {
            item->setFont(1, SettingsForm::captionFont(m_tree->font()));
            item->setForeground(1, m_tree->palette().brush(QPalette::PlaceholderText));
        }
    }
    m_updating = wasUpdating;
}

void MapSettingsView::refreshExpansion()
{
    const bool wasUpdating = std::exchange(m_updating, true);
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QString id = (*it)->data(0, kNodeIdRole).toString();
        if (!id.isEmpty())
            (*it)->setExpanded(m_model->isExpanded(id));
    }
    m_updating = wasUpdating;
}

void MapSettingsView::onItemChanged(QTreeWidgetItem* item, int column)
{
    if (m_updating || column != 0)
        return;
    const QVariant key = item->data(0, kKeyRole);
    switch (Node(item->data(0, kKindRole).toInt())) {
    case Node::builtInRoot:
        m_model->toggleBuiltInRoot();
        break;
    case Node::group:
        m_model->toggleGroup(POICategoryGroup(key.toInt()));
        break;
    case Node::category:
        m_model->toggleCategory(PointOfInterestCategory(key.toInt()));
        break;
    case Node::cloudCategory:
        for (const SettingsCloudCategory& category : m_model->cloudCategories()) {
            if (category.id == key.toString()) {
                m_model->toggleCloudCategory(category);
                break;
            }
        }
        break;
    case Node::cloudChild:
        m_model->toggleCloudChild(key.toString());
        break;
    case Node::status:
        break;
    }
    // The model may have decided otherwise than the tree's own toggle (a partly chosen group clears).
    refreshChecks();
}

void MapSettingsView::onExpansionChanged(QTreeWidgetItem* item, bool expanded)
{
    if (m_updating)
        return;
    const QString id = item->data(0, kNodeIdRole).toString();
    if (!id.isEmpty())
        m_model->setExpanded(id, expanded);
}

void MapSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    detachTask(m_model->loadCloudCategories(false), "載入雲端分類");
}

void MapSettingsView::hideEvent(QHideEvent* event)
{
    m_model->cancelCloudLoads();
    QWidget::hideEvent(event);
}

} // namespace orvex
