// Identifier encoding and the conversion of the UUID identifiers that older files hold.
#include "Orvex/Data/ULID.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <sys/random.h>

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

// The kernel's CSPRNG in one request per batch; the CPU's own generator that QRandomGenerator::system()
// prefers is slow on virtual machines.
void fillSecureRandom(char* buffer, qsizetype size)
{
    while (size > 0) {
        const ssize_t got = ::getrandom(buffer, size_t(size), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            for (qsizetype i = 0; i < size; ++i)
                buffer[i] = static_cast<char>(QRandomGenerator::system()->generate64() & 0xFF);
            return;
        }
        buffer += got;
        size -= got;
    }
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
    QString result(10 + (randomBytes.size() * 8) / 5, Qt::Uninitialized);
    QChar* out = result.data();

    const std::uint64_t time = milliseconds & ((std::uint64_t(1) << 48) - 1);
    for (int i = 9; i >= 0; --i)
        *out++ = QLatin1Char(alphabet[(time >> (5 * i)) & 31]);

    // At most 4 bits stay pending after each byte, so the accumulator never holds more than 12.
    std::uint32_t pending = 0;
    int pendingBits = 0;
    for (char byte : randomBytes) {
        pending = (pending << 8) | static_cast<std::uint8_t>(byte);
        pendingBits += 8;
        while (pendingBits >= 5) {
            pendingBits -= 5;
            *out++ = QLatin1Char(alphabet[(pending >> pendingBits) & 31]);
        }
        pending &= (std::uint32_t(1) << pendingBits) - 1;
    }
    return result;
}

QString generateULID()
{
    return generateULIDs(1).constFirst();
}

QStringList generateULIDs(qsizetype count)
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(sinceEpoch).count();
    const double millis = seconds * 1000.0;
    const std::uint64_t time = millis > 0 ? static_cast<std::uint64_t>(millis) : 0;

    QStringList identifiers;
    identifiers.reserve(count);
    constexpr qsizetype perBatch = 512;
    std::array<char, 10 * perBatch> pool;
    while (identifiers.size() < count) {
        const qsizetype batch = std::min(perBatch, count - identifiers.size());
        fillSecureRandom(pool.data(), 10 * batch);
        for (qsizetype n = 0; n < batch; ++n)
            identifiers.append(encodeULID(time, QByteArray::fromRawData(pool.data() + 10 * n, 10)));
    }
    return identifiers;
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
