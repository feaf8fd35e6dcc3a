// The usbmuxd wire format: a 16-byte header of four little-endian 32-bit words (total length, version 1,
// message type 8 = property list, tag) followed by an XML property list.
#pragma once

#include "Orvex/Platform/PropertyList.h"

#include <QByteArray>
#include <optional>

namespace orvex::UsbmuxdProtocol {

constexpr quint32 kHeaderSize = 16;
constexpr quint32 kVersionPlist = 1;
constexpr quint32 kMessagePlist = 8;
// Replies are small (device lists, pair records); anything larger is not usbmuxd talking.
constexpr quint32 kMaxMessageSize = 4 * 1024 * 1024;

// The result numbers usbmuxd answers with.
enum class ResultCode : qint64 { ok = 0, badCommand = 1, badDevice = 2, connectionRefused = 3, badVersion = 6 };

struct Header {
    quint32 length = 0;
    quint32 version = 0;
    quint32 message = 0;
    quint32 tag = 0;
    bool operator==(const Header&) const = default;
};

QByteArray encodeHeader(const Header& header);
Header decodeHeader(const QByteArray& bytes); // exactly 16 bytes

// A whole request: header plus the dictionary as an XML property list.
QByteArray encodeMessage(const PlistDictionary& body, quint32 tag);

// The port as usbmuxd wants it in "PortNumber": the 16-bit value in network byte order, read as a host integer.
quint16 portInNetworkOrder(quint16 port);

} // namespace orvex::UsbmuxdProtocol
