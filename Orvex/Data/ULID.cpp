// Identifier encoding and the conversion of the UUID identifiers that older files hold.
#include "Orvex/Data/ULID.h"

#include <QRandomGenerator>

#include <chrono>
#include <optional>

namespace orvex {

namespace {

std::optional<int> hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

// The sixteen bytes of a hyphenated UUID text, or nothing when the text is not exactly that form.
std::optional<std::array<std::uint8_t, 16>> parseUUID(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    int byteIndex = 0;
    int position = 0;
    while (position < 36) {
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            if (text[position] != u'-')
                return std::nullopt;
            ++position;
            continue;
        }
        const auto high = hexValue(text[position]);
        const auto low = hexValue(text[position + 1]);
        if (!high || !low)
            return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>((*high << 4) | *low);
        position += 2;
    }
    return bytes;
}

} // namespace

const std::array<char, 32>& crockfordBase32Alphabet()
{
    // A function-local static is initialised once under the compiler's thread-safe guard.
    static const std::array<char, 32> alphabet = [] {
        std::array<char, 32> a{};
        const char* text = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
        for (int i = 0; i < 32; ++i)
            a[i] = text[i];
        return a;
    }();
    return alphabet;
}

QString encodeULID(std::uint64_t milliseconds, const QByteArray& randomBytes)
{
    const auto& alphabet = crockfordBase32Alphabet();
    QString result;
    result.reserve(10 + (randomBytes.size() * 8) / 5);

    const std::uint64_t time = milliseconds & ((std::uint64_t(1) << 48) - 1);
    for (int i = 9; i >= 0; --i)
        result.append(QLatin1Char(alphabet[(time >> (5 * i)) & 31]));

    // At most 4 bits stay pending after each byte, so the accumulator never holds more than 12.
    std::uint32_t pending = 0;
    int pendingBits = 0;
    for (char byte : randomBytes) {
        pending = (pending << 8) | static_cast<std::uint8_t>(byte);
        pendingBits += 8;
        while (pendingBits >= 5) {
            pendingBits -= 5;
            result.append(QLatin1Char(alphabet[(pending >> pendingBits) & 31]));
        }
        pending &= (std::uint32_t(1) << pendingBits) - 1;
    }
    return result;
}

QString generateULID()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(sinceEpoch).count();
    const double millis = seconds * 1000.0;
    const std::uint64_t count = millis > 0 ? static_cast<std::uint64_t>(millis) : 0;

    QByteArray random(10, Qt::Uninitialized);
    auto* generator = QRandomGenerator::system();
    for (auto& byte : random)
        byte = static_cast<char>(generator->generate64() & 0xFF);
    return encodeULID(count, random);
}

bool isLegacyUUIDString(QStringView text)
{
    return parseUUID(text).has_value();
}

QString ulidFromUUIDString(QStringView text)
{
    const auto bytes = parseUUID(text);
    if (!bytes)
        return generateULID();
    return encodeULID(0, QByteArray(reinterpret_cast<const char*>(bytes->data()), 10));
}

QString convertLegacyIdentifier(const QString& text)
{
    return isLegacyUUIDString(text) ? ulidFromUUIDString(text) : text;
}

} // namespace orvex
