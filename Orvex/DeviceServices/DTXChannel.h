// One DTX connection to an instruments service: the capability exchange, numbered channels opened by name, and
// requests matched to their replies by identifier. All of its state lives on the thread that made it; received
// bytes, time-outs and callers take turns on that thread's event loop.
#pragma once

#include "Orvex/DeviceServices/DTXMessage.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/ByteStream.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/KeyedArchive.h"

#include <QObject>
#include <QPointer>

#include <list>
#include <map>
#include <memory>
#include <optional>

namespace orvex {

class DTXChannel : public QObject {
    Q_OBJECT
public:
    static constexpr double responseTimeout = 15.0;
    static constexpr double capabilityTimeout = 10.0;
    static constexpr double connectTimeout = 10.0;

    explicit DTXChannel(Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DTXChannel() override;

    // TCP to host:port, then the capability exchange.
    QCoro::Task<> connect(QString host, quint16 port);
    // An established tunnel session (or any byte stream), then the capability exchange.
    QCoro::Task<> connectThroughTunnel(std::shared_ptr<ByteStream> session);
    QCoro::Task<> waitForCapabilities();
    // Opens the channel of a service identifier; its code.
    QCoro::Task<quint32> requestChannel(QString identifier);
    // The reply (a whole message) to a request. Without a time-out of the caller's, responseTimeout applies:
    // a request never waits without bound.
    QCoro::Task<DTXMessage> sendRequest(quint32 channelCode, bool expectsReply, QByteArray payload,
                                        std::optional<double> timeoutSeconds);
    QCoro::Task<> sendData(QByteArray bytes);
    // One request written without waiting for any reply (its answer is dropped as unhandled).
    QCoro::Task<> sendFireAndForget(quint32 channelCode, QByteArray payload);
    void disconnect();

    bool isConnected() const { return m_isConnected; }
    bool capabilitiesReceived() const { return m_capabilitiesReceived; }
    const std::optional<ArchiveDictionary>& capabilities() const { return m_capabilities; }
    quint32 nextMessageID() const { return m_nextMessageID; }
    int pendingRequestCount() const { return int(m_pendingRequests.size()); }

private:
    struct Pending {
        quint64 serial;
        AsyncPromise<DTXMessage> promise;
    };
    struct CapabilityWaiter {
        quint64 serial;
        AsyncPromise<void> promise;
    };

    quint32 takeMessageID();
    std::shared_ptr<ByteStream> transport() const { return m_tunnelSession ? m_tunnelSession : m_connection; }
    void startReading(std::shared_ptr<ByteStream> stream, bool tcp);
    static QCoro::Task<> readLoop(QPointer<DTXChannel> self, std::shared_ptr<ByteStream> stream, bool tcp);
    static QCoro::Task<> sendRequestData(QPointer<DTXChannel> self, quint32 identifier, quint64 serial, QByteArray bytes);
    static QCoro::Task<> answerCapabilities(QPointer<DTXChannel> self, DTXMessage announcement);
    void appendReceived(const QByteArray& chunk);
    void dispatchMessage(DTXMessage message);
    void handleControlMessage(const DTXMessage& message);
    QCoro::Task<> sendClientCapabilities();
    void handleConnectionClosed();
    void handleReceiveError(const QString& description);
    void failRequest(quint32 identifier, quint64 serial, std::exception_ptr error);

    Clock& m_clock;
    std::shared_ptr<ByteStream> m_connection;
    std::shared_ptr<ByteStream> m_tunnelSession;
    bool m_isConnected = false;
    std::optional<ArchiveDictionary> m_capabilities;
    bool m_capabilitiesReceived = false;
    quint32 m_nextMessageID = 1;
    std::map<quint32, Pending> m_pendingRequests;
    std::list<CapabilityWaiter> m_capabilityWaiters;
    DTXMessageReader m_reader;
    quint64 m_nextSerial = 1;
};

} // namespace orvex
