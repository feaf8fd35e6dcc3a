// The recording map and geo services that map controllers are tested against behave like the real ones where
// a controller could tell: requests finish once, in any order, never inside the call that answers them, and
// region changes reach the delegate on a later turn.
#include "tests/support/RecordingGeoServices.h"
#include "tests/support/RecordingMapSurface.h"
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

QCoro::Task<QList<LocationCoordinate>> routeInto(DirectionsService& service, DirectionsRequest request, QList<int>* order, int tag)
{
    auto points = co_await service.calculateRoute(request, 10);
    order->append(tag);
    co_return points;
}

TEST(RecordingGeoServices, HeldRequestsFinishOnceInTheOrderAnswered)
{
    RecordingDirectionsService directions;
    QList<int> order;
    const DirectionsRequest first{{25, 121}, {25.1, 121.1}, TransportType::automobile};
    const DirectionsRequest second{{26, 122}, {26.1, 122.1}, TransportType::walking};
    auto a = routeInto(directions, first, &order, 1);
    auto b = routeInto(directions, second, &order, 2);
    ASSERT_EQ(directions.requests.requests(), (QList<DirectionsRequest>{first, second}));
    EXPECT_EQ(directions.requests.timeoutOf(0), 10);

    EXPECT_TRUE(directions.requests.answer(1, {second.source, second.destination}));
    EXPECT_TRUE(order.isEmpty());   // never resumed inside answer()
    EXPECT_TRUE(directions.requests.drop(0));
    EXPECT_FALSE(directions.requests.answer(0, {}));   // already finished
    EXPECT_EQ(runTask(std::move(b)).size(), 2);
    try {
        runTask(std::move(a));
        FAIL() << "a dropped request must fail";
    } catch (const GeoServiceError& e) {
        EXPECT_EQ(e.kind(), GeoServiceError::Kind::timedOut);
    }
    EXPECT_EQ(order, (QList<int>{2}));
}

TEST(RecordingGeoServices, StraightLineWhenDirectionsFail)
{
    RecordingDirectionsService directions;
    directions.requests.autoAnswer = [](const DirectionsRequest&) -> QList<LocationCoordinate> {
        throw GeoServiceError(GeoServiceError::Kind::network);
    };
    const DirectionsRequest r{{25, 121}, {25.1, 121.1}, TransportType::walking};
    EXPECT_EQ(runTask(legCoordinatesOrStraightLine(directions, r, 5)), (QList<LocationCoordinate>{r.source, r.destination}));
    directions.requests.autoAnswer = [](const DirectionsRequest& q) {
        return QList<LocationCoordinate>{q.source, {25.05, 121.02}, q.destination};
    };
    EXPECT_EQ(runTask(legCoordinatesOrStraightLine(directions, r, 5)).size(), 3);
}

struct RecordingDelegate : MapSurfaceDelegate {
    QList<CoordinateRegion> regions;
    QList<std::pair<MapPinId, LocationCoordinate>> drops;
    QList<MapPinId> cancels;
    QList<std::optional<MapPinId>> clickedPins;
    void mapRegionDidChange(const CoordinateRegion& r) override { regions.append(r); }
    void mapPinDragEnded(MapPinId id, LocationCoordinate c) override { drops.append({id, c}); }
    void mapPinDragCancelled(MapPinId id) override { cancels.append(id); }
    void mapClicked(QPointF, LocationCoordinate, Qt::MouseButton, Qt::KeyboardModifiers, std::optional<MapPinId> pin) override
    {
        clickedPins.append(pin);
    }
};

TEST(RecordingMapSurface, ReportsLikeTheWidget)
{
    RecordingMapSurface map;
    RecordingDelegate delegate;
    map.setDelegate(&delegate);
    map.setRegion({{25.0, 121.5}, {0.01, 0.01}}, true);
    map.setRegion({{25.0, 121.6}, {0.01, 0.01}}, false);
    EXPECT_TRUE(delegate.regions.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(delegate.regions.size(), 1);
    EXPECT_NEAR(delegate.regions.front().center.longitude, 121.6, 1e-9);

    MapPin fixed;
    fixed.coordinate = {25.0, 121.6};
    MapPin movable = fixed;
    movable.draggable = true;
    movable.zPriority = 10;
    const MapPinId a = map.addPin(fixed);
    const MapPinId b = map.addPin(movable);
    EXPECT_EQ(map.pinIds(), (QList<MapPinId>{a, b}));
    map.clickAt({25.0, 121.6});
    EXPECT_EQ(delegate.clickedPins, (QList<std::optional<MapPinId>>{b}));   // the upper of two stacked pins

    EXPECT_FALSE(map.dragPin(a, {25.001, 121.6}));
    EXPECT_TRUE(map.dragPin(b, {25.001, 121.6}));
    EXPECT_TRUE(map.cancelPinDrag(b));
    EXPECT_EQ(delegate.drops.size(), 1);
    EXPECT_EQ(delegate.cancels, (QList<MapPinId>{b}));
    EXPECT_EQ(map.pin(b)->coordinate, (LocationCoordinate{25.001, 121.6}));
    EXPECT_EQ(map.countOf(RecordingMapSurface::Operation::Kind::addPin), 2);
}

} // namespace
