// A device's remote-pairing port on loopback: "RPPairing" frames in, the device's control-channel envelopes out,
// with the pairing itself done by a PairingDeviceSide. Records every envelope the host sent. (No Q_OBJECT: its
// meta-object would drag the pairing code into every suite that links the test support.)
#pragma once

#include "PairingDeviceSide.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace orvex::test {

class RPPairingTestServer : public QObject {
public:
    explicit RPPairingTestServer(PairingDeviceSide& device);
    ~RPPairingTestServer() override;

    quint16 port() const;

    QJsonObject peerDeviceInfo{{QStringLiteral("name"), QStringLiteral("測試 iPhone")},
                               {QStringLiteral("model"), QStringLiteral("iPhone15,2")},
                               {QStringLiteral("osVersion"), QStringLiteral("17.4")}};
    // Replaces the handshake answer's envelope (a reply that cannot be read).
    std::optional<QJsonObject> handshakeReply;
    // Answers nothing at all (a device that hangs mid-conversation).
    bool silent = false;

    QList<QJsonObject> received; // every envelope the host sent, in order

private:
    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const QJsonObject& envelope);
    void send(QTcpSocket* socket, const QJsonObject& message);

    PairingDeviceSide& m_device;
    QTcpServer* m_server;
    QByteArray m_buffer;
    quint64 m_sequence = 1;
};

} // namespace orvex::test
