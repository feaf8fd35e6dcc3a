// Header-only, since it is built into the suites that link the device services (the shared support library
// does not). A small DTX server standing in for a device's instruments service: it announces capabilities (a keyed archive
// written by Python's plistlib), grants channels, and answers the location instrument as a test chooses: an empty
// reply, a reply with values, an NSError, a reply in fragments, or nothing at all.
#pragma once

#include "Orvex/DeviceServices/DTXMessage.h"
#include "Orvex/DeviceServices/DTXPayload.h"
#include "Orvex/Platform/KeyedArchive.h"
#include "tests/support/PythonPlist.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QTcpSocket>
#include <QtEndian>

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

namespace orvex::test {

class DTXFakeDevice : public QObject {
public:
    enum class LocationReply { empty, withValues, withError, fragmented, silent };

    struct Received {
        DTXMessage message;
        std::optional<QString> selector;
        QList<ArchiveValue> arguments;
    };

    // `capabilitiesArchive`: the keyed archive of the capability dictionary the device announces.
    explicit DTXFakeDevice(QByteArray capabilitiesArchive, const QHostAddress& listenAddress = QHostAddress(QHostAddress::LocalHost));
    ~DTXFakeDevice() override = default;

    // The capability dictionary archived by python3's plistlib ({"com.apple.private.DTXConnection": 1,
    // "com.apple.private.DTXBlockCompression": 2}), or nothing without python3.
    static std::optional<QByteArray> pythonCapabilitiesArchive();

    quint16 port() const;
    void dropConnection();
    // Messages received from the client with the given selector.
    QList<Received> withSelector(const QString& selector) const;

    bool announceCapabilities = true;
    bool announcementExpectsReply = true;
    LocationReply locationReply = LocationReply::empty;
    // How long a channel request waits for its reply, as a phone slow to open a new channel does (0: at once).
    int channelReplyDelayMs = 0;
    QString errorDomain = QStringLiteral("DTXTestErrorDomain");
    qint64 errorCode = 7;
    QString errorDescription = QStringLiteral("模擬位置被拒絕");

    QList<Received> received;
    int connections = 0;

private:
    void onConnection();
    void onReadyRead();
    void handle(const DTXMessage& message);
    void send(const DTXMessage& message);
    void reply(const DTXMessage& request, const QByteArray& payload);

    QByteArray m_capabilities;
    QTcpServer* m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    DTXMessageReader m_reader;
    quint32 m_nextIdentifier = 1;
};



namespace dtxfake {

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A payload whose auxiliary arguments are archived objects and whose object part is `object`.
inline QByteArray returnPayload(const QList<QByteArray>& archivedArguments, const QByteArray& object)
{
    QByteArray items;
    for (const QByteArray& archive : archivedArguments)
        items += dtxfake::le32(10) + dtxfake::le32(2) + dtxfake::le32(quint32(archive.size())) + archive;
    QByteArray blob;
    if (!items.isEmpty()) {
        blob = dtxfake::le32(DTXPayload::auxiliaryMagic) + dtxfake::le32(0);
        QByteArray length(8, '\0');
        qToLittleEndian(quint64(items.size()), length.data());
        blob += length + items;
    }
    return dtxfake::le32(items.isEmpty() ? 1 : 2) + dtxfake::le32(quint32(blob.size())) + dtxfake::le32(quint32(blob.size() + object.size())) + dtxfake::le32(0) +
           blob + object;
}

} // namespace dtxfake

inline DTXFakeDevice::DTXFakeDevice(QByteArray capabilitiesArchive, const QHostAddress& listenAddress)
    : m_capabilities(std::move(capabilitiesArchive))
{
    m_server = new QTcpServer(this);
    m_server->listen(listenAddress, 0);
    connect(m_server, &QTcpServer::newConnection, this, &DTXFakeDevice::onConnection);
}


inline std::optional<QByteArray> DTXFakeDevice::pythonCapabilitiesArchive()
{
    return pythonKeyedArchive(
        "['$null', {'NS.keys': [UID(2), UID(3)], 'NS.objects': [UID(4), UID(5)], '$class': UID(6)},"
        " 'com.apple.private.DTXConnection', 'com.apple.private.DTXBlockCompression', 1, 2,"
        " {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}]");
}

inline quint16 DTXFakeDevice::port() const
{
    return m_server->serverPort();
}

inline void DTXFakeDevice::dropConnection()
{
    if (m_socket)
        m_socket->disconnectFromHost();
}

inline QList<DTXFakeDevice::Received> DTXFakeDevice::withSelector(const QString& selector) const
{
    QList<Received> matching;
    for (const auto& r : received) {
        if (r.selector == selector)
            matching.append(r);
    }
    return matching;
}

inline void DTXFakeDevice::onConnection()
{
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    ++connections;
    m_socket = socket;
    m_reader.clear();
    connect(socket, &QTcpSocket::readyRead, this, &DTXFakeDevice::onReadyRead);
    if (!announceCapabilities)
        return;
    DTXMessage announcement;
    announcement.identifier = m_nextIdentifier++;
    announcement.expectsReply = announcementExpectsReply ? 1 : 0;
    announcement.payload =
        dtxfake::returnPayload({m_capabilities}, DTXPayload::archive(ArchiveValue(QStringLiteral("_notifyOfPublishedCapabilities:"))));
    announcement.payloadLength = quint32(announcement.payload.size());
    send(announcement);
}

inline void DTXFakeDevice::onReadyRead()
{
    if (!m_socket)
        return;
    m_reader.append(m_socket->readAll(), [this](DTXMessage message) { handle(message); });
}

inline void DTXFakeDevice::send(const DTXMessage& message)
{
    if (m_socket)
        m_socket->write(message.serialize());
}

inline void DTXFakeDevice::reply(const DTXMessage& request, const QByteArray& payload)
{
    DTXMessage answer;
    answer.identifier = request.identifier;
    answer.conversationIndex = 1;
    answer.channelCode = request.channelCode;
    answer.payload = payload;
    answer.payloadLength = quint32(payload.size());
    send(answer);
}

inline void DTXFakeDevice::handle(const DTXMessage& message)
{
    const DTXPayload::Parsed parsed = DTXPayload::parse(message.payload);
    received.append({message, parsed.selector, parsed.arguments});
    if (message.conversationIndex != 0)
        return;
    const QString selector = parsed.selector.value_or(QString());
    if (selector == QLatin1String("_requestChannelWithCode:identifier:")) {
        if (channelReplyDelayMs > 0) {
            QTimer::singleShot(channelReplyDelayMs, this, [this, message, socket = m_socket] {
                if (socket && socket == m_socket)
                    reply(message, {});
            });
            return;
        }
        reply(message, {});
        return;
    }
    if (selector == QLatin1String("simulateLocationWithLatitude:longitude:")) {
        switch (locationReply) {
        case LocationReply::empty:
            reply(message, {});
            return;
        case LocationReply::withValues:
            reply(message, dtxfake::returnPayload({KeyedArchive::archive(ArchiveValue(qint64(1)))}, KeyedArchive::archive(ArchiveValue(true))));
            return;
        case LocationReply::withError: {
            ArchivedError error{errorDomain, errorCode,
                                std::make_shared<const ArchiveDictionary>(
                                    ArchiveDictionary{{QStringLiteral("NSLocalizedDescription"), errorDescription}})};
            reply(message, dtxfake::returnPayload({KeyedArchive::archive(ArchiveValue(error))}, {}));
            return;
        }
        case LocationReply::fragmented: {
            ArchivedError error{errorDomain, errorCode,
                                std::make_shared<const ArchiveDictionary>(
                                    ArchiveDictionary{{QStringLiteral("NSLocalizedDescription"), errorDescription}})};
            const QByteArray payload = dtxfake::returnPayload({KeyedArchive::archive(ArchiveValue(error))}, {});
            const qsizetype half = payload.size() / 2;
            const QByteArray parts[3] = {{}, payload.left(half), payload.mid(half)};
            for (quint16 i = 0; i < 3; ++i) {
                DTXMessage fragment;
                fragment.identifier = message.identifier;
                fragment.conversationIndex = 1;
                fragment.channelCode = message.channelCode;
                fragment.fragmentIndex = i;
                fragment.fragmentCount = 3;
                fragment.payload = parts[i];
                fragment.payloadLength = quint32(parts[i].size());
                send(fragment);
            }
            return;
        }
        case LocationReply::silent:
            return;
        }
    }
    if (message.expectsReply && selector != QLatin1String("stopLocationSimulation") && !selector.isEmpty() &&
        !selector.contains(QLatin1String("_notifyOfPublishedCapabilities:")))
        reply(message, {});
}

} // namespace orvex::test
