// Framing for the pairing channel; stateless, so any thread may call it.
#include "Orvex/Pairing/PairingPacketCodec.h"

#include "Orvex/Pairing/iOSDeviceError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace orvex {

namespace {
constexpr char kRPPairing[] = "RPPairing";
constexpr char kCDTunnel[] = "CDTunnel";
} // namespace

PairingPacketCodec::JSONError::JSONError(QString parserMessage) : m_parserMessage(std::move(parserMessage)) {}

QString PairingPacketCodec::JSONError::userMessage() const
{
    return QStringLiteral("JSON 解析失敗：") + m_parserMessage;
}

QByteArray PairingPacketCodec::magicBytes(Magic magic)
{
    return magic == Magic::rpPairing ? QByteArray(kRPPairing) : QByteArray(kCDTunnel);
}

QByteArray PairingPacketCodec::encode(Magic magic, const QJsonObject& body)
{
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (json.size() > maxBodyLength)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("封包 body 超過 65535 bytes 限制（%1 bytes）").arg(json.size()));
    QByteArray frame = magicBytes(magic);
    frame.reserve(frame.size() + 2 + json.size());
    frame.append(char((json.size() >> 8) & 0xff));
    frame.append(char(json.size() & 0xff));
    frame.append(json);
    return frame;
}

// Byte comparison is the same as comparing the prefix read as UTF-8: both magics are ASCII, and any byte that is
// not part of valid UTF-8 cannot equal one of theirs.
int PairingPacketCodec::recognisedMagicLength(const QByteArray& buffer)
{
    if (buffer.size() >= 11 && buffer.startsWith(kRPPairing))
        return 9;
    if (buffer.size() >= 10 && buffer.startsWith(kCDTunnel))
        return 8;
    return 0;
}

std::optional<qsizetype> PairingPacketCodec::frameLength(const QByteArray& buffer)
{
    const int magicLength = recognisedMagicLength(buffer);
    if (magicLength == 0)
        return std::nullopt;
    const int header = magicLength + 2;
    const qsizetype bodyLength = 256 * quint8(buffer[header - 2]) + quint8(buffer[header - 1]);
    return header + bodyLength;
}

PairingPacketCodec::Decoded PairingPacketCodec::decode(const QByteArray& buffer)
{
    const int magicLength = recognisedMagicLength(buffer);
    if (magicLength == 0)
        throw iOSDeviceError::connectionFailed(QStringLiteral("無法識別的封包前綴"));
    const int header = magicLength + 2;
    const qsizetype bodyLength = 256 * quint8(buffer[header - 2]) + quint8(buffer[header - 1]);
    if (buffer.size() < header + bodyLength)
        throw iOSDeviceError::connectionFailed(QStringLiteral("封包 JSON body 不完整（預期 %1 bytes，實際 %2 bytes）")
                                                   .arg(bodyLength)
                                                   .arg(buffer.size() - header));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(header, bodyLength), &error);
    if (error.error != QJsonParseError::NoError)
        throw JSONError(error.errorString());
    if (!document.isObject())
        throw iOSDeviceError::connectionFailed(QStringLiteral("封包 JSON body 解析失敗"));
    return Decoded{magicLength == 9 ? QString::fromLatin1(kRPPairing) : QString::fromLatin1(kCDTunnel), document.object()};
}

} // namespace orvex
