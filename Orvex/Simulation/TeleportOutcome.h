// What became of a teleport on the devices, for the line the map and the window log under it: taken, sent to no
// device because none was connected, or sent and taken by none (each device with why).
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Simulation/DeviceHub.h"

#include <QList>

namespace orvex {

struct TeleportOutcome {
    // At least one device took the place, or a newer place took its turn on a device still busy (the newer one tells
    // its own outcome).
    bool delivered = false;
    // The connected devices it was sent to; none when no device was connected (or no hub is attached).
    int sentTo = 0;
    // The devices that did not take it, each with why in the words of its loss line.
    QList<DeviceHub::DeviceLostEvent> missed;

    explicit operator bool() const { return delivered; }
    bool operator==(const TeleportOutcome&) const = default;

    static TeleportOutcome of(const DeviceHub::BroadcastResult& result);

    // The warning for a place no device took; empty when one did. "No device connected" is said only when none was:
    // devices that were connected and lost it are named with what happened (the first line of their loss).
    QList<LogSegment> undeliveredWords() const;
};

} // namespace orvex
