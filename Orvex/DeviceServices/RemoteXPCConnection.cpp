// RemoteXPC over HTTP/2: the three openings, requests and replies, frame handling and DATA reassembly.
#include "Orvex/DeviceServices/RemoteXPCConnection.h"

#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cmath>

namespace orvex {

namespace {

using SID = RemoteXPCFrame::SettingsID;

QString hexSpaced(const QByteArray& bytes, qsizetype limit)
{
    return QString::fromLatin1(bytes.left(limit).toHex(' '));
}

QString describe(const std::exception& error)
{
    if (const auto* orvex = dynamic_cast<const OrvexError*>(&error))
        return orvex->userMessage();
    return QString::fromUtf8(error.what());
}

iOSDeviceError failure(const QString& text)
{
    return iOSDeviceError::http2ConnectionFailed(text);
}

QByteArray settingsAck()
{
    return RemoteXPCFrame::encode(quint8(RemoteXPCFrame::FrameType::settings), RemoteXPCFrame::flagAck, 0, {});
}

QString wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.2e18)
        return QString::number(seconds);
    return QString::number(qint64(seconds));
}

} // namespace

RemoteXPCConnection::RemoteXPCConnection(QString host, quint16 port, Clock& clock, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_clock(clock)
{
}

RemoteXPCConnection::~RemoteXPCConnection()
{
    if (m_channel)
        m_channel->close();
    if (m_tunnelSession)
        m_tunnelSession->close();
    failAllResponses(QStringLiteral("連線已關閉"));
    // The peer-info time-out cannot fire for an object that is gone: end that wait here instead.
    if (m_nonEmptyWaiter)
        std::exchange(m_nonEmptyWaiter, std::nullopt)->promise.rejectWith(failure(QStringLiteral("連線已關閉")));
}

std::shared_ptr<ByteStream> RemoteXPCConnection::transport() const
{
    return m_tunnelSession ? m_tunnelSession : m_channel;
}

QString RemoteXPCConnection::rstStreamErrorName(quint32 code)
{
    switch (code) {
    case 0: return QStringLiteral("NO_ERROR");
    case 1: return QStringLiteral("PROTOCOL_ERROR");
    case 2: return QStringLiteral("INTERNAL_ERROR");
    case 5: return QStringLiteral("STREAM_CLOSED");
    case 8: return QStringLiteral("CANCEL");
    default: return QStringLiteral("UNKNOWN(%1)").arg(code);
    }
}

QString RemoteXPCConnection::goawayErrorName(quint32 code)
{
    switch (code) {
    case 0: return QStringLiteral("NO_ERROR");
    case 1: return QStringLiteral("PROTOCOL_ERROR");
    case 2: return QStringLiteral("INTERNAL_ERROR");
    case 3: return QStringLiteral("FLOW_CONTROL_ERROR");
    case 4: return QStringLiteral("SETTINGS_TIMEOUT");
    case 6: return QStringLiteral("FRAME_SIZE_ERROR");
    default: return QStringLiteral("UNKNOWN(%1)").arg(code);
    }
}

// ---- opening ---------------------------------------------------------------------------------------------------

QCoro::Task<> RemoteXPCConnection::openDirect(bool usb, double timeout)
{
    QPointer<RemoteXPCConnection> self(this);
    if (usb)
        qCInfo(lcDevice, "正在連線到 USB RSD %s:%hu", qUtf8Printable(m_host), m_port);
    else
        qCInfo(lcDevice, "正在連線到 RemoteXPC %s:%hu", qUtf8Printable(m_host), m_port);
    const QString prefix = usb ? QStringLiteral("USB RSD 連線失敗：") : QStringLiteral("TCP 連線失敗：");
    if (SocketByteStream::isNumericIPv6Route(m_host)) {
        if (usb)
            qCDebug(lcDevice, "USB RSD 直連 IPv6：%s:%hu", qUtf8Printable(m_host), m_port);
        else
            qCDebug(lcDevice, "使用 SocketAddress 直連 IPv6：%s:%hu", qUtf8Printable(m_host), m_port);
    }
    std::shared_ptr<SocketByteStream> stream;
    try {
        auto connecting = SocketByteStream::connect(m_host, m_port, timeout, m_clock);
        stream = co_await std::move(connecting);
    } catch (const std::exception& error) {
        const QString cause = describe(error);
        if (usb)
            qCCritical(lcDevice, "USB RSD 連線失敗：%s", qUtf8Printable(cause));
        else
            qCCritical(lcDevice, "TCP 連線失敗：type=%s, detail=%s", typeid(error).name(), qUtf8Printable(cause));
        throw failure(prefix + cause);
    }
    if (!self) {
        stream->close();
        throw failure(prefix + QStringLiteral("連線已關閉"));
    }
    m_channel = stream;
    m_isConnected = true;
    startReadLoop(stream, true);
}

QCoro::Task<> RemoteXPCConnection::connectHTTP2(double connectTimeout)
{
    co_await openDirect(false, connectTimeout);
    qCInfo(lcDevice, "TCP 連線已建立，正在發送 HTTP/2 client preface");
    const QByteArray bytes =
        RemoteXPCFrame::preface() +
        RemoteXPCFrame::settingsFrame({{SID::initialWindowSize, 65535}, {SID::maxFrameSize, 16384}, {SID::maxConcurrentStreams, 100}},
                                      false);
    try {
        auto sending = sendRaw(bytes);
        co_await std::move(sending);
    } catch (const std::exception& error) {
        const QString cause = describe(error);
        qCCritical(lcDevice, "TCP 連線失敗：type=%s, detail=%s", typeid(error).name(), qUtf8Printable(cause));
        throw failure(QStringLiteral("TCP 連線失敗：") + cause);
    }
    qCInfo(lcDevice, "RemoteXPC 連線已建立");
}

QCoro::Task<> RemoteXPCConnection::sendHandshake()
{
    QPointer<RemoteXPCConnection> self(this);
    const QList<QByteArray> writes = {
        RemoteXPCFrame::preface() +
            RemoteXPCFrame::settingsFrame({{SID::maxConcurrentStreams, 100}, {SID::initialWindowSize, 1048576}}, false),
        RemoteXPCFrame::windowUpdateFrame(0, 983041),
        RemoteXPCFrame::encode(quint8(RemoteXPCFrame::FrameType::headers), RemoteXPCFrame::flagEndHeaders, 1, {}),
        RemoteXPCFrame::encode(0, 0, 1, writeRemoteXPCWrapper(remotexpc::flagsAlwaysSet, 0, emptyXPCDictionaryPayload())),
        RemoteXPCFrame::encode(0, 0, 1, writeRemoteXPCWrapper(remotexpc::flagsHandshakeReply, 0, std::nullopt)),
        RemoteXPCFrame::encode(quint8(RemoteXPCFrame::FrameType::headers), RemoteXPCFrame::flagEndHeaders, 3, {}),
        RemoteXPCFrame::encode(0, 0, 3, writeRemoteXPCWrapper(remotexpc::flagsInitHandshake, 0, std::nullopt)),
    };
    for (int i = 0; i < writes.size(); ++i) {
        auto sending = sendRaw(writes[i]);
        co_await std::move(sending);
        if (!self)
            throw failure(QStringLiteral("連線已關閉"));
        if (i == 3)
            m_nextStreamID = 3;
    }
    m_nextStreamID = 5;
}

QCoro::Task<> RemoteXPCConnection::connect(double connectTimeout)
{
    co_await openDirect(true, connectTimeout);
    qCInfo(lcDevice, "TCP 連線已建立，正在發送 USB RSD handshake");
    try {
        co_await sendHandshake();
    } catch (const std::exception& error) {
        const QString cause = describe(error);
        qCCritical(lcDevice, "USB RSD 連線失敗：%s", qUtf8Printable(cause));
        throw failure(QStringLiteral("USB RSD 連線失敗：") + cause);
    }
    qCInfo(lcDevice, "USB RSD handshake 完成，等待 peer info");
    const QByteArray first = writeRemoteXPCWrapper(remotexpc::flagsAlwaysSet, 0, emptyXPCDictionaryPayload());
    qCDebug(lcDevice, "USB RSD 空字典 request hex（%lld bytes）：%s", qint64(first.size()),
            qUtf8Printable(hexSpaced(first, 48)));
}

QCoro::Task<> RemoteXPCConnection::connectThroughTunnel(std::shared_ptr<ByteStream> session, double settingsTimeout)
{
    QPointer<RemoteXPCConnection> self(this);
    qCInfo(lcDevice, "正在透過 tunnel 連線到 RemoteXPC %s:%hu", qUtf8Printable(m_host), m_port);
    m_tunnelSession = session;
    m_isConnected = true;
    co_await sendHandshake();
    qCInfo(lcDevice, "tunnel RemoteXPC 所有 handshake frames 已發送");

    // Until the device's SETTINGS are acknowledged, frames are read here so the ACK goes out in order and its
    // failure fails the opening. Anything else the device already sends (its peer info among it) is handled as
    // usual instead of being lost.
    bool acknowledged = false;
    const double deadline = m_clock.now() + settingsTimeout;
    m_handshakeReading = true;
    struct Reset {
        QPointer<RemoteXPCConnection> self;
        ~Reset()
        {
            if (self)
                self->m_handshakeReading = false;
        }
    } reset{self};
    bool ended = false;
    while (!ended) {
        while (true) {
            if (!self)
                throw failure(QStringLiteral("連線已關閉"));
            if (acknowledged && !RemoteXPCFrame::parse(m_receiveBuffer, m_receiveOffset))
                break;
            auto parsed = RemoteXPCFrame::parse(m_receiveBuffer, m_receiveOffset);
            if (!parsed)
                break;
            m_receiveOffset += parsed->consumed;
            const RemoteXPCFrame::Frame& frame = parsed->frame;
            if (frame.type == RemoteXPCFrame::FrameType::settings && !(frame.flags & RemoteXPCFrame::flagAck)) {
                auto acking = sendRaw(settingsAck());
                co_await std::move(acking);
                qCDebug(lcDevice, "已發送 tunnel SETTINGS ACK");
                acknowledged = true;
            } else if (frame.type == RemoteXPCFrame::FrameType::windowUpdate) {
                qCDebug(lcDevice, "收到 tunnel WINDOW_UPDATE");
            } else {
                handleFrame(frame);
            }
        }
        if (!self)
            throw failure(QStringLiteral("連線已關閉"));
        if (acknowledged)
            break;
        const double remaining = deadline - m_clock.now();
        if (remaining <= 0)
            throw failure(QStringLiteral("等待裝置 SETTINGS 逾時（%1 秒）").arg(wholeSeconds(settingsTimeout)));
        QByteArray chunk;
        try {
            auto reading = session->read(65536, remaining);
            chunk = co_await std::move(reading);
        } catch (const TimeoutError&) {
            throw failure(QStringLiteral("等待裝置 SETTINGS 逾時（%1 秒）").arg(wholeSeconds(settingsTimeout)));
        }
        if (!self)
            throw failure(QStringLiteral("連線已關閉"));
        if (chunk.isEmpty())
            ended = true;
        else
            m_receiveBuffer.append(chunk);
    }
    if (m_receiveOffset > 0) {
        m_receiveBuffer.remove(0, m_receiveOffset);
        m_receiveOffset = 0;
    }
    qCInfo(lcDevice, "tunnel RemoteXPC handshake 完成，等待 peer info");
    startReadLoop(session, false);
}

// ---- sending ---------------------------------------------------------------------------------------------------

QCoro::Task<> RemoteXPCConnection::sendRaw(QByteArray bytes)
{
    std::shared_ptr<ByteStream> stream = transport();
    if (!stream)
        throw failure(QStringLiteral("Channel 不存在"));
    auto writing = stream->write(std::move(bytes));
    co_await std::move(writing);
}

QCoro::Task<> RemoteXPCConnection::closeDetached(QPointer<RemoteXPCConnection> self)
{
    if (self)
        co_await self->close();
}

QCoro::Task<> RemoteXPCConnection::sendDetached(QPointer<RemoteXPCConnection> self, QList<QByteArray> frames)
{
    if (!self)
        co_return;
    std::shared_ptr<ByteStream> stream = self->transport();
    if (!stream)
        co_return;
    for (const QByteArray& frame : frames) {
        try {
            auto writing = stream->write(frame);
            co_await std::move(writing);
        } catch (...) {
        }
    }
}

RemoteXPCConnection::Waiter RemoteXPCConnection::registerWaiter(quint32 streamID)
{
    Waiter waiter{m_nextSerial++, {}};
    // One waiter per stream: a newer request on the same stream replaces (and ends) an older one.
    if (auto old = m_pendingResponses.find(streamID); old != m_pendingResponses.end()) {
        old->second.promise.rejectWith(failure(QStringLiteral("Stream %1 已有新的請求").arg(streamID)));
        m_pendingResponses.erase(old);
    }
    m_pendingResponses.emplace(streamID, waiter);
    return waiter;
}

bool RemoteXPCConnection::takeWaiter(quint32 streamID, quint64 serial, Waiter* out)
{
    auto it = m_pendingResponses.find(streamID);
    if (it == m_pendingResponses.end() || (serial && it->second.serial != serial))
        return false;
    *out = it->second;
    m_pendingResponses.erase(it);
    return true;
}

QCoro::Task<> RemoteXPCConnection::sendRequestFrames(QPointer<RemoteXPCConnection> self, quint32 streamID,
                                                     quint64 serial, QList<QByteArray> frames,
                                                     qsizetype messageLength, bool rootChannel)
{
    if (!self)
        co_return;
    std::shared_ptr<ByteStream> stream = self->transport();
    try {
        if (!stream)
            throw failure(QStringLiteral("Channel 不存在"));
        for (const QByteArray& frame : frames) {
            auto writing = stream->write(frame);
            co_await std::move(writing);
        }
        if (!self)
            co_return;
        if (rootChannel)
            qCDebug(lcDevice, "ROOT channel 發送 hex（%lld bytes, msgId=%lld）：%s", qint64(messageLength),
                    qint64(self->m_rootChannelMessageId - 1), qUtf8Printable(hexSpaced(frames.last().mid(9), 64)));
        else
            qCDebug(lcDevice, "已發送 XPC 訊息至 stream %u（%lld bytes）", streamID, qint64(messageLength));
    } catch (...) {
        Waiter waiter;
        if (self && self->takeWaiter(streamID, serial, &waiter))
            waiter.promise.reject(std::current_exception());
    }
}

QCoro::Task<XPCDictionary> RemoteXPCConnection::sendAndReceive(XPCDictionary message, double timeoutSeconds)
{
    if (!m_isConnected || !m_channel)
        throw failure(QStringLiteral("連線尚未建立"));
    const quint32 streamID = m_nextStreamID;
    m_nextStreamID += 2;
    const QByteArray payload = encodeXPCMessage(message);
    const QByteArray block = RemoteXPCFrame::headersBlock({{QStringLiteral(":method"), QStringLiteral("POST")},
                                                           {QStringLiteral(":path"), QStringLiteral("/")},
                                                           {QStringLiteral("content-type"), QStringLiteral("application/octet-stream")},
                                                           {QStringLiteral("content-length"), QString::number(payload.size())}});
    const QByteArray headers =
        RemoteXPCFrame::encode(quint8(RemoteXPCFrame::FrameType::headers), RemoteXPCFrame::flagEndHeaders, streamID, block);
    const QByteArray data = RemoteXPCFrame::encode(0, RemoteXPCFrame::flagEndStream, streamID, payload);

    const Waiter waiter = registerWaiter(streamID);
    QPointer<RemoteXPCConnection> self(this);
    auto timer = m_clock.schedule(timeoutSeconds, [self, streamID, serial = waiter.serial, timeoutSeconds] {
        Waiter expired;
        if (self && self->takeWaiter(streamID, serial, &expired))
            expired.promise.rejectWith(failure(QStringLiteral("等待 RemoteXPC 回應逾時 (%1s)").arg(formatFixed(timeoutSeconds, 1))));
    });
    detachTask(sendRequestFrames(self, streamID, waiter.serial, {headers, data}, payload.size(), false),
               "RemoteXPC request");
    ScheduledCallGuard cancel(timer);
    auto future = waiter.promise.future();
    co_return co_await future;
}

QCoro::Task<XPCDictionary> RemoteXPCConnection::sendOnRootChannel(XPCDictionary request, double timeoutSeconds)
{
    QPointer<RemoteXPCConnection> self(this);
    if (!m_isConnected || !transport())
        throw failure(QStringLiteral("連線尚未建立"));
    const QByteArray body = encodeXPCDictionaryBody(request);
    const QByteArray wrapper = writeRemoteXPCWrapper(remotexpc::flagsData, quint64(m_rootChannelMessageId), body);
    m_rootChannelMessageId += 1;
    if (m_rootChannelClosed) {
        qCInfo(lcDevice, "重新開啟 ROOT channel（stream 1）...");
        auto reopening = sendRaw(RemoteXPCFrame::encode(quint8(RemoteXPCFrame::FrameType::headers),
                                                        RemoteXPCFrame::flagEndHeaders, 1, RemoteXPCFrame::headersBlock({})));
        co_await std::move(reopening);
        if (!self)
            throw failure(QStringLiteral("連線已關閉"));
        m_rootChannelClosed = false;
    }
    const QByteArray frame = RemoteXPCFrame::encode(0, 0, 1, wrapper);
    const Waiter waiter = registerWaiter(1);
    auto timer = m_clock.schedule(timeoutSeconds, [self, serial = waiter.serial] {
        Waiter expired;
        if (self && self->takeWaiter(1, serial, &expired))
            expired.promise.rejectWith(failure(QStringLiteral("ROOT channel 回應逾時")));
    });
    detachTask(sendRequestFrames(self, 1, waiter.serial, {frame}, wrapper.size(), true), "RemoteXPC ROOT request");
    ScheduledCallGuard cancel(timer);
    auto future = waiter.promise.future();
    co_return co_await future;
}

QCoro::Task<XPCDictionary> RemoteXPCConnection::waitForNonEmptyResponse(double timeoutSeconds)
{
    if (!m_isConnected || !transport())
        throw failure(QStringLiteral("連線尚未建立"));
    for (auto it = m_pendingXPCResponses.begin(); it != m_pendingXPCResponses.end(); ++it) {
        if (!it->second.isEmpty()) {
            XPCDictionary dictionary = it->second;
            qCDebug(lcDevice, "從暫存取出 XPC 回應（stream %u, %lld keys）", it->first, qint64(dictionary.size()));
            m_pendingXPCResponses.erase(it);
            co_return dictionary;
        }
    }
    if (m_nonEmptyWaiter) // one peer-info wait at a time: the newer one takes over
        m_nonEmptyWaiter->promise.rejectWith(failure(QStringLiteral("等待 peer info 已被取代")));
    Waiter waiter{m_nextSerial++, {}};
    m_nonEmptyWaiter = waiter;
    QPointer<RemoteXPCConnection> self(this);
    auto timer = m_clock.schedule(timeoutSeconds, [self, serial = waiter.serial, timeoutSeconds] {
        if (!self || !self->m_nonEmptyWaiter || self->m_nonEmptyWaiter->serial != serial)
            return;
        Waiter expired = *self->m_nonEmptyWaiter;
        self->m_nonEmptyWaiter.reset();
        expired.promise.rejectWith(failure(QStringLiteral("等待 peer info 逾時（%1 秒）").arg(wholeSeconds(timeoutSeconds))));
    });
    ScheduledCallGuard cancel(timer);
    auto future = waiter.promise.future();
    co_return co_await future;
}

QCoro::Task<> RemoteXPCConnection::close()
{
    QPointer<RemoteXPCConnection> self(this);
    qCInfo(lcDevice, "正在關閉 RemoteXPC 連線");
    const quint32 last = m_nextStreamID >= 2 ? m_nextStreamID - 2 : 0;
    try {
        auto goaway = sendRaw(RemoteXPCFrame::goawayFrame(last, 0));
        co_await std::move(goaway);
    } catch (...) {
    }
    if (!self)
        co_return;
    if (m_channel) {
        m_channel->close();
        m_channel.reset();
    }
    if (m_tunnelSession) {
        m_tunnelSession->close();
        m_tunnelSession.reset();
    }
    m_isConnected = false;
    m_streamHandlers.clear();
    failAllResponses(QStringLiteral("連線已關閉"));
    qCInfo(lcDevice, "RemoteXPC 連線已關閉");
}

void RemoteXPCConnection::setStreamHandler(quint32 streamID, std::function<void(const RemoteXPCFrame::Frame&)> handler)
{
    if (handler)
        m_streamHandlers[streamID] = std::move(handler);
    else
        m_streamHandlers.erase(streamID);
}

// ---- receiving -------------------------------------------------------------------------------------------------

void RemoteXPCConnection::startReadLoop(std::shared_ptr<ByteStream> stream, bool direct)
{
    detachTask(readLoop(QPointer<RemoteXPCConnection>(this), std::move(stream), direct), "RemoteXPC read loop");
}

QCoro::Task<> RemoteXPCConnection::readLoop(QPointer<RemoteXPCConnection> self, std::shared_ptr<ByteStream> stream,
                                            bool direct)
{
    if (!self)
        co_return;
    if (self->m_receiveBuffer.size() > self->m_receiveOffset)
        self->processReceiveBuffer();
    while (true) {
        QByteArray chunk;
        try {
            auto reading = stream->read(65536, std::nullopt);
            chunk = co_await std::move(reading);
        } catch (const std::exception& error) {
            if (self && self->transport() == stream) {
                if (direct) {
                    self->handleConnectionError(describe(error));
                    stream->close();
                } else {
                    qCDebug(lcDevice, "tunnel 讀取迴圈結束");
                }
            }
            co_return;
        }
        if (!self || self->transport() != stream)
            co_return;
        if (chunk.isEmpty()) {
            if (direct)
                self->handleDisconnect();
            else
                qCDebug(lcDevice, "tunnel 讀取迴圈結束");
            co_return;
        }
        self->appendReceived(chunk);
    }
}

void RemoteXPCConnection::appendReceived(const QByteArray& chunk)
{
    m_receiveBuffer.append(chunk);
    processReceiveBuffer();
}

void RemoteXPCConnection::processReceiveBuffer()
{
    QPointer<RemoteXPCConnection> self(this);
    while (auto parsed = RemoteXPCFrame::parse(m_receiveBuffer, m_receiveOffset)) {
        m_receiveOffset += parsed->consumed;
        handleFrame(parsed->frame);
        if (!self)
            return;
    }
    // Consumed by offset; the remainder moves to the front once per chunk, not once per frame.
    if (m_receiveOffset > 0) {
        m_receiveBuffer.remove(0, m_receiveOffset);
        m_receiveOffset = 0;
    }
}

void RemoteXPCConnection::handleFrame(const RemoteXPCFrame::Frame& frame)
{
    using T = RemoteXPCFrame::FrameType;
    const QByteArray& p = frame.payload;
    auto word = [&p](int offset) -> quint32 {
        if (p.size() < offset + 4)
            return 0;
        return qFromBigEndian<quint32>(p.constData() + offset);
    };
    switch (frame.type) {
    case T::data:
        handleDataFrame(frame);
        return;
    case T::headers:
        qCDebug(lcDevice, "收到 HEADERS: stream=%u", frame.streamID);
        return;
    case T::rstStream: {
        const quint32 code = word(0);
        const QString name = rstStreamErrorName(code);
        qCCritical(lcDevice, "收到 RST_STREAM: stream=%u, errorCode=%u (%s)", frame.streamID, code, qUtf8Printable(name));
        if (frame.streamID == 1)
            m_rootChannelClosed = true;
        Waiter waiter;
        if (takeWaiter(frame.streamID, 0, &waiter))
            waiter.promise.rejectWith(failure(QStringLiteral("Stream %1 被重置 (%2)").arg(frame.streamID).arg(name)));
        return;
    }
    case T::settings:
        if (frame.flags & RemoteXPCFrame::flagAck)
            return;
        if (transport())
            detachTask(sendDetached(QPointer<RemoteXPCConnection>(this), {settingsAck()}), "SETTINGS ACK");
        qCDebug(lcDevice, "已立即發送 SETTINGS ACK");
        return;
    case T::ping:
        if (frame.flags & RemoteXPCFrame::flagAck)
            return;
        detachTask(sendDetached(QPointer<RemoteXPCConnection>(this), {RemoteXPCFrame::pingFrame(p, true)}), "PING ACK");
        return;
    case T::goaway: {
        const quint32 last = word(0) & 0x7FFFFFFF;
        const quint32 code = word(4);
        QString debug;
        if (p.size() > 8) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            debug = decoder(p.mid(8));
            if (decoder.hasError())
                debug.clear();
        }
        qCCritical(lcDevice, "收到 GOAWAY：lastStream=%u, error=%s, debug=%s", last, qUtf8Printable(goawayErrorName(code)),
                   qUtf8Printable(debug));
        detachTask(closeDetached(QPointer<RemoteXPCConnection>(this)), "RemoteXPC close after GOAWAY");
        return;
    }
    case T::windowUpdate: {
        QByteArray padded = p.left(4);
        padded.append(4 - padded.size(), '\0');
        const quint32 increment = qFromBigEndian<quint32>(padded.constData()) & 0x7FFFFFFF;
        if (frame.streamID == 0)
            m_connectionWindowSize += increment;
        qCDebug(lcDevice, "WINDOW_UPDATE: stream=%u, increment=%u", frame.streamID, increment);
        return;
    }
    case T::priority:
    case T::pushPromise:
    case T::continuation:
        qCDebug(lcDevice, "收到未處理的 frame type: %hhu", quint8(frame.type));
        return;
    }
}

void RemoteXPCConnection::handleDataFrame(const RemoteXPCFrame::Frame& frame)
{
    QPointer<RemoteXPCConnection> self(this);
    const quint32 stream = frame.streamID;
    const QByteArray& payload = frame.payload;
    if (!payload.isEmpty() && transport()) {
        const quint32 credit = quint32(payload.size());
        detachTask(sendDetached(self, {RemoteXPCFrame::windowUpdateFrame(0, credit), RemoteXPCFrame::windowUpdateFrame(stream, credit)}),
                   "WINDOW_UPDATE");
    }
    if (auto handler = m_streamHandlers.find(stream); handler != m_streamHandlers.end()) {
        auto call = handler->second;
        call(frame);
        if (!self)
            return;
    }
    const bool endStream = frame.flags & RemoteXPCFrame::flagEndStream;
    if (endStream)
        qCCritical(lcDevice, "⚠️ DATA frame 帶有 END_STREAM flag（stream %u）", stream);
    qCDebug(lcDevice, "收到 DATA（stream %u, %lld bytes, endStream=%d）：%s", stream, qint64(payload.size()), int(endStream),
            qUtf8Printable(hexSpaced(payload, 48)));
    // Only a frame that starts a message carries a message id; the later frames of a long message hold body bytes.
    if (stream == 1 && payload.size() >= 24 && !m_streamDataBuffers.count(1) &&
        qFromLittleEndian<quint32>(payload.constData()) == xpc::wrapperMagic) {
        const quint64 id = qFromLittleEndian<quint64>(payload.constData() + 16);
        if (id < quint64(std::numeric_limits<qint64>::max()))
            m_rootChannelMessageId = qint64(id) + 1;
    }

    auto buffered = m_streamDataBuffers.find(stream);
    // An empty DATA frame (or an unknown frame type turned into one) carries nothing to decode: it must not fail
    // a request that waits on its stream.
    if (payload.isEmpty() && buffered == m_streamDataBuffers.end())
        return;
    QByteArray buffer;
    if (buffered != m_streamDataBuffers.end()) {
        buffer = std::move(buffered->second);
        m_streamDataBuffers.erase(buffered);
    }
    buffer.append(payload);

    // A chunk may complete one message and already hold the start of the next: keep cutting.
    while (!buffer.isEmpty()) {
        QByteArray message;
        if (buffer.size() >= 16) {
            const quint64 bodyLength = qFromLittleEndian<quint64>(buffer.constData() + 8);
            if (bodyLength > maxMessageSize) {
                qCCritical(lcDevice, "XPC 反序列化失敗（stream %u）：%s", stream, "訊息長度超過上限");
                Waiter waiter;
                if (!m_nonEmptyWaiter && takeWaiter(stream, 0, &waiter))
                    waiter.promise.rejectWith(iOSDeviceError::xpcDeserializationFailed(
                        QStringLiteral("訊息長度 %1 bytes 超過上限").arg(bodyLength)));
                return;
            }
            const qsizetype expected = qsizetype(bodyLength) + remotexpc::wrapperLength;
            if (buffer.size() < expected) {
                if (qsizetype(m_streamDataBuffers.size()) >= maxBufferingStreams) {
                    qCCritical(lcDevice, "XPC 反序列化失敗（stream %u）：%s", stream, "同時累積中的 stream 過多");
                    return;
                }
                qCDebug(lcDevice, "XPC 資料累積中（stream %u）：%lld/~%lld bytes", stream, qint64(buffer.size()),
                        qint64(expected));
                m_streamDataBuffers[stream] = std::move(buffer);
                return;
            }
            message = buffer.left(expected);
            buffer.remove(0, expected);
        } else {
            message = std::move(buffer);
            buffer.clear();
        }
        try {
            XPCDictionary dictionary = decodeXPCMessage(message);
            handOff(stream, std::move(dictionary));
        } catch (const iOSDeviceError& error) {
            if (m_nonEmptyWaiter) {
                qCDebug(lcDevice, "跳過無法解析的 DATA frame（stream %u, %lld bytes）", stream, qint64(message.size()));
            } else {
                qCCritical(lcDevice, "XPC 反序列化失敗（stream %u）：%s", stream, qUtf8Printable(error.userMessage()));
                Waiter waiter;
                if (takeWaiter(stream, 0, &waiter))
                    waiter.promise.rejectWith(error);
            }
        }
        if (!self)
            return;
    }
}

void RemoteXPCConnection::handOff(quint32 streamID, XPCDictionary dictionary)
{
    if (m_nonEmptyWaiter) {
        if (dictionary.isEmpty()) {
            qCDebug(lcDevice, "跳過空 XPC 回應（stream %u）", streamID);
        } else {
            Waiter waiter = *m_nonEmptyWaiter;
            m_nonEmptyWaiter.reset();
            waiter.promise.resolve(std::move(dictionary));
            return;
        }
    }
    Waiter waiter;
    if (takeWaiter(streamID, 0, &waiter)) {
        waiter.promise.resolve(std::move(dictionary));
        return;
    }
    if (dictionary.isEmpty())
        return;
    qCDebug(lcDevice, "暫存 XPC 回應（stream %u, %lld keys）", streamID, qint64(dictionary.size()));
    m_pendingXPCResponses.emplace_back(streamID, std::move(dictionary));
    while (qsizetype(m_pendingXPCResponses.size()) > maxPendingXPCResponses)
        m_pendingXPCResponses.pop_front();
}

void RemoteXPCConnection::failAllResponses(const QString& text)
{
    auto pending = std::move(m_pendingResponses);
    m_pendingResponses.clear();
    for (auto& [stream, waiter] : pending)
        waiter.promise.rejectWith(failure(text));
}

void RemoteXPCConnection::handleConnectionError(const QString& description)
{
    qCCritical(lcDevice, "RemoteXPC 連線錯誤：%s", qUtf8Printable(description));
    m_isConnected = false;
    failAllResponses(description);
}

void RemoteXPCConnection::handleDisconnect()
{
    qCInfo(lcDevice, "RemoteXPC 連線已斷開");
    m_isConnected = false;
    m_channel.reset();
    failAllResponses(QStringLiteral("連線已斷開"));
}

} // namespace orvex
