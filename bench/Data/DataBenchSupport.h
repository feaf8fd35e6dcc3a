// Shared fixtures for the local-data benchmarks: generated place and route lists, and a peak-heap probe.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/Route.h"

#include <QList>


namespace orvex::bench {

QList<LocationBookmark> makeBookmarks(int count);
// `routeCount` routes whose segments hold `coordinatesPerRoute` coordinates each.
QList<Route> makeRoutes(int routeCount, int coordinatesPerRoute);
Route makeGPXRoute(int waypointCount);

// The peak resident memory of the process while it lives, above the level at its construction: the kernel's
// high-water mark is reset first (/proc/self/clear_refs) and free heap handed back, so the figure is the
// operation's own peak. Reports -1 where the kernel does not allow the reset.
class PeakMemoryProbe {
public:
    PeakMemoryProbe();
    double peakMegabytes() const;

private:
    long m_baselineKilobytes = -1;
};

} // namespace orvex::bench
