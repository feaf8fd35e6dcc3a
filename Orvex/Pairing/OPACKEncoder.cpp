// OPACK writer for the few item kinds pair setup needs.
#include "Orvex/Pairing/OPACKEncoder.h"

#include "Orvex/Pairing/iOSDeviceError.h"

namespace orvex {

namespace {

constexpr int kMaxCountedEntries = 14;

void appendLittleEndian(QByteArray& out, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// `shortBase` + length for up to 32 bytes; then `lengthBase` + 0..2 selects a 1-, 2- or 4-byte length.
void appendItem(QByteArray& out, const QByteArray& bytes, quint8 shortBase, quint8 lengthBase)
{
    const quint64 n = quint64(bytes.size());
    if (n <= 32) {
        out.append(char(shortBase + n));
    } else if (n <= 0xff) {
        out.append(char(lengthBase));
        appendLittleEndian(out, n, 1);
    } else if (n <= 0xffff) {
        out.append(char(lengthBase + 1));
        appendLittleEndian(out, n, 2);
    } else {
        out.append(char(lengthBase + 2));
        appendLittleEndian(out, n, 4);
    }
    out.append(bytes);
}

void appendString(QByteArray& out, const QString& text) { appendItem(out, text.toUtf8(), 0x40, 0x61); }
void appendData(QByteArray& out, const QByteArray& data) { appendItem(out, data, 0x70, 0x91); }

} // namespace

QByteArray encodeOPACKDictionary(const QList<OPACKEntry>& entries)
{
    if (entries.size() > kMaxCountedEntries)
        throw iOSDeviceError::srpHandshakeFailed(
            QStringLiteral("OPACK 字典項目過多（%1 項，上限 %2 項）").arg(entries.size()).arg(kMaxCountedEntries));
    QByteArray out;
    out.append(char(0xE0 + entries.size()));
    for (const auto& [key, value] : entries) {
        appendString(out, key);
        if (const auto* text = std::get_if<QString>(&value))
            appendString(out, *text);
        else
            appendData(out, std::get<QByteArray>(value));
    }
    return out;
}

} // namespace orvex
