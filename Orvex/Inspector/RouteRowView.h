// How a route row is drawn and hit-tested; the route list's item delegate paints every row through it.
#pragma once

#include "Orvex/Inspector/RouteRow.h"

#include <QFont>
#include <QList>
#include <QPair>
#include <QPalette>
#include <QRect>

#include <optional>

class QPainter;

namespace orvex {

class RouteRowView {
public:
    RouteRowView() = delete;

    static int rowHeight() { return 53; }
    // Where the name (or the in-place rename field) sits.
    static QRectF nameLineRect(const QRect& rect, const QFont& font);
    static QList<QPair<RouteRowButton, QRectF>> buttonRects(const RouteRow& row, const QRect& rect, const QFont& font);
    static std::optional<RouteRowButton> buttonAt(const RouteRow& row, const QRect& rect, const QFont& font,
                                                  const QPointF& point);
    static QString toolTipAt(const RouteRow& row, const QRect& rect, const QFont& font, const QPointF& point);
    // `spinnerPhase` turns the spinner of a row whose road geometry is being computed (0 to 1).
    static void paint(QPainter& painter, const QRect& rect, const RouteRow& row, const QPalette& palette,
                      const QFont& font, std::optional<RouteRowButton::Kind> hoveredButton = std::nullopt,
                      double spinnerPhase = 0);
};

} // namespace orvex
