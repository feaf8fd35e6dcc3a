// The projection and the camera: map points, regions, conversions and gestures, without pixels.
#include "Orvex/Platform/Maps/LineHitTest.h"
#include "Orvex/Platform/Maps/MapGeometry.h"
#include "Orvex/Platform/Maps/MapViewport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace orvex;

namespace {

TEST(MapGeometry, ProjectsKnownPointsAndRoundTrips)
{
    struct Case {
        LocationCoordinate coordinate;
        MapPoint expected;
    };
    const double w = kMapWorldSize;
    const Case cases[] = {
        {{0, 0}, {w / 2, w / 2}},
        {{0, -180}, {0, w / 2}},
        {{0, 90}, {w * 0.75, w / 2}},
        {{kMaxMercatorLatitude, 0}, {w / 2, 0}},
        {{-kMaxMercatorLatitude, 0}, {w / 2, w}},
        {{89.9, 0}, {w / 2, 0}},   // beyond the projection's edge: clamped
    };
    for (const Case& c : cases) {
        const MapPoint p = mapPointForCoordinate(c.coordinate);
        EXPECT_NEAR(p.x, c.expected.x, 1e-3) << c.coordinate.latitude << "," << c.coordinate.longitude;
        EXPECT_NEAR(p.y, c.expected.y, 1e-3) << c.coordinate.latitude << "," << c.coordinate.longitude;
    }
    for (const LocationCoordinate c : {LocationCoordinate{25.033964, 121.564468}, LocationCoordinate{-33.8688, 151.2093},
                                       LocationCoordinate{64.1466, -21.9426}, LocationCoordinate{-85, 179.999}}) {
        const LocationCoordinate back = coordinateForMapPoint(mapPointForCoordinate(c));
        EXPECT_NEAR(back.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(back.longitude, c.longitude, 1e-9);
    }
}

TEST(MapGeometry, MetresFollowTheEllipsoid)
{
    // One degree of latitude at the equator on WGS84, and one degree of longitude there.
    EXPECT_NEAR(distanceMeters({0, 0}, {1, 0}), 110574.4, 0.5);
    EXPECT_NEAR(distanceMeters({0, 0}, {0, 1}), 111319.5, 0.5);
    const MapPoint a = mapPointForCoordinate({25.0, 121.5});
    const MapPoint b = mapPointForCoordinate({25.001, 121.5});
    EXPECT_NEAR(metersBetweenMapPoints(a, b), distanceMeters({25.0, 121.5}, {25.001, 121.5}), 1e-6);
    // A map point spans less ground towards the poles, by the cosine of the latitude.
    EXPECT_NEAR(metersPerMapPointAtLatitude(60) / metersPerMapPointAtLatitude(0), 0.5, 1e-12);
    EXPECT_NEAR(metersPerMapPointAtLatitude(0) * kMapWorldSize, 40075016.686, 1e-3);
}

TEST(MapGeometry, RectsUnionInsetAndBound)
{
    EXPECT_TRUE(boundingMapRect({}).isNull());
    const MapRect one = boundingMapRect({{5, 7}});
    EXPECT_EQ(one.origin, (MapPoint{5, 7}));
    EXPECT_EQ(one.size, (MapSize{0, 0}));
    const MapRect r = boundingMapRect({{10, 40}, {30, 20}, {20, 30}});
    EXPECT_EQ(r.origin, (MapPoint{10, 20}));
    EXPECT_EQ(r.size, (MapSize{20, 20}));
    const MapRect u = mapRectUnion(r, one);
    EXPECT_EQ(u.origin, (MapPoint{5, 7}));
    EXPECT_EQ(u.size, (MapSize{25, 33}));
    EXPECT_EQ(mapRectUnion(MapRect::null(), r), r);
    const MapRect grown = mapRectInset(r, -7, -7);
    EXPECT_EQ(grown.origin, (MapPoint{3, 13}));
    EXPECT_EQ(grown.size, (MapSize{34, 34}));
    EXPECT_TRUE(mapRectInset(r, 11, 0).isNull());
}

// The region a view shows after setRegion holds the asked span on both axes and fits it on one.
// An edited drive's points keep their projections where the old and new lists agree at their ends; what lies between
// is projected, and the result is the projection of the new list whatever changed, across the comparison's blocks.
TEST(MapGeometry, SharedEndsKeepTheProjectionsOfWhatBothListsHold)
{
    QList<LocationCoordinate> drive;
    for (int i = 0; i < 3000; ++i)
        drive.append({25.0 + i * 1e-5, 121.5 + i * 1e-5});
    const auto with = [&drive](auto change) {
        QList<LocationCoordinate> changed = drive;
        change(changed);
        return changed;
    };
    const struct {
        const char* name;
        QList<LocationCoordinate> after;
        SharedEnds ends;
    } cases[] = {
        {"the same list", drive, {3000, 0}},
        {"an equal copy", QList<LocationCoordinate>(drive.cbegin(), drive.cend()), {3000, 0}},
        {"one moved past a block", with([](auto& l) { l[2100].latitude += 1e-4; }), {2100, 899}},
        {"the first moved", with([](auto& l) { l[0].longitude += 1e-4; }), {0, 2999}},
        {"the last moved", with([](auto& l) { l.last().longitude += 1e-4; }), {2999, 0}},
        {"one added", with([](auto& l) { l.insert(1500, {1, 1}); }), {1500, 1500}},
        {"one taken away", with([](auto& l) { l.removeAt(10); }), {10, 2989}},
        // A repeated point may count at either end, never at both.
        {"a point repeated", with([](auto& l) { l.insert(700, l[700]); }), {701, 2299}},
        {"two put in for one", with([](auto& l) { l[1200] = {2, 2}; l.insert(1201, {3, 3}); }), {1200, 1799}},
        {"three taken away", with([](auto& l) { l.remove(2500, 3); }), {2500, 497}},
        {"cut short", drive.mid(0, 1000), {1000, 0}},
        {"emptied", {}, {0, 0}},
        {"another line altogether", with([](auto& l) { for (auto& c : l) c.latitude = -c.latitude; l.resize(2000); }),
         {0, 0}},
    };
    const QList<MapPoint> points = mapPointsForCoordinates(drive);
    for (const auto& c : cases) {
        const SharedEnds ends = sharedEnds(drive, c.after);
        EXPECT_EQ(ends, c.ends) << c.name;
        QList<MapPoint> updated = points;
        updateMapPoints(updated, c.after, ends);
        EXPECT_EQ(updated, mapPointsForCoordinates(c.after)) << c.name;
        // A list held by no one else is changed where it is; one that is shared leaves the other holder's alone.
        QList<MapPoint> own(points.cbegin(), points.cend());
        ASSERT_TRUE(own.isDetached());
        updateMapPoints(own, c.after, ends);
        EXPECT_EQ(own, mapPointsForCoordinates(c.after)) << c.name;
        EXPECT_EQ(points.size(), drive.size()) << c.name;
    }
    EXPECT_EQ(points, mapPointsForCoordinates(drive));
}

TEST(MapViewport, SetRegionShowsAtLeastTheSpan)
{
    struct Case {
        QSizeF size;
        CoordinateRegion region;
    };
    const Case cases[] = {
        {{1280, 800}, {{25.033964, 121.564468}, {0.01, 0.01}}},
        {{1280, 800}, {{25.033964, 121.564468}, {0.5, 0.002}}},
        {{400, 900}, {{-33.8688, 151.2093}, {0.002, 0.3}}},
        {{1024, 640}, {{60.0, 10.0}, {2.0, 2.0}}},
        {{1280, 800}, {{0, 0}, {40, 60}}},
    };
    for (const Case& c : cases) {
        MapViewport viewport(c.size);
        viewport.setRegion(c.region);
        const CoordinateRegion shown = viewport.region();
        SCOPED_TRACE(testing::Message() << c.region.span.latitudeDelta << " x " << c.region.span.longitudeDelta);
        EXPECT_NEAR(shown.center.latitude, c.region.center.latitude, 1e-9);
        EXPECT_NEAR(shown.center.longitude, c.region.center.longitude, 1e-9);
        // Both requested edges are inside the view.
        const QPointF north = viewport.pointForCoordinate({c.region.center.latitude + c.region.span.latitudeDelta / 2, c.region.center.longitude});
        const QPointF south = viewport.pointForCoordinate({c.region.center.latitude - c.region.span.latitudeDelta / 2, c.region.center.longitude});
        const QPointF west = viewport.pointForCoordinate({c.region.center.latitude, c.region.center.longitude - c.region.span.longitudeDelta / 2});
        const QPointF east = viewport.pointForCoordinate({c.region.center.latitude, c.region.center.longitude + c.region.span.longitudeDelta / 2});
        EXPECT_GE(north.y(), -1e-6);
        EXPECT_LE(south.y(), c.size.height() + 1e-6);
        EXPECT_GE(west.x(), -1e-6);
        EXPECT_LE(east.x(), c.size.width() + 1e-6);
        // ... and one axis is filled: the zoom is the largest that fits.
        const bool fillsWidth = std::abs(west.x()) < 1e-6 && std::abs(east.x() - c.size.width()) < 1e-6;
        const bool fillsHeight = std::abs(north.y()) < 1e-6 || std::abs(south.y() - c.size.height()) < 1e-6;
        EXPECT_TRUE(fillsWidth || fillsHeight);
        // Setting the shown region again changes nothing.
        MapViewport again(c.size);
        again.setRegion(shown);
        EXPECT_NEAR(again.zoom(), viewport.zoom(), 1e-9);
    }
}

TEST(MapViewport, HugeAndDegenerateSpansAreClamped)
{
    MapViewport viewport(QSizeF(1280, 800));
    viewport.setRegion({{10, 20}, {500, 900}});
    EXPECT_NEAR(viewport.zoom(), viewport.minZoom(), 1e-12);
    const CoordinateRegion shown = viewport.region();
    EXPECT_LE(shown.span.longitudeDelta, 360.0);
    EXPECT_LE(shown.span.latitudeDelta, 2 * kMaxMercatorLatitude + 1e-9);
    // The world fills the height: nothing empty above the north edge.
    EXPECT_LE(viewport.pointForMapPoint({viewport.center().x, 0}).y(), 1e-6);

    viewport.setRegion({{10, 20}, {0, 0}});
    EXPECT_EQ(viewport.zoom(), MapViewport::kMaxZoom);
    viewport.setRegion({{NAN, 20}, {1, 1}});   // ignored
    EXPECT_EQ(viewport.zoom(), MapViewport::kMaxZoom);
}

TEST(MapViewport, ConversionsRoundTripAndWrapAtTheDateLine)
{
    MapViewport viewport(QSizeF(1280, 800));
    viewport.setRegion({{25.033964, 121.564468}, {0.01, 0.01}});
    for (const QPointF p : {QPointF(0, 0), QPointF(640, 400), QPointF(1279.5, 799.5), QPointF(17.25, 612.75)}) {
        const QPointF back = viewport.pointForCoordinate(viewport.coordinateForPoint(p));
        EXPECT_NEAR(back.x(), p.x(), 1e-6);
        EXPECT_NEAR(back.y(), p.y(), 1e-6);
    }
    EXPECT_NEAR(viewport.pointForCoordinate({25.033964, 121.564468}).x(), 640, 1e-6);

    // Centred on the date line: a pin just east of it shows right of centre, one just west left of it.
    viewport.setRegion({{0, 180}, {10, 10}});
    EXPECT_GT(viewport.pointForCoordinate({0, -179}).x(), 640);
    EXPECT_LT(viewport.pointForCoordinate({0, 179}).x(), 640);
    EXPECT_NEAR(viewport.coordinateForPoint(viewport.pointForCoordinate({0, -179})).longitude, -179, 1e-9);
}

TEST(MapViewport, WheelZoomKeepsThePointUnderTheCursorAndPanFollowsThePointer)
{
    MapViewport viewport(QSizeF(1280, 800));
    viewport.setRegion({{25.0, 121.5}, {0.05, 0.05}});
    const QPointF cursor(300, 200);
    const LocationCoordinate under = viewport.coordinateForPoint(cursor);
    const double zoom = viewport.zoom();
    viewport.zoomBy(1.5, cursor);
    EXPECT_NEAR(viewport.zoom(), zoom + 1.5, 1e-12);
    const QPointF after = viewport.pointForCoordinate(under);
    EXPECT_NEAR(after.x(), cursor.x(), 1e-6);
    EXPECT_NEAR(after.y(), cursor.y(), 1e-6);

    viewport.zoomBy(100, cursor);
    EXPECT_EQ(viewport.zoom(), MapViewport::kMaxZoom);

    const LocationCoordinate grabbed = viewport.coordinateForPoint(QPointF(500, 500));
    viewport.panBy(QPointF(-120, 35));
    const QPointF moved = viewport.pointForCoordinate(grabbed);
    EXPECT_NEAR(moved.x(), 380, 1e-6);
    EXPECT_NEAR(moved.y(), 535, 1e-6);
}

TEST(LineHitTest, FindsTheNearestSegmentWithinTheLimit)
{
    // An L-shaped line: east 1 km, then north 1 km.
    const LocationCoordinate a{25.0, 121.5}, b{25.0, 121.51}, c{25.01, 121.51};
    const QList<MapPoint> line{mapPointForCoordinate(a), mapPointForCoordinate(b), mapPointForCoordinate(c)};
    // 30 m south of the first segment's middle.
    const LocationCoordinate click{25.0 - 30.0 / 110700.0, 121.505};
    auto hit = nearestPointOnPolyline(line, mapPointForCoordinate(click), 50);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->segmentIndex, 0);
    EXPECT_NEAR(hit->distanceMeters, 30, 0.5);
    EXPECT_NEAR(coordinateForMapPoint(hit->closest).latitude, 25.0, 1e-7);
    EXPECT_FALSE(nearestPointOnPolyline(line, mapPointForCoordinate(click), 25));
    // Past the line's end the end point is the nearest point.
    hit = nearestPointOnPolyline(line, mapPointForCoordinate({25.0102, 121.51}), 50);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->segmentIndex, 1);
    EXPECT_NEAR(coordinateForMapPoint(hit->closest).latitude, 25.01, 1e-9);
    EXPECT_FALSE(nearestPointOnPolyline({line.front()}, line.front(), 50));
}

// A line that crosses the 180th meridian is hit on the short leg over it, whichever side the click is on, and
// never on the long way round the world that plain map points would make of it.
TEST(LineHitTest, LegsAcrossTheDateLineAreHitWhereTheyShow)
{
    // West to east over the meridian, then a hop back west of it.
    const QList<LocationCoordinate> route{{-17.0, 179.9}, {-17.0, -179.9}, {-17.1, 179.95}};
    QList<MapPoint> line;
    for (const LocationCoordinate& c : route)
        line.append(mapPointForCoordinate(c));
    struct Case {
        LocationCoordinate click;
        std::optional<int> segment;
        double closestLongitude;
    };
    const Case cases[] = {
        {{-17.0002, 179.95}, 0, 179.95},      // west of the meridian, on the first leg
        {{-17.0002, -179.97}, 0, -179.97},    // east of it, same leg
        {{-17.0002, 180.0}, 0, 180.0},        // on it
        {{-17.0, 0.0}, std::nullopt, 0},      // half a world away, where the old line went round
        {{-17.0, -179.0}, std::nullopt, 0},   // beyond the leg's east end
    };
    for (const Case& c : cases) {
        const auto hit = nearestPointOnPolyline(line, mapPointForCoordinate(c.click), 100);
        ASSERT_EQ(hit.has_value(), c.segment.has_value()) << c.click.longitude;
        if (!hit)
            continue;
        EXPECT_EQ(hit->segmentIndex, *c.segment);
        EXPECT_LT(hit->distanceMeters, 30);
        // The point found is an ordinary map point, on the world's one copy.
        EXPECT_GE(hit->closest.x, 0);
        EXPECT_LE(hit->closest.x, kMapWorldSize);
        const double longitude = coordinateForMapPoint(hit->closest).longitude;
        EXPECT_NEAR(std::remainder(longitude - c.closestLongitude, 360.0), 0, 1e-6) << c.click.longitude;
    }
    // The hop back: a click on it finds the second leg.
    const auto back = nearestPointOnPolyline(line, mapPointForCoordinate({-17.05, -179.975}), 100);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->segmentIndex, 1);
}

// The map-point prefilter must never drop a segment that the exact geodesic measure would accept.
TEST(LineHitTest, PrefilterAgreesWithExhaustiveSearch)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.002, 0.002);
    for (double latitude : {0.0, 25.0, 60.0, 78.0}) {
        QList<MapPoint> line;
        LocationCoordinate p{latitude, 10.0};
        for (int i = 0; i < 200; ++i) {
            line.append(mapPointForCoordinate(p));
            p = {p.latitude + jitter(rng) * 0.2, p.longitude + jitter(rng) * 0.2};
        }
        for (int k = 0; k < 200; ++k) {
            const MapPoint click = mapPointForCoordinate({latitude + jitter(rng) * 0.2, 10.0 + jitter(rng) * 0.2});
            const double limit = 40;
            std::optional<PolylineHit> exhaustive;
            for (int i = 0; i + 1 < line.size(); ++i) {
                const MapPoint a = line[i], b = line[i + 1];
                const double dx = b.x - a.x, dy = b.y - a.y;
                const double t = std::clamp(((click.x - a.x) * dx + (click.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                const MapPoint closest{a.x + t * dx, a.y + t * dy};
                const double m = metersBetweenMapPoints(closest, click);
                if (m < limit && (!exhaustive || m < exhaustive->distanceMeters))
                    exhaustive = PolylineHit{i, closest, m};
            }
            const auto fast = nearestPointOnPolyline(line, click, limit);
            ASSERT_EQ(fast.has_value(), exhaustive.has_value());
            if (fast) {
                EXPECT_EQ(fast->segmentIndex, exhaustive->segmentIndex);
            }
        }
    }
}

} // namespace
