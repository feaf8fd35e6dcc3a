#include "Orvex/Inspector/DeviceRowView.h"

#include "Orvex/Inspector/RowPainting.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace orvex {

namespace {
constexpr double padX = 6;
constexpr double padY = 4;
constexpr double spacing = 8;

struct Layout {
    QRectF icon;
    QRectF name;
    QRectF statusLine;
    std::optional<QRectF> coordinateLine;
    QRectF trailing;  // the button, or the spinner's 16 x 16 frame
    QList<QPair<DeviceTransportBadge, QRectF>> badges;
    QRectF osVersion;
    QList<QPair<DeviceStatusSegment, QRectF>> segments;
};

QSizeF buttonSize(const DeviceRow& row, const QFont& font)
{
    QFont label = RowPainting::captionFont(font);
    label.setWeight(QFont::Medium);
    const QFontMetricsF metrics(label);
    return {metrics.horizontalAdvance(row.connectionButton().label) + 20, metrics.height() + 6};
}

Layout layOut(const DeviceRow& row, const QRect& rect, const QFont& font)
{
    Layout layout;
    const QRectF content = QRectF(rect).adjusted(padX, padY, -padX, -padY);
    const QFontMetricsF body(font);
    const QFont caption = RowPainting::captionFont(font);
    const QFontMetricsF captionMetrics(caption);
    const QFontMetricsF caption2Metrics(RowPainting::caption2Font(font));

    const double iconSide = std::ceil(body.height() * 1.2);
    layout.icon = QRectF(content.left(), content.center().y() - iconSide / 2, iconSide, iconSide);

    const QSizeF trailingSize = row.showsSpinner() ? QSizeF(16, 16) : buttonSize(row, font);
    layout.trailing = QRectF(content.right() - trailingSize.width(), content.center().y() - trailingSize.height() / 2,
                             trailingSize.width(), trailingSize.height());

    const double left = layout.icon.right() + spacing;
    const double right = layout.trailing.left() - spacing;
    double stackHeight = body.height() + 2 + captionMetrics.height();
    const std::optional<QString> coordinate = row.coordinateLine();
    if (coordinate)
        stackHeight += 2 + caption2Metrics.height();
    double y = content.top() + std::max(0.0, (content.height() - stackHeight) / 2);
    layout.name = QRectF(left, y, std::max(0.0, right - left), body.height());
    y += body.height() + 2;
    layout.statusLine = QRectF(left, y, std::max(0.0, right - left), captionMetrics.height());
    y += captionMetrics.height() + 2;
    if (coordinate)
        layout.coordinateLine = QRectF(left, y, std::max(0.0, right - left), caption2Metrics.height());

    // The status line flows left to right, 4 apart: badges, version, then the status group.
    double x = layout.statusLine.left();
    for (const DeviceTransportBadge& badge : row.transportBadges()) {
        const double width = layout.statusLine.height() + (badge.isClickable ? 8 : 0);
        layout.badges.append({badge, QRectF(x, layout.statusLine.top(), width, layout.statusLine.height())});
        x += width + 4;
    }
    const double versionWidth = captionMetrics.horizontalAdvance(row.device.osVersion);
    layout.osVersion = QRectF(x, layout.statusLine.top(), versionWidth, layout.statusLine.height());
    x += versionWidth + 4;
    for (const DeviceStatusSegment& segment : row.statusSegments()) {
        // A long status (a reason the device cannot be reached) stops at the button; its tool tip reads in full.
        const double width = std::min(captionMetrics.horizontalAdvance(segment.text),
                                      std::max(0.0, layout.statusLine.right() - x));
        layout.segments.append({segment, QRectF(x, layout.statusLine.top(), width, layout.statusLine.height())});
        x += width + 4;
    }
    return layout;
}

QString elided(const QFont& font, const QString& text, double width)
{
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}
} // namespace

DeviceRowView::DeviceRowView(DeviceRow row, QWidget* parent) : QWidget(parent), m_row(std::move(row))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinnerTimer.setInterval(80);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = std::fmod(m_spinnerPhase + 0.125, 1.0);
        update();
    });
    updateSpinner();
}

int DeviceRowView::rowHeight(const DeviceRow& row, const QFont& font)
{
    double height = QFontMetricsF(font).height() + 2 + QFontMetricsF(RowPainting::captionFont(font)).height();
    if (row.coordinateLine())
        height += 2 + QFontMetricsF(RowPainting::caption2Font(font)).height();
    return int(std::ceil(std::max(height, buttonSize(row, font).height()) + 2 * padY));
}

QRectF DeviceRowView::connectionButtonRect(const DeviceRow& row, const QRect& rect, const QFont& font)
{
    return layOut(row, rect, font).trailing;
}

DeviceRowView::Hit DeviceRowView::hitTest(const DeviceRow& row, const QRect& rect, const QFont& font,
                                          const QPointF& point)
{
    const Layout layout = layOut(row, rect, font);
    if (!row.showsSpinner() && layout.trailing.contains(point))
        return ConnectionButtonHit{};
    for (const auto& [badge, box] : layout.badges) {
        if (badge.isClickable && box.contains(point))
            return BadgeHit{badge.transport};
    }
    for (const auto& [segment, box] : layout.segments) {
        if (segment.opensErrorLog && box.contains(point))
            return ErrorTextHit{};
    }
    return std::monostate{};
}

QString DeviceRowView::toolTipAt(const DeviceRow& row, const QRect& rect, const QFont& font, const QPointF& point)
{
    const Layout layout = layOut(row, rect, font);
    if (!row.showsSpinner() && layout.trailing.contains(point))
        return row.connectionButton().tooltip;
    for (const auto& [badge, box] : layout.badges) {
        if (box.contains(point))
            return badge.tooltip;
    }
    const QFontMetricsF captionMetrics(RowPainting::captionFont(font));
    for (const auto& [segment, box] : layout.segments) {
        if (box.contains(point) && captionMetrics.horizontalAdvance(segment.text) > box.width() + 0.5)
            return segment.text;
    }
    return {};
}

void DeviceRowView::paint(QPainter& painter, const QRect& rect, const DeviceRow& row, const QPalette& palette,
                          const QFont& font, double spinnerPhase)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    RowPainting::paintBackground(painter, rect, row.background(), palette);
    const Layout layout = layOut(row, rect, font);
    const QColor secondary = RowPainting::color(RowColor::secondary, palette);

    RowPainting::paintSymbol(painter, layout.icon, row.symbolName(), RowPainting::color(row.symbolColor(), palette));

    QFont nameFont = font;
    nameFont.setWeight(row.isNameBold() ? QFont::DemiBold : QFont::Normal);
    painter.setFont(nameFont);
    painter.setPen(RowPainting::color(RowColor::primary, palette));
    // Drawn, never interpreted: a device name comes from the device.
    painter.drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter,
                     elided(nameFont, row.device.name, layout.name.width()));

    const QRectF clip = layout.statusLine;
    painter.save();
    painter.setClipRect(clip.adjusted(0, -1, 0, 1));
    for (const auto& [badge, box] : layout.badges) {
        const QColor colour = badge.isCurrent ? RowPainting::color(RowColor::accent, palette) : secondary;
        if (badge.isClickable && badge.isCurrent) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(RowPainting::withOpacity(RowPainting::color(RowColor::accent, palette), 0.15));
            painter.drawRoundedRect(box, 3, 3);
        }
        const QRectF glyph = badge.isClickable ? box.adjusted(4, 1, -4, -1) : box;
        RowPainting::paintSymbol(painter, glyph, badge.symbolName, colour);
    }
    const QFont caption = RowPainting::captionFont(font);
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(layout.osVersion, Qt::AlignLeft | Qt::AlignVCenter, row.device.osVersion);
    for (const auto& [segment, box] : layout.segments) {
        QFont segmentFont = caption;
        segmentFont.setUnderline(segment.isUnderlined);
        painter.setFont(segmentFont);
        painter.setPen(RowPainting::color(segment.color, palette));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, elided(segmentFont, segment.text, box.width() + 0.5));
    }
    painter.restore();

    if (layout.coordinateLine) {
        painter.setFont(RowPainting::caption2Font(font));
        painter.setPen(secondary);
        painter.drawText(*layout.coordinateLine, Qt::AlignLeft | Qt::AlignVCenter, *row.coordinateLine());
    }

    if (row.showsSpinner()) {
        RowPainting::paintSpinner(painter, layout.trailing, spinnerPhase, secondary);
    } else {
        const DeviceConnectionButton button = row.connectionButton();
        QColor colour = RowPainting::color(button.color, palette);
        if (!button.isEnabled)
            colour = RowPainting::withOpacity(colour, 0.5);
        painter.setPen(QPen(RowPainting::withOpacity(colour, 0.45), 0.5));
        painter.setBrush(RowPainting::withOpacity(colour, 0.18));
        painter.drawRoundedRect(layout.trailing.adjusted(0.25, 0.25, -0.25, -0.25), 4, 4);
        QFont label = caption;
        label.setWeight(QFont::Medium);
        painter.setFont(label);
        painter.setPen(colour);
        painter.drawText(layout.trailing, Qt::AlignCenter, button.label);
    }
    painter.restore();
}

QMenu* DeviceRowView::buildContextMenu(const DeviceRow& row, const std::function<void(DeviceContextAction)>& choose,
                                       QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const DeviceMenuItem& item : row.contextMenu()) {
        if (item.isDivider()) {
            menu->addSeparator();
            continue;
        }
        const DeviceContextAction action = *item.action;
        QAction* entry = menu->addAction(item.title);
        QObject::connect(entry, &QAction::triggered, menu, [choose, action] { choose(action); });
    }
    return menu;
}

void DeviceRowView::setRow(DeviceRow row)
{
    row.isHovered = m_row.isHovered;
    m_row = std::move(row);
    updateSpinner();
    updateGeometry();
    update();
}

QSize DeviceRowView::sizeHint() const
{
    return {300, rowHeight(m_row, font())};
}

void DeviceRowView::updateSpinner()
{
    if (m_row.showsSpinner() && !m_spinnerTimer.isActive())
        m_spinnerTimer.start();
    else if (!m_row.showsSpinner())
        m_spinnerTimer.stop();
}

void DeviceRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), m_row, palette(), font(), m_spinnerPhase);
}

void DeviceRowView::enterEvent(QEnterEvent* event)
{
    m_row.setHovered(true);
    update();
    QWidget::enterEvent(event);
}

void DeviceRowView::leaveEvent(QEvent* event)
{
    m_row.setHovered(false);
    update();
    QWidget::leaveEvent(event);
}

void DeviceRowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    const Hit hit = hitTest(m_row, rect(), font(), event->position());
    if (std::holds_alternative<ConnectionButtonHit>(hit))
        m_row.clickConnectionButton();
    else if (const auto* badge = std::get_if<BadgeHit>(&hit))
        m_row.clickBadge(badge->transport);
    else if (std::holds_alternative<ErrorTextHit>(hit))
        m_row.clickErrorText();
    else
        m_row.tap();
}

void DeviceRowView::contextMenuEvent(QContextMenuEvent* event)
{
    QPointer<DeviceRowView> self(this);
    QMenu* menu = buildContextMenu(
        m_row,
        [self](DeviceContextAction action) {
            if (self)
                self->m_row.chooseMenuItem(action);
        },
        this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool DeviceRowView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(m_row, rect(), font(), help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace orvex
