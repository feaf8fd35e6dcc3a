#include "Orvex/Map/CountryFlagEmoji.h"

#include <gtest/gtest.h>

namespace orvex {
namespace {

QString scalars(std::initializer_list<char32_t> list)
{
    QString text;
    for (char32_t c : list)
        text += QString::fromUcs4(&c, 1);
    return text;
}

TEST(CountryFlagEmojiTest, ShiftsTwoCharactersIntoRegionalIndicators)
{
    struct Case {
        QString code;
        std::optional<QString> flag;
    } cases[] = {
        {QStringLiteral("TW"), scalars({0x1F1F9, 0x1F1FC})},
        {QStringLiteral("tw"), scalars({0x1F1F9, 0x1F1FC})},
        {QStringLiteral("AZ"), scalars({0x1F1E6, 0x1F1FF})},
        // Digits are shifted as well; the result is simply no flag a font knows.
        {QStringLiteral("12"), scalars({0x1F1D6, 0x1F1D7})},
        {QStringLiteral("TWN"), std::nullopt},
        {QStringLiteral("T"), std::nullopt},
        {QString(), std::nullopt},
        // Shifted past the last Unicode scalar.
        {scalars({0x10FFF0, 0x41}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countryFlagEmoji(c.code), c.flag) << c.code.toStdString();
}

} // namespace
} // namespace orvex
