#include "Orvex/USB/UsbmuxdClient.h"

#include "Orvex/Platform/SystemLog.h"
#include "Orvex/USB/SocketIO.h"
#include "Orvex/USB/UsbmuxdProtocol.h"

#include <QPointer>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvex {

namespace {

QString normalizedUDID(const QString& udid)
{
    QString out = udid;
    out.remove(QLatin1Char('-'));
    return out.toUpper();
}

// Closes a descriptor unless released, so every early exit of a request leaves nothing open.
struct FdGuard {
    int fd = -1;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

QString resultName(qint64 number)
{
    switch (number) {
    case 1:
        return QStringLiteral("BADCOMMAND");
    case 2:
        return QStringLiteral("BADDEV");
    case 3:
        return QStringLiteral("CONNREFUSED");
    case 6:
        return QStringLiteral("BADVERSION");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

} // namespace

// ---- UsbmuxdDevice ----

std::optional<UsbmuxdDevice> UsbmuxdDevice::fromProperties(const PlistDictionary& properties)
{
    const auto id = properties.value(QStringLiteral("DeviceID")).toUnsigned();
    const auto serial = properties.value(QStringLiteral("SerialNumber")).toString();
    if (!id || *id > 0xffffffffULL || !serial || serial->isEmpty())
        return std::nullopt;
    UsbmuxdDevice device;
    device.deviceID = quint32(*id);
    device.serialNumber = *serial;
    device.connectionType = properties.value(QStringLiteral("ConnectionType")).toString().value_or(QString());
    device.locationID = quint32(properties.value(QStringLiteral("LocationID")).toUnsigned().value_or(0));
    device.productID = quint32(properties.value(QStringLiteral("ProductID")).toUnsigned().value_or(0));
    return device;
}

// ---- Error ----

UsbmuxdClient::Error::Error(Kind kind, QString text, qint64 number)
    : m_kind(kind), m_text(std::move(text)), m_number(number)
{
}

QString UsbmuxdClient::Error::summary() const
{
    switch (m_kind) {
    case Kind::socketUnavailable:
        return QStringLiteral("無法連線到 usbmuxd：") + m_text;
    case Kind::protocolError:
        return QStringLiteral("usbmuxd 協議錯誤：") + m_text;
    case Kind::resultError:
        return QStringLiteral("usbmuxd 回應錯誤 %1（%2）：%3").arg(m_number).arg(resultName(m_number), m_text);
    case Kind::deviceNotFound:
        return QStringLiteral("usbmuxd 找不到設備：") + m_text;
    case Kind::timeout:
        return QStringLiteral("usbmuxd 回應逾時：") + m_text;
    case Kind::connectionClosed:
        return QStringLiteral("usbmuxd 連線被關閉：") + m_text;
    }
    return {};
}

QString UsbmuxdClient::Error::userMessage() const
{
    QString cause;
    QString remedy;
    switch (m_kind) {
    case Kind::socketUnavailable:
        cause = QStringLiteral("usbmuxd 服務沒有執行，或目前的使用者沒有權限存取它");
        remedy = QStringLiteral("安裝並啟動 usbmuxd（sudo systemctl start usbmuxd），再重新插拔 USB 線");
        break;
    case Kind::protocolError:
    case Kind::connectionClosed:
        cause = QStringLiteral("usbmuxd 服務異常或正在重新啟動");
        remedy = QStringLiteral("重新啟動 usbmuxd 後再試一次");
        break;
    case Kind::resultError:
        if (m_number == 3) {
            cause = QStringLiteral("設備上的這個服務沒有在監聽（服務未啟動或已結束）");
            remedy = QStringLiteral("解鎖 iPhone 後再試一次");
        } else if (m_number == 2) {
            cause = QStringLiteral("設備已經拔除或重新連線");
            remedy = QStringLiteral("重新插拔 USB 線後重新掃描設備");
        } else {
            cause = QStringLiteral("usbmuxd 不接受這個請求（版本不相容）");
            remedy = QStringLiteral("更新 usbmuxd 後再試一次");
        }
        break;
    case Kind::deviceNotFound:
        cause = QStringLiteral("設備沒有透過 USB 連接，或 usbmuxd 尚未偵測到它");
        remedy = QStringLiteral("確認 USB 線已接好並解鎖 iPhone，然後重新掃描設備");
        break;
    case Kind::timeout:
        cause = QStringLiteral("usbmuxd 忙碌或沒有回應");
        remedy = QStringLiteral("重新啟動 usbmuxd 後再試一次");
        break;
    }
    return summary() + QStringLiteral("\n可能原因：") + cause + QStringLiteral("\n解決方式：") + remedy;
}

// ---- UsbmuxdListener ----

UsbmuxdListener::UsbmuxdListener(int fd, Clock& clock, QObject* parent)
    : QObject(parent), m_stream(std::make_unique<FdByteStream>(fd, QStringLiteral("usbmuxd listen"), clock))
{
    detachTask(readLoop(), "usbmuxd listen");
}

UsbmuxdListener::~UsbmuxdListener()
{
    m_closed = true;
    m_stream->close();
}

void UsbmuxdListener::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_stream->close();
}

bool UsbmuxdListener::isOpen() const
{
    return !m_closed && m_stream->isOpen();
}

QCoro::Task<> UsbmuxdListener::readLoop()
{
    QPointer<UsbmuxdListener> self(this);
    // Let the creator connect its slots before the first event is read.
    co_await Clock::system().sleep(0);
    while (self && !m_closed) {
        try {
            const QByteArray headerBytes = co_await m_stream->readExactly(UsbmuxdProtocol::kHeaderSize, std::nullopt);
            if (!self || m_closed)
                co_return;
            const auto header = UsbmuxdProtocol::decodeHeader(headerBytes);
            if (header.length < UsbmuxdProtocol::kHeaderSize || header.length > UsbmuxdProtocol::kMaxMessageSize)
                throw UsbmuxdClient::Error(UsbmuxdClient::Error::Kind::protocolError,
                                           QStringLiteral("訊息長度 %1").arg(header.length));
            const QByteArray body =
                co_await m_stream->readExactly(header.length - UsbmuxdProtocol::kHeaderSize, std::nullopt);
            if (!self || m_closed)
                co_return;
            const PlistValue value = PlistValue::fromAny(body);
            const PlistDictionary* message = value.dictionary();
            if (!message)
                continue;
            const QString type = message->value(QStringLiteral("MessageType")).toString().value_or(QString());
            if (type == QLatin1String("Attached")) {
                const PlistValue* propertiesValue = message->find(QStringLiteral("Properties"));
                const PlistDictionary* properties = propertiesValue ? propertiesValue->dictionary() : nullptr;
                if (auto device = properties ? UsbmuxdDevice::fromProperties(*properties) : std::nullopt) {
                    qCInfo(lcDevice).noquote() << "[usbmuxd] Attached" << device->serialNumber
                                               << "id=" << device->deviceID << device->connectionType;
                    emit deviceAttached(*device);
                }
            } else if (type == QLatin1String("Detached")) {
                if (auto id = message->value(QStringLiteral("DeviceID")).toUnsigned()) {
                    qCInfo(lcDevice).noquote() << "[usbmuxd] Detached id=" << *id;
                    emit deviceDetached(quint32(*id));
                }
            } else if (type == QLatin1String("Paired")) {
                if (auto id = message->value(QStringLiteral("DeviceID")).toUnsigned())
                    emit devicePaired(quint32(*id));
            }
        } catch (const std::exception& error) {
            if (!self)
                co_return;
            if (!m_closed)
                qCWarning(lcDevice).noquote() << "[usbmuxd] listen 結束：" << error.what();
            break;
        }
    }
    if (self) {
        const bool wasClosed = m_closed;
        m_closed = true;
        m_stream->close();
        if (!wasClosed)
            emit disconnected();
    }
}

// ---- UsbmuxdClient ----

UsbmuxdClient::UsbmuxdClient(QString socketPath, Clock& clock, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)), m_clock(clock)
{
}

int UsbmuxdClient::openSocket()
{
    int error = 0;
    const int fd = SocketIO::connectUnix(m_socketPath, &error);
    if (fd < 0)
        throw Error(Error::Kind::socketUnavailable,
                    QStringLiteral("%1（%2）").arg(m_socketPath, QString::fromLocal8Bit(std::strerror(error))), error);
    return fd;
}

QCoro::Task<PlistDictionary> UsbmuxdClient::exchange(int fd, QString messageType, PlistDictionary request,
                                                     double timeoutSeconds)
{
    const quint32 tag = m_nextTag++;
    PlistDictionary message;
    message.insert(QStringLiteral("MessageType"), messageType);
    message.insert(QStringLiteral("ClientVersionString"), QStringLiteral("Orvex"));
    message.insert(QStringLiteral("ProgName"), QStringLiteral("Orvex"));
    message.insert(QStringLiteral("kLibUSBMuxVersion"), 3);
    for (const auto& [key, value] : request.entries())
        message.insert(key, value);

    const double deadline = m_clock.now() + timeoutSeconds;
    auto remaining = [&] { return std::max(0.0, deadline - m_clock.now()); };
    try {
        co_await SocketIO::writeAll(fd, UsbmuxdProtocol::encodeMessage(message, tag), remaining(), m_clock);
        for (;;) {
            const QByteArray headerBytes =
                co_await SocketIO::readExactly(fd, UsbmuxdProtocol::kHeaderSize, remaining(), m_clock);
            const auto header = UsbmuxdProtocol::decodeHeader(headerBytes);
            if (header.length < UsbmuxdProtocol::kHeaderSize || header.length > UsbmuxdProtocol::kMaxMessageSize)
                throw Error(Error::Kind::protocolError, QStringLiteral("%1 回應長度 %2").arg(messageType).arg(header.length));
            if (header.version != UsbmuxdProtocol::kVersionPlist || header.message != UsbmuxdProtocol::kMessagePlist)
                throw Error(Error::Kind::protocolError,
                            QStringLiteral("%1 回應格式 version=%2 message=%3")
                                .arg(messageType)
                                .arg(header.version)
                                .arg(header.message));
            const QByteArray body = co_await SocketIO::readExactly(
                fd, header.length - UsbmuxdProtocol::kHeaderSize, remaining(), m_clock);
            PlistValue value;
            try {
                value = PlistValue::fromAny(body);
            } catch (const PlistError& error) {
                throw Error(Error::Kind::protocolError, messageType + QStringLiteral(" 回應不是 plist：") + error.userMessage());
            }
            const PlistDictionary* reply = value.dictionary();
            if (!reply)
                throw Error(Error::Kind::protocolError, messageType + QStringLiteral(" 回應不是 dictionary"));
            // Only the reply carrying our tag answers us; anything else on the socket is skipped.
            if (header.tag != tag)
                continue;
            co_return *reply;
        }
    } catch (const TimeoutError&) {
        throw Error(Error::Kind::timeout, messageType);
    } catch (const FdStreamError& error) {
        throw Error(Error::Kind::connectionClosed, messageType + QStringLiteral("：") + error.userMessage());
    }
}

namespace {
// A "Result" reply: throws unless its number is 0.
void checkResult(const PlistDictionary& reply, const QString& what)
{
    if (reply.value(QStringLiteral("MessageType")).toString() != QStringLiteral("Result"))
        throw UsbmuxdClient::Error(UsbmuxdClient::Error::Kind::protocolError, what + QStringLiteral(" 回應缺 Result"));
    const auto number = reply.value(QStringLiteral("Number")).toInteger();
    if (!number)
        throw UsbmuxdClient::Error(UsbmuxdClient::Error::Kind::protocolError, what + QStringLiteral(" 回應缺 Number"));
    if (*number != 0)
        throw UsbmuxdClient::Error(UsbmuxdClient::Error::Kind::resultError, what, *number);
}
} // namespace

QCoro::Task<QList<UsbmuxdDevice>> UsbmuxdClient::listDevices(double timeoutSeconds)
{
    FdGuard guard{openSocket()};
    const PlistDictionary reply = co_await exchange(guard.fd, QStringLiteral("ListDevices"), {}, timeoutSeconds);
    const PlistValue list = reply.value(QStringLiteral("DeviceList"));
    if (!list.array()) {
        if (reply.contains(QStringLiteral("Number")))
            checkResult(reply, QStringLiteral("ListDevices"));
        throw Error(Error::Kind::protocolError, QStringLiteral("ListDevices 回應缺 DeviceList"));
    }
    QList<UsbmuxdDevice> devices;
    for (const PlistValue& entry : *list.array()) {
        const PlistDictionary* dict = entry.dictionary();
        const PlistValue* propertiesValue = dict ? dict->find(QStringLiteral("Properties")) : nullptr;
        const PlistDictionary* properties = propertiesValue ? propertiesValue->dictionary() : nullptr;
        if (auto device = properties ? UsbmuxdDevice::fromProperties(*properties) : std::nullopt)
            devices.append(*device);
    }
    co_return devices;
}

QCoro::Task<std::optional<UsbmuxdDevice>> UsbmuxdClient::findDevice(QString udid, double timeoutSeconds)
{
    const QString wanted = normalizedUDID(udid);
    const QList<UsbmuxdDevice> devices = co_await listDevices(timeoutSeconds);
    std::optional<UsbmuxdDevice> found;
    for (const UsbmuxdDevice& device : devices) {
        if (normalizedUDID(device.serialNumber) != wanted)
            continue;
        if (device.isUSB())
            co_return device;
        if (!found)
            found = device;
    }
    co_return found;
}

QCoro::Task<int> UsbmuxdClient::connect(quint32 deviceID, quint16 port, double timeoutSeconds)
{
    FdGuard guard{openSocket()};
    PlistDictionary request;
    request.insert(QStringLiteral("DeviceID"), qint64(deviceID));
    request.insert(QStringLiteral("PortNumber"), qint64(UsbmuxdProtocol::portInNetworkOrder(port)));
    const PlistDictionary reply = co_await exchange(guard.fd, QStringLiteral("Connect"), request, timeoutSeconds);
    checkResult(reply, QStringLiteral("Connect device=%1 port=%2").arg(deviceID).arg(port));
    // From here the socket is the device port's byte pipe; the exact reads above took nothing of it.
    SocketIO::setNonBlocking(guard.fd, false);
    co_return guard.release();
}

QCoro::Task<int> UsbmuxdClient::connectToUDID(QString udid, quint16 port, double timeoutSeconds)
{
    const double deadline = m_clock.now() + timeoutSeconds;
    const std::optional<UsbmuxdDevice> device = co_await findDevice(udid, timeoutSeconds);
    if (!device)
        throw Error(Error::Kind::deviceNotFound, udid);
    co_return co_await connect(device->deviceID, port, std::max(0.1, deadline - m_clock.now()));
}

QCoro::Task<QString> UsbmuxdClient::readBUID(double timeoutSeconds)
{
    FdGuard guard{openSocket()};
    const PlistDictionary reply = co_await exchange(guard.fd, QStringLiteral("ReadBUID"), {}, timeoutSeconds);
    const auto buid = reply.value(QStringLiteral("BUID")).toString();
    if (!buid || buid->isEmpty()) {
        if (reply.contains(QStringLiteral("Number")))
            checkResult(reply, QStringLiteral("ReadBUID"));
        throw Error(Error::Kind::protocolError, QStringLiteral("ReadBUID 回應缺 BUID"));
    }
    co_return *buid;
}

QCoro::Task<std::optional<QByteArray>> UsbmuxdClient::readPairRecord(QString udid, double timeoutSeconds)
{
    FdGuard guard{openSocket()};
    PlistDictionary request;
    request.insert(QStringLiteral("PairRecordID"), udid);
    const PlistDictionary reply = co_await exchange(guard.fd, QStringLiteral("ReadPairRecord"), request, timeoutSeconds);
    if (auto data = reply.value(QStringLiteral("PairRecordData")).toData())
        co_return *data;
    const auto number = reply.value(QStringLiteral("Number")).toInteger();
    // usbmuxd answers an unknown record with BADDEV (2); older versions with a bare error result.
    if (number && *number != 0)
        co_return std::nullopt;
    throw Error(Error::Kind::protocolError, QStringLiteral("ReadPairRecord 回應缺 PairRecordData"));
}

QCoro::Task<std::unique_ptr<UsbmuxdListener>> UsbmuxdClient::listen(double timeoutSeconds)
{
    FdGuard guard{openSocket()};
    const PlistDictionary reply = co_await exchange(guard.fd, QStringLiteral("Listen"), {}, timeoutSeconds);
    checkResult(reply, QStringLiteral("Listen"));
    co_return std::make_unique<UsbmuxdListener>(guard.release(), m_clock);
}

} // namespace orvex
