// Keeps background reads of the stored routes from starting, so a test decides when they may land: while one is
// held, whatever the test does happens "before the load lands", without timing.
#pragma once

#include "Orvex/Data/LocationStorage.h"

namespace orvex::test {

class HeldRoutesLoads {
public:
    HeldRoutesLoads() { LocationStorage::setRoutesLoadsHeldForTesting(true); }
    // A failed test must not leave every later load waiting.
    ~HeldRoutesLoads() { release(); }
    HeldRoutesLoads(const HeldRoutesLoads&) = delete;
    HeldRoutesLoads& operator=(const HeldRoutesLoads&) = delete;

    void release() { LocationStorage::setRoutesLoadsHeldForTesting(false); }
};

} // namespace orvex::test
