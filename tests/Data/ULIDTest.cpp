// Identifier vectors, UUID conversion and ordering.
#include "Orvex/Data/ULID.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>

#include <cstdint>

namespace orvex {
namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int v : values)
        result.append(static_cast<char>(v));
    return result;
}

TEST(ULIDTest, EncodesKnownVectors)
{
    struct Case {
        std::uint64_t millis;
        QByteArray random;
        const char* expected;
    };
    const std::uint64_t max48 = (std::uint64_t(1) << 48) - 1;
    const Case cases[] = {
        {0, QByteArray(10, '\0'), "00000000000000000000000000"},
        {1700000000000ULL, QByteArray(10, '\0'), "01HF7YAT000000000000000000"},
        {0, QByteArray(10, '\xff'), "0000000000ZZZZZZZZZZZZZZZZ"},
        {max48, QByteArray(10, '\0'), "7ZZZZZZZZZ0000000000000000"},
        // Only the low 48 bits of the time are kept.
        {max48 + 1, QByteArray(10, '\0'), "00000000000000000000000000"},
        {(std::uint64_t(1) << 48) + 1700000000000ULL, QByteArray(10, '\0'), "01HF7YAT000000000000000000"},
        {0, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "0000000000041061050R3GG28A"},
        {1469918176385ULL, bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23}),
         "01ARYZ6S4104HMASW9NF6YY093"},
        // Fewer than five leftover bits are dropped without a filler character.
        {0, bytes({0xff, 0x80}), "0000000000ZY0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encodeULID(c.millis, c.random), QString::fromLatin1(c.expected)) << c.expected;
}

TEST(ULIDTest, AlphabetIsCrockfordWithoutILOU)
{
    const auto& alphabet = crockfordBase32Alphabet();
    EXPECT_EQ(QByteArray(alphabet.data(), 32), QByteArray("0123456789ABCDEFGHJKMNPQRSTVWXYZ"));
    EXPECT_EQ(&alphabet, &crockfordBase32Alphabet());
}

TEST(ULIDTest, RecognisesOnlyHyphenatedUUIDs)
{
    struct Case {
        const char* text;
        bool isUUID;
    };
    const Case cases[] = {
        {"550e8400-e29b-41d4-a716-446655440000", true},
        {"550E8400-E29B-41D4-A716-446655440000", true},
        {"550e8400-E29B-41d4-A716-446655440000", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"{550e8400-e29b-41d4-a716-446655440000}", false},
        {"550e8400e29b41d4a716446655440000", false},
        {"550e8400-e29b-41d4-a716-44665544000g", false},
        {"550e8400-e29b-41d4-a7164-46655440000", false},   // hyphen moved, still 36 characters
        {"550e8400 e29b-41d4-a716-446655440000", false},
        {"01HF7YAT000000000000000000", false},
        {"", false},
        {"not-a-uuid-but-exactly-36-characters", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLegacyUUIDString(QString::fromLatin1(c.text)), c.isUUID) << c.text;
}

TEST(ULIDTest, ConvertsUUIDsDeterministicallyFromTheirFirstEightyBits)
{
    EXPECT_EQ(ulidFromUUIDString(u"00000000-0000-0000-0000-000000000000"), QStringLiteral("00000000000000000000000000"));
    EXPECT_EQ(ulidFromUUIDString(u"ffffffff-ffff-ffff-ffff-000000000000"), QStringLiteral("0000000000ZZZZZZZZZZZZZZZZ"));
    EXPECT_EQ(ulidFromUUIDString(u"ffffffff-ffff-ffff-ffff-123456789abc"), QStringLiteral("0000000000ZZZZZZZZZZZZZZZZ"));
    EXPECT_EQ(ulidFromUUIDString(u"550e8400-e29b-41d4-a716-446655440000"), QStringLiteral("0000000000AM788072KD0X99RP"));
    EXPECT_EQ(ulidFromUUIDString(u"550E8400-E29B-41D4-A716-446655440000"),
              ulidFromUUIDString(u"550e8400-e29b-41d4-a716-446655440000"));
    // The last six bytes are not used.
    EXPECT_EQ(ulidFromUUIDString(u"550e8400-e29b-41d4-a716-000000000000"),
              ulidFromUUIDString(u"550e8400-e29b-41d4-a716-ffffffffffff"));
    // Converted identifiers sort before every generated one.
    EXPECT_LT(ulidFromUUIDString(u"ffffffff-ffff-ffff-ffff-ffffffffffff"), generateULID());
}

TEST(ULIDTest, NonUUIDTextGetsAFreshIdentifierAndDecodersKeepIt)
{
    const QString fresh = ulidFromUUIDString(u"{550e8400-e29b-41d4-a716-446655440000}");
    EXPECT_EQ(fresh.size(), 26);
    EXPECT_FALSE(fresh.startsWith(QStringLiteral("0000000000")));

    for (const QString& text : {QStringLiteral("{550e8400-e29b-41d4-a716-446655440000}"), QString(),
                                QStringLiteral("01HF7YAT000000000000000000"), QStringLiteral("anything at all")})
        EXPECT_EQ(convertLegacyIdentifier(text), text);
    EXPECT_EQ(convertLegacyIdentifier(QStringLiteral("550e8400-e29b-41d4-a716-446655440000")),
              QStringLiteral("0000000000AM788072KD0X99RP"));
}

TEST(ULIDTest, GeneratedIdentifiersCarryTheTimeAndRandomBits)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString id = generateULID();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    ASSERT_EQ(id.size(), 26);
    const QString alphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    for (QChar c : id)
        EXPECT_TRUE(alphabet.contains(c)) << id.toStdString();
    EXPECT_GE(id.left(10), encodeULID(before, {}));
    EXPECT_LE(id.left(10), encodeULID(after, {}));

    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i)
        seen.insert(generateULID());
    EXPECT_EQ(seen.size(), 2000);
}

TEST(ULIDTest, LaterIdentifiersSortAfterEarlierOnes)
{
    const QString first = generateULID();
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    while (QDateTime::currentMSecsSinceEpoch() <= start + 1) {
    }
    const QString second = generateULID();
    EXPECT_LT(first, second);
}

} // namespace
} // namespace orvex
