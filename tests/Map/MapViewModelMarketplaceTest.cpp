// Marketplace pins: category filters, symbols, region limits, failures and overlapping loads.
#include "tests/Map/MapModelServicesFixture.h"

using namespace orvex;
using namespace orvex::test;

namespace {

using Filter = MarketplaceMapService::CategoryFilter;

MarketplaceCategory category(const QString& id, std::optional<QString> icon,
                             std::optional<QList<MarketplaceCategory>> children = std::nullopt)
{
    return MarketplaceCategory{id, std::move(icon), std::move(children)};
}

// food (fork.knife) > cafe (cup.and.saucer.fill), noodles (no icon); nature (leaf.fill), no children;
// shops (no icon) > market (cart.fill).
QList<MarketplaceCategory> tree()
{
    return {
        category(QStringLiteral("food"), QStringLiteral("fork.knife"),
                 QList<MarketplaceCategory>{category(QStringLiteral("cafe"), QStringLiteral("cup.and.saucer.fill")),
                                            category(QStringLiteral("noodles"), std::nullopt)}),
        category(QStringLiteral("nature"), QStringLiteral("leaf.fill")),
        category(QStringLiteral("shops"), std::nullopt,
                 QList<MarketplaceCategory>{category(QStringLiteral("market"), QStringLiteral("cart.fill"))}),
    };
}

MarketplaceMapPoi poi(const QString& id, const QString& categoryId, std::optional<QString> subcategoryId = {},
                      std::optional<QString> symbol = {})
{
    MarketplaceMapPoi p;
    p.id = id;
    p.title = id;
    p.lat = 25.03;
    p.lng = 121.56;
    p.categoryId = categoryId;
    p.subcategoryId = std::move(subcategoryId);
    p.symbolName = std::move(symbol);
    return p;
}

MarketplaceMapRoute routePin(const QString& id)
{
    MarketplaceMapRoute r;
    r.id = id;
    r.name = id;
    r.startLat = 25.04;
    r.startLng = 121.55;
    r.waypointCount = 3;
    return r;
}

constexpr LocationCoordinate taipei{25.04, 121.55};
constexpr CoordinateSpan street{0.01, 0.01};

TEST(MarketplaceFiltersTest, SubcategoriesGoWithTheirParentAndParentsWithChildrenAreNotAskedThemselves)
{
    struct Case {
        const char* what;
        QStringList selected;
        QList<Filter> expected;
    } cases[] = {
        {"a subcategory names its parent", {"cafe"}, {{"food", QStringLiteral("cafe")}}},
        {"a parent with children alone asks nothing", {"food"}, {}},
        {"parent and child give only the child", {"food", "noodles", "cafe"},
         {{"food", QStringLiteral("noodles")}, {"food", QStringLiteral("cafe")}}},
        {"a childless top level is asked as itself", {"nature"}, {{"nature", std::nullopt}}},
        {"an unknown id is still sent as a top level", {"gone", "market"},
         {{"gone", std::nullopt}, {"shops", QStringLiteral("market")}}},
        {"duplicates collapse", {"nature", "nature"}, {{"nature", std::nullopt}}},
        {"nothing selected", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(marketplaceCategoryFilters(c.selected, tree()), c.expected) << c.what;
}

TEST(MarketplaceFiltersTest, APlaceShowsItsOwnSymbolElseItsSubcategorysElseItsCategorys)
{
    const QList<MarketplaceMapPoi> pois{
        poi("own", "food", QStringLiteral("cafe"), QStringLiteral("star.fill")),
        poi("emptyOwn", "food", QStringLiteral("cafe"), QString()),
        poi("sub", "food", QStringLiteral("cafe")),
        poi("subWithoutIcon", "food", QStringLiteral("noodles")),
        poi("top", "nature"),
        poi("none", "shops"),
        poi("unknown", "gone", QStringLiteral("gone2")),
        // A server name is a key into the symbol font, never a path or markup.
        poi("path", "shops", std::nullopt, QStringLiteral("../../etc/passwd")),
        poi("markup", "nature", std::nullopt, QStringLiteral("<img src=x>")),
    };
    const QHash<QString, QString> expected{
        {"own", "star.fill"},        {"emptyOwn", "cup.and.saucer.fill"}, {"sub", "cup.and.saucer.fill"},
        {"subWithoutIcon", "fork.knife"}, {"top", "leaf.fill"},         {"markup", "leaf.fill"},
    };
    EXPECT_EQ(resolveMarketplaceSymbols(pois, tree()), expected);
}

TEST(MarketplaceFiltersTest, SymbolNamesArePlainDottedKeys)
{
    for (const char* ok : {"fork.knife", "p.square.fill", "mountain.2.fill", "A1"})
        EXPECT_TRUE(isPlainSymbolName(QString::fromLatin1(ok))) << ok;
    for (const char* bad : {"", ".fill", "fill.", "a..b", "a/b", "..", "a b", "a\\b", "名稱"})
        EXPECT_FALSE(isPlainSymbolName(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(isPlainSymbolName(QString(64, u'a')));
    EXPECT_FALSE(isPlainSymbolName(QString(65, u'a')));
}

using MarketplaceFixture = MapModelServicesFixture;

TEST_F(MarketplaceFixture, ALoadShowsPinsAndGivesLinkedPlacesWithoutASymbolTheirsInOneSave)
{
    LocationBookmark linked = place("linked", "咖啡館", {25.03, 121.56});
    linked.cloudId = QStringLiteral("poi_1");
    LocationBookmark linkedToo = place("linkedToo", "山", {25.0, 121.5});
    linkedToo.cloudId = QStringLiteral("poi_2");
    LocationBookmark hasSymbol = place("hasSymbol", "已有", {25.0, 121.5});
    hasSymbol.cloudId = QStringLiteral("poi_1");
    hasSymbol.symbolName = QStringLiteral("heart.fill");
    LocationBookmark unlinked = place("unlinked", "自己的", {25.0, 121.5});
    store({linked, linkedToo, hasSymbol, unlinked});
    model.setTarget(CodableCoordinate{25.03, 121.56}, QStringLiteral("咖啡館"), std::nullopt);
    QSignalSpy saves(&storage, &LocationStorage::bookmarksChanged);

    model.loadCloudPOIs({"cafe", "nature"}, taipei, street);
    EXPECT_TRUE(model.isLoadingCloudPOIs());
    ASSERT_EQ(categories.requests.count(), 1);
    EXPECT_FALSE(categories.requests.request(0)) << "the cached tree is good enough";
    categories.requests.answer(0, tree());
    processEvents();
    ASSERT_EQ(marketplace.queries.count(), 1);
    const auto& query = marketplace.queries.request(0);
    EXPECT_EQ(query.filters, (QList<Filter>{{"food", QStringLiteral("cafe")}, {"nature", std::nullopt}}));
    EXPECT_EQ(query.limit, 500);
    EXPECT_EQ(query.center, taipei);
    EXPECT_EQ(query.span, street);

    marketplace.queries.answer(0, {{poi("poi_1", "food", QStringLiteral("cafe")), poi("poi_2", "nature")},
                                   {routePin("rte_1")}});
    processEvents();
    EXPECT_FALSE(model.isLoadingCloudPOIs());
    EXPECT_EQ(model.cloudPOIs().size(), 2);
    EXPECT_EQ(model.cloudRoutes(), QList<MarketplaceMapRoute>{routePin("rte_1")});
    EXPECT_EQ(model.cloudPOIResolvedSymbols().value("poi_1"), QStringLiteral("cup.and.saucer.fill"));

    EXPECT_EQ(saves.count(), 1) << "the whole batch is written once";
    EXPECT_EQ(stored("linked")->symbolName, QStringLiteral("cup.and.saucer.fill"));
    EXPECT_EQ(stored("linked")->updatedAt, clock.currentDateTime());
    EXPECT_EQ(stored("linkedToo")->symbolName, QStringLiteral("leaf.fill"));
    EXPECT_EQ(stored("hasSymbol")->symbolName, QStringLiteral("heart.fill"));
    EXPECT_EQ(stored("hasSymbol")->updatedAt, hasSymbol.updatedAt);
    EXPECT_EQ(stored("unlinked")->symbolName, std::nullopt);
    EXPECT_EQ(onDisk()[0].symbolName, QStringLiteral("cup.and.saucer.fill"));
    EXPECT_EQ(model.targetLocationSymbolName(), QStringLiteral("cup.and.saucer.fill"))
        << "the pin of the place with the same title takes the symbol";

    // The same answer again changes nothing and writes nothing.
    saves.clear();
    QSignalSpy pins(&model, &MapViewModel::cloudPOIsChanged);
    model.loadCloudPOIs({"cafe", "nature"}, taipei, street);
    categories.requests.answer(1, tree());
    processEvents();
    marketplace.queries.answer(1, {{poi("poi_1", "food", QStringLiteral("cafe")), poi("poi_2", "nature")},
                                   {routePin("rte_1")}});
    processEvents();
    EXPECT_EQ(pins.count(), 0);
    EXPECT_EQ(saves.count(), 0);
}

TEST_F(MarketplaceFixture, NoCategoriesOrATooLargeRegionEmptyThePlacesAtOnceButKeepTheRoutes)
{
    // The span whose diagonal is exactly the limit, found by bisection on the same geodesic.
    double lo = 0, hi = 1;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (regionDiagonalMeters(taipei, {mid, mid}) <= MarketplaceMapService::kMaxDiagonalMeters ? lo : hi) = mid;
    }
    ASSERT_LE(regionDiagonalMeters(taipei, {lo, lo}), MarketplaceMapService::kMaxDiagonalMeters);
    ASSERT_GT(regionDiagonalMeters(taipei, {hi, hi}), MarketplaceMapService::kMaxDiagonalMeters);

    auto showPins = [&] {
        model.loadCloudPOIs({"nature"}, taipei, street);
        categories.requests.answer(categories.requests.count() - 1, tree());
        processEvents();
        marketplace.queries.answer(marketplace.queries.count() - 1, {{poi("poi_1", "nature")}, {routePin("rte_1")}});
        processEvents();
        ASSERT_EQ(model.cloudPOIs().size(), 1);
    };

    showPins();
    const int queries = marketplace.queries.count();
    model.loadCloudPOIs({"nature"}, taipei, {hi, hi});
    EXPECT_TRUE(model.cloudBboxTooLarge());
    EXPECT_TRUE(model.cloudPOIs().isEmpty());
    EXPECT_EQ(model.cloudRoutes().size(), 1);
    EXPECT_FALSE(model.isLoadingCloudPOIs());
    EXPECT_EQ(categories.requests.count(), queries) << "nothing asked for a region that is too large";

    model.loadCloudPOIs({"nature"}, taipei, {lo, lo});
    EXPECT_FALSE(model.cloudBboxTooLarge()) << "a diagonal at the limit is still asked";
    EXPECT_TRUE(model.isLoadingCloudPOIs());
    categories.requests.answer(categories.requests.count() - 1, tree());
    processEvents();
    EXPECT_EQ(marketplace.queries.count(), queries + 1);
    marketplace.queries.answer(queries, {{poi("poi_1", "nature")}, {routePin("rte_1")}});
    processEvents();

    model.loadCloudPOIs({}, taipei, street);
    EXPECT_TRUE(model.cloudPOIs().isEmpty());
    EXPECT_EQ(model.cloudRoutes().size(), 1);
    EXPECT_FALSE(model.isLoadingCloudPOIs());

    model.clearCloudPOIs();
    EXPECT_TRUE(model.cloudRoutes().isEmpty());
    EXPECT_TRUE(model.cloudPOIResolvedSymbols().isEmpty());
}

TEST_F(MarketplaceFixture, OnlyAParentWithChildrenSelectedEmptiesEveryPinWithoutAQuery)
{
    model.loadCloudPOIs({"nature"}, taipei, street);
    categories.requests.answer(0, tree());
    processEvents();
    marketplace.queries.answer(0, {{poi("poi_1", "nature")}, {routePin("rte_1")}});
    processEvents();

    model.loadCloudPOIs({"food"}, taipei, street);
    categories.requests.answer(1, tree());
    processEvents();
    EXPECT_EQ(marketplace.queries.count(), 1);
    EXPECT_TRUE(model.cloudPOIs().isEmpty());
    EXPECT_TRUE(model.cloudRoutes().isEmpty());
    EXPECT_FALSE(model.isLoadingCloudPOIs());
}

TEST_F(MarketplaceFixture, FailuresEmptyThePinsAndOnlyTheServersSizeRefusalRaisesTheNotice)
{
    struct Case {
        const char* what;
        bool failTree;
        std::exception_ptr error;
        bool tooLarge;
    } cases[] = {
        {"size refusal", false, std::make_exception_ptr(MarketplaceMapError(MarketplaceMapError::Kind::bboxTooLarge)),
         true},
        {"signed out", false,
         std::make_exception_ptr(MarketplaceMapError(MarketplaceMapError::Kind::unauthenticated)), false},
        {"tree unavailable", true, std::make_exception_ptr(MarketplaceMapError(MarketplaceMapError::Kind::offline)),
         false},
        {"other error", false, std::make_exception_ptr(std::runtime_error("reset")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.clearCloudPOIs();
        model.loadCloudPOIs({"nature"}, taipei, street);
        categories.requests.answer(categories.requests.count() - 1, tree());
        processEvents();
        marketplace.queries.answer(marketplace.queries.count() - 1, {{poi("poi_1", "nature")}, {routePin("rte_1")}});
        processEvents();

        model.loadCloudPOIs({"nature"}, taipei, street);
        if (c.failTree) {
            categories.requests.fail(categories.requests.count() - 1, MarketplaceMapError(MarketplaceMapError::Kind::offline));
        } else {
            categories.requests.answer(categories.requests.count() - 1, tree());
            processEvents();
            try {
                std::rethrow_exception(c.error);
            } catch (const MarketplaceMapError& e) {
                marketplace.queries.fail(marketplace.queries.count() - 1, e);
            } catch (const std::runtime_error& e) {
                marketplace.queries.fail(marketplace.queries.count() - 1, e);
            }
        }
        processEvents();
        EXPECT_TRUE(model.cloudPOIs().isEmpty());
        EXPECT_TRUE(model.cloudRoutes().isEmpty());
        EXPECT_TRUE(model.cloudPOIResolvedSymbols().isEmpty());
        EXPECT_FALSE(model.isLoadingCloudPOIs());
        EXPECT_EQ(model.cloudBboxTooLarge(), c.tooLarge);
    }
}

TEST_F(MarketplaceFixture, ANewerLoadOrAClearMakesAnOlderQueryApplyNothing)
{
    model.loadCloudPOIs({"nature"}, taipei, street);      // query 0: held at the tree
    model.loadCloudPOIs({"cafe"}, taipei, street);        // query 1
    categories.requests.answer(1, tree());
    processEvents();
    categories.requests.answer(0, tree());
    processEvents();
    ASSERT_EQ(marketplace.queries.count(), 1) << "the superseded load stopped after its first wait";
    EXPECT_EQ(marketplace.queries.request(0).filters, (QList<Filter>{{"food", QStringLiteral("cafe")}}));

    model.loadCloudPOIs({"nature"}, taipei, street);      // the cafe query is still out
    categories.requests.answer(2, tree());
    processEvents();
    ASSERT_EQ(marketplace.queries.count(), 2);
    marketplace.queries.answer(0, {{poi("poi_cafe", "food", QStringLiteral("cafe"))}, {}});
    processEvents();
    EXPECT_TRUE(model.cloudPOIs().isEmpty()) << "the older answer arrived after a newer load began";
    EXPECT_TRUE(model.isLoadingCloudPOIs());
    marketplace.queries.answer(1, {{poi("poi_park", "nature")}, {}});
    processEvents();
    ASSERT_EQ(model.cloudPOIs().size(), 1);
    EXPECT_EQ(model.cloudPOIs()[0].id, QStringLiteral("poi_park"));
    EXPECT_FALSE(model.isLoadingCloudPOIs());

    model.loadCloudPOIs({"nature"}, taipei, street);
    categories.requests.answer(3, tree());
    processEvents();
    model.clearCloudPOIs();
    marketplace.queries.answer(2, {{poi("poi_late", "nature")}, {routePin("rte_late")}});
    processEvents();
    EXPECT_TRUE(model.cloudPOIs().isEmpty());
    EXPECT_TRUE(model.cloudRoutes().isEmpty());
    EXPECT_FALSE(model.isLoadingCloudPOIs());
}

} // namespace
