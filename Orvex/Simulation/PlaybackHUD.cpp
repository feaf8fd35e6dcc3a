#include "Orvex/Simulation/PlaybackHUD.h"

#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/PanelShadow.h"
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Simulation/LocationSimulator.h"
#include "Orvex/Simulation/PlaybackControl.h"
#include "Orvex/Simulation/ReadingLabel.h"
#include "Orvex/Simulation/SimulationViewModel.h"
#include "Orvex/Simulation/SpeedControl.h"
#include "Orvex/Simulation/SquareIconButton.h"
#include "Orvex/Simulation/SymbolGlyph.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex {

namespace {

constexpr int kProgressSteps = 10000;
constexpr int kSideLabelWidth = 50;

QWidget* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(18);
    return line;
}

QLabel* sideLabel(Qt::Alignment alignment, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // At least 50 points, and the room the widest reading takes in the font in use: "1128.38 km" must not lose its
    // unit, nor the time a long route takes at 1 km/h its seconds.
    sizeForReadings(label, widestReadings(), kSideLabelWidth);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The icon font's glyph where it has the symbol; the text stand-in, which the installed fonts draw, otherwise.
void showSymbol(QToolButton* button, const QString& symbolName)
{
    if (SymbolIcons::canDraw(symbolName)) {
        button->setIcon(SymbolIcons::icon(symbolName, QColor(), 16));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        button->setText(symbolGlyph(symbolName));
    }
}

QWidget* numberLine(QLabel* left, QLabel* right, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    left->setParent(row);
    right->setParent(row);
    layout->addWidget(left);
    layout->addWidget(new QLabel(QStringLiteral("/"), row));
    layout->addWidget(right);
    return row;
}

} // namespace

PlaybackHUD::PlaybackHUD(SimulationViewModel& viewModel, QWidget* parent) : QFrame(parent), m_viewModel(&viewModel)
{
    setObjectName(QStringLiteral("playbackHUD"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#playbackHUD { border-radius: 10px; background: palette(window); }"));
    new PanelShadow(this, QColor(0, 0, 0, 38), 12, QPointF(0, 2), 10);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);

    // Row 1: buttons, the single trip's mode and save, speed, loop and travel back.
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_control = new PlaybackControl(viewModel, this);
    top->addWidget(m_control);
    top->addWidget(divider(this));

    m_modePicker = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(m_modePicker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    auto* segments = new QWidget(m_modePicker);
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->setExclusive(true);
    const struct {
        MovementMode mode;
        const char* symbol;
        const char* help;
    } modes[] = {{MovementMode::walk, "figure.walk", "步行"},
                 {MovementMode::car, "car.fill", "汽車"},
                 {MovementMode::direct, "point.3.connected.trianglepath.dotted", "直線"}};
    for (const auto& entry : modes) {
        auto* button = new QToolButton(segments);
        button->setCheckable(true);
        showSymbol(button, QString::fromLatin1(entry.symbol));
        button->setToolTip(QString::fromUtf8(entry.help));
        button->setAutoRaise(true);
        m_modeGroup->addButton(button, int(entry.mode));
        segmentsLayout->addWidget(button);
    }
    pickerLayout->addWidget(segments);
    m_save = new SquareIconButton(QStringLiteral("square.and.arrow.down"), 22, m_modePicker);
    m_save->setToolTip(QStringLiteral("儲存為路線"));
    m_save->setObjectName(QStringLiteral("saveTransientButton"));
    pickerLayout->addWidget(m_save);
    m_modeDivider = divider(m_modePicker);
    pickerLayout->addWidget(m_modeDivider);
    top->addWidget(m_modePicker);

    m_speed = new SpeedControl(this);
    m_speed->setUseLogarithmicScale(true);
    m_speed->setShowLabel(true);
    m_speed->setSliderWidth(100);
    top->addWidget(m_speed);
    top->addWidget(divider(this));

    m_loop = new SquareIconButton(QStringLiteral("repeat"), 22, this);
    m_loop->setObjectName(QStringLiteral("loopButton"));
    m_reverse = new SquareIconButton(QStringLiteral("arrow.left.arrow.right"), 22, this);
    m_reverse->setObjectName(QStringLiteral("reverseButton"));
    m_reverse->setToolTip(QStringLiteral("依原路折返"));
    top->addWidget(m_loop);
    top->addWidget(m_reverse);
    column->addLayout(top);

    m_lapBadge = new QLabel(this);
    m_lapBadge->setObjectName(QStringLiteral("lapBadge"));
    m_lapBadge->setTextFormat(Qt::PlainText);
    m_lapBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_lapBadge->setStyleSheet(QStringLiteral(
        "#lapBadge { color: white; background: palette(highlight); border-radius: 6px; padding: 1px 3px;"
        " font-size: 9px; font-weight: bold; }"));

    // Row 2: progress with times and distances.
    auto* middle = new QHBoxLayout;
    middle->setSpacing(6);
    m_progress = new QSlider(Qt::Horizontal, this);
    m_progress->setRange(0, kProgressSteps);
    m_progress->setObjectName(QStringLiteral("progressSlider"));
    m_progress->setGraphicsEffect(new QGraphicsOpacityEffect(m_progress));
    middle->addWidget(m_progress, 1);
    auto* numbers = new QVBoxLayout;
    numbers->setSpacing(1);
    m_elapsed = sideLabel(Qt::AlignRight, this);
    m_total = sideLabel(Qt::AlignLeft, this);
    m_traveled = sideLabel(Qt::AlignRight, this);
    m_distance = sideLabel(Qt::AlignLeft, this);
    numbers->addWidget(numberLine(m_elapsed, m_total, this));
    numbers->addWidget(numberLine(m_traveled, m_distance, this));
    middle->addLayout(numbers);
    column->addLayout(middle);

    // Row 3: the lost-device notice.
    m_noticeRow = new QWidget(this);
    auto* notice = new QHBoxLayout(m_noticeRow);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(4);
    auto* warning = new QLabel(m_noticeRow);
    warning->setObjectName(QStringLiteral("noticeSymbol"));
    const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");
    if (SymbolIcons::canDraw(warningSymbol))
        warning->setPixmap(SymbolIcons::pixmap(warningSymbol, QColor(0xd6, 0x3a, 0x2f), 14, devicePixelRatioF()));
    else
        warning->setText(symbolGlyph(warningSymbol));
    m_noticeText = new QLabel(m_noticeRow);
    m_noticeText->setTextFormat(Qt::PlainText);
    m_noticeText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* close = new QToolButton(m_noticeRow);
    close->setObjectName(QStringLiteral("closeNoticeButton"));
    showSymbol(close, QStringLiteral("xmark.circle.fill"));
    close->setToolTip(QStringLiteral("關閉提示"));
    close->setAutoRaise(true);
    for (QLabel* label : {warning, m_noticeText})
        label->setStyleSheet(QStringLiteral("color: #d63a2f;"));
    notice->addWidget(warning);
    notice->addWidget(m_noticeText, 1);
    notice->addWidget(close);
    column->addWidget(m_noticeRow);

    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        m_transientMode = MovementMode(id);
        Q_EMIT transientMovementModeChanged(MovementMode(id));
    });
    connect(m_save, &QAbstractButton::clicked, this, &PlaybackHUD::saveTransientRequested);
    connect(m_speed, &SpeedControl::speedChanged, this, [this](double kmh) {
        if (m_viewModel)
            m_viewModel->setCurrentSpeed(kmh);
    });
    connect(m_loop, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->setIsLooping(!m_viewModel->isLooping());
    });
    connect(m_reverse, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->setIsReverseRoute(!m_viewModel->isReverseRoute());
    });
    connect(m_progress, &QSlider::sliderPressed, this, [this] {
        if (m_viewModel)
            m_viewModel->beginScrubbing();
    });
    connect(m_progress, &QSlider::valueChanged, this, [this](int value) {
        if (!m_viewModel)
            return;
        const double fraction = double(value) / kProgressSteps;
        m_viewModel->setProgress(fraction);
        if (m_viewModel->isScrubbing() && m_viewModel->simulator())
            m_viewModel->simulator()->seekPreview(fraction);
    });
    connect(m_progress, &QSlider::sliderReleased, this, [this] {
        if (m_viewModel)
            m_viewModel->endScrubbing(m_viewModel->progress());
    });
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->setLostDeviceNotice(std::nullopt);
    });

    for (auto signal : {&SimulationViewModel::stateChanged, &SimulationViewModel::currentSpeedChanged,
                        &SimulationViewModel::progressChanged, &SimulationViewModel::elapsedTimeChanged,
                        &SimulationViewModel::estimatedTimeRemainingChanged,
                        &SimulationViewModel::distanceTraveledChanged, &SimulationViewModel::totalDistanceChanged,
                        &SimulationViewModel::isLoopingChanged, &SimulationViewModel::isReverseRouteChanged,
                        &SimulationViewModel::completedLapsChanged, &SimulationViewModel::lostDeviceNoticeChanged,
                        &SimulationViewModel::currentRouteChanged, &SimulationViewModel::isScrubbingChanged})
        connect(&viewModel, signal, this, &PlaybackHUD::refresh);
    setTransientMovementMode(std::nullopt);
    refresh();
}

void PlaybackHUD::setMovementMode(MovementMode mode)
{
    if (mode == m_movementMode)
        return;
    m_movementMode = mode;
    m_speed->setMovementMode(mode);
    const auto lowerToTheLimit = [this, mode] {
        if (m_viewModel && m_movementMode == mode && m_viewModel->currentSpeed() > speedLimit(mode))
            m_viewModel->setCurrentSpeed(speedLimit(mode));
    };
    lowerToTheLimit();
    // A route's mode is announced before the route's own speed is set: once that is done, the limit holds for it too.
    QMetaObject::invokeMethod(this, lowerToTheLimit, Qt::QueuedConnection);
}

void PlaybackHUD::setTransientMovementMode(std::optional<MovementMode> mode)
{
    m_transientMode = mode;
    m_modePicker->setVisible(mode.has_value());
    if (mode) {
        if (QAbstractButton* button = m_modeGroup->button(int(*mode)))
            button->setChecked(true);
    }
    m_save->setVisible(m_saveEnabled);
    fitWidth();
}

void PlaybackHUD::fitWidth()
{
    // 360 points, 460 with the mode picker; wider only when the fonts in use need it, so no reading is cut.
    layout()->invalidate();
    setFixedWidth(std::max(m_transientMode ? transientWidth : storedRouteWidth, layout()->totalMinimumSize().width()));
}

void PlaybackHUD::setSaveTransientEnabled(bool enabled)
{
    m_saveEnabled = enabled;
    m_save->setVisible(enabled);
    fitWidth();
}

QString PlaybackHUD::formatTime(double seconds)
{
    // Times beyond any real route (or not a number at all) read as zero rather than overflowing.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
        seconds = 0;
    const qint64 n = qint64(std::llround(seconds));
    const qint64 s = std::max<qint64>(n, 0);
    if (n < 3600)
        return cFormat("%02lld:%02lld", (s % 3600) / 60, s % 60);
    return cFormat("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString PlaybackHUD::formatDistance(double km, double totalKm)
{
    return totalKm > 0 ? cFormat("%.2f km", km) : QStringLiteral("-- km");
}

double PlaybackHUD::expectedTotalTime(const SimulationState& state, double elapsed, double remaining, double totalKm,
                                      double traveledKm, double speedKmh)
{
    if (state.is(SimulationState::Case::navigating))
        return elapsed + remaining;
    const double metersLeft = std::max((totalKm - traveledKm) * 1000.0, 0.0);
    const double metersPerSecond = std::max(speedKmh, 0.0) * 1000.0 / 3600.0;
    return elapsed + (metersPerSecond > 0 ? metersLeft / metersPerSecond : 0.0);
}

PlaybackHUD::TimeReadings PlaybackHUD::timeReadings(const SimulationState& state, double elapsed, double remaining,
                                                    double totalKm, double traveledKm, double speedKmh)
{
    if (!(totalKm > 0) || !(speedKmh > 0) || !std::isfinite(totalKm) || !std::isfinite(speedKmh))
        return {elapsed, expectedTotalTime(state, elapsed, remaining, totalKm, traveledKm, speedKmh)};
    const double secondsPerKm = 3600.0 / speedKmh;
    return {std::clamp(traveledKm, 0.0, totalKm) * secondsPerKm, totalKm * secondsPerKm};
}

QString PlaybackHUD::lapBadgeText(qint64 laps)
{
    return laps > 99 ? QStringLiteral("99+") : QString::number(laps);
}

void PlaybackHUD::refresh()
{
    if (!m_viewModel)
        return;
    SimulationViewModel& vm = *m_viewModel;
    {
        const QSignalBlocker blocker(m_speed);
        m_speed->setSpeed(vm.currentSpeed());
    }
    m_loop->setActive(vm.isLooping());
    m_loop->setEnabled(vm.canLoop());
    m_loop->setToolTip(vm.canLoop() ? QStringLiteral("循環播放") : QStringLiteral("僅環形路線（回起點）可循環播放"));
    m_reverse->setActive(vm.isReverseRoute());

    const bool showBadge = vm.isLooping() && vm.completedLaps() >= 1;
    m_lapBadge->setVisible(showBadge);
    if (showBadge) {
        m_lapBadge->setText(lapBadgeText(vm.completedLaps()));
        m_lapBadge->adjustSize();
        placeLapBadge();
        m_lapBadge->raise();
    }

    const bool seekable = vm.isPlaybackActive();
    m_progress->setEnabled(seekable);
    // The style draws a disabled slider's handle and groove as an enabled one's: faded, it reads as out of use.
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_progress->graphicsEffect()))
        fade->setOpacity(seekable ? 1.0 : kDisabledOpacity);
    if (!m_progress->isSliderDown()) {
        const QSignalBlocker blocker(m_progress);
        m_progress->setValue(int(std::lround(vm.progress() * kProgressSteps)));
    }
    const TimeReadings times = timeReadings(vm.state(), vm.elapsedTime(), vm.estimatedTimeRemaining(),
                                            vm.totalDistance(), vm.distanceTraveled(), vm.currentSpeed());
    showReading(m_elapsed, formatTime(times.position));
    showReading(m_total, formatTime(times.total));
    showReading(m_traveled, formatDistance(vm.distanceTraveled(), vm.totalDistance()));
    showReading(m_distance, formatDistance(vm.totalDistance(), vm.totalDistance()));

    const std::optional<QString> notice = vm.lostDeviceNotice();
    m_noticeRow->setVisible(notice.has_value());
    if (notice) {
        m_noticeText->setToolTip(*notice);
        m_noticeText->setText(m_noticeText->fontMetrics().elidedText(*notice, Qt::ElideMiddle,
                                                                     std::max(m_noticeText->width(), 200)));
    }
}

void PlaybackHUD::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Shown, the widgets have their style and fonts: measure again.
    fitWidth();
}

void PlaybackHUD::placeLapBadge()
{
    const QPoint corner = m_loop->mapTo(this, QPoint(m_loop->width(), m_loop->height()));
    m_lapBadge->move(corner.x() + 6 - m_lapBadge->width(), corner.y() + 4 - m_lapBadge->height());
}

void PlaybackHUD::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    if (m_lapBadge->isVisible())
        placeLapBadge();
}

} // namespace orvex
