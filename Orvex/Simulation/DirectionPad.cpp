#include "Orvex/Simulation/DirectionPad.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/SquareIconButton.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace orvex {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMetersPerDegree = 111320.0;

// The hook sees every key of the application: it takes arrows only on their way into the pad's own window while
// that window has the keyboard. An open menu, a combo box's list, a dialog or another window keeps its arrows.
bool takesKeysFor(const QWidget& pad, QObject* receiver)
{
    QWidget* own = pad.window();
    if (!pad.isVisible() || !own->isActiveWindow())
        return false;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window() == own;
    if (auto* surface = qobject_cast<QWindow*>(receiver))
        return surface == own->windowHandle();
    return false;
}

bool isTextEditor(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

} // namespace

DirectionPad::DirectionPad(LocationSimulator& simulator, std::function<double()> mapHeading,
                           std::function<bool()> hasConnectedDevices, double fixedSpeedMPS, QWidget* parent)
    : QWidget(parent),
      m_simulator(&simulator),
      m_mapHeading(std::move(mapHeading)),
      m_hasConnectedDevices(std::move(hasConnectedDevices)),
      m_fixedSpeedMPS(fixedSpeedMPS)
{
    setObjectName(QStringLiteral("directionPad"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(2);
    const struct {
        Direction direction;
        const char* symbol;
        int row;
        int column;
    } layout[] = {{Direction::up, "arrow.up", 0, 1},
                  {Direction::down, "arrow.down", 2, 1},
                  {Direction::left, "arrow.left", 1, 0},
                  {Direction::right, "arrow.right", 1, 2}};
    for (const auto& entry : layout) {
        auto* button = new SquareIconButton(QString::fromLatin1(entry.symbol), 22, this);
        m_buttons[int(entry.direction)] = button;
        grid->addWidget(button, entry.row, entry.column);
        const Direction direction = entry.direction;
        connect(button, &QAbstractButton::clicked, this, [this, direction] { move(direction); });
    }
    grid->setColumnMinimumWidth(1, 22);
    grid->setRowMinimumHeight(1, 22);
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    refreshAvailability();
}

DirectionPad::~DirectionPad()
{
    removeKeyMonitor();
}

SquareIconButton* DirectionPad::button(Direction direction) const
{
    return m_buttons[int(direction)];
}

CodableCoordinate DirectionPad::step(CodableCoordinate start, Direction direction, double headingDegrees,
                                     double meters)
{
    double n = 0;
    double e = 0;
    switch (direction) {
    case Direction::up: n = 1; break;
    case Direction::down: n = -1; break;
    case Direction::left: e = -1; break;
    case Direction::right: e = 1; break;
    }
    const double theta = headingDegrees * kPi / 180.0;
    const double east = e * std::cos(theta) + n * std::sin(theta);
    const double north = n * std::cos(theta) - e * std::sin(theta);
    // Near the poles a degree of longitude shrinks to nothing; the floor keeps the step finite.
    const double metersPerLongitude = std::max(std::cos(start.latitude * kPi / 180.0) * kMetersPerDegree, 1.0);
    return CodableCoordinate{start.latitude + meters * north / kMetersPerDegree,
                             start.longitude + meters * east / metersPerLongitude};
}

void DirectionPad::refreshAvailability()
{
    const bool available = m_hasConnectedDevices && m_hasConnectedDevices();
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
        effect->setOpacity(available ? 1.0 : 0.4);
    setToolTip(available ? QString() : QStringLiteral("尚無已連線設備，請先在「設備」面板連接"));
}

void DirectionPad::move(Direction direction)
{
    if (!m_simulator || !m_simulator->state().is(SimulationState::Case::teleported))
        return;
    if (!m_hasConnectedDevices || !m_hasConnectedDevices())
        return;
    const std::optional<CodableCoordinate> start =
        m_pendingDirectionCoord ? m_pendingDirectionCoord : m_simulator->currentLocation();
    if (!start)
        return;
    const double meters = m_simulator->pushInterval() * m_fixedSpeedMPS;
    const CodableCoordinate next = step(*start, direction, m_mapHeading ? m_mapHeading() : 0.0, meters);
    m_simulator->setCurrentLocation(next);
    m_pendingDirectionCoord = next;
    schedulePush();
}

void DirectionPad::schedulePush()
{
    if (m_pushRunning)
        return;
    m_pushRunning = true;
    detachTask(pushLoop(QPointer<DirectionPad>(this), m_pushGeneration), "方向鍵位置推送");
}

QCoro::Task<> DirectionPad::pushLoop(QPointer<DirectionPad> self, quint64 generation)
{
    while (self && self->m_pushGeneration == generation && self->m_pendingDirectionCoord) {
        const CodableCoordinate point = *self->m_pendingDirectionCoord;
        self->m_pendingDirectionCoord.reset();
        QPointer<LocationSimulator> simulator = self->m_simulator;
        if (!simulator)
            break;
        co_await simulator->pushLocation(point.latitude, point.longitude);
    }
    if (self && self->m_pushGeneration == generation)
        self->m_pushRunning = false;
}

void DirectionPad::installKeyMonitor()
{
    if (m_keyMonitorInstalled || !qApp)
        return;
    qApp->installEventFilter(this);
    m_keyMonitorInstalled = true;
}

void DirectionPad::removeKeyMonitor()
{
    if (!m_keyMonitorInstalled || !qApp)
        return;
    qApp->removeEventFilter(this);
    m_keyMonitorInstalled = false;
}

bool DirectionPad::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!takesKeysFor(*this, watched) || isTextEditor(QApplication::focusWidget()))
        return false;
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Up: move(Direction::up); return true;
    case Qt::Key_Down: move(Direction::down); return true;
    case Qt::Key_Left: move(Direction::left); return true;
    case Qt::Key_Right: move(Direction::right); return true;
    default: return false;
    }
}

void DirectionPad::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installKeyMonitor();
    refreshAvailability();
}

void DirectionPad::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    removeKeyMonitor();
    // A push under way finishes; nothing after it is sent.
    ++m_pushGeneration;
    m_pushRunning = false;
    m_pendingDirectionCoord.reset();
}

} // namespace orvex
