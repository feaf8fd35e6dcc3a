#include "Orvex/MainWindow/MainSceneView.h"

#include "Orvex/Data/LocationStorage.h"
#include "Orvex/Data/LogStore.h"
#include "Orvex/Devices/DeviceManager.h"
#include "Orvex/MainWindow/DebugAreaView.h"
#include "Orvex/MainWindow/MainScene.h"
#include "Orvex/MainWindow/RouteNamePrompt.h"
#include "Orvex/MainWindow/StatusBarView.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Simulation/DirectionPad.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/PlaybackHUD.h"
#include "Orvex/Simulation/SimulationViewModel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvex {

namespace {

// Space between the controls over the map and its edges, and between two of them.
constexpr int kOverlayMargin = 16;
constexpr int kOverlayGap = 8;
// The top notices of the map (the cloud notice's bottom edge) when no editor panel is open.
constexpr int kTopOverlaysHeight = 90;

// A sheet that closes when its content goes away. The content's `destroyed` also fires while the sheet itself is
// being deleted (a quit deletes every open window): by then only the QWidget part is left, so the link to the
// content is cut before the QDialog part goes.
class ContentSheet : public QDialog {
public:
    explicit ContentSheet(QWidget* parent) : QDialog(parent) {}
    ~ContentSheet() override
    {
        // The content goes first, while the sheet around it is whole: what its going sets off (a sign-in cancelled)
        // may still lay out the widgets above it, which the base destructor would leave half gone.
        if (m_content) {
            disconnect(m_content, nullptr, this, nullptr);
            delete m_content.data();
        }
    }

    void setContent(QWidget* content)
    {
        m_content = content;
        connect(content, &QObject::destroyed, this, &QDialog::accept);
    }

    // Escape, and the close of every sheet at the end of a run, go through the content's own way out (the sign-in's
    // 取消), so what runs inside ends as the user's cancel would end it. A content that turns the close down keeps
    // the sheet up.
    void reject() override
    {
        if (m_content) {
            QCloseEvent close;
            QCoreApplication::sendEvent(m_content, &close);
            if (!close.isAccepted())
                return;
        }
        QDialog::reject();
    }

private:
    QPointer<QWidget> m_content;
};

// A toolbar button showing `symbol`; `fallback` stands in when the icon font is missing.
QToolButton* toolButton(const QString& symbol, const QString& fallback, const QString& tip, const QString& name,
                        QWidget* parent)
{
    auto* button = new QToolButton(parent);
    const QIcon icon = SymbolIcons::icon(symbol, QColor(), 18);
    if (icon.isNull())
        button->setText(fallback);
    else
        button->setIcon(icon);
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tip);
    button->setObjectName(name);
    button->setAutoRaise(true);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    button->setFont(font);
    return button;
}

// The 2-point line between the map and the panel, inside a 6-point wide grip.
class InspectorSeparator : public QWidget {
public:
    explicit InspectorSeparator(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("inspectorSeparator"));
        setFixedWidth(6);
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.15);
        painter.fillRect(QRect(2, 0, 2, height()), line);
    }
};

// The lost-device banner over the map: a warning sign, the notice on one line and a button that dismisses it, in
// red on a light rounded card.
QWidget* makeLostDeviceBanner(QLabel*& text, QWidget* parent)
{
    auto* banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("lostDeviceBanner"));
    banner->setStyleSheet(QStringLiteral(
        "#lostDeviceBanner { background: rgba(255,255,255,225); border: 1px solid rgba(0,0,0,30); border-radius: 8px; }"
        " #lostDeviceBanner QLabel { color: #d63a2f; }"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(4);
    QFont caption = banner->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    banner->setFont(caption);
    const QColor red(0xd6, 0x3a, 0x2f);
    const int iconSize = QFontMetrics(caption).height();
    auto* warning = new QLabel(banner);
    const QPixmap sign = SymbolIcons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), red, iconSize);
    if (sign.isNull())
        warning->setText(QStringLiteral("⚠"));
    else
        warning->setPixmap(sign);
    text = new QLabel(banner);
    text->setTextFormat(Qt::PlainText);
    auto* close = new QToolButton(banner);
    close->setObjectName(QStringLiteral("closeLostDeviceNotice"));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("關閉提示"));
    const QIcon cross = SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), red, iconSize);
    if (cross.isNull())
        close->setText(QStringLiteral("✕"));
    else
        close->setIcon(cross);
    close->setIconSize(QSize(iconSize, iconSize));
    row->addWidget(warning);
    row->addWidget(text, 1);
    row->addWidget(close);
    return banner;
}

// The map area shows the direction pad (and the lost-device banner above it) after a teleport, outside the routes
// tab, and not while the queued targets make a single-trip route; the map's own layer rules say the same.
bool showsDirectionPad(const MainScene& scene)
{
    return !scene.isRoutesTabActive() && scene.simulator().state().is(SimulationState::Case::teleported)
           && !scene.mapViewModel().draftRoute();
}

} // namespace

MainSceneView::MainSceneView(MainScene& scene, DeviceManager* deviceManager, UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_scene(&scene), m_deviceManager(deviceManager)
{
    setObjectName(QStringLiteral("mainScene"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->installEventFilter(this);
    m_alertSlot = new QWidget(m_toolbar);
    m_accountSlot = new QWidget(m_toolbar);
    m_toolbar->addWidget(m_alertSlot);
    m_toolbar->addWidget(m_accountSlot);
    auto* leftSpace = new QWidget(m_toolbar);
    leftSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(leftSpace);
    m_searchSlot = new QWidget(m_toolbar);
    m_searchSlot->setFixedWidth(200);
    m_toolbar->addWidget(m_searchSlot);
    m_teleport = toolButton(QStringLiteral("iphone.badge.location"), QStringLiteral("📍"), QString(), QStringLiteral("teleportButton"), m_toolbar);
    m_clearMap = toolButton(QStringLiteral("xmark.circle"), QStringLiteral("⊗"), QStringLiteral("清除地圖"), QStringLiteral("clearMapButton"), m_toolbar);
    m_toolbar->addWidget(m_teleport);
    m_toolbar->addWidget(m_clearMap);
    auto* rightSpace = new QWidget(m_toolbar);
    rightSpace->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(rightSpace);
    m_debugToggle =
        toolButton(QStringLiteral("rectangle.bottomthird.inset.filled"), QStringLiteral("▤"), QStringLiteral("切換日誌面板"), QStringLiteral("debugAreaToggle"), m_toolbar);
    m_inspectorToggle =
        toolButton(QStringLiteral("sidebar.right"), QStringLiteral("▐"), QStringLiteral("切換右側面板"), QStringLiteral("inspectorToggle"), m_toolbar);
    m_toolbar->addWidget(m_debugToggle);
    m_toolbar->addWidget(m_inspectorToggle);
    column->addWidget(m_toolbar);

    auto* middle = new QWidget(this);
    auto* row = new QHBoxLayout(middle);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_mapHost = new QWidget(middle);
    m_mapHost->setObjectName(QStringLiteral("mapHost"));
    m_mapHost->installEventFilter(this);
    m_map = new QWidget(m_mapHost);
    m_map->setObjectName(QStringLiteral("mapStandIn"));
    m_map->setAutoFillBackground(true);
    QPalette mapPalette = m_map->palette();
    mapPalette.setColor(QPalette::Window, QColor(0xe8, 0xe4, 0xda));
    m_map->setPalette(mapPalette);
    row->addWidget(m_mapHost, 1);
    m_separator = new InspectorSeparator(middle);
    m_separator->installEventFilter(this);
    row->addWidget(m_separator);
    m_inspectorHost = new QWidget(middle);
    m_inspectorHost->setObjectName(QStringLiteral("inspectorHost"));
    auto* inspectorLayout = new QVBoxLayout(m_inspectorHost);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    // Until the panel arrives, a plain list of the stored routes lets a route be chosen for playback.
    m_inspector = new QWidget(m_inspectorHost);
    auto* standIn = new QVBoxLayout(m_inspector);
    standIn->setContentsMargins(8, 8, 8, 8);
    auto* routesTitle = new QLabel(QStringLiteral("路線"), m_inspector);
    QFont bold = routesTitle->font();
    bold.setBold(true);
    routesTitle->setFont(bold);
    standIn->addWidget(routesTitle);
    m_routeList = new QListWidget(m_inspector);
    m_routeList->setObjectName(QStringLiteral("routeList"));
    standIn->addWidget(m_routeList, 1);
    inspectorLayout->addWidget(m_inspector);
    row->addWidget(m_inspectorHost);
    column->addWidget(middle, 1);

    m_debugArea = new DebugAreaView(scene.logStore(), defaults, 80, 400, this);
    column->addWidget(m_debugArea);
    if (deviceManager) {
        m_statusBar = new StatusBarView(*deviceManager, scene.logStore(), this);
        column->addWidget(m_statusBar);
    }

    m_hud = new PlaybackHUD(scene.simulationViewModel(), m_mapHost);
    QPointer<DeviceManager> devices(deviceManager);
    QPointer<MainScene> scenePointer(&scene);
    m_pad = new DirectionPad(
        scene.simulator(),
        [scenePointer] { return scenePointer ? scenePointer->mapViewModel().mapHeading() : 0.0; },
        [devices] { return devices && !devices->connectedDevices().isEmpty(); }, 2.0, m_mapHost);
    m_pad->hide();
    m_lostDeviceBanner = makeLostDeviceBanner(m_lostDeviceText, m_mapHost);
    m_lostDeviceBanner->hide();

    m_toast = new QLabel(this);
    m_toast->setObjectName(QStringLiteral("importToast"));
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toast->setStyleSheet(QStringLiteral(
        "#importToast { background: rgba(255,255,255,235); color: #1f7a34; border: 1px solid rgba(52,199,89,120);"
        " border-radius: 8px; padding: 6px 12px; }"));
    m_toast->hide();

    scene.setRouteNamePrompt([this](QString proposed) { return RouteNamePrompt::ask(window(), std::move(proposed)); });
    scene.setAlert([self = QPointer<MainSceneView>(this)](QString message, QString informative) {
        if (!self)
            return;
        auto* box = new QMessageBox(QMessageBox::Warning, message, message, QMessageBox::NoButton, self->window());
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Route and place names are the user's, causes the system's: shown as they are.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(informative);
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
        box->addButton(QStringLiteral("確定"), QMessageBox::AcceptRole);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    });

    connect(m_teleport, &QToolButton::clicked, &scene, &MainScene::teleportToTarget);
    connect(m_clearMap, &QToolButton::clicked, &scene, &MainScene::clearMap);
    connect(m_debugToggle, &QToolButton::clicked, &scene, &MainScene::toggleDebugArea);
    connect(m_inspectorToggle, &QToolButton::clicked, &scene, &MainScene::toggleInspector);
    connect(m_debugArea, &DebugAreaView::collapseRequested, this, [this] {
        if (m_scene)
            m_scene->setDebugAreaExpanded(false);
    });
    connect(m_routeList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (!m_scene)
            return;
        const QString id = item->data(Qt::UserRole).toString();
        for (const Route& route : m_scene->storage().routes()) {
            if (route.id != id)
                continue;
            m_scene->setSelectedBookmarkId(std::nullopt);
            m_scene->setSelectedRouteId(id);
            m_scene->selectRoute(route);
            return;
        }
    });
    connect(m_lostDeviceBanner->findChild<QToolButton*>(QStringLiteral("closeLostDeviceNotice")),
            &QToolButton::clicked, this, [this] {
                if (m_scene)
                    m_scene->simulationViewModel().setLostDeviceNotice(std::nullopt);
            });
    connect(m_hud, &PlaybackHUD::transientMovementModeChanged, &scene, &MainScene::setWalkToMovementMode);
    connect(m_hud, &PlaybackHUD::saveTransientRequested, this, [this] {
        if (m_scene)
            detachTask(m_scene->saveTransientRoute(), "儲存單次行進");
    });
    connect(&scene, &MainScene::isLoginSheetPresentedChanged, this, [this] {
        if (!m_scene || !m_scene->isLoginSheetPresented() || m_loginSheet || !m_loginSheetFactory)
            return;
        QPointer<MainScene> owner(m_scene);
        QWidget* content = m_loginSheetFactory([owner] {
            if (owner)
                owner->closeLoginSheet();
        });
        presentSheet(content, [owner] {
            if (owner)
                owner->closeLoginSheet();
        });
        m_loginSheet = content;
    });

    for (auto signal : {&MainScene::layoutChanged, &MainScene::selectedRouteIdChanged, &MainScene::importToastMessageChanged,
                        &MainScene::newRouteIdChanged, &MainScene::walkToMovementModeChanged, &MainScene::commandsChanged})
        connect(&scene, signal, this, &MainSceneView::refresh);
    connect(&scene.mapViewModel(), &MainMapModel::targetLocationChanged, this, &MainSceneView::refresh);
    connect(&scene.mapViewModel(), &MainMapModel::routeCreationChanged, this, &MainSceneView::refresh);
    connect(&scene.mapViewModel(), &MainMapModel::draftRouteChanged, this, &MainSceneView::refresh);
    connect(&scene.simulationViewModel(), &SimulationViewModel::stateChanged, this, &MainSceneView::refresh);
    connect(&scene.simulationViewModel(), &SimulationViewModel::currentRouteChanged, this, &MainSceneView::refresh);
    connect(&scene.simulationViewModel(), &SimulationViewModel::lostDeviceNoticeChanged, this, &MainSceneView::refresh);
    connect(&scene.simulator(), &LocationSimulator::stateChanged, this, &MainSceneView::refresh);
    connect(&scene, &MainScene::inspectorTabChanged, this, &MainSceneView::refresh);
    connect(&scene.storage(), &LocationStorage::routesChanged, this, &MainSceneView::refreshRoutes);
    if (deviceManager)
        connect(deviceManager, &DeviceManager::devicesChanged, m_pad, &DirectionPad::refreshAvailability);
    refreshRoutes();
    refresh();
}

MainSceneView::~MainSceneView() = default;

void MainSceneView::refreshRoutes()
{
    if (!m_routeList || !m_scene)
        return;
    const QString selected = m_scene->selectedRouteId().value_or(QString());
    m_routeList->clear();
    for (const Route& route : m_scene->storage().routes()) {
        // Item texts are plain text: a route name never turns into markup.
        auto* item = new QListWidgetItem(route.name, m_routeList);
        item->setData(Qt::UserRole, route.id);
        if (route.id == selected)
            item->setSelected(true);
    }
}

void MainSceneView::refresh()
{
    if (!m_scene)
        return;
    MainScene& scene = *m_scene;
    const MainScene::Commands commands = scene.commands();
    m_teleport->setEnabled(commands.teleport);
    m_clearMap->setEnabled(commands.clearMap);
    const bool inspector = scene.isInspectorVisible();
    m_separator->setVisible(inspector);
    m_inspectorHost->setVisible(inspector);
    m_inspectorHost->setFixedWidth(int(std::lround(scene.clampedInspectorWidth())));
    m_debugArea->setExpanded(scene.isDebugAreaExpanded());

    const std::optional<Route>& current = scene.simulationViewModel().currentRoute();
    const bool transient = current && current->isTransient;
    m_hud->setVisible(scene.showsPlaybackHUD() || transient);
    if (current)
        m_hud->setMovementMode(current->movementMode);
    m_hud->setSaveTransientEnabled(transient);
    m_hud->setTransientMovementMode(transient ? std::optional<MovementMode>(scene.walkToMovementMode()) : std::nullopt);

    const bool pad = showsDirectionPad(scene);
    m_pad->setVisible(pad);
    // The playback display shows the notice itself whenever it is up; otherwise it goes over the map with the pad.
    const std::optional<QString> notice = scene.simulationViewModel().lostDeviceNotice();
    m_lostDeviceBanner->setVisible(pad && notice && !m_hud->isVisibleTo(m_mapHost));
    m_lostDeviceText->setToolTip(notice.value_or(QString()));
    m_lostDeviceText->setText(m_lostDeviceText->fontMetrics().elidedText(
        notice.value_or(QString()), Qt::ElideMiddle, std::clamp(m_mapHost->width() - 120, 120, 420)));

    const std::optional<QString> toast = scene.importToastMessage();
    if (m_toastBanner) {
        m_toast->hide();
        if (m_showToast)
            m_showToast(toast);
        m_toastBanner->raise();
    }
    m_toast->setVisible(toast.has_value() && !m_toastBanner);
    if (toast && !m_toastBanner) {
        m_toast->setText(QStringLiteral("✔ ") + *toast);
        m_toast->adjustSize();
        m_toast->raise();
    }
    if (m_badge)
        m_badge->raise();
    updateMinimumSize();
    placeOverlays();
}

void MainSceneView::placeOverlays()
{
    m_map->setGeometry(m_mapHost->rect());
    m_pad->adjustSize();
    m_pad->QWidget::move(m_mapHost->width() - m_pad->width() - kOverlayMargin,
                         m_mapHost->height() - m_pad->height() - kOverlayMargin);
    m_pad->raise();
    m_hud->adjustSize();
    // Centred, unless the pad beside it leaves too little room: then it moves left, clear of the pad.
    int hudX = (m_mapHost->width() - m_hud->width()) / 2;
    if (m_pad->isVisibleTo(m_mapHost))
        hudX = std::max(kOverlayMargin, std::min(hudX, m_pad->x() - kOverlayGap - m_hud->width()));
    m_hud->move(hudX, m_mapHost->height() - m_hud->height() - kOverlayMargin);
    m_hud->raise();
    m_lostDeviceBanner->adjustSize();
    m_lostDeviceBanner->move(m_mapHost->width() - m_lostDeviceBanner->width() - 16,
                             m_pad->y() - m_lostDeviceBanner->height() - 8);
    m_lostDeviceBanner->raise();
    const int top = m_toolbar->height() + 8;
    m_toast->move((width() - m_toast->width()) / 2, top);
    if (m_toastBanner)
        m_toastBanner->move((width() - m_toastBanner->width()) / 2, top);
    if (m_badge) {
        m_badge->adjustSize();
        m_badge->move(12, top);
    }
}

void MainSceneView::updateMinimumSize()
{
    // The toolbar hides what does not fit behind an overflow button: it keeps the width all its controls need.
    m_toolbar->setMinimumWidth(m_toolbar->sizeHint().width());

    // The map keeps room for every control over it at once: along the bottom the playback display at its widest
    // (with the mode picker of a route not stored yet) beside the direction pad and its lost-device notice, which
    // are up together after a teleport with a route chosen; above them what the map area reserves for its own
    // panels (the editors at the top right), or the top notices.
    const int hudWidth = std::max(PlaybackHUD::transientWidth, m_hud->width());
    const QSize pad = m_pad->sizeHint();
    const int bottomBand = std::max(m_hud->sizeHint().height(),
                                    pad.height() + kOverlayGap + m_lostDeviceBanner->sizeHint().height());
    const QSize mapArea = m_map->minimumSize();
    const int width = std::max(kOverlayMargin + hudWidth + kOverlayGap + pad.width() + kOverlayMargin, mapArea.width());
    const int height = std::max(kTopOverlaysHeight, mapArea.height()) + kOverlayGap + bottomBand + kOverlayMargin;
    m_mapHost->setMinimumSize(width, height);
}

void MainSceneView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool MainSceneView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mapHost && event->type() == QEvent::Resize) {
        placeOverlays();
        return false;
    }
    // The map area's own minimum moved (an editor panel opened or closed), or the toolbar's controls changed.
    if ((watched == m_mapHost || watched == m_toolbar) && event->type() == QEvent::LayoutRequest) {
        updateMinimumSize();
        return false;
    }
    if (watched != m_separator)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            m_dragLastX = mouse->globalPosition().x();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_dragLastX || !m_scene)
            return false;
        const double x = mouse->globalPosition().x();
        if (std::abs(x - *m_dragLastX) < 1)
            return true;
        // The separator moves with the panel's edge, so each step is the pointer's move since the last one.
        m_scene->resizeInspector(x - *m_dragLastX);
        m_dragLastX = x;
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragLastX.reset();
        return true;
    default:
        return false;
    }
}

void MainSceneView::replaceChild(QWidget*& slot, QWidget* replacement)
{
    if (!replacement)
        return;
    // The layout hands back the item that held the old widget: it is ours to delete.
    if (QLayout* layout = slot->parentWidget() ? slot->parentWidget()->layout() : nullptr)
        delete layout->replaceWidget(slot, replacement);
    if (slot == m_routeList || slot == m_inspector)
        m_routeList = nullptr;
    slot->deleteLater();
    slot = replacement;
}

void MainSceneView::setMapArea(QWidget* map)
{
    if (!map)
        return;
    map->setParent(m_mapHost);
    m_map->deleteLater();
    m_map = map;
    m_map->show();
    m_map->lower();
    placeOverlays();
}

void MainSceneView::setInspector(QWidget* inspector)
{
    replaceChild(m_inspector, inspector);
}

void MainSceneView::setToastBanner(QWidget* banner, std::function<void(const std::optional<QString>&)> showMessage)
{
    if (!banner)
        return;
    banner->setParent(this);
    m_toastBanner = banner;
    m_showToast = std::move(showMessage);
    refresh();
}

void MainSceneView::setSearchBar(QWidget* searchBar)
{
    if (!searchBar)
        return;
    m_searchSlot->setFixedWidth(QWIDGETSIZE_MAX);
    m_searchSlot->setMinimumWidth(0);
    auto* layout = new QHBoxLayout(m_searchSlot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(searchBar);
}

void MainSceneView::setAccountControls(QWidget* alertIndicator, QWidget* accountMenu)
{
    for (auto [slot, widget] : {std::pair{m_alertSlot, alertIndicator}, std::pair{m_accountSlot, accountMenu}}) {
        if (!widget)
            continue;
        auto* layout = new QHBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(widget);
    }
}

void MainSceneView::setEnvironmentBadge(QWidget* badge)
{
    if (!badge)
        return;
    delete m_badge;
    m_badge = badge;
    m_badge->setParent(this);
    m_badge->show();
    m_badge->raise();
    placeOverlays();
}

void MainSceneView::setLoginSheetFactory(std::function<QWidget*(std::function<void()> close)> factory)
{
    m_loginSheetFactory = std::move(factory);
}

void MainSceneView::presentSheet(QWidget* content, std::function<void()> onClosed)
{
    auto* sheet = new ContentSheet(window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        content->setParent(sheet);
        layout->addWidget(content);
        // The content closes the sheet by closing itself (or being deleted).
        sheet->setContent(content);
    }
    auto closed = std::make_shared<bool>(false);
    connect(sheet, &QDialog::finished, this, [closed, onClosed] {
        if (*closed || !onClosed)
            return;
        *closed = true;
        onClosed();
    });
    sheet->open();
}

void MainSceneView::presentAlert(const QString& message, const QString& informative, const QStringList& buttons,
                                 bool critical, std::function<void(int)> onChosen)
{
    auto* alert = new QMessageBox(window());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(critical ? QMessageBox::Critical : QMessageBox::Information);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(message);
    alert->setInformativeText(informative);
    // Release notes and other server texts are shown as written, never as markup.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::ApplicationModal);
    QList<QAbstractButton*> added;
    for (const QString& title : buttons)
        added.append(alert->addButton(title, QMessageBox::AcceptRole));
    connect(alert, &QMessageBox::finished, this, [alert, added, onChosen](int) {
        if (onChosen)
            onChosen(int(added.indexOf(alert->clickedButton())));
    });
    alert->open();
}

} // namespace orvex
