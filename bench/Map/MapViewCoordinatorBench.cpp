// The map controller at playback rate: every 0.1 s the window hands it the whole map state again. With nothing
// changed it must touch nothing and cost well under a millisecond, even with 500 pins of each kind and long
// route lines on the map.
#include "Orvex/Map/MapViewCoordinator.h"
#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace orvex;

namespace {

constexpr int kPins = 500;
constexpr int kLinePoints = 2'000;
const LocationCoordinate kCenter{25.04, 121.55};

LocationCoordinate scattered(int i)
{
    return {kCenter.latitude + 0.05 * std::sin(i * 0.37), kCenter.longitude + 0.05 * std::cos(i * 0.53)};
}

MapViewContainer busyState()
{
    MapViewContainer c;
    c.centerCoordinate = kCenter;
    c.zoomLevel = {0.1, 0.1};
    c.simulatedLocation = kCenter;
    c.targetLocation = scattered(1);
    c.isCreatingRoute = true;
    for (int i = 0; i < kPins; ++i) {
        c.pendingTeleportTargets.append(scattered(i));
        c.routeCreationWaypoints.append(scattered(i + 1000));
        c.routeWaypointIds.append(QStringLiteral("w%1").arg(i));
        c.stopoverAnnotationData.append(
            Waypoint{QStringLiteral("s%1").arg(i), {scattered(i + 2000).latitude, scattered(i + 2000).longitude},
                     QStringLiteral("%1A").arg(i), WaypointType::stopover});
        c.cloudPOIAnnotationData.append({QStringLiteral("p%1").arg(i), QStringLiteral("Place %1").arg(i),
                                         scattered(i + 3000).latitude, scattered(i + 3000).longitude, {"a", "b"}});
        c.cloudRouteAnnotationData.append({QStringLiteral("r%1").arg(i), QStringLiteral("Route %1").arg(i),
                                           scattered(i + 4000).latitude, scattered(i + 4000).longitude, 5, {}});
    }
    for (int leg = 0; leg < 10; ++leg) {
        MapRouteLine line;
        for (int i = 0; i < kLinePoints; ++i) {
            const LocationCoordinate p = scattered(leg * kLinePoints + i);
            line.append({p.latitude, p.longitude});
        }
        c.navigationRoutePolylines.append(line);
    }
    c.playbackTraveledCoordinates = TraveledPath(c.navigationRoutePolylines.first(), kLinePoints / 2, std::nullopt);
    c.traveledWaypointIds = {QStringLiteral("w1"), QStringLiteral("s1")};
    return c;
}

void BM_UnchangedStateWith500PinsOfEachKind(benchmark::State& state)
{
    QTemporaryDir cache;
    TileStore tiles(MapServiceSettings{}, cache.path());
    MapCanvas canvas(&tiles);
    canvas.resize(1280, 800);
    const MapViewContainer container = busyState();
    MapViewCoordinator coordinator(canvas, container, {});
    coordinator.update(container);
    // What the window builds anew for each update: the same travelled path, handed on again.
    MapViewContainer next = container;
    for (auto _ : state) {
        next.playbackTraveledCoordinates = container.playbackTraveledCoordinates;
        coordinator.update(next);
    }
    state.counters["pins"] = double(canvas.pinIds().size());
}
BENCHMARK(BM_UnchangedStateWith500PinsOfEachKind)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// Playing a recorded drive near its end: every 0.1 s the window hands over the travelled part, grown by a step,
// and the map updates its travelled line. What one such update costs with 470,000 points travelled.
void BM_PlaybackTickNearTheEndOfARecordedDrive(benchmark::State& state)
{
    constexpr int kDrivePoints = 473'000;
    QTemporaryDir cache;
    TileStore tiles(MapServiceSettings{}, cache.path());
    MapCanvas canvas(&tiles);
    canvas.resize(1280, 800);
    MapViewContainer container;
    container.centerCoordinate = kCenter;
    container.zoomLevel = {0.2, 0.2};
    MapRouteLine drive;
    for (int i = 0; i < kDrivePoints; ++i)
        drive.append({kCenter.latitude - 0.1 + 0.2 * i / kDrivePoints, kCenter.longitude + 0.02 * std::sin(i * 0.001)});
    container.navigationRoutePolylines = {drive};
    MapViewCoordinator coordinator(canvas, container, {});
    coordinator.update(container);
    qsizetype travelled = kDrivePoints - 5'000;
    QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&frame);
    for (auto _ : state) {
        // As the simulator hands it over: the measured points it shares, how many are passed, and the position
        // between the last of them and the next.
        MapViewContainer next = container;
        ++travelled;
        const CodableCoordinate a = drive.at(travelled - 1), b = drive.at(travelled);
        next.playbackTraveledCoordinates = TraveledPath(
            drive, travelled, CodableCoordinate{(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2});
        coordinator.update(next);
        // And the repaint the step asks for (only where the travelled line changed).
        canvas.render(&frame);
        if (travelled + 1 >= kDrivePoints)
            travelled = kDrivePoints - 5'000;
    }
}
BENCHMARK(BM_PlaybackTickNearTheEndOfARecordedDrive)->Unit(benchmark::kMillisecond);

} // namespace
