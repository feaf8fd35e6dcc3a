// The OPACK device-information dictionary and the host identifier sent with it.
#include "Orvex/Pairing/HostIdentifier.h"
#include "Orvex/Pairing/OPACKEncoder.h"
#include "Orvex/Pairing/iOSDeviceError.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvex;

TEST(OPACKEncoderTest, WritesCountThenKeyAndValueItems)
{
    const QByteArray encoded = encodeOPACKDictionary({
        {QStringLiteral("a"), QStringLiteral("bc")},
        {QStringLiteral("d"), QByteArray("\x01\x02", 2)},
    });
    EXPECT_EQ(encoded.toHex(), QByteArray("e2" "4161" "426263" "4164" "720102"));
    EXPECT_EQ(encodeOPACKDictionary({}).toHex(), QByteArray("e0"));
}

TEST(OPACKEncoderTest, ChoosesLengthFormsAtTheirBoundaries)
{
    const struct {
        int length;
        QByteArray stringHeader;
        QByteArray dataHeader;
    } cases[] = {
        {0, "40", "70"},
        {32, "60", "90"},
        {33, "6121", "9121"},
        {255, "61ff", "91ff"},
        {256, "620001", "920001"},     // 16-bit little-endian
        {70000, "63701101" "00", "93701101" "00"}, // 32-bit little-endian
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const QString text(c.length, QLatin1Char('x'));
        const QByteArray s = encodeOPACKDictionary({{QStringLiteral("k"), text}});
        EXPECT_EQ(s.mid(3, c.stringHeader.size() / 2).toHex(), c.stringHeader);
        EXPECT_EQ(s.size(), 3 + c.stringHeader.size() / 2 + c.length);
        const QByteArray d = encodeOPACKDictionary({{QStringLiteral("k"), QByteArray(c.length, 'y')}});
        EXPECT_EQ(d.mid(3, c.dataHeader.size() / 2).toHex(), c.dataHeader);
        EXPECT_EQ(d.size(), 3 + c.dataHeader.size() / 2 + c.length);
    }
    // Multi-byte characters count by their UTF-8 bytes: 11 characters of 3 bytes are 33 bytes.
    const QByteArray wide = encodeOPACKDictionary({{QStringLiteral("k"), QString(11, QChar(0x540D))}});
    EXPECT_EQ(wide.mid(3, 2).toHex(), QByteArray("6121"));
}

TEST(OPACKEncoderTest, CountsUpToFourteenEntriesAndRefusesMore)
{
    QList<OPACKEntry> entries;
    for (int i = 0; i < 14; ++i)
        entries.append({QStringLiteral("k%1").arg(i), QStringLiteral("v")});
    EXPECT_EQ(quint8(encodeOPACKDictionary(entries)[0]), 0xEE);
    entries.append({QStringLiteral("k14"), QStringLiteral("v")});
    try {
        encodeOPACKDictionary(entries);
        ADD_FAILURE() << "15 entries written with a one-byte count";
    } catch (const iOSDeviceError& e) {
        EXPECT_TRUE(e.is(iOSDeviceError::Case::srpHandshakeFailed));
    }
}

TEST(HostIdentifierTest, IsTheUpperCaseVersion3UuidOfTheHostName)
{
    // Python: str(uuid.uuid3(uuid.NAMESPACE_DNS, "python.org")).upper()
    EXPECT_EQ(hostIdentifierForHostName(QStringLiteral("python.org")), QStringLiteral("6FA459EA-EE8A-3CA4-894E-DB77E160355E"));
    const QString id = makeHostIdentifier();
    EXPECT_EQ(id, makeHostIdentifier());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-3[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")).match(id).hasMatch()) << id.toStdString();
}
