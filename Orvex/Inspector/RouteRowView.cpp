#include "Orvex/Inspector/RouteRowView.h"

#include "Orvex/Inspector/RowPainting.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace orvex {

QRectF RouteRowView::nameLineRect(const QRect& rect, const QFont& font)
{
    return RowPainting::rowFirstLineRect(rect, font);
}

QList<QPair<RouteRowButton, QRectF>> RouteRowView::buttonRects(const RouteRow& row, const QRect& rect,
                                                                const QFont& font)
{
    // The active badge keeps the trailing place.
    const double badge = row.isActive ? QFontMetricsF(RowPainting::captionFont(font)).height() + 6 : 0;
    return RowPainting::layoutRowButtons(row.actionButtons(), nameLineRect(rect, font), font, badge);
}

std::optional<RouteRowButton> RouteRowView::buttonAt(const RouteRow& row, const QRect& rect, const QFont& font,
                                                     const QPointF& point)
{
    return RowPainting::rowButtonAt(buttonRects(row, rect, font), point);
}

QString RouteRowView::toolTipAt(const RouteRow& row, const QRect& rect, const QFont& font, const QPointF& point)
{
    if (auto button = buttonAt(row, rect, font, point))
        return button->tooltip;
    if (row.isComputingSegments && RowPainting::rowLeadingRect(rect).contains(point))
        return QString::fromUtf8(RouteRow::computingTooltip);
    return {};
}

void RouteRowView::paint(QPainter& painter, const QRect& rect, const RouteRow& row, const QPalette& palette,
                         const QFont& font, std::optional<RouteRowButton::Kind> hoveredButton, double spinnerPhase)
{
    painter.save();
    RowPainting::paintBackground(painter, rect, row.background(), palette);
    const QRectF content = RowPainting::rowContentRect(rect);
    const QRectF name = nameLineRect(rect, font);
    const QRectF status = RowPainting::rowLeadingRect(rect);
    const double side = std::min(RowPainting::kRowLeadingWidth, QFontMetricsF(font).height() * 1.15);
    const QRectF statusBox = QRectF(QPointF(), QSizeF(side, side)).translated(status.center() - QPointF(side / 2, side / 2));
    if (row.isComputingSegments)
        RowPainting::paintSpinner(painter, statusBox.adjusted(2, 2, -2, -2), spinnerPhase,
                                  RowPainting::color(RowColor::secondary, palette));
    else
        RowPainting::paintSymbol(painter, statusBox, row.statusSymbolName(),
                                 RowPainting::color(row.statusSymbolColor(), palette));

    const auto buttons = buttonRects(row, rect, font);
    double nameRight = name.right();
    if (row.isActive)
        nameRight -= QFontMetricsF(RowPainting::captionFont(font)).height() + 6;
    if (!buttons.isEmpty())
        nameRight = buttons.first().second.left() - 6;
    if (!row.isInlineEditing) {
        QFont nameFont = font;
        nameFont.setWeight(row.isNameSemibold() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(nameFont);
        painter.setPen(RowPainting::color(RowColor::primary, palette));
        const QRectF text(name.left(), name.top(), std::max(0.0, nameRight - name.left()), name.height());
        // One line: a name from a file may hold line breaks, which are drawn as spaces.
        QString shown = row.route.name;
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(nameFont).elidedText(shown, Qt::ElideRight, text.width()));
        for (const auto& [button, box] : buttons) {
            if (button.kind == RouteRowButton::Kind::divider) {
                painter.fillRect(box, RowPainting::withOpacity(RowPainting::color(RowColor::secondary, palette), 0.6));
                continue;
            }
            const RowColor colour = hoveredButton == button.kind ? button.hoverColor : RowColor::secondary;
            RowPainting::paintSymbol(painter, box, button.symbolName, RowPainting::color(colour, palette));
        }
        if (row.isActive) {
            const double badge = QFontMetricsF(RowPainting::captionFont(font)).height();
            RowPainting::paintSymbol(painter, QRectF(name.right() - badge, name.center().y() - badge / 2, badge, badge),
                                     QStringLiteral("waveform"), RowPainting::color(RowColor::accent, palette));
        }
    }

    const QFont caption = RowPainting::captionFont(font);
    const QFont caption2 = RowPainting::caption2Font(font);
    const double captionHeight = QFontMetricsF(caption).height();
    const QRectF summary(name.left(), name.bottom() + 2, content.right() - name.left(), captionHeight);
    const QColor secondary = RowPainting::color(RowColor::secondary, palette);
    const double shapeSide = QFontMetricsF(caption2).height();
    RowPainting::paintSymbol(painter, QRectF(summary.left(), summary.center().y() - shapeSide / 2, shapeSide, shapeSide),
                             row.shapeSymbolName(), secondary);
    painter.setFont(caption);
    painter.setPen(secondary);
    const QRectF summaryText = summary.adjusted(shapeSide + 4, 0, 0, 0);
    painter.drawText(summaryText, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(caption).elidedText(row.summaryText(), Qt::ElideRight, summaryText.width()));
    painter.restore();
}

} // namespace orvex
