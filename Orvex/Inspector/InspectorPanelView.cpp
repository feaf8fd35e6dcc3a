#include "Orvex/Inspector/InspectorPanelView.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/Inspector/AddWiFiAndroidSheet.h"
#include "Orvex/Inspector/AddWiFiAndroidSheetView.h"
#include "Orvex/Inspector/BookmarkRowView.h"
#include "Orvex/Inspector/DeviceDetailsSheet.h"
#include "Orvex/Inspector/DeviceDetailsSheetView.h"
#include "Orvex/Inspector/DeviceRowView.h"
#include "Orvex/Inspector/InlineEditField.h"
#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/Inspector/RouteRowView.h"
#include "Orvex/Inspector/RowPainting.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/FileDialogFolders.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

enum Role { KindRole = Qt::UserRole + 1, KeyRole, ListKindRole };
enum class ItemKind { section, group, device, notice, empty };
enum class Section { simulators, physical, android };
enum class Group { iPhone, iPad, androidEmulators };

constexpr int headerHeight = 26;

QCoro::Task<> runWifiPaired(QPointer<InspectorPanel> panel)
{
    if (panel)
        co_await panel->wifiAndroidPaired();
}

// The three lines of the notice shown when the simulator tools are missing. On Linux there is no store to send
// the user to, so the lines name what can be installed instead.
const QString noticeTitle = u"此電腦未安裝 Xcode 或 Command Line Tools（找不到 xcrun），iOS 模擬器功能已停用。"_s;
const QString noticeLead = u"如需啟用："_s;
const QStringList noticeBullets{u"• iOS 模擬器需要 Xcode，僅能在 macOS 上使用"_s,
                                u"• Android 模擬器：安裝 Android SDK 的 platform-tools 與 emulator，並設定 ANDROID_HOME"_s};

} // namespace

// ---- models ----

namespace {

QString listTitle(const LocationBookmark& bookmark)
{
    return bookmark.title;
}

QString listTitle(const Route& route)
{
    return route.name;
}

// The rows of a place or route list, as the panel filtered them; the delegates draw each from its item.
template<class Item>
class ItemListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setItems(QList<Item> items)
    {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
    }
    const Item* at(const QModelIndex& index) const
    {
        return index.isValid() && index.row() < m_items.size() ? &m_items[index.row()] : nullptr;
    }
    QModelIndex indexOf(const QString& id) const
    {
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (m_items[i].id == id)
                return index(int(i));
        }
        return {};
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const Item* item = at(index);
        if (!item)
            return {};
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
            return listTitle(*item);
        if (role == KeyRole)
            return item->id;
        return {};
    }

private:
    QList<Item> m_items;
};

// A click on a place or route row: a button of the row, or else the row itself. A confirmation the row asks for
// is answered by a copy of the row, which outlives the click.
template<class RowView, class Row, class Present>
void clickRow(Row row, const QRect& rect, const QFont& font, const QPoint& pos, Qt::KeyboardModifiers modifiers,
              Present present)
{
    row.isHovered = true;
    auto button = RowView::buttonAt(row, rect, font, pos);
    if (!button) {
        row.tap();
        return;
    }
    row.click(button->kind, modifiers & Qt::ControlModifier);
    if (auto alert = row.presentedAlert()) {
        auto pending = std::make_shared<Row>(row);
        present(alert->title, alert->message, alert->cancelTitle, alert->confirmTitle,
                [pending](bool confirmed) { pending->answerAlert(confirmed); });
    }
}

// Shows the list's items, or the empty text in its place, keeping the scroll position and the search text.
template<class Model, class Item>
void showItems(QListView* list, Model* model, const QList<Item>& items, QLabel* empty, const QString& emptyText,
               QStackedWidget* stack, QLineEdit* search, const QString& searchText)
{
    const int scroll = list->verticalScrollBar()->value();
    model->setItems(items);
    list->verticalScrollBar()->setValue(scroll);
    empty->setText(emptyText);
    stack->setCurrentWidget(items.isEmpty() ? static_cast<QWidget*>(empty) : list);
    if (search->text() != searchText)
        search->setText(searchText);
}

} // namespace

class InspectorPanelView::BookmarkModel : public ItemListModel<LocationBookmark> {
public:
    using ItemListModel::ItemListModel;
};

class InspectorPanelView::RouteModel : public ItemListModel<Route> {
public:
    using ItemListModel::ItemListModel;
};

// ---- delegates ----

class InspectorPanelView::DeviceDelegate : public QStyledItemDelegate {
public:
    DeviceDelegate(InspectorPanelView* view) : QStyledItemDelegate(view), m_view(view) {}

    std::optional<Device> device(const QModelIndex& index) const
    {
        const QString id = index.data(KeyRole).toString();
        for (const Device& d : m_view->panel().deviceManager().devices()) {
            if (d.id == id)
                return d;
        }
        return std::nullopt;
    }
    std::optional<DeviceRow> row(const QModelIndex& index, bool hovered) const
    {
        auto d = device(index);
        if (!d)
            return std::nullopt;
        DeviceRow r = m_view->panel().deviceRow(*d, DeviceListKind(index.data(ListKindRole).toInt()));
        r.isHovered = hovered;
        return r;
    }
    InspectorPanel::DeviceSectionHeader header(Section section) const
    {
        const InspectorPanel& panel = m_view->panel();
        switch (section) {
        case Section::simulators:
            return panel.simulatorHeader();
        case Section::physical:
            return panel.physicalHeader();
        case Section::android:
            return panel.androidHeader();
        }
        return {};
    }
    // The refresh button (or its spinner) at the trailing edge, and the add button before it.
    static QRectF refreshRect(const QRect& rect) { return QRectF(rect.right() - 22, rect.center().y() - 8, 16, 16); }
    static QRectF addRect(const QRect& rect) { return refreshRect(rect).translated(-22, 0); }

    static QStringList noticeLines() { return QStringList{noticeTitle, noticeLead} + noticeBullets; }
    int noticeHeight(int width, const QFont& font) const
    {
        const QFont caption = RowPainting::captionFont(font);
        const QFontMetrics metrics(caption);
        int height = 8 * 2 + 2 + 2;
        for (const QString& line : noticeLines())
            height += metrics.boundingRect(QRect(0, 0, std::max(80, width - 40), 1000), Qt::TextWordWrap, line).height() + 4;
        return height;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int width = m_view->deviceTree()->viewport()->width();
        switch (ItemKind(index.data(KindRole).toInt())) {
        case ItemKind::section:
        case ItemKind::group:
            return {width, headerHeight};
        case ItemKind::device:
            if (auto r = row(index, false))
                return {width, DeviceRowView::rowHeight(*r, option.font)};
            return {width, headerHeight};
        case ItemKind::notice:
            return {width, noticeHeight(width - 40, option.font)};
        case ItemKind::empty:
            return {width, 22};
        }
        return {width, headerHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QPalette& pal = option.palette;
        const bool hovered = option.state & QStyle::State_MouseOver;
        switch (ItemKind(index.data(KindRole).toInt())) {
        case ItemKind::section: {
            const Section section = Section(index.data(KeyRole).toInt());
            const auto h = header(section);
            painter->save();
            QFont font = option.font;
            font.setWeight(QFont::DemiBold);
            const QRectF symbol(option.rect.left() + 2, option.rect.center().y() - 8, 16, 16);
            RowPainting::paintSymbol(*painter, symbol, h.symbolName, RowPainting::color(RowColor::secondary, pal));
            painter->setFont(font);
            painter->setPen(RowPainting::color(RowColor::primary, pal));
            const QRectF text(symbol.right() + 6, option.rect.top(), refreshRect(option.rect).left() - symbol.right() - 36,
                              option.rect.height());
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetricsF(font).elidedText(h.label(), Qt::ElideRight, text.width()));
            if (section == Section::android)
                RowPainting::paintSymbol(*painter, addRect(option.rect), u"plus"_s,
                                         RowPainting::color(RowColor::secondary, pal));
            if (h.isRefreshing)
                RowPainting::paintSpinner(*painter, refreshRect(option.rect).adjusted(2, 2, -2, -2), m_view->m_spinnerPhase,
                                          RowPainting::color(RowColor::secondary, pal));
            else
                RowPainting::paintSymbol(*painter, refreshRect(option.rect), u"arrow.clockwise"_s,
                                         RowPainting::color(RowColor::secondary, pal));
            painter->restore();
            return;
        }
        case ItemKind::group: {
            painter->save();
            const QString symbolName = index.data(Qt::DecorationRole).toString();
            const QRectF symbol(option.rect.left() + 2, option.rect.center().y() - 7, 14, 14);
            RowPainting::paintSymbol(*painter, symbol, symbolName, RowPainting::color(RowColor::secondary, pal));
            painter->setPen(RowPainting::color(RowColor::primary, pal));
            painter->setFont(option.font);
            painter->drawText(QRectF(symbol.right() + 6, option.rect.top(), option.rect.width(), option.rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
            painter->restore();
            return;
        }
        case ItemKind::device:
            if (auto r = row(index, hovered))
                DeviceRowView::paint(*painter, option.rect, *r, pal, option.font, m_view->m_spinnerPhase);
            return;
        case ItemKind::notice: {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            const QRectF box = QRectF(option.rect).adjusted(2, 2, -8, -2);
            QPainterPath path;
            path.addRoundedRect(box, 6, 6);
            painter->fillPath(path, RowPainting::withOpacity(RowPainting::color(RowColor::orange, pal), 0.08));
            const QFont caption = RowPainting::captionFont(option.font);
            const QFont caption2 = RowPainting::caption2Font(option.font);
            QRectF area = box.adjusted(8, 8, -8, -8);
            RowPainting::paintSymbol(*painter, QRectF(area.left(), area.top(), 14, 14), u"exclamationmark.triangle.fill"_s,
                                     RowPainting::color(RowColor::orange, pal));
            painter->setPen(RowPainting::color(RowColor::secondary, pal));
            const QStringList lines = noticeLines();
            double y = area.top();
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QFont& font = i == 0 ? caption : caption2;
                painter->setFont(font);
                const double left = i == 0 ? area.left() + 20 : area.left();
                const QRectF lineRect(left, y, area.right() - left, 1000);
                const QRect used = QFontMetrics(font).boundingRect(lineRect.toRect(), Qt::TextWordWrap, lines[i]);
                painter->drawText(lineRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, lines[i]);
                y += used.height() + (i == 0 ? 8 : 4);
            }
            painter->restore();
            return;
        }
        case ItemKind::empty:
            painter->save();
            painter->setFont(RowPainting::captionFont(option.font));
            painter->setPen(RowPainting::color(RowColor::secondary, pal));
            painter->drawText(QRectF(option.rect).adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              InspectorPanel::emptyPhysicalListText());
            painter->restore();
            return;
        }
    }

private:
    InspectorPanelView* m_view;
};

class InspectorPanelView::BookmarkDelegate : public QStyledItemDelegate {
public:
    BookmarkDelegate(InspectorPanelView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {200, BookmarkRowView::rowHeight() + 2};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const LocationBookmark* place = m_view->m_bookmarkModel->at(index);
        if (!place)
            return;
        BookmarkRow row = m_view->panel().bookmarkRow(*place);
        row.isHovered = option.state & QStyle::State_MouseOver;
        const QRect rect = option.rect.adjusted(4, 1, -4, -1);
        std::optional<BookmarkRowButton::Kind> hoveredButton;
        if (row.isHovered) {
            if (auto button = BookmarkRowView::buttonAt(row, rect, option.font, m_view->m_hoverPos))
                hoveredButton = button->kind;
        }
        BookmarkRowView::paint(*painter, rect, row, option.palette, option.font, hoveredButton);
        // The first time a row is drawn it has come into view: a place never looked up asks for its details.
        if (!m_appeared.contains(place->id)) {
            m_appeared.insert(place->id);
            QPointer<InspectorPanelView> view(m_view);
            const LocationBookmark copy = *place;
            QTimer::singleShot(0, m_view, [view, copy] {
                if (view)
                    view->panel().bookmarkRow(copy).appear();
            });
        }
    }
    void forgetAppearances() { m_appeared.clear(); }

private:
    InspectorPanelView* m_view;
    mutable QSet<QString> m_appeared;
};

class InspectorPanelView::RouteDelegate : public QStyledItemDelegate {
public:
    RouteDelegate(InspectorPanelView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {200, RouteRowView::rowHeight() + 2};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Route* route = m_view->m_routeModel->at(index);
        if (!route)
            return;
        RouteRow row = m_view->panel().routeRow(*route);
        row.isHovered = option.state & QStyle::State_MouseOver;
        row.isInlineEditing = m_view->m_renameField && m_view->m_renamingRouteId == route->id;
        const QRect rect = option.rect.adjusted(4, 1, -4, -1);
        std::optional<RouteRowButton::Kind> hoveredButton;
        if (row.isHovered) {
            if (auto button = RouteRowView::buttonAt(row, rect, option.font, m_view->m_hoverPos))
                hoveredButton = button->kind;
        }
        RouteRowView::paint(*painter, rect, row, option.palette, option.font, hoveredButton, m_view->m_spinnerPhase);
    }

private:
    InspectorPanelView* m_view;
};

// ---- the view ----

InspectorPanelView::InspectorPanelView(InspectorPanel& panel, ShareSheetPresenter* shareSheets, QWidget* parent)
    : QWidget(parent), m_panel(&panel), m_shareSheets(shareSheets)
{
    setObjectName(u"inspectorPanel"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildDevicesTab());
    m_pages->addWidget(buildBookmarksTab());
    m_pages->addWidget(buildRoutesTab());
    layout->addWidget(m_pages, 1);

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(50);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = std::fmod(m_spinnerPhase + 0.05, 1.0);
        m_deviceTree->viewport()->update();
        m_routeList->viewport()->update();
    });

    DeviceManager& hub = panel.deviceManager();
    for (auto signal : {&DeviceManager::devicesChanged, &DeviceManager::selectedDeviceChanged,
                        &DeviceManager::isRefreshingSimulatorsChanged, &DeviceManager::isRefreshingPhysicalChanged,
                        &DeviceManager::isRefreshingAndroidEmulatorsChanged,
                        &DeviceManager::isRefreshingAndroidPhysicalChanged,
                        &DeviceManager::simulatorToolsAvailableChanged, &DeviceManager::androidToolsAvailableChanged})
        connect(&hub, signal, this, &InspectorPanelView::rebuildDevices);
    connect(&panel, &InspectorPanel::flagsChanged, this, &InspectorPanelView::rebuildDevices);
    connect(&panel, &InspectorPanel::selectedTabChanged, this, &InspectorPanelView::refreshTab);
    connect(&panel, &InspectorPanel::sheetsChanged, this, &InspectorPanelView::syncSheets);
    connect(&panel, &InspectorPanel::bookmarkSearchTextChanged, this, &InspectorPanelView::refreshBookmarks);
    connect(&panel, &InspectorPanel::routeSearchTextChanged, this, &InspectorPanelView::refreshRoutes);
    connect(&panel, &InspectorPanel::hostChanged, this, [this] {
        refreshTab();
        refreshBookmarks();
        refreshRoutes();
    });
    connect(&panel.storage(), &LocationStorage::bookmarksChanged, this, &InspectorPanelView::refreshBookmarks);
    connect(&panel.storage(), &LocationStorage::routesChanged, this, &InspectorPanelView::refreshRoutes);

    InspectorPanel::FileDialogs dialogs;
    QPointer<InspectorPanelView> self(this);
    dialogs.save = [self](QString title, QString proposed, std::function<void(std::optional<QString>)> done) {
        if (!self)
            return;
        auto* dialog = new QFileDialog(self, title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(u"GPX (*.gpx)"_s);
        dialog->setDefaultSuffix(u"gpx"_s);
        FileDialogFolders(UserDefaults::standard()).prepare(*dialog, u"gpx"_s);
        dialog->selectFile(proposed);
        auto answered = std::make_shared<bool>(false);
        connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
            *answered = true;
            done(file);
        });
        connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
            if (!std::exchange(*answered, true))
                done(std::nullopt);
        });
        dialog->open();
    };
    dialogs.open = [self](QString title, std::function<void(std::optional<QString>)> done) {
        if (!self)
            return;
        auto* dialog = new QFileDialog(self, title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(u"GPX (*.gpx)"_s);
        FileDialogFolders(UserDefaults::standard()).prepare(*dialog, u"gpx"_s);
        auto answered = std::make_shared<bool>(false);
        connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
            *answered = true;
            done(file);
        });
        connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
            if (!std::exchange(*answered, true))
                done(std::nullopt);
        });
        dialog->open();
    };
    dialogs.alert = [self](QString message, QString informative) {
        if (!self)
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, self);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // File names and parser messages come from outside.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(informative);
        box->addButton(u"確定"_s, QMessageBox::AcceptRole);
        box->open();
    };
    panel.setFileDialogs(std::move(dialogs));

    refreshTab();
    rebuildDevices();
    refreshBookmarks();
    refreshRoutes();
}

InspectorPanelView::~InspectorPanelView() = default;

QWidget* InspectorPanelView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(0);
    for (InspectorTab tab : {InspectorTab::devices, InspectorTab::bookmarks, InspectorTab::routes}) {
        auto* button = new QToolButton(header);
        button->setObjectName(u"tab-"_s + InspectorPanel::tabSymbolName(tab));
        button->setText(InspectorPanel::tabTitle(tab));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setAutoRaise(true);
        button->setFont(RowPainting::captionFont(font()));
        connect(button, &QToolButton::clicked, this, [this, tab] {
            if (m_panel)
                m_panel->selectTab(tab);
        });
        m_tabButtons.append(button);
        row->addWidget(button, 1);
    }
    return header;
}

QToolButton* InspectorPanelView::tabButton(InspectorTab tab) const
{
    return m_tabButtons.value(int(tab));
}

QWidget* InspectorPanelView::buildSearchBox(const QString& placeholder, QLineEdit*& field)
{
    auto* outer = new QWidget(this);
    auto* outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(8, 6, 8, 6);
    auto* box = new QFrame(outer);
    box->setObjectName(u"searchBox"_s);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05);
    box->setStyleSheet(u"#searchBox { background: %1; border-radius: 6px; }"_s.arg(fill.name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    auto* icon = new QLabel(box);
    icon->setPixmap(SymbolIcons::pixmap(u"magnifyingglass"_s, RowPainting::color(RowColor::secondary, palette()), 12,
                                        devicePixelRatioF()));
    row->addWidget(icon);
    field = new QLineEdit(box);
    field->setPlaceholderText(placeholder);
    field->setFrame(false);
    field->setFont(RowPainting::captionFont(font()));
    field->setStyleSheet(u"background: transparent;"_s);
    row->addWidget(field, 1);
    auto* clear = new QToolButton(box);
    clear->setObjectName(u"clearSearch"_s);
    clear->setAutoRaise(true);
    clear->setIcon(SymbolIcons::icon(u"xmark.circle.fill"_s, RowPainting::color(RowColor::secondary, palette())));
    clear->setIconSize(QSize(12, 12));
    clear->hide();
    QLineEdit* edit = field;
    connect(clear, &QToolButton::clicked, edit, [edit] {
        edit->clear();
        Q_EMIT edit->textEdited(QString());
    });
    connect(edit, &QLineEdit::textChanged, clear, [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
    row->addWidget(clear);
    outerLayout->addWidget(box);
    return outer;
}

QWidget* InspectorPanelView::buildDevicesTab()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 2, 10, 2);
    auto* title = new QLabel(u"設備"_s, page);
    QFont headline = font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    m_deviceCount = new QLabel(page);
    m_deviceCount->setObjectName(u"deviceCount"_s);
    m_deviceCount->setFont(RowPainting::captionFont(font()));
    m_deviceCount->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_deviceCount);
    layout->addLayout(header);

    m_deviceTree = new QTreeView(page);
    m_deviceTree->setObjectName(u"deviceTree"_s);
    m_deviceTree->setHeaderHidden(true);
    m_deviceTree->setUniformRowHeights(false);
    m_deviceTree->setIndentation(12);
    m_deviceTree->setFrameShape(QFrame::NoFrame);
    m_deviceTree->setSelectionMode(QAbstractItemView::NoSelection);
    m_deviceTree->setFocusPolicy(Qt::NoFocus);
    m_deviceTree->setMouseTracking(true);
    m_deviceTree->setExpandsOnDoubleClick(false);
    m_deviceTree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_deviceTree->viewport()->setAttribute(Qt::WA_Hover);
    m_deviceTree->viewport()->installEventFilter(this);
    m_deviceModel = new QStandardItemModel(this);
    m_deviceTree->setModel(m_deviceModel);
    m_deviceDelegate = new DeviceDelegate(this);
    m_deviceTree->setItemDelegate(m_deviceDelegate);
    connect(m_deviceTree, &QTreeView::customContextMenuRequested, this, &InspectorPanelView::showDeviceMenu);
    auto follow = [this](const QModelIndex& index, bool expanded) {
        if (m_rebuildingDevices || !m_panel)
            return;
        const auto kind = ItemKind(index.data(KindRole).toInt());
        const int key = index.data(KeyRole).toInt();
        const InspectorPanel::Flag* flag = nullptr;
        if (kind == ItemKind::section) {
            flag = key == int(Section::simulators) ? &InspectorPanel::simulatorsExpandedFlag
                : key == int(Section::physical)    ? &InspectorPanel::physicalExpandedFlag
                                                   : &InspectorPanel::androidExpandedFlag;
        } else if (kind == ItemKind::group) {
            flag = key == int(Group::iPhone) ? &InspectorPanel::simIPhoneExpandedFlag
                : key == int(Group::iPad)    ? &InspectorPanel::simIPadExpandedFlag
                                             : &InspectorPanel::simAndroidExpandedFlag;
        }
        if (flag)
            m_panel->setFlag(*flag, expanded);
    };
    connect(m_deviceTree, &QTreeView::expanded, this, [follow](const QModelIndex& i) { follow(i, true); });
    connect(m_deviceTree, &QTreeView::collapsed, this, [follow](const QModelIndex& i) { follow(i, false); });
    layout->addWidget(m_deviceTree, 1);
    return page;
}

QWidget* InspectorPanelView::buildListTab(const QString& placeholder, const QString& listName, QLineEdit*& search,
                                          QListView*& list, QLabel*& empty, QStackedWidget*& stack,
                                          QHBoxLayout*& footer)
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSearchBox(placeholder, search));
    stack = new QStackedWidget(page);
    list = new QListView(page);
    list->setObjectName(listName);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setMouseTracking(true);
    list->setUniformItemSizes(true);
    list->setContextMenuPolicy(Qt::NoContextMenu);
    list->viewport()->setAttribute(Qt::WA_Hover);
    list->viewport()->installEventFilter(this);
    empty = new QLabel(page);
    empty->setAlignment(Qt::AlignCenter);
    empty->setFont(RowPainting::captionFont(font()));
    empty->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(list);
    stack->addWidget(empty);
    layout->addWidget(stack, 1);
    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    footer = new QHBoxLayout;
    footer->setContentsMargins(8, 6, 8, 6);
    layout->addLayout(footer);
    return page;
}

QToolButton* InspectorPanelView::footerButton(QWidget* page, const QString& objectName, const QString& text,
                                              const QString& symbol)
{
    auto* button = new QToolButton(page);
    button->setObjectName(objectName);
    button->setText(text);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(RowPainting::captionFont(font()));
    return button;
}

QWidget* InspectorPanelView::buildBookmarksTab()
{
    QHBoxLayout* footer = nullptr;
    QWidget* page = buildListTab(u"搜尋標記..."_s, u"bookmarkList"_s, m_bookmarkSearch, m_bookmarkList,
                                 m_bookmarkEmpty, m_bookmarkStack, footer);
    connect(m_bookmarkSearch, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_panel)
            m_panel->setBookmarkSearchText(text);
    });
    m_bookmarkModel = new BookmarkModel(this);
    m_bookmarkList->setModel(m_bookmarkModel);
    m_bookmarkList->setItemDelegate(new BookmarkDelegate(this));
    m_createBookmark = footerButton(page, u"createBookmark"_s, u"儲存標記點"_s, u"plus"_s);
    connect(m_createBookmark, &QToolButton::clicked, this, [this] {
        if (m_panel)
            m_panel->requestCreateBookmark();
    });
    footer->addWidget(m_createBookmark);
    footer->addStretch(1);
    return page;
}

QWidget* InspectorPanelView::buildRoutesTab()
{
    QHBoxLayout* footer = nullptr;
    QWidget* page = buildListTab(u"搜尋路線..."_s, u"routeList"_s, m_routeSearch, m_routeList, m_routeEmpty,
                                 m_routeStack, footer);
    connect(m_routeSearch, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_panel)
            m_panel->setRouteSearchText(text);
    });
    m_routeModel = new RouteModel(this);
    m_routeList->setModel(m_routeModel);
    m_routeList->setItemDelegate(new RouteDelegate(this));
    m_routeList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_routeList, &QListView::customContextMenuRequested, this, &InspectorPanelView::showRouteMenu);
    m_newRoute = footerButton(page, u"newRoute"_s, u"新建路線"_s, u"plus"_s);
    connect(m_newRoute, &QToolButton::clicked, this, [this] {
        if (m_panel)
            m_panel->requestNewRoute();
    });
    m_import = footerButton(page, u"importGPX"_s, u"匯入"_s, u"square.and.arrow.down"_s);
    m_import->setToolTip(u"從 .gpx 檔案匯入路線"_s);
    connect(m_import, &QToolButton::clicked, this, [this] {
        if (m_panel)
            m_panel->importGPX();
    });
    footer->addWidget(m_newRoute);
    footer->addStretch(1);
    footer->addWidget(m_import);
    return page;
}

// ---- refresh ----

void InspectorPanelView::refreshTab()
{
    if (!m_panel)
        return;
    const InspectorTab selected = m_panel->selectedTab();
    const QColor accent = RowPainting::color(RowColor::accent, palette());
    QColor tint = accent;
    tint.setAlphaF(0.15);
    for (InspectorTab tab : {InspectorTab::devices, InspectorTab::bookmarks, InspectorTab::routes}) {
        QToolButton* button = tabButton(tab);
        const bool isSelected = tab == selected;
        const QColor colour = isSelected ? accent : RowPainting::color(RowColor::secondary, palette());
        button->setIcon(SymbolIcons::icon(InspectorPanel::tabSymbolName(tab), colour));
        button->setStyleSheet(isSelected ? u"QToolButton { background: %1; color: %2; border-radius: 4px; padding: 4px; }"_s
                                               .arg(tint.name(QColor::HexArgb), accent.name())
                                         : u"QToolButton { color: %1; border-radius: 4px; padding: 4px; }"_s.arg(colour.name()));
    }
    m_pages->setCurrentIndex(int(selected));
    m_createBookmark->setEnabled(m_panel->canCreateBookmark());
    const bool footerEnabled = m_panel->areRouteFooterButtonsEnabled();
    m_newRoute->setEnabled(footerEnabled);
    m_import->setEnabled(footerEnabled);
    startInitialScanIfShown();
    updateSpinnerTimer();
}

void InspectorPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startInitialScanIfShown();
}

void InspectorPanelView::startInitialScanIfShown()
{
    // The device tab scans when it first comes into view; the hub's flag keeps it to once per run.
    if (!m_panel || !isVisible() || m_panel->selectedTab() != InspectorTab::devices)
        return;
    if (m_panel->deviceManager().hasPerformedInitialScan())
        return;
    detachTask(m_panel->runInitialDeviceScan(), "runInitialDeviceScan");
}

void InspectorPanelView::updateSpinnerTimer()
{
    if (!m_panel)
        return;
    const DeviceManager& hub = m_panel->deviceManager();
    bool busy = hub.hasConnectingDevice() || hub.isRefreshingSimulators() || hub.isRefreshingAndroidEmulators()
        || hub.isRefreshingPhysical() || hub.isRefreshingAndroidPhysical();
    if (m_panel->host().computingSegmentRouteIds)
        busy = busy || !m_panel->host().computingSegmentRouteIds().isEmpty();
    if (busy && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!busy)
        m_spinnerTimer->stop();
}

void InspectorPanelView::rebuildDevices()
{
    if (!m_panel)
        return;
    InspectorPanel& panel = *m_panel;
    const DeviceManager& hub = panel.deviceManager();
    m_deviceCount->setText(panel.deviceCountText());
    m_rebuildingDevices = true;
    const int scroll = m_deviceTree->verticalScrollBar() ? m_deviceTree->verticalScrollBar()->value() : 0;
    m_deviceModel->clear();
    QList<QPair<QStandardItem*, bool>> expansions;
    auto item = [](ItemKind kind, QVariant key = {}) {
        auto* it = new QStandardItem;
        it->setEditable(false);
        it->setData(int(kind), KindRole);
        it->setData(key, KeyRole);
        return it;
    };
    auto deviceItem = [&](const Device& d, DeviceListKind listKind) {
        QStandardItem* it = item(ItemKind::device, d.id);
        it->setData(int(listKind), ListKindRole);
        it->setData(d.name, Qt::AccessibleTextRole);
        return it;
    };

    QStandardItem* simulators = item(ItemKind::section, int(Section::simulators));
    const auto content = panel.simulatorSectionContent();
    if (content.showsToolchainNotice)
        simulators->appendRow(item(ItemKind::notice));
    if (content.showsSimulatorGroups) {
        for (const auto& group : panel.simulatorGroups()) {
            const bool pad = group.category == SimulatorCategory::iPad;
            QStandardItem* g = item(ItemKind::group, int(pad ? Group::iPad : Group::iPhone));
            g->setData(group.title(), Qt::DisplayRole);
            g->setData(group.symbolName(), Qt::DecorationRole);
            for (const Device& d : group.devices)
                g->appendRow(deviceItem(d, DeviceListKind::simulator));
            simulators->appendRow(g);
            expansions.append({g, panel.flag(pad ? InspectorPanel::simIPadExpandedFlag : InspectorPanel::simIPhoneExpandedFlag)});
        }
    }
    if (content.showsAndroidEmulatorGroup) {
        const QList<Device> emulators = hub.androidEmulators();
        QStandardItem* g = item(ItemKind::group, int(Group::androidEmulators));
        g->setData(u"Android ("_s + QString::number(emulators.size()) + u')', Qt::DisplayRole);
        g->setData(u"candybarphone"_s, Qt::DecorationRole);
        for (const Device& d : emulators)
            g->appendRow(deviceItem(d, DeviceListKind::androidEmulator));
        simulators->appendRow(g);
        expansions.append({g, panel.flag(InspectorPanel::simAndroidExpandedFlag)});
    }
    m_deviceModel->appendRow(simulators);
    expansions.prepend({simulators, panel.flag(InspectorPanel::simulatorsExpandedFlag)});

    auto physicalSection = [&](Section section, const QList<Device>& devices, DeviceListKind listKind,
                               const InspectorPanel::Flag& flag) {
        QStandardItem* s = item(ItemKind::section, int(section));
        for (const Device& d : devices)
            s->appendRow(deviceItem(d, listKind));
        if (devices.isEmpty())
            s->appendRow(item(ItemKind::empty));
        m_deviceModel->appendRow(s);
        expansions.append({s, panel.flag(flag)});
    };
    physicalSection(Section::physical, hub.physicalDevices(), DeviceListKind::physical, InspectorPanel::physicalExpandedFlag);
    physicalSection(Section::android, hub.androidPhysicalDevices(), DeviceListKind::androidPhysical,
                    InspectorPanel::androidExpandedFlag);
    for (const auto& [it, expanded] : expansions)
        m_deviceTree->setExpanded(it->index(), expanded);
    m_deviceTree->verticalScrollBar()->setValue(scroll);
    m_rebuildingDevices = false;
    updateSpinnerTimer();
}

void InspectorPanelView::refreshBookmarks()
{
    if (!m_panel)
        return;
    showItems(m_bookmarkList, m_bookmarkModel, m_panel->filteredBookmarks(), m_bookmarkEmpty,
              m_panel->bookmarkEmptyText(), m_bookmarkStack, m_bookmarkSearch, m_panel->bookmarkSearchText());
    m_createBookmark->setEnabled(m_panel->canCreateBookmark());
}

void InspectorPanelView::refreshRoutes()
{
    if (!m_panel)
        return;
    showItems(m_routeList, m_routeModel, m_panel->filteredRoutes(), m_routeEmpty, m_panel->routeEmptyText(),
              m_routeStack, m_routeSearch, m_panel->routeSearchText());
    // A route renamed in place that left the list ends its rename.
    if (m_renameField && !m_routeModel->indexOf(m_renamingRouteId).isValid()) {
        m_renameField->hide();
        m_renameField->deleteLater();
        m_renameField = nullptr;
    }
    updateSpinnerTimer();
}

// ---- sheets ----

QWidget* InspectorPanelView::openSheet() const
{
    if (m_detailsSheet)
        return m_detailsSheet;
    return m_wifiSheet;
}

void InspectorPanelView::syncSheets()
{
    if (!m_panel)
        return;
    QPointer<InspectorPanel> panel(m_panel);
    QPointer<InspectorPanelView> self(this);

    if (panel->detailsDevice() && !m_detailsSheet) {
        auto* sheet = new DeviceDetailsSheetView(DeviceDetailsSheet(*panel->detailsDevice(), [panel] {
            if (panel)
                panel->setDetailsDevice(std::nullopt);
        }), this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet, &QDialog::finished, this, [panel] {
            if (panel && panel->detailsDevice())
                panel->setDetailsDevice(std::nullopt);
        });
        m_detailsSheet = sheet;
        sheet->open();
    } else if (!panel->detailsDevice() && m_detailsSheet) {
        m_detailsSheet->close();
        m_detailsSheet = nullptr;
    }

    if (panel->showAddWifiAndroidSheet() && !m_wifiSheet) {
        auto* model = new AddWiFiAndroidSheet(
            [panel] {
                if (panel)
                    panel->setShowAddWifiAndroidSheet(false);
            },
            [panel] { return runWifiPaired(panel); });
        auto* sheet = new AddWiFiAndroidSheetView(model, this);
        model->setParent(sheet);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet, &QDialog::finished, this, [panel] {
            if (panel)
                panel->setShowAddWifiAndroidSheet(false);
        });
        m_wifiSheet = sheet;
        m_wifiModel = model;
        sheet->open();
    } else if (!panel->showAddWifiAndroidSheet() && m_wifiSheet) {
        // Hidden now, deleted later: the sheet may be inside its own handler.
        QWidget* sheet = m_wifiSheet;
        m_wifiSheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }

    // One share sheet at a time; the panel holds which item it is for.
    const bool shareWanted = panel->sharingBookmark() || panel->editingSharedBookmark() || panel->sharingRoute()
        || panel->editingSharedRoute();
    if (!shareWanted) {
        m_shareSheetOpen = false;
        return;
    }
    if (m_shareSheetOpen)
        return;
    m_shareSheetOpen = true;
    if (!m_shareSheets) {
        auto* box = new QMessageBox(QMessageBox::Information, u"雲端分享"_s, u"雲端分享目前無法使用。"_s,
                                    QMessageBox::NoButton, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(u"關閉"_s, QMessageBox::RejectRole);
        connect(box, &QMessageBox::finished, this, [panel] {
            if (!panel)
                return;
            panel->setSharingBookmark(std::nullopt);
            panel->setEditingSharedBookmark(std::nullopt);
            panel->setSharingRoute(std::nullopt);
            panel->setEditingSharedRoute(std::nullopt);
        });
        box->open();
        return;
    }
    if (panel->sharingBookmark() || panel->editingSharedBookmark()) {
        const bool edit = panel->editingSharedBookmark().has_value();
        const LocationBookmark item = edit ? *panel->editingSharedBookmark() : *panel->sharingBookmark();
        m_shareSheets->presentPoiShareSheet(item, InspectorPanel::shareMode(edit, item.cloudId),
                                            panel->bookmarkShareCallbacks(edit), this);
    } else {
        const bool edit = panel->editingSharedRoute().has_value();
        const Route item = edit ? *panel->editingSharedRoute() : *panel->sharingRoute();
        m_shareSheets->presentRouteShareSheet(item, InspectorPanel::shareMode(edit, item.cloudId),
                                              panel->routeShareCallbacks(edit), this);
    }
}

void InspectorPanelView::presentRowAlert(const QString& title, const QString& message, const QString& cancel,
                                         const QString& confirm, std::function<void(bool)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    box->addButton(cancel, QMessageBox::RejectRole);
    QPushButton* confirmButton = box->addButton(confirm, QMessageBox::DestructiveRole);
    auto answered = std::make_shared<bool>(false);
    connect(box, &QMessageBox::buttonClicked, box, [answer, answered, confirmButton](QAbstractButton* button) {
        *answered = true;
        answer(button == confirmButton);
    });
    connect(box, &QMessageBox::finished, box, [answer, answered] {
        if (!std::exchange(*answered, true))
            answer(false);
    });
    box->open();
}

// ---- input ----

bool InspectorPanelView::eventFilter(QObject* watched, QEvent* event)
{
    // Events arrive while the tabs are still being built.
    if (!m_panel || !m_deviceTree || !m_bookmarkList || !m_routeList || !m_deviceDelegate)
        return QWidget::eventFilter(watched, event);
    const bool devices = watched == m_deviceTree->viewport();
    const bool bookmarks = watched == m_bookmarkList->viewport();
    const bool routes = watched == m_routeList->viewport();
    if (!devices && !bookmarks && !routes)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
        m_hoverPos = static_cast<QWidget*>(watched)->mapFromGlobal(QCursor::pos());
        if (event->type() == QEvent::MouseMove)
            m_hoverPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        static_cast<QWidget*>(watched)->update();
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const QPoint pos = mouse->position().toPoint();
        if (devices)
            return handleDeviceClick(pos);
        if (bookmarks)
            return handleBookmarkClick(pos, mouse->modifiers());
        return handleRouteClick(pos, mouse->modifiers());
    }
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        QString tip;
        if (devices) {
            const QModelIndex index = m_deviceTree->indexAt(help->pos());
            const QRect rect = m_deviceTree->visualRect(index);
            const auto kind = ItemKind(index.data(KindRole).toInt());
            if (kind == ItemKind::device) {
                if (auto row = m_deviceDelegate->row(index, true))
                    tip = DeviceRowView::toolTipAt(*row, rect, font(), help->pos());
            } else if (kind == ItemKind::section) {
                const auto h = m_deviceDelegate->header(Section(index.data(KeyRole).toInt()));
                if (DeviceDelegate::refreshRect(rect).contains(help->pos()) && !h.isRefreshing)
                    tip = h.refreshTooltip();
                else if (Section(index.data(KeyRole).toInt()) == Section::android
                         && DeviceDelegate::addRect(rect).contains(help->pos()))
                    tip = InspectorPanel::addWifiAndroidTooltip();
            }
        } else if (bookmarks) {
            const QModelIndex index = m_bookmarkList->indexAt(help->pos());
            if (const LocationBookmark* place = m_bookmarkModel->at(index)) {
                BookmarkRow row = m_panel->bookmarkRow(*place);
                row.isHovered = true;
                if (auto button = BookmarkRowView::buttonAt(row, m_bookmarkList->visualRect(index).adjusted(4, 1, -4, -1),
                                                            font(), help->pos()))
                    tip = button->tooltip;
            }
        } else {
            const QModelIndex index = m_routeList->indexAt(help->pos());
            if (const Route* route = m_routeModel->at(index)) {
                RouteRow row = m_panel->routeRow(*route);
                row.isHovered = true;
                tip = RouteRowView::toolTipAt(row, m_routeList->visualRect(index).adjusted(4, 1, -4, -1), font(),
                                              help->pos());
            }
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, static_cast<QWidget*>(watched));
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool InspectorPanelView::handleDeviceClick(const QPoint& pos)
{
    const QModelIndex index = m_deviceTree->indexAt(pos);
    if (!index.isValid())
        return false;
    const QRect rect = m_deviceTree->visualRect(index);
    switch (ItemKind(index.data(KindRole).toInt())) {
    case ItemKind::section: {
        const Section section = Section(index.data(KeyRole).toInt());
        const bool refreshing = m_deviceDelegate->header(section).isRefreshing;
        if (DeviceDelegate::refreshRect(rect).adjusted(-3, -3, 3, 3).contains(pos)) {
            // While the spinner shows there is no button, so a scan is not started twice from here.
            if (refreshing)
                return true;
            if (section == Section::simulators)
                m_panel->refreshSimulatorList();
            else if (section == Section::physical)
                m_panel->refreshPhysicalList();
            else
                m_panel->refreshAndroidList();
            return true;
        }
        if (section == Section::android && DeviceDelegate::addRect(rect).adjusted(-3, -3, 3, 3).contains(pos)) {
            m_panel->setShowAddWifiAndroidSheet(true);
            return true;
        }
        m_deviceTree->setExpanded(index, !m_deviceTree->isExpanded(index));
        return true;
    }
    case ItemKind::group:
        m_deviceTree->setExpanded(index, !m_deviceTree->isExpanded(index));
        return true;
    case ItemKind::device: {
        auto row = m_deviceDelegate->row(index, true);
        if (!row)
            return true;
        const DeviceRowView::Hit hit = DeviceRowView::hitTest(*row, rect, font(), pos);
        if (std::holds_alternative<DeviceRowView::ConnectionButtonHit>(hit))
            row->clickConnectionButton();
        else if (auto* badge = std::get_if<DeviceRowView::BadgeHit>(&hit))
            row->clickBadge(badge->transport);
        else if (std::holds_alternative<DeviceRowView::ErrorTextHit>(hit))
            row->clickErrorText();
        else
            row->tap();
        return true;
    }
    default:
        return false;
    }
}

bool InspectorPanelView::handleBookmarkClick(const QPoint& pos, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = m_bookmarkList->indexAt(pos);
    const LocationBookmark* place = m_bookmarkModel->at(index);
    if (!place)
        return false;
    clickRow<BookmarkRowView>(m_panel->bookmarkRow(*place), m_bookmarkList->visualRect(index).adjusted(4, 1, -4, -1),
                              font(), pos, modifiers, [this](auto&&... alert) { presentRowAlert(alert...); });
    return true;
}

bool InspectorPanelView::handleRouteClick(const QPoint& pos, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = m_routeList->indexAt(pos);
    const Route* route = m_routeModel->at(index);
    if (!route)
        return false;
    RouteRow row = m_panel->routeRow(*route);
    row.isInlineEditing = m_renameField && m_renamingRouteId == route->id;
    clickRow<RouteRowView>(std::move(row), m_routeList->visualRect(index).adjusted(4, 1, -4, -1), font(), pos,
                           modifiers, [this](auto&&... alert) { presentRowAlert(alert...); });
    return true;
}

void InspectorPanelView::showDeviceMenu(const QPoint& pos)
{
    const QModelIndex index = m_deviceTree->indexAt(pos);
    if (ItemKind(index.data(KindRole).toInt()) != ItemKind::device)
        return;
    auto row = m_deviceDelegate->row(index, true);
    if (!row)
        return;
    auto shared = std::make_shared<DeviceRow>(*row);
    QMenu* menu = DeviceRowView::buildContextMenu(*shared, [shared](DeviceContextAction action) {
        shared->chooseMenuItem(action);
    }, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_deviceTree->viewport()->mapToGlobal(pos));
}

void InspectorPanelView::showRouteMenu(const QPoint& pos)
{
    const QModelIndex index = m_routeList->indexAt(pos);
    const Route* route = m_routeModel->at(index);
    if (!route)
        return;
    auto row = std::make_shared<RouteRow>(m_panel->routeRow(*route));
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<InspectorPanelView> self(this);
    const QString routeId = route->id;
    for (const RouteRowMenuItem& item : row->contextMenu()) {
        if (item.kind == RouteRowMenuItem::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        const RouteRowMenuItem::Kind kind = item.kind;
        connect(action, &QAction::triggered, menu, [self, row, kind, routeId] {
            if (!self)
                return;
            if (kind == RouteRowMenuItem::Kind::rename) {
                self->beginRouteRename(routeId);
                return;
            }
            row->chooseMenuItem(kind);
        });
    }
    menu->popup(m_routeList->viewport()->mapToGlobal(pos));
}

void InspectorPanelView::beginRouteRename(const QString& routeId)
{
    const QModelIndex index = m_routeModel->indexOf(routeId);
    const Route* route = m_routeModel->at(index);
    if (!route || !m_panel)
        return;
    if (m_renameField) {
        m_renameField->hide();
        m_renameField->deleteLater();
    }
    auto row = std::make_shared<RouteRow>(m_panel->routeRow(*route));
    row->beginRename();
    QPointer<InspectorPanelView> self(this);
    auto end = [self, row](bool commit) {
        if (!self || !self->m_renameField)
            return;
        QWidget* field = self->m_renameField;
        self->m_renameField = nullptr;
        field->hide();
        field->deleteLater();
        self->m_routeList->viewport()->update();
        if (commit)
            row->commitRename();
        else
            row->cancelRename();
    };
    auto* field = new InlineEditField(
        row->editingName, [row](const QString& text) { row->editingName = text; }, [end] { end(true); },
        [end] { end(false); }, m_routeList->viewport());
    field->setObjectName(u"routeRenameField"_s);
    const QRect rect = m_routeList->visualRect(index).adjusted(4, 1, -4, -1);
    field->setGeometry(RouteRowView::nameLineRect(rect, font()).toRect());
    m_renamingRouteId = routeId;
    m_renameField = field;
    field->show();
}

} // namespace orvex
