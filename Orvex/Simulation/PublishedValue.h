// Assigning a published value of the simulation objects: a change notification goes out only when the value
// really changed.
#pragma once

#include <QtGlobal>

namespace orvex {

// Views redraw and the device is re-sent on every notification, so a repeat of the same value stays silent.
template<class Owner, class Member, class Value>
void setPublished(Owner* owner, Member& member, const Value& value, void (Owner::*changed)())
{
    if (!(member == value)) {
        member = value;
        Q_EMIT(owner->*changed)();
    }
}

} // namespace orvex
