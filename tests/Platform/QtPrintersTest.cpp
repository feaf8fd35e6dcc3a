// A failing comparison of Qt strings reads as the text compared, in every suite (the printers are included first in
// each test source by the build).
#include <QStringList>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(QtPrinters, QtStringsPrintAsQuotedText)
{
    struct Case {
        std::string printed;
        const char* expected;
    } cases[] = {
        {testing::PrintToString(QStringLiteral("台北 101")), "\"台北 101\""},
        {testing::PrintToString(QStringLiteral("a\"b\\c\nd\te\x01")), R"("a\"b\\c\nd\te\x01")"},
        {testing::PrintToString(QString()), "QString()"},
        {testing::PrintToString(QStringLiteral("")), "\"\""},
        {testing::PrintToString(QStringList{QStringLiteral("設備"), QStringLiteral("路線")}), "{ \"設備\", \"路線\" }"},
        {testing::PrintToString(std::optional<QString>(QStringLiteral("標記"))), "(\"標記\")"},
        {testing::PrintToString(QByteArray("GET /\r\n\xe5\x8f\xb0", 10)), R"("GET /\r\n\xe5\x8f\xb0")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.printed, c.expected);
}

TEST(QtPrinters, AFailedComparisonShowsBothTexts)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QStringLiteral("台北"), QStringLiteral("台中")), "\"台中\"");
}

} // namespace
