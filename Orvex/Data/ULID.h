// Time-ordered record identifiers: 26 characters of Crockford base 32, a 48-bit millisecond time followed by
// 80 random bits, so identifiers made later sort after earlier ones as plain text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstdint>

namespace orvex {

// "0123456789ABCDEFGHJKMNPQRSTVWXYZ": a character's value is its index.
const std::array<char, 32>& crockfordBase32Alphabet();

// Ten time characters (low 48 bits of `milliseconds`) followed by the random bytes in groups of five bits.
// Called with exactly ten random bytes; bits left over at the end (fewer than five) are dropped.
QString encodeULID(std::uint64_t milliseconds, const QByteArray& randomBytes);

// A new identifier for the current wall-clock time with ten bytes from the system's secure generator.
// There is no monotonic counter: identifiers made in the same millisecond order by their random part.
QString generateULID();

// `count` new identifiers for the current time, drawing their random bytes from the system generator in
// bulk: an import of a long route needs one per waypoint.
QStringList generateULIDs(qsizetype count);

// True for exactly the 36-character hyphenated UUID form (8-4-4-4-12 hex digits, either case).
bool isLegacyUUIDString(QStringView text);

// The identifier that replaces a UUID identifier of an older file: ten "0" characters and the UUID's first
// 80 bits. Deterministic, so references converted one record at a time still match. A text that is not a
// UUID gets a fresh identifier.
QString ulidFromUUIDString(QStringView text);

// What the decoders store for a read identifier: a UUID is converted, any other text stays as read.
QString convertLegacyIdentifier(const QString& text);

} // namespace orvex
