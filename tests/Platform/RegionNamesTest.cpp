#include "Orvex/Platform/RegionNames.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(RegionNamesTest, NamesRegionsInTraditionalChineseAndTreatsTheEchoedCodeAsNoName)
{
    struct Case {
        const char* code;
        std::optional<QString> name;
    } cases[] = {
        {"TW", QStringLiteral("台灣")},
        {"tw", QStringLiteral("台灣")},
        {"JP", QStringLiteral("日本")},
        {"US", QStringLiteral("美國")},
        {"001", QStringLiteral("世界")},
        // ICU answers codes it does not know with the code itself.
        {"AA", std::nullopt},
        {"XYZ", std::nullopt},
        {"", std::nullopt},
        // Not a region code at all: must not be read as another part of a locale id.
        {"TW_POSIX", std::nullopt},
        {"en-US", std::nullopt},
        {"T W", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(regionDisplayName(QString::fromUtf8(c.code)), c.name) << c.code;
}

} // namespace
} // namespace orvex
