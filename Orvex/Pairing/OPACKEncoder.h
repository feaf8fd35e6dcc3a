// The OPACK encoding of the Mac's device-information dictionary sent in pair setup: a dictionary of text keys
// whose values are text or bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>
#include <variant>

namespace orvex {

// Only text and bytes can be values: a kind the encoder cannot write is ruled out by the type instead of being
// dropped from the output, which would leave the entry count wrong.
using OPACKValue = std::variant<QString, QByteArray>;
using OPACKEntry = std::pair<QString, OPACKValue>;

// One OPACK dictionary with the entries in the given order. The one-byte count form holds at most 14 entries;
// a larger dictionary throws iOSDeviceError.srpHandshakeFailed rather than being written with a wrong count.
// Items up to 255 bytes use the one-byte length forms; longer ones the 16- or 32-bit little-endian forms.
QByteArray encodeOPACKDictionary(const QList<OPACKEntry>& entries);

} // namespace orvex
