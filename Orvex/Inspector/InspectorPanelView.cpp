// The side panel's widget: its header, the device tab and the place and route lists, refreshed from the panel.
// Its sheets and the handling of clicks and menus live in InspectorPanelViewInput.cpp.
#include "Orvex/Inspector/InspectorPanelView.h"

#include "Orvex/Inspector/InspectorPanelViewLists.h"

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// Opens a GPX file chooser in the folder last used for GPX, the proposed name (if any) filled in; `done` hears the
// chosen file once, or none when the chooser is closed without one.
void openGPXDialog(QFileDialog* dialog, std::function<void(std::optional<QString>)> done,
                   const std::optional<QString>& proposedName = std::nullopt)
{
    FileDialogFolders(UserDefaults::standard()).prepare(*dialog, u"gpx"_s);
    if (proposedName)
        dialog->selectFile(*proposedName);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
        *answered = true;
        done(file);
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [done, answered] {
        if (!std::exchange(*answered, true))
            done(std::nullopt);
    });
    dialog->open();
}

} // namespace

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
    connect(&panel.storage(), &LocationStorage::isLoadingRoutesChanged, this, &InspectorPanelView::refreshRoutes);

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
        openGPXDialog(dialog, std::move(done), proposed);
    };
    dialogs.open = [self](QString title, std::function<void(std::optional<QString>)> done) {
        if (!self)
            return;
        auto* dialog = new QFileDialog(self, title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(u"GPX (*.gpx)"_s);
        openGPXDialog(dialog, std::move(done));
    };
    dialogs.alert = [self](QString message, QString informative) {
        if (!self)
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, self);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // File names and parser messages come from outside.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(informative);
        if (auto* label = box->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s))
            label->setTextFormat(Qt::PlainText);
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

} // namespace orvex
