// The strings of the place and route files: what a damaged or hand-edited file can hold between two quotes, read to
// the right text or refused as a damaged file, and never read beyond its end.
#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONPullReader.h"
#include "Orvex/Data/LocationStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvex {
namespace {

// Reads one string value from a buffer of exactly the input's size, so a read past its end is one the sanitizer
// build reports.
std::optional<QString> readOneString(const QByteArray& json)
{
    const auto exact = std::make_unique<char[]>(size_t(json.size()));
    std::copy(json.begin(), json.end(), exact.get());
    json::PullReader reader(exact.get(), exact.get() + json.size());
    try {
        QString text = reader.readString();
        reader.finish();
        return text;
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// A literal with the NUL bytes inside it kept.
template<size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, qsizetype(N - 1));
}

TEST(JSONPullReader, StringsReadToTheirTextOrAreRefused)
{
    const QString car = QString::fromUtf8("🚗");
    struct Case {
        const char* name;
        QByteArray json;
        std::optional<QString> expected;  // none: the file is damaged
    } cases[] = {
        {"plain", R"("abc")", QStringLiteral("abc")},
        {"UTF-8 and an escape", R"("河濱\n")", QStringLiteral("河濱\n")},
        {"raw NUL, then an escaped backslash", bytes("\"\0\\\\\""), std::nullopt},
        {"raw NUL alone", bytes("\"a\0b\""), std::nullopt},
        {"raw NUL after an escape", bytes("\"\\n\0\""), std::nullopt},
        {"raw tab", "\"a\tb\"", std::nullopt},
        {"raw line break after an escape", "\"\\t\n\"", std::nullopt},
        {"raw unit separator", "\"\x1f\"", std::nullopt},
        {"DEL is no control character to JSON", "\"\x7f\"", QString(QChar(0x7f))},
        {"escaped NUL", R"("\u0000")", QString(QChar(0))},
        {"escaped NULs around text", R"("\u0000a\u0000")", QString(QChar(0)) + u'a' + QChar(0)},
        {"surrogate pair", R"("\ud83d\ude97")", car},
        {"lone high half", R"("\ud83d")", QString(QChar(0xd83d))},
        {"lone low half, then a high one", R"("\ude97\ud83d")", QString(QChar(0xde97)) + QChar(0xd83d)},
        {"high half before a plain unit", R"("\ud83d\u0041")", QString(QChar(0xd83d)) + u'A'},
        {"high half before an escaped NUL", R"("\ud83d\u0000")", QString(QChar(0xd83d)) + QChar(0)},
        {"high half before a cut unit", R"("\ud83d\u00")", std::nullopt},
        {"high half at the end of the input", "\"\\ud83d", std::nullopt},
        {"cut unit", R"("\u12")", std::nullopt},
        {"cut unit at the end of the input", "\"\\u12", std::nullopt},
        {"unit with a non-hex digit", R"("\u12G4")", std::nullopt},
        {"unknown escape reads as the character", R"("\x")", QStringLiteral("x")},
        {"backslash at the end of the input", "\"ab\\", std::nullopt},
        {"escaped quote, then the end of the input", "\"\\\"", std::nullopt},
        {"no closing quote", "\"abc", std::nullopt},
        {"no closing quote after an escape", "\"\\nabc", std::nullopt},
        {"invalid UTF-8 is replaced", "\"\xff\\n\"", QString::fromUtf8("\xff\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readOneString(c.json), c.expected);
    }
}

TEST(JSONPullReader, AKeyOrSkippedValueWithARawControlCharacterIsRefused)
{
    for (const QByteArray& json : {bytes("{\"\0\\\\\":1}"), bytes("[\"\0\\\\\"]"), bytes("{\"a\":\"\x01\"}")}) {
        SCOPED_TRACE(json.toHex().toStdString());
        json::PullReader reader(json);
        EXPECT_THROW(
            {
                reader.skipValue();
                reader.finish();
            },
            JSONDecodingError);
    }
}

// Sixteen bytes that stopped every start: they must read as a damaged file, not crash the decoder.
TEST(JSONPullReader, TheSixteenByteFileIsADecodingError)
{
    const QByteArray file = bytes("[{\"name\":\"\0\\\\\"}]");
    ASSERT_EQ(file.size(), 16);
    EXPECT_THROW(LocationStorage::decodeRoutes(file), JSONDecodingError);
    EXPECT_THROW(LocationStorage::decodeBookmarks(file), JSONDecodingError);
    const QByteArray title = bytes("[{\"id\":\"B\",\"title\":\"\0\\\\\",\"coordinate\":{\"latitude\":1,\"longitude\":2}}]");
    EXPECT_THROW(LocationStorage::decodeBookmarks(title), JSONDecodingError);
}

} // namespace
} // namespace orvex
