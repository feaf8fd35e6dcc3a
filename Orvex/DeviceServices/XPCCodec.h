// The XPC wire codec: the standard value layout and message body that RemoteXPC carries, the length-prefixed
// layout of plain HTTP/2 requests, and one bounds-checked reader. Pure functions; failures are iOSDeviceError.
#pragma once

#include "Orvex/DeviceServices/XPCValue.h"

#include <QByteArray>

namespace orvex {

namespace xpc {
constexpr quint32 wrapperMagic = 0x29B00B92;
constexpr quint32 bodyMagic = 0x42133742;
constexpr quint32 bodyVersion = 5;
// Devices nest a handful of levels; anything deeper is hostile and would only exhaust the stack.
constexpr int maxNestingDepth = 64;
} // namespace xpc

// The message body (magic, version, root dictionary in the standard layout) without a wrapper.
QByteArray encodeXPCDictionaryBody(const XPCDictionary& dictionary);
// A complete message: the 16-byte wrapper with flags 1 and a body in the length-prefixed layout.
QByteArray encodeXPCMessage(const XPCDictionary& dictionary);
// One complete message behind either wrapper form; the root dictionary. Bytes after it are ignored.
XPCDictionary decodeXPCMessage(const QByteArray& message);

// One value with its type code, standard layout.
QByteArray encodeXPCValue(const XPCValue& value);
// One value with its type code, length-prefixed layout.
QByteArray encodeXPCMessageValue(const XPCValue& value);

} // namespace orvex
