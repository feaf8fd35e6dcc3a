// Raw values of the movement modes.
#include "Orvex/Data/MovementMode.h"

namespace orvex {

QString toRaw(MovementMode mode)
{
    switch (mode) {
    case MovementMode::walk:
        return QStringLiteral("Walk");
    case MovementMode::car:
        return QStringLiteral("Car");
    case MovementMode::direct:
        return QStringLiteral("Direct");
    }
    return QStringLiteral("Walk");
}

std::optional<MovementMode> movementModeFromRaw(QStringView raw)
{
    for (MovementMode mode : allMovementModes) {
        if (raw == toRaw(mode))
            return mode;
    }
    return std::nullopt;
}

} // namespace orvex
