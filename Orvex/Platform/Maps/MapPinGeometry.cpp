#include "Orvex/Platform/Maps/MapPinGeometry.h"

namespace orvex {

QRectF pinRect(const MapPin& pin, QPointF anchor)
{
    if (pin.kind == MapPinKind::image) {
        QSizeF size = pin.image.isNull() ? QSizeF(12, 12) : pin.image.deviceIndependentSize();
        const QPointF c = anchor + pin.centerOffset;
        return QRectF(c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height());
    }
    return QRectF(anchor.x() - kMarkerHeadDiameter / 2, anchor.y() - kMarkerHeight, kMarkerHeadDiameter, kMarkerHeight);
}

} // namespace orvex
