#include "Orvex/Map/CoordinateParsing.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

TEST(CoordinateParsingTest, ReadsPairsAndRejectsEverythingElse)
{
    using C = LocationCoordinate;
    struct Case {
        const char* text;
        std::optional<LocationCoordinate> expected;
    } cases[] = {
        {"25.033964, 121.564468", C{25.033964, 121.564468}},
        {"25.033964,121.564468", C{25.033964, 121.564468}},
        {"  25.033964   121.564468 \n", C{25.033964, 121.564468}},
        {"-33.8688, 151.2093", C{-33.8688, 151.2093}},
        {"+10\t-20", C{10, -20}},
        {"1e1 2e1", C{10, 20}},
        {"90 180", C{90, 180}},
        {"-90, -180", C{-90, -180}},
        {"25.0,,121.5", C{25.0, 121.5}},
        {"90.0001 0", std::nullopt},
        {"0 180.0001", std::nullopt},
        {"121.5 25.0", std::nullopt},             // latitude first: 121.5 is out of range
        {"25,0330 121,5654", std::nullopt},       // decimal commas give four pieces
        {"25.03N 121.56E", std::nullopt},
        {"25.03", std::nullopt},
        {"1 2 3", std::nullopt},
        {"nan 0", std::nullopt},
        {"inf 0", std::nullopt},
        {"0x10 0x20", std::nullopt},              // hexadecimal is not how coordinates are written
        {"0x1p4 10", std::nullopt},
        {"25. .5", C{25, 0.5}},
        {"25.0e 121", std::nullopt},
        {"台北 101", std::nullopt},
        {"２５ １２１", std::nullopt},             // full-width digits are not C-locale numbers
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCoordinate(QString::fromUtf8(c.text)), c.expected) << c.text;
}

} // namespace
} // namespace orvex
