// The side panel's sheets and what the user does to its rows: clicks, context menus and the in-place rename.
#include "Orvex/Inspector/InspectorPanelView.h"

#include "Orvex/Inspector/InspectorPanelViewLists.h"

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QCoro::Task<> runWifiPaired(QPointer<InspectorPanel> panel)
{
    if (panel)
        co_await panel->wifiAndroidPaired();
}

} // namespace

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
                if (auto button = BookmarkRowView::buttonAt(row, rowRect(m_bookmarkList->visualRect(index)),
                                                            font(), help->pos()))
                    tip = button->tooltip;
            }
        } else {
            const QModelIndex index = m_routeList->indexAt(help->pos());
            if (const Route* route = m_routeModel->at(index)) {
                RouteRow row = m_panel->routeRow(*route);
                row.isHovered = true;
                tip = RouteRowView::toolTipAt(row, rowRect(m_routeList->visualRect(index)), font(),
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
    return clickListRow<BookmarkRowView>(
        *m_bookmarkList, *m_bookmarkModel, font(), pos, modifiers,
        [this](const LocationBookmark& place) { return m_panel->bookmarkRow(place); },
        [this](auto&&... alert) { presentRowAlert(alert...); });
}

bool InspectorPanelView::handleRouteClick(const QPoint& pos, Qt::KeyboardModifiers modifiers)
{
    return clickListRow<RouteRowView>(*m_routeList, *m_routeModel, font(), pos, modifiers,
                                      [this](const Route& route) {
                                          RouteRow row = m_panel->routeRow(route);
                                          row.isInlineEditing = m_renameField && m_renamingRouteId == route.id;
                                          return row;
                                      },
                                      [this](auto&&... alert) { presentRowAlert(alert...); });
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
    const QRect rect = rowRect(m_routeList->visualRect(index));
    field->setGeometry(RouteRowView::nameLineRect(rect, font()).toRect());
    m_renamingRouteId = routeId;
    m_renameField = field;
    field->show();
}

} // namespace orvex
