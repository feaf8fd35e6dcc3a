// DTX connection: capability exchange, channel requests, replies and the end of the connection.
#include "Orvex/DeviceServices/DTXChannel.h"

#include "Orvex/DeviceServices/DTXPayload.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"

#include <limits>

namespace orvex {

namespace {

iOSDeviceError failed(const QString& text)
{
    return iOSDeviceError::dtxChannelFailed(text);
}

QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

} // namespace

DTXChannel::DTXChannel(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

DTXChannel::~DTXChannel()
{
    disconnect();
}

quint32 DTXChannel::takeMessageID()
{
    // Identifiers are never reused within a channel; a channel that ran out cannot speak any more.
    if (m_nextMessageID == std::numeric_limits<quint32>::max())
        throw failed(QStringLiteral("訊息識別碼已用盡"));
    return m_nextMessageID++;
}

QCoro::Task<> DTXChannel::connect(QString host, quint16 port)
{
    QPointer<DTXChannel> self(this);
    qCInfo(lcDevice, "DTXChannel 正在連線到 %s:%hu", qUtf8Printable(host), port);
    std::shared_ptr<SocketByteStream> stream;
    try {
        auto connecting = SocketByteStream::connect(host, port, connectTimeout, m_clock);
        stream = co_await std::move(connecting);
    } catch (const std::exception& error) {
        throw failed(QStringLiteral("TCP 連線失敗：") + describe(error));
    }
    if (!self) {
        stream->close();
        throw failed(QStringLiteral("連線已取消"));
    }
    m_connection = stream;
    m_isConnected = true;
    qCInfo(lcDevice, "DTXChannel TCP 連線已建立");
    startReading(stream, true);
    auto waiting = waitForCapabilities();
    co_await std::move(waiting);
    qCInfo(lcDevice, "DTXChannel capability handshake 完成");
}

QCoro::Task<> DTXChannel::connectThroughTunnel(std::shared_ptr<ByteStream> session)
{
    qCInfo(lcDevice, "DTXChannel 正在透過 tunnel 連線");
    m_tunnelSession = session;
    m_isConnected = true;
    startReading(session, false);
    qCInfo(lcDevice, "DTXChannel tunnel 連線已建立");
    auto waiting = waitForCapabilities();
    co_await std::move(waiting);
    qCInfo(lcDevice, "DTXChannel capability handshake 完成");
}

void DTXChannel::startReading(std::shared_ptr<ByteStream> stream, bool tcp)
{
    detachTask(readLoop(QPointer<DTXChannel>(this), std::move(stream), tcp), "DTX read loop");
}

QCoro::Task<> DTXChannel::readLoop(QPointer<DTXChannel> self, std::shared_ptr<ByteStream> stream, bool tcp)
{
    while (true) {
        QByteArray chunk;
        try {
            auto reading = stream->read(65536, std::nullopt);
            chunk = co_await std::move(reading);
        } catch (const std::exception& error) {
            if (self && self->transport() == stream && tcp)
                self->handleReceiveError(describe(error));
            co_return;
        }
        if (!self || self->transport() != stream)
            co_return; // chunks for a channel that is gone are dropped
        if (chunk.isEmpty()) {
            // The tunnel session's end changes nothing: waiting requests end by their time-out or a disconnect.
            if (tcp)
                self->handleConnectionClosed();
            co_return;
        }
        self->appendReceived(chunk);
    }
}

void DTXChannel::appendReceived(const QByteArray& chunk)
{
    QPointer<DTXChannel> self(this);
    m_reader.append(
        chunk,
        [this, self](DTXMessage message) {
            if (self)
                dispatchMessage(std::move(message));
        },
        [](DTXMessageReader::Event event) {
            if (event == DTXMessageReader::Event::invalidHeader)
                qCCritical(lcDevice, "DTXChannel 收到無效的 DTX header");
            else if (event == DTXMessageReader::Event::oversizedMessage)
                qCCritical(lcDevice, "DTXChannel 收到超過上限的 DTX 訊息，已丟棄");
            else
                qCDebug(lcDevice, "DTXChannel 丟棄無法重組的 fragment");
        });
}

void DTXChannel::dispatchMessage(DTXMessage message)
{
    if (message.conversationIndex != 0) {
        auto it = m_pendingRequests.find(message.identifier);
        if (it != m_pendingRequests.end()) {
            Pending pending = it->second;
            m_pendingRequests.erase(it);
            pending.promise.resolve(std::move(message));
            return;
        }
    } else if (message.channelCode == 0) {
        handleControlMessage(message);
        return;
    }
    qCDebug(lcDevice, "DTXChannel 收到未處理的訊息 id=%u ch=%u conv=%u", message.identifier, message.channelCode,
            message.conversationIndex);
}

void DTXChannel::handleControlMessage(const DTXMessage& message)
{
    const DTXPayload::Parsed parsed = DTXPayload::parse(message.payload);
    if (!parsed.selector) {
        qCCritical(lcDevice, "DTXChannel 控制通道訊息解碼失敗：%lld bytes, hex[0..64]=%s", qint64(message.payload.size()),
                   message.payload.left(64).toHex().constData());
        return;
    }
    if (!parsed.selector->contains(QLatin1String("_notifyOfPublishedCapabilities:"))) {
        qCDebug(lcDevice, "DTXChannel 控制通道訊息：%s", qUtf8Printable(*parsed.selector));
        return;
    }
    const ArchiveDictionary* dictionary = parsed.arguments.isEmpty() ? nullptr : parsed.arguments.first().dictionary();
    if (dictionary) {
        m_capabilities = *dictionary;
        qCInfo(lcDevice, "iOS caps: %lld 項（payload %lldB）", qint64(dictionary->size()), qint64(message.payload.size()));
    } else {
        m_capabilities = ArchiveDictionary();
        const QString type = parsed.arguments.isEmpty() ? QStringLiteral("nil") : parsed.arguments.first().typeName();
        qCCritical(lcDevice, "iOS caps aux[0] 非 dict：type=%s payload=%lldB hex[0..64]=%s", qUtf8Printable(type),
                   qint64(message.payload.size()), message.payload.left(64).toHex().constData());
    }
    detachTask(answerCapabilities(QPointer<DTXChannel>(this), message), "DTX capabilities");
}

QCoro::Task<> DTXChannel::answerCapabilities(QPointer<DTXChannel> self, DTXMessage announcement)
{
    if (!self)
        co_return;
    try {
        auto sending = self->sendClientCapabilities();
        co_await std::move(sending);
    } catch (const std::exception& error) {
        qCCritical(lcDevice, "送出 client capabilities 失敗：%s", qUtf8Printable(describe(error)));
    }
    if (!self)
        co_return;
    self->m_capabilitiesReceived = true;
    auto waiters = std::move(self->m_capabilityWaiters);
    self->m_capabilityWaiters.clear();
    for (auto& waiter : waiters)
        waiter.promise.resolve();
    if (announcement.expectsReply != 0) {
        DTXMessage reply;
        reply.identifier = announcement.identifier;
        reply.conversationIndex = 1;
        try {
            auto sending = self->sendData(reply.serialize());
            co_await std::move(sending);
        } catch (...) {
        }
    }
}

QCoro::Task<> DTXChannel::sendClientCapabilities()
{
    const QByteArray payload = DTXPayload::build(
        QStringLiteral("_notifyOfPublishedCapabilities:"),
        {ArchiveValue(ArchiveDictionary{{QStringLiteral("com.apple.private.DTXBlockCompression"), qint64(0)},
                                        {QStringLiteral("com.apple.private.DTXConnection"), qint64(1)}})});
    DTXMessage message;
    message.identifier = takeMessageID();
    message.payloadLength = quint32(payload.size());
    message.payload = payload;
    const QByteArray wire = message.serialize();
    auto sending = sendData(wire);
    co_await std::move(sending);
    qCInfo(lcDevice, "送出 client capabilities id=%u payload=%lldB wire=%lldB", message.identifier,
           qint64(payload.size()), qint64(wire.size()));
}

QCoro::Task<> DTXChannel::waitForCapabilities()
{
    if (m_capabilitiesReceived)
        co_return;
    CapabilityWaiter waiter{m_nextSerial++, {}};
    m_capabilityWaiters.push_back(waiter);
    QPointer<DTXChannel> self(this);
    m_clock.schedule(capabilityTimeout, [self, serial = waiter.serial] {
        if (!self)
            return;
        for (auto it = self->m_capabilityWaiters.begin(); it != self->m_capabilityWaiters.end(); ++it) {
            if (it->serial == serial) {
                CapabilityWaiter expired = *it;
                self->m_capabilityWaiters.erase(it);
                expired.promise.rejectWith(failed(QStringLiteral("等待 capability handshake 逾時（10 秒）")));
                return;
            }
        }
    });
    auto future = waiter.promise.future();
    co_await future;
}

QCoro::Task<quint32> DTXChannel::requestChannel(QString identifier)
{
    if (!m_capabilitiesReceived)
        throw failed(QStringLiteral("尚未完成 capability handshake"));
    // Codes travel as a signed 32-bit primitive; past that the device could not be told the code.
    if (m_nextMessageID > quint32(std::numeric_limits<qint32>::max()))
        throw failed(QStringLiteral("channel code 超出範圍"));
    const quint32 code = takeMessageID();
    const QByteArray payload = DTXPayload::build(QStringLiteral("_requestChannelWithCode:identifier:"),
                                                 {PrimitiveInt32Arg{qint32(code)}, identifier});
    auto asking = sendRequest(0, true, payload, responseTimeout);
    co_await std::move(asking);
    qCInfo(lcDevice, "DTXChannel 已開啟 channel %u -> %s", code, qUtf8Printable(identifier));
    co_return code;
}

QCoro::Task<DTXMessage> DTXChannel::sendRequest(quint32 channelCode, bool expectsReply, QByteArray payload,
                                                std::optional<double> timeoutSeconds)
{
    DTXMessage message;
    message.identifier = takeMessageID();
    message.payloadLength = quint32(payload.size());
    message.channelCode = channelCode;
    message.expectsReply = expectsReply ? 1 : 0;
    message.payload = std::move(payload);
    const QByteArray wire = message.serialize();
    if (!m_isConnected || !transport())
        throw failed(QStringLiteral("連線未建立"));

    const quint32 identifier = message.identifier;
    const double timeout = timeoutSeconds.value_or(responseTimeout);
    Pending pending{m_nextSerial++, {}};
    m_pendingRequests.emplace(identifier, pending);
    QPointer<DTXChannel> self(this);
    auto timer = m_clock.schedule(timeout, [self, identifier, serial = pending.serial, timeout] {
        if (self)
            self->failRequest(identifier, serial,
                              std::make_exception_ptr(failed(QStringLiteral("等待 iOS 回應逾時 (%1s)").arg(formatFixed(timeout, 1)))));
    });
    detachTask(sendRequestData(self, identifier, pending.serial, wire), "DTX request");
    ScheduledCallGuard cancel(timer);
    auto future = pending.promise.future();
    co_return co_await future;
}

QCoro::Task<> DTXChannel::sendRequestData(QPointer<DTXChannel> self, quint32 identifier, quint64 serial, QByteArray bytes)
{
    if (!self)
        co_return;
    try {
        auto sending = self->sendData(bytes);
        co_await std::move(sending);
    } catch (const std::exception& error) {
        if (self)
            self->failRequest(identifier, serial, std::make_exception_ptr(failed(QStringLiteral("發送失敗：") + describe(error))));
    }
}

void DTXChannel::failRequest(quint32 identifier, quint64 serial, std::exception_ptr error)
{
    auto it = m_pendingRequests.find(identifier);
    if (it == m_pendingRequests.end() || it->second.serial != serial)
        return;
    Pending pending = it->second;
    m_pendingRequests.erase(it);
    pending.promise.reject(std::move(error));
}

QCoro::Task<> DTXChannel::sendData(QByteArray bytes)
{
    if (m_tunnelSession) {
        std::shared_ptr<ByteStream> session = m_tunnelSession;
        auto writing = session->write(std::move(bytes));
        co_await std::move(writing);
        co_return;
    }
    if (!m_connection || !m_isConnected)
        throw failed(QStringLiteral("連線未建立"));
    std::shared_ptr<ByteStream> connection = m_connection;
    try {
        auto writing = connection->write(std::move(bytes));
        co_await std::move(writing);
    } catch (const std::exception& error) {
        throw failed(QStringLiteral("發送失敗：") + describe(error));
    }
}

QCoro::Task<> DTXChannel::sendFireAndForget(quint32 channelCode, QByteArray payload)
{
    DTXMessage message;
    message.identifier = takeMessageID();
    message.payloadLength = quint32(payload.size());
    message.channelCode = channelCode;
    message.expectsReply = 1;
    message.payload = std::move(payload);
    auto sending = sendData(message.serialize());
    co_await std::move(sending);
}

void DTXChannel::disconnect()
{
    qCInfo(lcDevice, "DTXChannel 正在中斷連線");
    m_isConnected = false;
    if (m_connection) {
        m_connection->close();
        m_connection.reset();
    }
    if (m_tunnelSession) {
        m_tunnelSession->close();
        m_tunnelSession.reset();
    }
    auto pending = std::move(m_pendingRequests);
    m_pendingRequests.clear();
    for (auto& [id, request] : pending)
        request.promise.rejectWith(failed(QStringLiteral("連線已中斷")));
    auto waiters = std::move(m_capabilityWaiters);
    m_capabilityWaiters.clear();
    for (auto& waiter : waiters)
        waiter.promise.rejectWith(failed(QStringLiteral("連線已中斷")));
    m_reader.clear();
}

void DTXChannel::handleConnectionClosed()
{
    qCInfo(lcDevice, "DTXChannel 連線已關閉");
    m_isConnected = false;
    auto pending = std::move(m_pendingRequests);
    m_pendingRequests.clear();
    for (auto& [id, request] : pending)
        request.promise.rejectWith(failed(QStringLiteral("連線已關閉")));
}

void DTXChannel::handleReceiveError(const QString& description)
{
    qCCritical(lcDevice, "DTXChannel 接收錯誤：%s", qUtf8Printable(description));
    disconnect();
}

} // namespace orvex
