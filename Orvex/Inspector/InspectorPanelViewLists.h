// The panel view's lists in-house: the rows of the place and route lists, the delegates that draw the device
// tree and both lists, and what they share. Included by the view's files only; not part of its interface.
#pragma once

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

namespace orvex {

namespace inspectorview {

using namespace Qt::StringLiterals;

enum Role { KindRole = Qt::UserRole + 1, KeyRole, ListKindRole };
enum class ItemKind { section, group, device, notice, empty };
enum class Section { simulators, physical, android };
enum class Group { iPhone, iPad, androidEmulators };

constexpr int headerHeight = 26;

// The three lines of the notice shown when the simulator tools are missing. On Linux no install brings them (the
// iOS Simulator runs only on macOS), so the lines say so and name what this computer can use instead.
inline const QString noticeTitle = u"找不到 xcrun：iOS 模擬器裝置需要 macOS 與 Xcode，此電腦上的 iOS 模擬器功能已停用。"_s;
inline const QString noticeLead = u"此電腦可以使用："_s;
inline const QStringList noticeBullets{u"• iPhone / iPad 實機：以 USB 或 Wi-Fi 連接"_s,
                                u"• Android 模擬器：安裝 Android SDK 的 platform-tools 與 emulator，並設定 ANDROID_HOME"_s};

inline QString listTitle(const LocationBookmark& bookmark)
{
    return bookmark.title;
}

inline QString listTitle(const Route& route)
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

// A row's drawing inside its cell, which keeps a margin round it.
inline QRect rowRect(const QRect& cell)
{
    return cell.adjusted(4, 1, -4, -1);
}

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

// A click at `pos` in a place or route list; false when no row is there.
template<class RowView, class Model, class MakeRow, class Present>
bool clickListRow(QListView& list, const Model& model, const QFont& font, const QPoint& pos,
                  Qt::KeyboardModifiers modifiers, MakeRow makeRow, Present present)
{
    const QModelIndex index = list.indexAt(pos);
    const auto* item = model.at(index);
    if (!item)
        return false;
    clickRow<RowView>(makeRow(*item), rowRect(list.visualRect(index)), font, pos, modifiers, present);
    return true;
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

// The button under the pointer of a hovered row, which the row draws lit.
template<class RowView, class Kind, class Row>
std::optional<Kind> hoveredButton(const Row& row, const QRect& rect, const QFont& font, const QPoint& pos)
{
    if (!row.isHovered)
        return std::nullopt;
    if (auto button = RowView::buttonAt(row, rect, font, pos))
        return button->kind;
    return std::nullopt;
}

// What the place and route delegates share: the row's height, and drawing the row of the item at an index,
// hovered while the pointer is over it, with the button under the pointer lit.
template<class Item, class Row, class RowView, class ButtonKind>
class ListRowDelegate : public QStyledItemDelegate {
public:
    explicit ListRowDelegate(InspectorPanelView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return {200, RowView::rowHeight() + 2};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const Item* item = itemAt(index);
        if (!item)
            return;
        Row row = rowOf(*item);
        row.isHovered = option.state & QStyle::State_MouseOver;
        const QRect rect = rowRect(option.rect);
        draw(*painter, rect, row, option, hoveredButton<RowView, ButtonKind>(row, rect, option.font, hoverPos()));
        drawn(*item);
    }

protected:
    virtual const Item* itemAt(const QModelIndex& index) const = 0;
    virtual Row rowOf(const Item& item) const = 0;
    virtual QPoint hoverPos() const = 0;
    virtual void draw(QPainter& painter, const QRect& rect, const Row& row, const QStyleOptionViewItem& option,
                      std::optional<ButtonKind> hovered) const = 0;
    // After the row is drawn: a row may take its first drawing as the sign that it came into view.
    virtual void drawn(const Item&) const {}

    InspectorPanelView* m_view;
};

} // namespace inspectorview

using namespace inspectorview;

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

class InspectorPanelView::BookmarkDelegate
    : public ListRowDelegate<LocationBookmark, BookmarkRow, BookmarkRowView, BookmarkRowButton::Kind> {
public:
    using ListRowDelegate::ListRowDelegate;
    void forgetAppearances() { m_appeared.clear(); }

protected:
    const LocationBookmark* itemAt(const QModelIndex& index) const override { return m_view->m_bookmarkModel->at(index); }
    BookmarkRow rowOf(const LocationBookmark& place) const override { return m_view->panel().bookmarkRow(place); }
    QPoint hoverPos() const override { return m_view->m_hoverPos; }
    void draw(QPainter& painter, const QRect& rect, const BookmarkRow& row, const QStyleOptionViewItem& option,
              std::optional<BookmarkRowButton::Kind> hovered) const override
    {
        BookmarkRowView::paint(painter, rect, row, option.palette, option.font, hovered);
    }
    void drawn(const LocationBookmark& place) const override
    {
        // The first time a row is drawn it has come into view: a place never looked up asks for its details.
        if (m_appeared.contains(place.id))
            return;
        m_appeared.insert(place.id);
        QPointer<InspectorPanelView> view(m_view);
        QTimer::singleShot(0, m_view, [view, copy = place] {
            if (view)
                view->panel().bookmarkRow(copy).appear();
        });
    }

private:
    mutable QSet<QString> m_appeared;
};

class InspectorPanelView::RouteDelegate : public ListRowDelegate<Route, RouteRow, RouteRowView, RouteRowButton::Kind> {
public:
    using ListRowDelegate::ListRowDelegate;

protected:
    const Route* itemAt(const QModelIndex& index) const override { return m_view->m_routeModel->at(index); }
    RouteRow rowOf(const Route& route) const override
    {
        RouteRow row = m_view->panel().routeRow(route);
        row.isInlineEditing = m_view->m_renameField && m_view->m_renamingRouteId == route.id;
        return row;
    }
    QPoint hoverPos() const override { return m_view->m_hoverPos; }
    void draw(QPainter& painter, const QRect& rect, const RouteRow& row, const QStyleOptionViewItem& option,
              std::optional<RouteRowButton::Kind> hovered) const override
    {
        RouteRowView::paint(painter, rect, row, option.palette, option.font, hovered, m_view->m_spinnerPhase);
    }
};

} // namespace orvex
