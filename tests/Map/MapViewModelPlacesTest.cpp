// Place editing on the map and the background lookup of a saved place's country and nearby landmark.
#include "tests/Map/MapModelServicesFixture.h"

#include "Orvex/Map/PlaceLookup.h"

using namespace orvex;
using namespace orvex::test;

namespace {

using PlacesFixture = MapModelServicesFixture;

Placemark country(const QString& code)
{
    Placemark p;
    p.isoCountryCode = code;
    return p;
}

MapItem landmark(const QString& name, LocationCoordinate at)
{
    return MapItem{name, at, QStringLiteral("MKPOICategoryPark")};
}

// --- editing -----------------------------------------------------------------------------------------------------

TEST_F(PlacesFixture, ANewPlaceTakesFoundNamesUntilTheUserNamesIt)
{
    model.beginAddingBookmark(std::nullopt, QStringLiteral("fork.knife"), {25, 121});
    EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("新位置"));
    EXPECT_FALSE(model.editingBookmarkUserEditedName());
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("新位置"));

    model.applyPlaceToEditingBookmark(QStringLiteral("大安森林公園"), QStringLiteral("leaf.fill"));
    EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("大安森林公園"));
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("大安森林公園"));
    EXPECT_EQ(model.targetLocationSymbolName(), QStringLiteral("leaf.fill"));

    // A click on nothing drops the symbol but keeps the title.
    model.applyPlaceToEditingBookmark(std::nullopt, std::nullopt);
    EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("大安森林公園"));
    EXPECT_EQ(model.editingBookmarkSymbolName(), std::nullopt);
    EXPECT_EQ(model.targetLocationSymbolName(), std::nullopt);

    // Spaces only fall back to the default, which still counts as the user's choice.
    model.setEditingBookmarkTitle(QStringLiteral(" \t "));
    EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("新位置"));
    EXPECT_TRUE(model.editingBookmarkUserEditedName());
    model.applyPlaceToEditingBookmark(QStringLiteral("捷運站"), QStringLiteral("bus.fill"));
    EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("新位置"));
    EXPECT_EQ(model.editingBookmarkSymbolName(), QStringLiteral("bus.fill"));

    model.setEditingBookmarkTitle(QStringLiteral("  我的\t公園 \t"));
    EXPECT_EQ(model.editingBookmarkTitle(), QStringLiteral("我的\t公園"));
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("我的\t公園"));
}

TEST_F(PlacesFixture, AStoredPlaceKeepsItsTitleEvenEmptyAndMovingItLeavesThePinToTheMap)
{
    LocationBookmark stored = place(QStringLiteral("b1"), QString(), {25, 121});
    model.beginEditingBookmark(stored);
    EXPECT_EQ(model.editingBookmarkTitle(), QString());
    EXPECT_TRUE(model.editingBookmarkUserEditedName());
    model.applyPlaceToEditingBookmark(QStringLiteral("台北車站"), std::nullopt);
    EXPECT_EQ(model.editingBookmarkTitle(), QString());

    model.setEditingBookmarkCoordinate({25.5, 121.5});
    EXPECT_EQ(model.editingBookmarkCoordinate(), (CodableCoordinate{25.5, 121.5}));
    EXPECT_EQ(model.relocatingCoordinate(), (CodableCoordinate{25.5, 121.5}));
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25, 121}));

    const auto edit = model.commitBookmarkEditing();
    ASSERT_TRUE(edit);
    EXPECT_FALSE(edit->isNew);
    EXPECT_EQ(edit->id, QStringLiteral("b1"));
    EXPECT_EQ(edit->coordinate, (CodableCoordinate{25.5, 121.5}));
    EXPECT_FALSE(model.isEditingBookmark());
    EXPECT_FALSE(model.isRelocatingBookmark());
    EXPECT_EQ(model.targetLocation(), (CodableCoordinate{25, 121})) << "ending the edit leaves the pin";
    EXPECT_FALSE(model.commitBookmarkEditing()) << "nothing to commit once idle";
}

TEST_F(PlacesFixture, MovesAndFoundPlacesAreIgnoredWhileIdleButATitleStillLabelsThePin)
{
    model.setTarget(CodableCoordinate{1, 2}, QStringLiteral("目標"), std::nullopt);
    model.setEditingBookmarkCoordinate({3, 4});
    model.applyPlaceToEditingBookmark(QStringLiteral("x"), QStringLiteral("leaf.fill"));
    EXPECT_EQ(model.editingBookmarkCoordinate(), std::nullopt);
    EXPECT_EQ(model.targetLocationSymbolName(), std::nullopt);
    model.setEditingBookmarkTitle(QStringLiteral("新名"));
    EXPECT_EQ(model.targetLocationName(), QStringLiteral("新名"));
    EXPECT_FALSE(model.commitBookmarkEditing());
}

// --- place details -----------------------------------------------------------------------------------------------

TEST_F(PlacesFixture, APlaceWithoutDetailsIsLookedUpOnceAndTheAnswerIsSaved)
{
    store({place(QStringLiteral("b1"), QStringLiteral("家"), {25.03, 121.56})});
    model.resolvePlaceInfoIfNeeded(storage.bookmarks()[0]);
    model.resolvePlaceInfoIfNeeded(storage.bookmarks()[0]);
    ASSERT_EQ(geocoder.requests.count(), 1) << "a second call while the first runs starts nothing";
    ASSERT_EQ(pointsOfInterest.requests.count(), 1) << "both halves are asked at once";
    EXPECT_EQ(pointsOfInterest.requests.requests()[0].radiusMeters, 1000);
    EXPECT_EQ(pointsOfInterest.requests.requests()[0].categories, landmarkPointOfInterestCategories());
    EXPECT_TRUE(model.isResolvingPlaceInfo(QStringLiteral("b1")));

    geocoder.requests.answer(0, {country(QStringLiteral("TW"))});
    pointsOfInterest.requests.answer(0, {landmark(QStringLiteral("大安森林公園"), {25.031, 121.561})});
    processEvents();
    EXPECT_FALSE(model.isResolvingPlaceInfo(QStringLiteral("b1")));
    ASSERT_TRUE(stored(QStringLiteral("b1")));
    EXPECT_EQ(stored(QStringLiteral("b1"))->countryCode, QStringLiteral("TW"));
    EXPECT_EQ(stored(QStringLiteral("b1"))->nearbyPOIName, QStringLiteral("大安森林公園"));
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk()[0].countryCode, QStringLiteral("TW"));

    // Now it has details: no further lookup.
    model.resolvePlaceInfoIfNeeded(*stored(QStringLiteral("b1")));
    EXPECT_EQ(geocoder.requests.count(), 1);
}

TEST_F(PlacesFixture, APlaceWithAnEmptyButPresentDetailIsNeverLookedUp)
{
    LocationBookmark b = place(QStringLiteral("b1"), QStringLiteral("海上"), {20, 130});
    b.countryCode = QString();
    store({b});
    model.resolvePlaceInfoIfNeeded(b);
    EXPECT_EQ(geocoder.requests.count(), 0);
    EXPECT_EQ(pointsOfInterest.requests.count(), 0);
}

TEST_F(PlacesFixture, AnEmptyAnswerIsKeptOnlyByTheLookupAfterASave)
{
    LocationBookmark b = place(QStringLiteral("b1"), QStringLiteral("外海"), {20, 130});
    store({b});
    QSignalSpy changes(&storage, &LocationStorage::bookmarksChanged);

    model.resolvePlaceInfoIfNeeded(b);
    geocoder.requests.answer(0, {});
    pointsOfInterest.requests.fail(0);
    processEvents();
    EXPECT_EQ(changes.count(), 0) << "nothing found: the stored place is left alone";
    EXPECT_FALSE(model.isResolvingPlaceInfo(QStringLiteral("b1")));

    // A place saved after a move loses details that described its old spot, even when nothing is found.
    b.countryCode = QStringLiteral("JP");
    b.nearbyPOIName = QStringLiteral("舊地標");
    store({b});
    changes.clear();
    model.resolveBookmarkPlaceInfo(QStringLiteral("b1"));
    geocoder.requests.fail(1, GeoServiceError::Kind::network);
    pointsOfInterest.requests.answer(1, {});
    processEvents();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(stored(QStringLiteral("b1"))->countryCode, std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("b1"))->nearbyPOIName, std::nullopt);
    EXPECT_EQ(onDisk()[0].countryCode, std::nullopt);
}

TEST_F(PlacesFixture, AnAnswerForAPlaceMovedOrDeletedMeanwhileIsDropped)
{
    store({place(QStringLiteral("moved"), QStringLiteral("甲"), {25, 121}),
           place(QStringLiteral("gone"), QStringLiteral("乙"), {24, 120})});
    model.resolvePlaceInfoIfNeeded(storage.bookmarks()[0]);
    model.resolvePlaceInfoIfNeeded(storage.bookmarks()[1]);
    QList<LocationBookmark> now = storage.bookmarks();
    now[0].coordinate = {25.1, 121.1};
    now.removeAt(1);
    store(now);

    geocoder.requests.answerPending([](const LocationCoordinate&) { return QList<Placemark>{country("TW")}; });
    pointsOfInterest.requests.answerPending([](const PointsOfInterestRequest&) { return QList<MapItem>{}; });
    processEvents();
    ASSERT_EQ(storage.bookmarks().size(), 1);
    EXPECT_EQ(storage.bookmarks()[0].countryCode, std::nullopt);
    EXPECT_FALSE(model.isResolvingPlaceInfo(QStringLiteral("moved")));
    EXPECT_FALSE(model.isResolvingPlaceInfo(QStringLiteral("gone")));

    // The lookup after the save asks for the new spot and is kept.
    model.resolveBookmarkPlaceInfo(QStringLiteral("moved"));
    ASSERT_EQ(geocoder.requests.count(), 3);
    EXPECT_EQ(geocoder.requests.requests()[2], (LocationCoordinate{25.1, 121.1}));
    geocoder.requests.answer(2, {country(QStringLiteral("TW"))});
    pointsOfInterest.requests.answer(2, {});
    processEvents();
    EXPECT_EQ(storage.bookmarks()[0].countryCode, QStringLiteral("TW"));
}

TEST_F(PlacesFixture, ALongListOfPlacesIsLookedUpAFewAtATime)
{
    QList<LocationBookmark> places;
    for (int i = 0; i < 6; ++i)
        places.append(place(QStringLiteral("p%1").arg(i), QStringLiteral("地%1").arg(i), {25 + i * 0.01, 121}));
    store(places);
    for (const auto& b : storage.bookmarks())
        model.resolvePlaceInfoIfNeeded(b);
    EXPECT_EQ(geocoder.requests.count(), MapViewModel::maxPlaceLookupsInFlight);

    for (int round = 0; round < 10 && geocoder.requests.pendingCount() > 0; ++round) {
        EXPECT_LE(geocoder.requests.pendingCount(), MapViewModel::maxPlaceLookupsInFlight);
        geocoder.requests.answerPending([](const LocationCoordinate&) { return QList<Placemark>{country("TW")}; });
        pointsOfInterest.requests.answerPending([](const PointsOfInterestRequest&) { return QList<MapItem>{}; });
        processEvents();
    }
    EXPECT_EQ(geocoder.requests.count(), 6);
    for (const auto& b : storage.bookmarks())
        EXPECT_EQ(b.countryCode, QStringLiteral("TW")) << b.id.toStdString();
}

// --- the lookup itself -------------------------------------------------------------------------------------------

struct LookupFixture : ::testing::Test {
    RecordingReverseGeocoder geocoder;
    RecordingPointOfInterestSearch search;
    static constexpr LocationCoordinate origin{25.0, 121.5};

    // A point `meters` north of the origin (one degree of latitude is about 110.8 km here).
    static LocationCoordinate north(double meters)
    {
        double lo = 0, hi = 0.02;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            (distanceMeters(origin, {origin.latitude + mid, origin.longitude}) < meters ? lo : hi) = mid;
        }
        return {origin.latitude + hi, origin.longitude};
    }
};

TEST_F(LookupFixture, TheNearestLandmarkWithinTheRadiusNamesThePlace)
{
    const auto item = [](std::optional<QString> name, LocationCoordinate at, const char* category) {
        return MapItem{std::move(name), at,
                       category ? std::optional<QString>(QString::fromLatin1(category)) : std::nullopt};
    };
    const char* park = "MKPOICategoryPark";
    const char* museum = "MKPOICategoryMuseum";
    struct Case {
        const char* what;
        QList<MapItem> items;
        std::optional<QString> expected;
    } cases[] = {
        {"nearer wins over earlier",
         {item(QStringLiteral("博物館"), north(900), museum), item(QStringLiteral("公園"), north(300), park)},
         QStringLiteral("公園")},
        {"beyond the radius is dropped", {item(QStringLiteral("遠處"), north(1001), park)}, std::nullopt},
        {"just inside the radius counts", {item(QStringLiteral("邊界"), north(999.9), park)}, QStringLiteral("邊界")},
        {"a tie goes to the earlier",
         {item(QStringLiteral("先"), north(500), park), item(QStringLiteral("後"), north(500), museum)},
         QStringLiteral("先")},
        {"a nameless nearest leaves no name",
         {item(std::nullopt, north(100), park), item(QStringLiteral("較遠"), north(200), park)},
         std::nullopt},
        // A server or proxy that ignores the category filter: what is not a landmark never names the place.
        {"a nearer restaurant is never a landmark",
         {item(QStringLiteral("餐廳"), north(50), "MKPOICategoryRestaurant"), item(QStringLiteral("公園"), north(300), park)},
         QStringLiteral("公園")},
        {"an item without a category is never a landmark",
         {item(QStringLiteral("某處"), north(20), nullptr), item(QStringLiteral("車站"), north(700), "MKPOICategoryPublicTransport")},
         QStringLiteral("車站")},
        {"only shops and restaurants leave no name",
         {item(QStringLiteral("商店"), north(10), "MKPOICategoryStore"), item(QStringLiteral("餐廳"), north(30), "MKPOICategoryRestaurant")},
         std::nullopt},
        {"nothing found", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = lookupPlaceInfo(&geocoder, &search, origin);
        const int index = search.requests.count() - 1;
        ASSERT_EQ(geocoder.requests.count(), index + 1) << "both halves start before either is awaited";
        geocoder.requests.answer(index, {country(QStringLiteral("TW"))});
        search.requests.answer(index, c.items);
        const PlaceInfo info = runTask(std::move(task));
        EXPECT_EQ(info.nearbyPOIName, c.expected);
        EXPECT_EQ(info.countryCode, QStringLiteral("TW"));
    }
}

TEST_F(LookupFixture, EachHalfFailsOnItsOwn)
{
    auto geocoderFails = lookupPlaceInfo(&geocoder, &search, origin);
    geocoder.requests.fail(0);
    search.requests.answer(0, {landmark(QStringLiteral("公園"), north(300))});
    EXPECT_EQ(runTask(std::move(geocoderFails)), (PlaceInfo{std::nullopt, QStringLiteral("公園")}));

    auto searchFails = lookupPlaceInfo(&geocoder, &search, origin);
    geocoder.requests.answer(1, {country(QStringLiteral("JP")), country(QStringLiteral("KR"))});
    search.requests.drop(1);
    EXPECT_EQ(runTask(std::move(searchFails)), (PlaceInfo{QStringLiteral("JP"), std::nullopt}));

    EXPECT_EQ(runTask(lookupPlaceInfo(nullptr, nullptr, origin)), PlaceInfo{});
}

} // namespace
