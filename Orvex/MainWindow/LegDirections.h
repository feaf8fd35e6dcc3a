// Road geometry for one leg of a stored route. The map platform answers it from its routing service; without
// one, or when the service finds no road, a leg is the straight line between its two points.
#pragma once

#include "Orvex/Data/CodableCoordinate.h"
#include "Orvex/Data/MovementMode.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class LegDirections {
public:
    virtual ~LegDirections() = default;
    // The road from `from` to `to` for walking (`walk`) or driving (`car`), point by point; none when the
    // service has no route or fails. Never throws.
    virtual QCoro::Task<std::optional<QList<CodableCoordinate>>> directions(CodableCoordinate from,
                                                                          CodableCoordinate to,
                                                                          MovementMode mode) = 0;
};

} // namespace orvex
