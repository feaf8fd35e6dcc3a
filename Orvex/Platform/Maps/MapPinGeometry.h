// Where a pin sits on screen relative to its coordinate: what it covers for hit tests and what a repaint of it
// must cover. Shared by the widget that draws pins and by code that hit-tests them without pixels.
#pragma once

#include "Orvex/Platform/Maps/MapSurface.h"

#include <QRectF>

namespace orvex {

// A marker is a round head of this diameter on a short point whose tip is the coordinate.
inline constexpr double kMarkerHeadDiameter = 30.0;
inline constexpr double kMarkerHeight = 40.0;

// The screen rect a pin covers when its coordinate is at `anchor`.
QRectF pinRect(const MapPin& pin, QPointF anchor);

} // namespace orvex
