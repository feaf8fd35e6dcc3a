// The symbol catalogue: strict reading of the file with placeholders for a missing or broken one, per-category
// lists and one search list of the drawable names, the search limit, the category labels, the shipped catalogue
// against the app's icon table, and one index for callers that arrive while it is being built.
#include "Orvex/Platform/SymbolIcons.h"
#include "Orvex/Sharing/SymbolCatalogLoader.h"

#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace orvex {
namespace {

using Catalog = SymbolCatalogLoader::Catalog;
using Category = SymbolCatalogLoader::Category;

Category category(const QString& key, const QStringList& names)
{
    Category c{key, key + u" label"_s, u"star"_s, {}};
    for (const QString& name : names)
        c.symbols.append({name, u"1.0"_s});
    return c;
}

TEST(SymbolCatalogLoader, MissingAndBrokenFilesGivePlaceholders)
{
    QTemporaryDir dir;
    EXPECT_EQ(SymbolCatalogLoader::load(dir.filePath(u"none.json"_s)).version, u"missing"_s);

    const QByteArray good = R"({"version":"3","extractedAt":"x","symbolsCount":-4,"extra":1,
        "categories":[{"key":"maps","label":"Maps","icon":"map","symbols":[{"name":"map","release":"1.0"}]}]})";
    const Catalog catalog = SymbolCatalogLoader::decode(good);
    EXPECT_EQ(catalog.symbolsCount, -4);
    ASSERT_EQ(catalog.categories.size(), 1);
    EXPECT_EQ(catalog.categories.first().symbols.first().name, u"map"_s);

    const QByteArray broken[] = {
        R"({"version":"3","extractedAt":"x","symbolsCount":1,"categories":[{"key":"m","label":"M","icon":"map","symbols":[{"name":"map"}]}]})",
        R"({"version":null,"extractedAt":"x","symbolsCount":1,"categories":[]})",
        R"({"version":"3","extractedAt":"x","symbolsCount":"1","categories":[]})",
        "not json",
    };
    for (const QByteArray& data : broken) {
        QFile file(dir.filePath(u"bad.json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        file.close();
        const Catalog placeholder = SymbolCatalogLoader::load(file.fileName());
        EXPECT_EQ(placeholder.version, u"decode-error"_s) << data.constData();
        EXPECT_TRUE(placeholder.categories.isEmpty());
    }
}

TEST(SymbolCatalogLoader, IndexKeepsDrawableNamesOncePerSearch)
{
    Catalog catalog;
    catalog.symbolsCount = 0;
    catalog.categories = {category(u"maps"_s, {u"star.fill"_s, u"map"_s, u"newer.symbol"_s}),
                          category(u"shapes"_s, {u"star.fill"_s, u"circle"_s})};
    const SymbolCatalogLoader::Index index(catalog, [](const QString& name) { return name != u"newer.symbol"_s; });
    EXPECT_EQ(index.symbolsInCategory(u"maps"_s), (QStringList{u"star.fill"_s, u"map"_s}));
    EXPECT_EQ(index.symbolsInCategory(u"shapes"_s), (QStringList{u"star.fill"_s, u"circle"_s}));
    EXPECT_TRUE(index.symbolsInCategory(u"other"_s).isEmpty());
    EXPECT_EQ(index.search(u"STAR"_s, 300).names, QStringList{u"star.fill"_s});
    EXPECT_TRUE(index.search(u" star"_s, 300).names.isEmpty());
    EXPECT_EQ(index.search(QString(), 300), SymbolCatalogLoader::SearchResult{});
    EXPECT_EQ(index.search(u"i"_s, 0), (SymbolCatalogLoader::SearchResult{{}, true}));
}

TEST(SymbolCatalogLoader, SearchStopsAtTheLimit)
{
    for (int matching : {300, 301}) {
        QStringList names;
        for (int i = 0; i < matching; ++i)
            names << u"pin.%1"_s.arg(i);
        names << u"other"_s;
        Catalog catalog;
        catalog.categories = {category(u"maps"_s, names)};
        const SymbolCatalogLoader::Index index(catalog, [](const QString&) { return true; });
        const auto result = index.search(u"PIN"_s, 300);
        EXPECT_EQ(result.names.size(), 300);
        EXPECT_EQ(result.names.first(), u"pin.0"_s);
        EXPECT_EQ(result.truncated, matching == 301);
    }
}

TEST(SymbolCatalogLoader, LabelsInTraditionalChineseForKnownKeys)
{
    EXPECT_EQ(category(u"weather"_s, {}).displayLabel(), u"天氣"_s);
    EXPECT_EQ(category(u"misc"_s, {}).displayLabel(), u"misc label"_s);
    EXPECT_EQ(category(u"Weather"_s, {}).displayLabel(), u"Weather label"_s);
    EXPECT_EQ(SymbolCatalogLoader::categoryLabels().size(), 26);
}

TEST(SymbolCatalogLoader, TheShippedCatalogueListsSymbolsTheAppDraws)
{
    const Catalog& catalog = SymbolCatalogLoader::catalog();
    ASSERT_NE(catalog.version, u"missing"_s);
    ASSERT_NE(catalog.version, u"decode-error"_s);
    QSet<QString> keys;
    int listed = 0;
    for (const Category& c : catalog.categories) {
        EXPECT_TRUE(SymbolCatalogLoader::categoryLabels().contains(c.key)) << c.key.toStdString();
        keys.insert(c.key);
        for (const auto& entry : c.symbols) {
            ++listed;
            EXPECT_FALSE(SymbolIcons::glyphName(entry.name).isEmpty()) << entry.name.toStdString();
            if (SymbolIcons::fontAvailable()) {
                EXPECT_TRUE(SymbolIcons::canDraw(entry.name)) << entry.name.toStdString();
            }
        }
    }
    EXPECT_EQ(listed, catalog.symbolsCount);
    EXPECT_EQ(keys.size(), catalog.categories.size());

    // Callers racing the first build all wait for the one index; none sees it half made. The icon font is loaded
    // on the GUI thread first, as the app does before it builds the index.
    SymbolIcons::fontAvailable();
    auto fromWorker = QtConcurrent::run([] { return SymbolCatalogLoader::search(u"car"_s, 300); });
    auto first = SymbolCatalogLoader::prepareIndex();
    auto second = SymbolCatalogLoader::prepareIndex();
    test::runTask(std::move(first), 30000);
    test::runTask(std::move(second), 30000);
    EXPECT_TRUE(SymbolCatalogLoader::isIndexPrepared());
    fromWorker.waitForFinished();
    const auto onGui = SymbolCatalogLoader::search(u"car"_s, 300);
    EXPECT_EQ(fromWorker.result(), onGui);
    if (SymbolIcons::fontAvailable()) {
        EXPECT_TRUE(onGui.names.contains(u"car.fill"_s));
    }
    EXPECT_EQ(SymbolCatalogLoader::symbolsInCategory(catalog.categories.first()).isEmpty(),
              catalog.categories.first().symbols.isEmpty());
}

} // namespace
} // namespace orvex
