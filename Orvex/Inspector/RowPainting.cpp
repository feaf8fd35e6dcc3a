#include "Orvex/Inspector/RowPainting.h"

#include "Orvex/Platform/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace orvex::RowPainting {

QColor color(RowColor role, const QPalette& palette)
{
    switch (role) {
    case RowColor::accent:
        return palette.color(QPalette::Highlight);
    case RowColor::primary:
        return palette.color(QPalette::WindowText);
    case RowColor::secondary:
        return palette.color(QPalette::PlaceholderText);
    case RowColor::red:
        return QColor(0xE5, 0x39, 0x35);
    case RowColor::green:
        return QColor(0x2E, 0x9D, 0x4B);
    case RowColor::orange:
        return QColor(0xEF, 0x8A, 0x17);
    case RowColor::gray:
        return QColor(0x8E, 0x8E, 0x93);
    }
    return palette.color(QPalette::WindowText);
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

namespace {
QFont scaled(const QFont& body, double factor)
{
    QFont font = body;
    if (body.pixelSize() > 0)
        font.setPixelSize(std::max(8, int(std::lround(body.pixelSize() * factor))));
    else
        font.setPointSizeF(std::max(6.0, body.pointSizeF() * factor));
    return font;
}
} // namespace

QFont captionFont(const QFont& body)
{
    return scaled(body, 0.85);
}

QFont caption2Font(const QFont& body)
{
    return scaled(body, 0.8);
}

QFont emojiFont(const QFont& like)
{
    QFont font(QStringLiteral("Noto Color Emoji"));
    if (like.pixelSize() > 0)
        font.setPixelSize(like.pixelSize());
    else
        font.setPointSizeF(like.pointSizeF());
    return font;
}

qsizetype leadingFlagLength(const QString& text)
{
    const auto isRegionalIndicator = [](char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
    const QList<uint> scalars = text.left(4).toUcs4();
    if (scalars.size() < 2 || !isRegionalIndicator(scalars[0]) || !isRegionalIndicator(scalars[1]))
        return 0;
    return 4;  // two scalars outside the BMP, two UTF-16 units each
}

void paintBackground(QPainter& painter, const QRectF& rect, RowBackground background, const QPalette& palette)
{
    if (background == RowBackground::clear)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    if (background == RowBackground::selected) {
        painter.setPen(QPen(withOpacity(color(RowColor::accent, palette), 0.5), 1));
        painter.setBrush(withOpacity(color(RowColor::accent, palette), 0.15));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(color(RowColor::primary, palette), 0.06));
    }
    painter.drawRoundedRect(box, 4, 4);
    painter.restore();
}

void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color,
                 QPointF offset)
{
    SymbolIcons::draw(painter, rect.translated(offset), symbolName, color);
}

void paintSpinner(QPainter& painter, const QRectF& rect, double phase, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    const QPointF centre = rect.center();
    constexpr int spokes = 8;
    for (int i = 0; i < spokes; ++i) {
        const double angle = (double(i) / spokes + phase) * 2 * std::numbers::pi;
        // The leading spoke is darkest; the others fade behind it.
        const double fade = double((i + spokes - int(phase * spokes) % spokes) % spokes) / spokes;
        QPen pen(withOpacity(color, 0.25 + 0.75 * fade), std::max(1.5, side / 9), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(centre + direction * side * 0.22, centre + direction * side * 0.45);
    }
    painter.restore();
}

QRectF rowContentRect(const QRect& rect)
{
    return QRectF(rect).adjusted(6, 4, -6, -4);
}

QRectF rowLeadingRect(const QRect& rect)
{
    const QRectF content = rowContentRect(rect);
    return QRectF(content.left(), content.top(), kRowLeadingWidth, content.height());
}

QRectF rowFirstLineRect(const QRect& rect, const QFont& font)
{
    constexpr double lineHeight = 24;
    constexpr double spacing = 8;
    const QRectF content = rowContentRect(rect);
    const double captionHeight = QFontMetricsF(captionFont(font)).height();
    const double stackHeight = lineHeight + 2 + captionHeight;
    const double top = content.top() + std::max(0.0, (content.height() - stackHeight) / 2);
    const double left = content.left() + kRowLeadingWidth + spacing;
    return QRectF(left, top, content.right() - left, lineHeight);
}

} // namespace orvex::RowPainting
