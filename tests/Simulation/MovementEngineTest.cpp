// The movement engine: one measured polyline from waypoints and road segments, positions and travelled prefixes.
#include "Orvex/Simulation/MovementEngine.h"

#include "Orvex/Platform/Async.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace orvex;

namespace {

// 0.01 degree of longitude on the equator, on WGS84.
constexpr double kEquatorHundredth = 1113.194907933;

Waypoint wp(const QString& id, double lat, double lon, WaypointType type = WaypointType::waypoint)
{
    return Waypoint{id, CodableCoordinate{lat, lon}, id, type};
}

NavigationSegment seg(const QString& from, const QString& to, QList<CodableCoordinate> points)
{
    return NavigationSegment{from + to, from, to, std::move(points)};
}

CodableCoordinate c(double lat, double lon)
{
    return CodableCoordinate{lat, lon};
}

QStringList ids(const MovementEngine& engine)
{
    QStringList list;
    for (const WaypointDistance& w : engine.waypointDistances)
        list << w.id;
    return list;
}

} // namespace

TEST(MovementEngineTest, GeodesicDistanceOnWgs84)
{
    EXPECT_NEAR(MovementEngine::distanceBetween(c(0, 0), c(0, 0.01)), kEquatorHundredth, 1e-6);
    // A degree of latitude is longer near the poles than at the equator on the ellipsoid.
    EXPECT_GT(MovementEngine::distanceBetween(c(80, 0), c(81, 0)), MovementEngine::distanceBetween(c(0, 0), c(1, 0)));
}

TEST(MovementEngineTest, DegenerateRoutes)
{
    const MovementEngine none({}, {});
    EXPECT_TRUE(none.coordinates.isEmpty());
    EXPECT_TRUE(none.cumulativeDistances.isEmpty());
    EXPECT_TRUE(none.waypointDistances.isEmpty());
    for (double d : {-5.0, 0.0, 10.0}) {
        EXPECT_FALSE(none.positionAtDistance(d).has_value());
        EXPECT_TRUE(none.traveledCoordinatesUpTo(d).isEmpty());
    }

    const MovementEngine one({wp("A", 25, 121)}, {seg("A", "B", {c(1, 1)})});
    EXPECT_EQ(one.coordinates, QList<CodableCoordinate>{c(25, 121)});
    EXPECT_EQ(one.cumulativeDistances, QList<double>{0.0});
    EXPECT_EQ(one.waypointDistances, (QList<WaypointDistance>{{"A", 0}}));
    for (double d : {-5.0, 0.0, 10.0}) {
        EXPECT_EQ(one.positionAtDistance(d), c(25, 121));
        EXPECT_EQ(one.traveledCoordinatesUpTo(d), QList<CodableCoordinate>{c(25, 121)});
    }
    EXPECT_FALSE(one.isPlayable());

    // Two waypoints at the same place merge into one point of length 0.
    const MovementEngine same({wp("A", 25, 121), wp("B", 25 + 5e-8, 121 - 5e-8)}, {});
    EXPECT_EQ(same.coordinates.size(), 1);
    EXPECT_EQ(same.length(), 0.0);
    EXPECT_EQ(same.waypointDistances, (QList<WaypointDistance>{{"A", 0}, {"B", 0}}));
    EXPECT_FALSE(same.isPlayable());
}

TEST(MovementEngineTest, StraightLegsAndSegmentsWithoutDoubledPoints)
{
    const MovementEngine straight({wp("A", 0, 0), wp("B", 0, 0.01)}, {});
    EXPECT_EQ(straight.coordinates, (QList<CodableCoordinate>{c(0, 0), c(0, 0.01)}));
    ASSERT_EQ(straight.cumulativeDistances.size(), 2);
    EXPECT_NEAR(straight.cumulativeDistances[1], kEquatorHundredth, 1e-6);
    EXPECT_EQ(ids(straight), (QStringList{"A", "B"}));
    EXPECT_NEAR(straight.waypointDistances[1].distance, kEquatorHundredth, 1e-6);

    // A segment that starts and ends on its waypoints adds no doubled points; B lies at the path's length.
    const MovementEngine road({wp("A", 0, 0), wp("B", 0, 0.02)},
                              {seg("A", "B", {c(0, 0), c(0.01, 0.01), c(0, 0.02)})});
    EXPECT_EQ(road.coordinates, (QList<CodableCoordinate>{c(0, 0), c(0.01, 0.01), c(0, 0.02)}));
    const double path = MovementEngine::distanceBetween(c(0, 0), c(0.01, 0.01)) +
                        MovementEngine::distanceBetween(c(0.01, 0.01), c(0, 0.02));
    EXPECT_NEAR(road.length(), path, 1e-9);
    EXPECT_NEAR(road.waypointDistances[1].distance, path, 1e-9);

    // An empty segment is travelled as a straight line.
    const MovementEngine empty({wp("A", 0, 0), wp("B", 0, 0.01)}, {seg("A", "B", {})});
    EXPECT_EQ(empty.coordinates, straight.coordinates);

    // Two segments under one pair: the first is used, building goes on.
    const MovementEngine twice({wp("A", 0, 0), wp("B", 0, 0.02)},
                               {seg("A", "B", {c(0, 0), c(0.01, 0.01), c(0, 0.02)}), seg("A", "B", {c(5, 5)})});
    EXPECT_EQ(twice.coordinates, road.coordinates);
}

TEST(MovementEngineTest, ClosingLegOnlyFromAStoredSegmentBackToTheStart)
{
    const QList<Waypoint> waypoints{wp("A", 0, 0), wp("B", 0, 0.01), wp("C", 0.01, 0.01, WaypointType::stopover)};
    const double toC = MovementEngine::distanceBetween(c(0, 0), c(0, 0.01)) +
                       MovementEngine::distanceBetween(c(0, 0.01), c(0.01, 0.01));

    const MovementEngine closed(waypoints, {seg("C", "A", {c(0.01, 0.01), c(0.01, 0), c(0, 0)})});
    EXPECT_EQ(closed.coordinates.size(), 5);
    EXPECT_EQ(closed.coordinates.back(), c(0, 0));
    EXPECT_NEAR(closed.length(), toC + MovementEngine::distanceBetween(c(0.01, 0.01), c(0.01, 0)) +
                                     MovementEngine::distanceBetween(c(0.01, 0), c(0, 0)),
                1e-9);
    EXPECT_EQ(ids(closed), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(closed.waypointDistances[0].distance, 0.0);
    EXPECT_NEAR(closed.waypointDistances[2].distance, toC, 1e-9);

    const MovementEngine open(waypoints, {});
    EXPECT_EQ(open.coordinates.back(), c(0.01, 0.01)) << "no straight closing line";
    EXPECT_NEAR(open.length(), toC, 1e-9);

    // A route whose last waypoint is its first gets no closing leg.
    const MovementEngine looped({wp("A", 0, 0), wp("B", 0, 0.01), wp("A", 0, 0)}, {seg("A", "A", {c(3, 3)})});
    EXPECT_EQ(looped.coordinates, (QList<CodableCoordinate>{c(0, 0), c(0, 0.01), c(0, 0)}));
}

TEST(MovementEngineTest, PositionAndPrefixAgreeAlongTheRoute)
{
    const MovementEngine engine({wp("A", 0, 0), wp("B", 0, 0.01), wp("C", 0, 0.02, WaypointType::returnToStartAnchor)},
                                {});
    const double L = engine.length();
    const double atB = engine.cumulativeDistances[1];

    struct Case {
        const char* what;
        double distance;
        CodableCoordinate position;
        qsizetype prefixSize;
    };
    const Case cases[] = {
        {"before the start", -5, c(0, 0), 1},
        {"start", 0, c(0, 0), 1},
        {"halfway along the first stretch", atB / 2, c(0, 0.005), 2},
        {"on the interior vertex", atB, c(0, 0.01), 2},
        {"beyond the end", L + 100, c(0, 0.02), 3},
        {"NaN is the start", std::numeric_limits<double>::quiet_NaN(), c(0, 0), 1},
        {"infinity is the end", std::numeric_limits<double>::infinity(), c(0, 0.02), 3},
    };
    for (const Case& k : cases) {
        const auto position = engine.positionAtDistance(k.distance);
        ASSERT_TRUE(position.has_value()) << k.what;
        EXPECT_NEAR(position->latitude, k.position.latitude, 1e-12) << k.what;
        EXPECT_NEAR(position->longitude, k.position.longitude, 1e-12) << k.what;
        const QList<CodableCoordinate> prefix = engine.traveledCoordinatesUpTo(k.distance);
        EXPECT_EQ(prefix.size(), k.prefixSize) << k.what;
        EXPECT_EQ(prefix.back(), *position) << k.what;
        EXPECT_EQ(engine.traveledPathUpTo(k.distance).toList(), prefix) << k.what;
    }
    // Stopovers and anchors are waypoints like any other.
    EXPECT_EQ(ids(engine), (QStringList{"A", "B", "C"}));
}

TEST(MovementEngineTest, UnusablePointsAreLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MovementEngine engine({wp("A", nan, 0), wp("B", 0, 0), wp("C", 0, 0.01), wp("D", 95, 0)},
                                {seg("B", "C", {c(0, 0), c(0, std::numeric_limits<double>::infinity()), c(0, 0.01)})});
    EXPECT_EQ(engine.coordinates, (QList<CodableCoordinate>{c(0, 0), c(0, 0.01)}));
    EXPECT_NEAR(engine.length(), kEquatorHundredth, 1e-6);
    EXPECT_EQ(ids(engine), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(engine.waypointDistances[0].distance, 0.0);
    EXPECT_NEAR(engine.waypointDistances[3].distance, kEquatorHundredth, 1e-6);
    for (double d : engine.cumulativeDistances)
        EXPECT_TRUE(std::isfinite(d));
}

TEST(MovementEngineTest, TraveledPathSharesTheEnginesPoints)
{
    QList<Waypoint> waypoints;
    for (int i = 0; i < 1000; ++i)
        waypoints.append(wp(QString::number(i), 0, i * 0.0001));
    const MovementEngine engine(waypoints, {});
    const TraveledPath a = engine.traveledPathUpTo(engine.length() / 2);
    const TraveledPath b = engine.traveledPathUpTo(engine.length() / 2);
    EXPECT_EQ(a.vertices().constData(), engine.coordinates.constData()) << "no copy of the points";
    EXPECT_EQ(a, b);
    EXPECT_NE(a, engine.traveledPathUpTo(engine.length() / 3));
    EXPECT_EQ(a.last(), *engine.positionAtDistance(engine.length() / 2));
    EXPECT_EQ(a, TraveledPath(a.toList(), a.size(), std::nullopt)) << "equal point by point across lists";
}

TEST(MovementEngineTest, LongRoutesMeasureTheSameAsShortOnes)
{
    // Long routes are measured on several threads; the sums must match a plain walk exactly.
    QList<CodableCoordinate> points;
    for (int i = 0; i < 30000; ++i)
        points.append(c(25 + i * 7e-6, 121.5 + i * 6e-6 + (i % 5) * 1e-6));
    const MovementEngine engine({wp("A", points.front().latitude, points.front().longitude),
                                 wp("B", points.back().latitude, points.back().longitude)},
                                {seg("A", "B", points)});
    ASSERT_EQ(engine.coordinates.size(), points.size());
    double sum = 0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        sum += MovementEngine::distanceBetween(points[i - 1], points[i]);
        ASSERT_EQ(engine.cumulativeDistances[i], sum) << i;
    }
    const MovementEngine again({wp("A", points.front().latitude, points.front().longitude),
                                wp("B", points.back().latitude, points.back().longitude)},
                               {seg("A", "B", points)});
    EXPECT_EQ(again.cumulativeDistances, engine.cumulativeDistances) << "the same route always measures the same";
}

// Drives are measured on the background pool, and a long one splits its measure into pieces: as many long measures
// at once as the pool has threads must all end (each waiting for its pieces must not hold a thread the other needs).
TEST(MovementEngineTest, AsManyLongMeasuresAsBackgroundThreadsAllFinish)
{
    QThreadPool* const pool = backgroundPool();
    const int threadsBefore = pool->maxThreadCount();
    pool->setMaxThreadCount(2);
    QList<CodableCoordinate> points;
    for (int i = 0; i < 25000; ++i)
        points.append(c(25 + i * 7e-6, 121.5 + i * 6e-6));
    const QList<Waypoint> ends{wp("A", points.front().latitude, points.front().longitude),
                               wp("B", points.back().latitude, points.back().longitude)};
    const QList<NavigationSegment> legs{seg("A", "B", points)};
    QList<QFuture<double>> measures;
    for (int i = 0; i < 2; ++i)
        measures.append(QtConcurrent::run(pool, [&] { return MovementEngine(ends, legs).length(); }));
    QElapsedTimer clock;
    clock.start();
    const auto allDone = [&measures] {
        return std::all_of(measures.cbegin(), measures.cend(), [](const QFuture<double>& f) { return f.isFinished(); });
    };
    while (!allDone() && clock.elapsed() < 60000)
        QThread::msleep(5);
    const bool finished = allDone();
    pool->setMaxThreadCount(threadsBefore);
    ASSERT_TRUE(finished) << "two long measures on a two-thread pool never finished";
    for (QFuture<double>& measure : measures)
        measure.waitForFinished();
    EXPECT_EQ(measures[0].result(), measures[1].result());
}

// A walk over the 180th meridian goes the short way: every position lies on the 2 km between its ends (never round
// the world through Greenwich), as far from the start as the distance asked for, with its longitude in (-180, 180].
TEST(MovementEngineTest, AStretchOverTheDateLineIsWalkedTheShortWay)
{
    struct Case {
        const char* what;
        CodableCoordinate from;
        CodableCoordinate to;
    } cases[] = {
        {"eastwards", c(-17.0, 179.99), c(-17.0, -179.99)},
        {"westwards", c(-17.0, -179.99), c(-17.0, 179.99)},
        {"from the meridian itself", c(52.0, 180.0), c(52.01, -179.98)},
        {"through a road leg", c(65.5, 179.995), c(65.5, -179.995)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const bool road = std::string(k.what) == "through a road leg";
        const MovementEngine engine(
            {wp("A", k.from.latitude, k.from.longitude), wp("B", k.to.latitude, k.to.longitude)},
            road ? QList<NavigationSegment>{seg("A", "B", {k.from, c(65.5, 180.0), k.to})} : QList<NavigationSegment>{});
        ASSERT_LT(engine.length(), 3000) << "the geodesic measures the short way";
        for (int step = 0; step <= 20; ++step) {
            const double d = engine.length() * step / 20;
            const CodableCoordinate p = *engine.positionAtDistance(d);
            EXPECT_GT(p.longitude, -180.0) << step;
            EXPECT_LE(p.longitude, 180.0) << step;
            EXPECT_GE(std::fabs(p.longitude), 179.97) << step << ": sent " << p.longitude;
            EXPECT_NEAR(MovementEngine::distanceBetween(k.from, p), d, 5.0) << step;
            EXPECT_EQ(engine.traveledCoordinatesUpTo(d).back(), p) << step;
        }
        const CodableCoordinate end = *engine.positionAtDistance(engine.length());
        EXPECT_NEAR(end.longitude, k.to.longitude, 1e-9);
        EXPECT_NEAR(end.latitude, k.to.latitude, 1e-9);
    }
}

// Stretches that do not cross the meridian give, bit for bit, what the plain interpolation in degrees gives: the
// wrap never touches them, up to a difference of exactly half the globe.
TEST(MovementEngineTest, StretchesThatDoNotCrossTheDateLineKeepThePlainArithmetic)
{
    const struct {
        CodableCoordinate from;
        CodableCoordinate to;
    } legs[] = {
        {c(25.04776, 121.51706), c(25.04791, 121.51806)},
        {c(-33.8688, 151.2093), c(-33.8, 151.3)},
        {c(64.1, 179.0), c(64.2, 179.99)},
        {c(-16.5, -179.99), c(-16.4, -179.0)},
        {c(10.0, -90.0), c(10.0, 90.0)},
        {c(0.0, 0.0), c(0.001, -0.003)},
    };
    for (const auto& leg : legs) {
        const MovementEngine engine({wp("A", leg.from.latitude, leg.from.longitude), wp("B", leg.to.latitude, leg.to.longitude)},
                                    {});
        for (const double share : {0.0, 0.1, 1.0 / 3.0, 0.5, 0.77, 0.999}) {
            const double d = engine.length() * share;
            const double t = (d - engine.cumulativeDistances[0]) / (engine.cumulativeDistances[1] - engine.cumulativeDistances[0]);
            const CodableCoordinate plain{leg.from.latitude + (leg.to.latitude - leg.from.latitude) * t,
                                          leg.from.longitude + (leg.to.longitude - leg.from.longitude) * t};
            const CodableCoordinate p = *engine.positionAtDistance(d);
            EXPECT_EQ(p.latitude, plain.latitude) << leg.from.longitude << " share " << share;
            EXPECT_EQ(p.longitude, plain.longitude) << leg.from.longitude << " share " << share;
            EXPECT_EQ(engine.traveledCoordinatesUpTo(d).back(), p);
        }
    }
}

// The streamed length is what the editor shows while a route changes: it must equal the engine's to the last bit,
// whatever shape the route's legs take.
TEST(MovementEngineTest, TheStreamedLengthEqualsTheEngines)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<Waypoint> abc{wp("A", 0, 0), wp("B", 0, 0.01), wp("C", 0.01, 0.01)};
    struct Case {
        const char* name;
        QList<Waypoint> points;
        QList<NavigationSegment> legs;
    } cases[] = {
        {"no legs: straight lines", abc, {}},
        {"legs in route order", abc,
         {seg("A", "B", {c(0, 0), c(0.002, 0.005), c(0, 0.01)}), seg("B", "C", {c(0, 0.01), c(0.01, 0.01)})}},
        {"legs stored out of order", abc,
         {seg("B", "C", {c(0, 0.01), c(0.005, 0.012), c(0.01, 0.01)}), seg("A", "B", {c(0, 0), c(0, 0.01)})}},
        {"a pair stored twice: the first wins", abc,
         {seg("A", "B", {c(0, 0), c(0.003, 0.004), c(0, 0.01)}), seg("A", "B", {c(0, 0), c(0, 0.01)}),
          seg("B", "C", {c(0, 0.01), c(0.01, 0.01)})}},
        {"roads that stop short of their points, and coinciding ends", abc,
         {seg("A", "B", {c(0, 0.00000001), c(0.001, 0.005), c(0, 0.00999999)}),
          seg("B", "C", {c(0, 0.01), c(0.004, 0.01), c(0.004, 0.01), c(0.01, 0.01)})}},
        {"a stored leg back to the start", abc,
         {seg("A", "B", {c(0, 0), c(0, 0.01)}), seg("B", "C", {c(0, 0.01), c(0.01, 0.01)}),
          seg("C", "A", {c(0.01, 0.01), c(0.005, 0.002), c(0, 0)})}},
        {"unusable points", {wp("A", 0, 0), wp("B", nan, 1), wp("C", 0.01, 0.01), wp("D", 95, 0)},
         {seg("A", "B", {c(0, 0), c(nan, 0.5)}), seg("C", "D", {c(0.01, 0.01), c(0.02, 0.02)})}},
        {"an empty leg", abc, {seg("A", "B", {}), seg("B", "C", {c(0, 0.01), c(0.01, 0.01)})}},
        {"one point", {wp("A", 1, 1)}, {}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(MovementEngine::lengthOf(test.points, test.legs), MovementEngine(test.points, test.legs).length())
            << test.name;
}

// Each pair's leg is found however the legs are stored: in route order (met one after the other), out of it, with
// a leg missing in the middle, or under a pair stored twice (the first stored wins), and the leg back to the start
// wherever it lies.
TEST(MovementEngineTest, LegsAreFoundHoweverTheyAreStored)
{
    const QList<Waypoint> abcd{wp("A", 0, 0), wp("B", 0, 0.01), wp("C", 0.01, 0.01), wp("D", 0.01, 0)};
    const NavigationSegment ab = seg("A", "B", {c(0, 0), c(-0.002, 0.005), c(0, 0.01)});
    const NavigationSegment bc = seg("B", "C", {c(0, 0.01), c(0.005, 0.012), c(0.01, 0.01)});
    const NavigationSegment cd = seg("C", "D", {c(0.01, 0.01), c(0.012, 0.005), c(0.01, 0)});
    const NavigationSegment da = seg("D", "A", {c(0.01, 0), c(0.005, -0.002), c(0, 0)});
    const NavigationSegment abElsewhere = seg("A", "B", {c(0, 0), c(0.003, 0.003), c(0, 0.01)});
    const QList<CodableCoordinate> everyLeg{c(0, 0),         c(-0.002, 0.005), c(0, 0.01),       c(0.005, 0.012),
                                            c(0.01, 0.01),   c(0.012, 0.005),  c(0.01, 0),       c(0.005, -0.002),
                                            c(0, 0)};
    QList<CodableCoordinate> straightFromBToC = everyLeg;
    straightFromBToC.removeAt(3);
    struct Case {
        const char* name;
        QList<NavigationSegment> legs;
        QList<CodableCoordinate> expected;
    } cases[] = {
        {"in route order", {ab, bc, cd, da}, everyLeg},
        {"in reverse order", {da, cd, bc, ab}, everyLeg},
        {"the leg back to the start first", {da, ab, bc, cd}, everyLeg},
        {"a leg missing in the middle", {ab, cd, da}, straightFromBToC},
        {"a pair stored twice in order", {ab, abElsewhere, bc, cd, da}, everyLeg},
        {"a pair stored twice out of order", {cd, ab, bc, da, abElsewhere}, everyLeg},
    };
    for (const Case& test : cases) {
        const MovementEngine engine(abcd, test.legs);
        EXPECT_EQ(engine.coordinates, test.expected) << test.name;
        ASSERT_EQ(engine.waypointDistances.size(), 4) << test.name;
        // Each waypoint lies where its point is on the polyline.
        for (qsizetype i = 0; i < abcd.size(); ++i) {
            const auto at = std::find(engine.coordinates.cbegin(), engine.coordinates.cend(), abcd[i].coordinate);
            EXPECT_EQ(engine.waypointDistances[i].distance,
                      engine.cumulativeDistances[at - engine.coordinates.cbegin()])
                << test.name << " " << abcd[i].id.toStdString();
        }
        EXPECT_EQ(MovementEngine::lengthOf(abcd, test.legs), engine.length()) << test.name;
    }
}
