#include "Orvex/Map/MapAreaView.h"

#include "Orvex/Map/MapScene.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/SymbolIcons.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvex {

namespace {

QLabel* overlayLabel(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    // Clicks on the label reach the map beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setContentsMargins(12, 8, 12, 8);
    label->setStyleSheet(QStringLiteral("QLabel { background: rgba(250, 250, 250, 215); border-radius: 8px; }"));
    label->hide();
    return label;
}

} // namespace

CompassButton::CompassButton(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("compass"));
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("朝北"));
    hide();
}

void CompassButton::setHeading(double degrees)
{
    m_heading = degrees;
    // A north-up map needs no compass.
    setVisible(std::fmod(std::abs(degrees), 360.0) > 1e-9);
    update();
}

void CompassButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(QColor(250, 250, 250, 230));
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(-m_heading);
    QPainterPath north;
    north.moveTo(0, -14);
    north.lineTo(5, 0);
    north.lineTo(-5, 0);
    north.closeSubpath();
    painter.fillPath(north, QColor(255, 59, 48));
    QPainterPath south;
    south.moveTo(0, 14);
    south.lineTo(5, 0);
    south.lineTo(-5, 0);
    south.closeSubpath();
    painter.fillPath(south, QColor(142, 142, 147));
}

void CompassButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT resetRequested();
}

MapAreaView::MapAreaView(TileStore& tiles, const std::function<MapScene*(MapCanvas&, QObject*)>& makeScene,
                         QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mapArea"));
    setMinimumSize(64, 64);
    m_canvas = new MapCanvas(&tiles, this);
    m_canvas->setObjectName(QStringLiteral("mapCanvas"));
    m_canvas->setMinimumSize(64, 64);
    m_canvas->setMouseTracking(true);
    m_cloudNotice = overlayLabel(QStringLiteral("縮放過遠，雲端 POI 暫不載入"), QStringLiteral("cloudNotice"), this);
    m_compass = new CompassButton(this);
    m_hint = overlayLabel(QStringLiteral("Shift + 左鍵 設定預覽座標"), QStringLiteral("shiftClickHint"), this);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_hint->setPalette(hintPalette);

    m_scene = makeScene(*m_canvas, this);
    MapViewCoordinator& coordinator = m_scene->coordinator();
    QPointer<MapAreaView> self(this);
    coordinator.setMenuPresenter([self](const MapViewCoordinator::Menu& menu, QPointF point) {
        if (!self)
            return;
        if (self->m_menu)
            self->m_menu->close();
        auto* popup = new QMenu(menu.title, self);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setObjectName(QStringLiteral("mapMenu"));
        for (const MapViewCoordinator::MenuItem& item : menu.items) {
            if (item.title.isEmpty()) {
                popup->addSeparator();
                continue;
            }
            QAction* action = popup->addAction(item.title);
            QObject::connect(action, &QAction::triggered, popup, item.action);
        }
        self->m_menu = popup;
        // Opened, not run: the map keeps its event loop and the choice arrives as a signal.
        popup->popup(self->m_canvas->mapToGlobal(point.toPoint()));
    });
    coordinator.setClearArea([self] { return self ? self->clearArea() : QRectF(); });
    coordinator.setCursorSetter([self](Qt::CursorShape shape) {
        if (self)
            self->m_canvas->setCursor(shape);
    });
    // A callout left open while the user works in another application would stay over the map on return.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
        if (!self || state == Qt::ApplicationActive)
            return;
        if (const auto selected = self->m_canvas->selectedPin())
            self->m_canvas->deselectPin(*selected, false);
    });
    connect(m_scene, &MapScene::layersChanged, this, &MapAreaView::refreshLayers);
    connect(m_compass, &CompassButton::resetRequested, this, [this] {
        CoordinateRegion region = m_canvas->region();
        m_canvas->setRegion(region, true);
    });
    refreshLayers();
}

MapAreaView::~MapAreaView()
{
    // The scene talks to the canvas until it goes.
    delete m_scene;
    m_scene = nullptr;
}

void MapAreaView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_scene->appear();
    }
}

void MapAreaView::refreshLayers()
{
    if (!m_scene)
        return;
    m_hint->setVisible(m_scene->showsShiftClickHint());
    m_cloudNotice->setVisible(m_scene->showsCloudNotice());
    m_compass->setHeading(m_scene->heading());
    placeLayers();
}

void MapAreaView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLayers();
}

void MapAreaView::placeLayers()
{
    m_canvas->setGeometry(rect());
    m_cloudNotice->adjustSize();
    m_cloudNotice->move(12, 50);
    m_compass->move(width() - m_compass->width() - 12, 12);
    m_hint->adjustSize();
    m_hint->move((width() - m_hint->width()) / 2, height() - m_hint->height() - 16);
    m_cloudNotice->raise();
    m_compass->raise();
    m_hint->raise();
}

QRectF MapAreaView::clearArea() const
{
    const QRect all = m_canvas->rect();
    QList<QWidget*> panels;
    for (const QWidget* owner : {static_cast<const QWidget*>(this), static_cast<const QWidget*>(parentWidget())}) {
        if (!owner)
            continue;
        for (QObject* child : owner->children())
            if (auto* widget = qobject_cast<QWidget*>(child))
                panels.append(widget);
    }
    // A panel in the top half of the map takes the band down to its bottom, one in the bottom half the band up
    // from its top; a few points' air keeps a framed route off its edge.
    constexpr int kAir = 8;
    int top = 0, bottom = 0;
    for (QWidget* panel : std::as_const(panels)) {
        if (panel == this || panel == m_canvas || panel->isWindow() || !panel->isVisible())
            continue;
        const QRect area = QRect(m_canvas->mapFromGlobal(panel->mapToGlobal(QPoint(0, 0))), panel->size()) & all;
        if (area.isEmpty())
            continue;
        if (area.center().y() > all.center().y())
            bottom = std::max(bottom, all.bottom() - area.top() + 1 + kAir);
        else
            top = std::max(top, area.bottom() + 1 + kAir);
    }
    // Panels that leave too little between them: the whole map, as before them.
    const QRect clear = all.adjusted(0, top, 0, -bottom);
    if (clear.height() < all.height() / 2)
        return QRectF(all);
    return QRectF(clear);
}

} // namespace orvex
