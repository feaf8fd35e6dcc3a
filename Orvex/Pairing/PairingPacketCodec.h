// The frame of the remote-pairing channel and of a tunnel's parameter exchange: an ASCII magic ("RPPairing" or
// "CDTunnel"), a 16-bit big-endian body length and a compact JSON object.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvex {

class PairingPacketCodec {
public:
    enum class Magic { rpPairing, cdTunnel };

    // The JSON reader's own failure, passed on unchanged (an empty or malformed body).
    class JSONError : public OrvexError {
    public:
        explicit JSONError(QString parserMessage);
        const QString& parserMessage() const { return m_parserMessage; }
        QString userMessage() const override;

    private:
        QString m_parserMessage;
    };

    struct Decoded {
        QString magic; // exactly "RPPairing" or "CDTunnel"
        QJsonObject body;
        bool operator==(const Decoded&) const = default;
    };

    static constexpr int maxBodyLength = 65535;

    static QByteArray magicBytes(Magic magic);

    // Throws iOSDeviceError.srpHandshakeFailed when the JSON text exceeds 65535 bytes.
    static QByteArray encode(Magic magic, const QJsonObject& body);

    // Length of the whole frame at the front of `buffer` (header plus declared body), or nothing while the
    // buffer does not yet show a known magic and a length. Says nothing about whether the body has arrived.
    static std::optional<qsizetype> frameLength(const QByteArray& buffer);

    // Takes apart the frame at the front of `buffer`; bytes after it are ignored. Throws
    // iOSDeviceError.connectionFailed for an unknown magic, a short body or a body that is not an object, and
    // JSONError when the body is not JSON at all.
    static Decoded decode(const QByteArray& buffer);

private:
    static int recognisedMagicLength(const QByteArray& buffer);
};

} // namespace orvex
