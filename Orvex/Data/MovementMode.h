// How a route is travelled. The route's own speed is the only stored speed; views pick texts and symbols.
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace orvex {

enum class MovementMode { walk, car, direct };

// Every case in declaration order.
inline constexpr std::array<MovementMode, 3> allMovementModes{MovementMode::walk, MovementMode::car,
                                                              MovementMode::direct};

// The top of a mode's speed range, km/h: the speed slider's end, and where a route switched to the mode slows to.
inline constexpr double topSpeed(MovementMode mode)
{
    return mode == MovementMode::walk ? 15.0 : 200.0;
}

// "Walk", "Car", "Direct": the JSON and GPX form; also the mode's id.
QString toRaw(MovementMode mode);
// Exactly one of the raw values (case-sensitive), else nullopt.
std::optional<MovementMode> movementModeFromRaw(QStringView raw);

} // namespace orvex
