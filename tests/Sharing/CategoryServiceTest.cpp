// The category tree against the app's fake web service: the half-hour cache on a steady clock, the active filter
// and stable sort, the failure cases with a cache that survives them, and the display-name choice per language.
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/CategoryService.h"

#include "tests/support/FakeWebService.h"
#include "tests/support/TaskRunner.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

QJsonObject category(const char* id, int sortOrder, bool active, QJsonValue children = QJsonValue())
{
    QJsonObject object{{"id", id}, {"slug", id}, {"name", QJsonObject{{"en", QString::fromLatin1(id)}}},
                       {"sortOrder", sortOrder}, {"isActive", active}, {"parentId", QJsonValue()},
                       {"iconSymbolName", QJsonValue()}};
    object.insert("children", children);
    return object;
}

class CategoryServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!web.start(&why))
            GTEST_SKIP() << "fake web service unavailable: " << why.toStdString();
    }

    void serve(const QJsonObject& body) { web.setState(u"sharing"_s, QJsonObject{{"categories", body}}); }
    void answer(int status, const QJsonValue& body)
    {
        web.setState(u"sharing"_s, QJsonObject{{"categoriesAnswer", QJsonArray{status, body}}});
    }
    CategoryService::Error failureOf(CategoryService& service)
    {
        try {
            test::runTask(service.categories(true));
        } catch (const CategoryService::Error& error) {
            return error;
        }
        ADD_FAILURE() << "the load did not fail";
        return CategoryService::Error(CategoryService::Error::Kind::offline);
    }
    int requests() { return int(web.requests(u"/categories"_s).size()); }

    test::FakeWebService web;
    VirtualClock clock;
    HttpSession http;
};

TEST_F(CategoryServiceTest, ActiveTopLevelByStableSortChildrenAsSentAndAHalfHourCache)
{
    const QJsonArray children{category("kid-b", 2, false), category("kid-a", 1, true)};
    serve(QJsonObject{{"version", QJsonValue()},
                      {"categories", QJsonArray{category("c", 2, true), category("a", 1, true, children),
                                                category("off", 0, false), category("d", 2, true)}}});
    CategoryService service(&http, web.url(), clock);
    const QList<SharedCategory> list = test::runTask(service.categories(false));
    QStringList ids;
    for (const SharedCategory& c : list)
        ids << c.id;
    EXPECT_EQ(ids, (QStringList{u"a"_s, u"c"_s, u"d"_s}));
    ASSERT_TRUE(list.first().children);
    EXPECT_EQ(list.first().children->size(), 2);
    EXPECT_EQ(list.first().children->first().id, u"kid-b"_s);
    EXPECT_FALSE(list[1].children.has_value());
    EXPECT_EQ(web.requests(u"/categories"_s).first().headers.value(u"authorization"_s), QString());
    EXPECT_TRUE(web.requests(u"/categories"_s).first().headers.value(u"x-client"_s).startsWith(u"orvex-mac/"_s));

    clock.advance(1799.9);
    // Every answer from the cache is the whole tree: handing one out must not empty the cache.
    EXPECT_EQ(test::runTask(service.categories(false)).size(), 3);
    EXPECT_EQ(test::runTask(service.categories(false)).size(), 3);
    EXPECT_EQ(requests(), 1);
    test::runTask(service.categories(true));
    EXPECT_EQ(requests(), 2);
    clock.advance(1800);
    test::runTask(service.categories(false));
    EXPECT_EQ(requests(), 3);

    // A failed refresh reports its failure and keeps the earlier tree.
    answer(503, QJsonObject{});
    EXPECT_EQ(failureOf(service).kind(), CategoryService::Error::Kind::http);
    ASSERT_TRUE(service.cachedCategories());
    EXPECT_TRUE(std::equal(list.begin(), list.end(), service.cachedCategories()->begin(), service.cachedCategories()->end()));
    const QList<SharedCategory> again = test::runTask(service.categories(false));
    EXPECT_TRUE(std::equal(list.begin(), list.end(), again.begin(), again.end()));
}

TEST_F(CategoryServiceTest, FailuresByKind)
{
    using Kind = CategoryService::Error::Kind;
    struct Case {
        int status;
        QJsonValue body;
        Kind kind;
        qint64 expectedStatus;
        std::optional<QString> detail;
    };
    QJsonObject bad = category("x", 1, true);
    bad.insert("sortOrder", 1.5);
    const QJsonObject fractionalSortOrder{{"categories", QJsonArray{bad}}};
    bad = category("x", 1, true);
    bad.insert("name", QJsonObject{{"en", 1}});
    const QJsonObject numericName{{"categories", QJsonArray{bad}}};
    const Case cases[] = {
        {204, u""_s, Kind::decode, 0, std::nullopt},
        {199, QJsonObject{}, Kind::http, 199, std::nullopt},
        {300, QJsonObject{}, Kind::http, 300, std::nullopt},
        {404, QJsonObject{{"detail", "沒有分類"}}, Kind::http, 404, u"沒有分類"_s},
        {500, u"<html>down</html>"_s, Kind::http, 500, std::nullopt},
        {200, fractionalSortOrder, Kind::decode, 0, std::nullopt},
        {200, numericName, Kind::decode, 0, std::nullopt},
    };
    CategoryService service(&http, web.url(), clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        answer(c.status, c.body);
        const CategoryService::Error error = failureOf(service);
        EXPECT_EQ(error.kind(), c.kind);
        if (c.kind == Kind::http) {
            EXPECT_EQ(error.status(), c.expectedStatus);
            EXPECT_EQ(error.detail(), c.detail);
        }
    }
    EXPECT_FALSE(service.cachedCategories().has_value());

    CategoryService unreachable(&http, QUrl(u"http://127.0.0.1:9/"_s), clock);
    EXPECT_EQ(failureOf(unreachable).kind(), Kind::offline);

    // An answer cut short is told with its cause, in the sheet's text and in the log line.
    web.mergeState(u"sharing"_s, QJsonObject{{"_cut", true}});
    SystemLogCapture log;
    const CategoryService::Error cut = failureOf(service);
    EXPECT_EQ(cut.kind(), Kind::offline);
    EXPECT_EQ(cut.userMessage(), u"無法連線取得分類（連線中途中斷）"_s);
    EXPECT_TRUE(log.contains(u"com.kestrand.Orvex.Sharing"_s,
                             u"/categories 連線失敗：連線中途中斷（http://127.0.0.1:%1"_s.arg(web.port())));
}

TEST_F(CategoryServiceTest, ATreeNestedBeyondTheCapIsRefused)
{
    QJsonObject node = category("leaf", 0, true);
    for (int level = 0; level < SharedCategory::kMaxDepth + 2; ++level)
        node = category("n", 0, true, QJsonArray{node});
    serve(QJsonObject{{"categories", QJsonArray{node}}});
    CategoryService service(&http, web.url(), clock);
    EXPECT_EQ(failureOf(service).kind(), CategoryService::Error::Kind::decode);
}

TEST(SharedCategory, LocalizedNamePerLanguage)
{
    struct Case {
        QString language;
        QStringList candidates;
    };
    const Case cases[] = {
        {u"zh-Hant-TW"_s, {u"zh-Hant-TW"_s, u"zh-Hant"_s, u"zh-TW"_s, u"zh-HK"_s, u"zh"_s, u"en"_s}},
        {u"zh-Hans-CN"_s, {u"zh-Hans-CN"_s, u"zh-Hans"_s, u"zh-CN"_s, u"zh-SG"_s, u"zh"_s, u"en"_s}},
        {u"zh"_s, {u"zh"_s, u"zh-Hant"_s, u"zh-Hans"_s, u"zh-TW"_s, u"zh-CN"_s, u"en"_s}},
        {u"zh-MO"_s, {u"zh-MO"_s, u"zh-Hant"_s, u"zh-Hans"_s, u"zh-TW"_s, u"zh-CN"_s, u"zh"_s, u"en"_s}},
        {u"ja-JP"_s, {u"ja-JP"_s, u"ja"_s, u"en"_s}},
        {u"en-US"_s, {u"en-US"_s, u"en"_s}},
        {u"-"_s, {u"-"_s, u"en"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preferredCategoryLanguages(c.language), c.candidates) << c.language.toStdString();

    SharedCategory food;
    food.slug = u"food"_s;
    EXPECT_EQ(food.localizedName(u"zh-Hant-TW"_s), u"food"_s);
    food.name = {{u"zh-Hant"_s, u""_s}, {u"en"_s, u"Food"_s}, {u"fr"_s, u"Cuisine"_s}};
    EXPECT_EQ(food.localizedName(u"zh-Hant-TW"_s), u"Food"_s);
    food.name.insert(u"zh-TW"_s, u"美食"_s);
    EXPECT_EQ(food.localizedName(u"zh-Hant-TW"_s), u"美食"_s);
    food.name = {{u"fr"_s, u"Cuisine"_s}};
    EXPECT_EQ(food.localizedName(u"ja"_s), u"Cuisine"_s);
}

} // namespace
} // namespace orvex
