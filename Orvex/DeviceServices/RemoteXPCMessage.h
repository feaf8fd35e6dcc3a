// The RemoteXPC message wrapper (magic, flags, body length, message id) that goes in front of every XPC body
// carried in a DATA stream, and the empty-dictionary body of the handshakes.
#pragma once

#include <QByteArray>

#include <optional>

namespace orvex {

namespace remotexpc {
constexpr quint32 flagsAlwaysSet = 0x1;
constexpr quint32 flagsData = 0x101;
constexpr quint32 flagsHandshakeReply = 0x201;
constexpr quint32 flagsInitHandshake = 0x400001;
constexpr qsizetype wrapperLength = 24;
} // namespace remotexpc

QByteArray writeRemoteXPCWrapper(quint32 flags, quint64 messageId, const std::optional<QByteArray>& body);
const QByteArray& emptyXPCDictionaryPayload();

} // namespace orvex
