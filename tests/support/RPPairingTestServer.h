// A device's remote-pairing port on loopback: "RPPairing" frames in, the device's control-channel envelopes out,
// with the pairing itself done by a PairingDeviceSide. Records every envelope the host sent. (No Q_OBJECT: its
// meta-object would drag the pairing code into every suite that links the test support.)
#pragma once

#include "PairingDeviceSide.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace orvex::test {

// The device's side of the conversation, apart from how the bytes travel: the loopback server below and the
// emulated iPhone's lockdown pairing service both feed it.
class RPPairingResponder {
public:
    explicit RPPairingResponder(PairingDeviceSide& device) : m_device(device) {}

    QJsonObject peerDeviceInfo{{QStringLiteral("name"), QStringLiteral("測試 iPhone")},
                               {QStringLiteral("model"), QStringLiteral("iPhone15,2")},
                               {QStringLiteral("osVersion"), QStringLiteral("17.4")}};
    // Replaces the handshake answer's envelope (a reply that cannot be read).
    std::optional<QJsonObject> handshakeReply;
    // Answers nothing at all (a device that hangs mid-conversation).
    bool silent = false;
    // The connection is one lockdown trusts already: pair setup asks nobody at the device.
    bool trustedConnection = false;

    QList<QJsonObject> received; // every envelope the host sent, in order

    // Bytes from the host in; the device's frames out (empty while a frame is incomplete or nothing is due).
    QByteArray feed(const QByteArray& bytes);
    PairingDeviceSide& device() { return m_device; }

private:
    QByteArray answer(const QJsonObject& envelope);
    QByteArray frame(const QJsonObject& message);

    PairingDeviceSide& m_device;
    QByteArray m_buffer;
    quint64 m_sequence = 1;
};

class RPPairingTestServer : public QObject, public RPPairingResponder {
public:
    // Listens on `port` of `address` (any free one when 0).
    explicit RPPairingTestServer(PairingDeviceSide& device, quint16 port = 0,
                                 const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    ~RPPairingTestServer() override;

    quint16 port() const;

private:
    QTcpServer* m_server;
};

} // namespace orvex::test
