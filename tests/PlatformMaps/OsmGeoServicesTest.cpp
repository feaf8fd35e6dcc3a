// The geo services against a loopback stand-in of the routing, search, geocoding and Overpass servers: what they
// ask, how they read answers, and how every kind of failure ends.
#include "Orvex/Platform/Maps/OsmGeoServices.h"
#include "Orvex/Platform/Maps/PointOfInterestCategories.h"
#include "tests/support/FakeGeoServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

using Route = FakeGeoServer::Answer;
using GeoServer = FakeGeoServer;

MapServiceSettings settingsFor(const QString& base)
{
    MapServiceSettings s;
    s.directionsURL = s.geocoderURL = s.completionURL = base;
    s.overpassURL = base + QStringLiteral("/api/interpreter");
    s.userAgent = QStringLiteral("OrvexTest/1.0");
    return s;
}

template<class T>
GeoServiceError::Kind failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 30000);
    } catch (const GeoServiceError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "expected a failure";
    return GeoServiceError::Kind::cancelled;
}

const QByteArray kOsrmOk = R"({"code":"Ok","routes":[{"geometry":{"type":"LineString",
  "coordinates":[[121.5,25.0],[121.55,25.04],[121.6,25.1]]},"distance":1000}],"waypoints":[]})";

TEST(OsrmDirectionsService, AsksLongitudeFirstAndReadsTheFirstRoute)
{
    GeoServer server({{"/route/v1/driving/", 200, kOsrmOk}, {"/route/v1/foot/", 200, R"({"code":"NoRoute","routes":[]})"}});
    ASSERT_TRUE(server.running());
    GeoHttpClient http(settingsFor(server.url()));
    OsrmDirectionsService directions(http);
    const auto points = runTask(directions.calculateRoute({{25.0, 121.5}, {25.1, 121.6}, TransportType::automobile}, 5));
    EXPECT_EQ(points, (QList<LocationCoordinate>{{25.0, 121.5}, {25.04, 121.55}, {25.1, 121.6}}));
    EXPECT_EQ(failureOf(directions.calculateRoute({{25.0, 121.5}, {25.1, 121.6}, TransportType::walking}, 5)),
              GeoServiceError::Kind::noResult);
    const QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].startsWith("REQ GET /route/v1/driving/121.5000000,25.0000000;121.6000000,25.1000000?")) << requests[0].toStdString();
    EXPECT_TRUE(requests[0].contains("overview=full") && requests[0].contains("geometries=geojson"));
    EXPECT_TRUE(requests[0].contains("UA=OrvexTest/1.0"));
    EXPECT_TRUE(requests[1].startsWith("REQ GET /route/v1/foot/"));
}

// Every way a request can go wrong ends as one GeoServiceError of the right kind, within its time-out.
TEST(OsrmDirectionsService, FailuresEndOnceWithTheirKind)
{
    GeoServer server({
        {"/route/v1/driving/1.0000000", 500, "oops"},
        {"/route/v1/driving/2.0000000", 200, "{not json"},
        {"/route/v1/driving/3.0000000", 200, R"({"code":"Ok","routes":[{"geometry":{"coordinates":[[200,95]]}}]})"},
        {"/route/v1/driving/4.0000000", 200, {}, 0, 32 * 1024 * 1024},
        {"/route/v1/driving/5.0000000", 200, kOsrmOk, 8},
        {"/route/v1/driving/6.0000000", 200, R"({"routes":[]})"},
        {"/route/v1/driving/8.0000000", 400, R"({"code":"NoRoute","message":"Impossible route between points"})"},
        {"/route/v1/driving/9.0000000", 200, R"({"code":"NoRoute","routes":[]})"},
    });
    ASSERT_TRUE(server.running());
    GeoHttpClient http(settingsFor(server.url()));
    OsrmDirectionsService directions(http);
    struct Case {
        double longitude;
        GeoServiceError::Kind kind;
        bool lasting;  // asking again gets the same: the leg's straight line is its leg for good
    };
    const Case cases[] = {
        {1, GeoServiceError::Kind::httpStatus, false}, {2, GeoServiceError::Kind::malformed, false},
        {3, GeoServiceError::Kind::malformed, false},  {4, GeoServiceError::Kind::tooLarge, false},
        {5, GeoServiceError::Kind::timedOut, false},   {6, GeoServiceError::Kind::malformed, false},
        {7, GeoServiceError::Kind::httpStatus, false},  // 404
        {8, GeoServiceError::Kind::httpStatus, true},   // the router's answer for a leg it cannot route
        {9, GeoServiceError::Kind::noResult, true},
    };
    // Qt's complaints about the replies: a reply aborted at its time-out is not read.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg)
            warnings.append(text);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longitude);
        // Generous time-outs under a loaded machine, except where the time-out is what is tested.
        const double timeout = c.kind == GeoServiceError::Kind::timedOut ? 1 : 15;
        const DirectionsRequest request{{10, c.longitude}, {10.1, c.longitude}, TransportType::automobile};
        EXPECT_EQ(failureOf(directions.calculateRoute(request, timeout)), c.kind);
        const LegRoad road = runTask(legRoadOrStraightLine(directions, request, timeout), 30000);
        EXPECT_TRUE(road.failure.has_value());
        EXPECT_EQ(road.lasting, c.lasting);
        EXPECT_EQ(road.points, (QList<LocationCoordinate>{request.source, request.destination}));
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    // A straight pair stands in for every one of them.
    const DirectionsRequest r{{10, 1}, {10.1, 1}, TransportType::automobile};
    EXPECT_EQ(runTask(legCoordinatesOrStraightLine(directions, r, 15)), (QList<LocationCoordinate>{r.source, r.destination}));

    // Offline, unusable addresses and a closed port: no hang and nothing sent.
    const int sent = int(server.requests().size());
    MapServiceSettings offline = settingsFor(server.url());
    offline.offline = true;
    http.setSettings(offline);
    EXPECT_EQ(failureOf(directions.calculateRoute(r, 1)), GeoServiceError::Kind::offline);
    http.setSettings(settingsFor(QStringLiteral("file:///etc")));
    EXPECT_EQ(failureOf(directions.calculateRoute(r, 1)), GeoServiceError::Kind::invalidURL);
    http.setSettings(settingsFor(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_EQ(failureOf(directions.calculateRoute(r, 5)), GeoServiceError::Kind::network);
    EXPECT_EQ(server.requests().size(), sent);
}

// An answer cut short is never read as the service's answer, and a form is posted once even when the server drops
// it without answering.
TEST(GeoHttpClient, AnAnswerCutShortIsTheConnectionLostAndAFormIsPostedOnce)
{
    using orvex::testsupport::LoopbackHttpServer;
    LoopbackHttpServer server([](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Reply reply = LoopbackHttpServer::json(200, QByteArray(R"({"elements":[)") + QByteArray("{},").repeated(2000) + "{}]}");
        reply.cutShort = request.target.endsWith("/cut");
        reply.closeWithoutAnswer = request.target == "/dropped";
        return reply;
    });
    GeoHttpClient http(settingsFor(server.url().toString()));
    struct Case {
        const char* path;
        bool post;
    } cases[] = {{"/cut", false}, {"/cut", true}, {"/dropped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.post ? " posted" : ""));
        const int before = server.requestCount(c.path);
        const QUrl url = server.url(QString::fromLatin1(c.path));
        try {
            runTask(c.post ? http.postForm(url, "data=x", 15, 1 << 20) : http.get(url, 15, 1 << 20), 30000);
            ADD_FAILURE() << "answered";
        } catch (const GeoServiceError& error) {
            EXPECT_EQ(error.kind(), GeoServiceError::Kind::network);
            EXPECT_TRUE(error.detail().startsWith(QStringLiteral("連線中途中斷（") + server.url(QString()).toString()))
                << error.detail().toStdString();
        }
        if (c.post)
            EXPECT_EQ(server.requestCount(c.path) - before, 1);
    }
}

TEST(PhotonPlaceSearchService, EncodesTheFragmentAndReadsPlaces)
{
    const QByteArray body = R"({"type":"FeatureCollection","features":[
      {"geometry":{"type":"Point","coordinates":[121.5645,25.0339]},
       "properties":{"name":"台北101","city":"台北市","country":"臺灣","osm_key":"tourism","osm_value":"museum"}},
      {"geometry":{"type":"Point","coordinates":[121.5,25.05]},"properties":{"street":"忠孝東路","housenumber":"1","city":"台北市"}},
      {"geometry":{"type":"Point","coordinates":["x",25.05]},"properties":{"name":"broken"}},
      {"geometry":{"type":"Point","coordinates":[121.4,25.0]},"properties":{}}]})";
    GeoServer server({{"/api/", 200, body}});
    ASSERT_TRUE(server.running());
    GeoHttpClient http(settingsFor(server.url()));
    PhotonPlaceSearchService search(http);
    const auto completions = runTask(search.completions(QStringLiteral("  台北 & 101+ "), 5));
    ASSERT_EQ(completions.size(), 2);
    EXPECT_EQ(completions[0].title, QStringLiteral("台北101"));
    EXPECT_EQ(completions[0].subtitle, QStringLiteral("台北市, 臺灣"));
    ASSERT_TRUE(completions[0].item);
    EXPECT_EQ(completions[0].item->coordinate, (LocationCoordinate{25.0339, 121.5645}));
    EXPECT_EQ(completions[0].item->pointOfInterestCategory, QStringLiteral("MKPOICategoryMuseum"));
    EXPECT_EQ(completions[1].title, QStringLiteral("忠孝東路 1"));
    // The chosen suggestion already knows its place: no second request.
    EXPECT_EQ(runTask(search.search(completions[0], 5)), (QList<MapItem>{*completions[0].item}));
    EXPECT_TRUE(runTask(search.completions(QStringLiteral(" \t"), 5)).isEmpty());
    const QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QUrl sent(QStringLiteral("http://x") + requests[0].section(' ', 2, 2));
    EXPECT_EQ(QUrlQuery(sent).queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("台北 & 101+"));
}

TEST(NominatimReverseGeocoder, CountryCodeAndOneRequestPerSecond)
{
    GeoServer server({
        {"/reverse?format=jsonv2&lat=25.0", 200,
         R"({"lat":"25.03","lon":"121.56","name":"台北101","address":{"city":"臺北市","country":"臺灣","country_code":"tw"}})"},
        {"/reverse?format=jsonv2&lat=0.0", 200, R"({"error":"Unable to geocode"})"},
        {"/reverse?format=jsonv2&lat=1.0", 200, R"({"address":{"country_code":"<b>"}})"},
    });
    ASSERT_TRUE(server.running());
    VirtualClock clock;
    GeoHttpClient http(settingsFor(server.url()));
    NominatimReverseGeocoder geocoder(http, clock);
    const auto places = runTask(geocoder.reverseGeocode({25.0, 121.5}, 5));
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(places[0].isoCountryCode, QStringLiteral("TW"));
    EXPECT_EQ(places[0].locality, QStringLiteral("臺北市"));

    // Two more at once: the first waits for its slot a second after the last, the second one more.
    auto sea = geocoder.reverseGeocode({0.0, -30.0}, 5);
    auto odd = geocoder.reverseGeocode({1.0, 1.0}, 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests().size(), 1);
    clock.advance(1.0);
    EXPECT_TRUE(runTask(std::move(sea)).isEmpty());
    EXPECT_EQ(server.requests().size(), 2);
    clock.advance(1.0);
    const auto oddPlaces = runTask(std::move(odd));
    ASSERT_EQ(oddPlaces.size(), 1);
    EXPECT_FALSE(oddPlaces[0].isoCountryCode);   // not two letters: no code
    EXPECT_EQ(oddPlaces[0].coordinate, (LocationCoordinate{1.0, 1.0}));
}

TEST(OverpassPointOfInterestSearch, QueriesOnlyKnownCategoriesAndReadsNodesAndWays)
{
    GeoServer server({{"/api/interpreter", 200, R"({"elements":[
        {"type":"node","id":1,"lat":25.0335,"lon":121.5645,"tags":{"name":"鼎泰豐","amenity":"restaurant"}},
        {"type":"way","id":2,"center":{"lat":25.0300,"lon":121.5600},"tags":{"name":"Daan Park","name:zh-Hant":"大安森林公園","leisure":"park"}},
        {"type":"node","id":3,"tags":{"name":"nowhere"}},
        {"type":"node","id":4,"lat":25.1,"lon":121.6,"tags":{"shop":"bakery"}}]})"}});
    ASSERT_TRUE(server.running());
    GeoHttpClient http(settingsFor(server.url()));
    OverpassPointOfInterestSearch search(http);
    PointsOfInterestRequest request{{25.0339, 121.5645}, 50, QStringList{"MKPOICategoryRestaurant", "MKPOICategoryPark",
                                                                         "\"];out;node(1);(", "MKPOICategoryNope"}};
    const auto items = runTask(search.search(request, 3));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].name, QStringLiteral("鼎泰豐"));
    EXPECT_EQ(items[0].pointOfInterestCategory, QStringLiteral("MKPOICategoryRestaurant"));
    EXPECT_EQ(items[1].name, QStringLiteral("大安森林公園"));
    EXPECT_EQ(items[1].coordinate, (LocationCoordinate{25.03, 121.56}));
    EXPECT_EQ(items[1].pointOfInterestCategory, QStringLiteral("MKPOICategoryPark"));
    EXPECT_FALSE(items[2].name);

    const QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QString query = requests[0].section(QStringLiteral("BODY=data="), 1);
    EXPECT_EQ(query, "[out:json][timeout:3];(nwr[\"amenity\"=\"restaurant\"][\"name\"](around:50.0,25.0339000,121.5645000);"
                     "nwr[\"amenity\"=\"fast_food\"][\"name\"](around:50.0,25.0339000,121.5645000);"
                     "nwr[\"leisure\"=\"park\"][\"name\"](around:50.0,25.0339000,121.5645000););out center 100;");

    // No category the table knows, or an empty list: nothing is sent.
    EXPECT_TRUE(runTask(search.search({{25, 121}, 50, QStringList{"MKPOICategoryNope"}}, 3)).isEmpty());
    EXPECT_TRUE(runTask(search.search({{25, 121}, 50, QStringList{}}, 3)).isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
    // No filter: every category of the table.
    const QString all = OverpassPointOfInterestSearch::queryFor({{25, 121}, 1000, std::nullopt}, 10);
    for (const auto& row : pointOfInterestCategoryTags())
        for (const OsmTag& tag : row.tags)
            EXPECT_TRUE(all.contains(QStringLiteral("[\"%1\"=\"%2\"]").arg(tag.key, tag.value))) << tag.value;
}

} // namespace
