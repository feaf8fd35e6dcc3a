// Remote Service Discovery requests and the reading of the device's peer info.
#include "Orvex/DeviceServices/RemoteServiceDiscovery.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"

namespace orvex {

namespace {

QCoro::Task<> closeKeepingAlive(std::shared_ptr<RemoteXPCConnection> connection)
{
    co_await connection->close();
}

// Closes in the background; the task keeps the connection alive until the close has run.
void closeInBackground(const std::shared_ptr<RemoteXPCConnection>& connection)
{
    detachTask(closeKeepingAlive(connection), "RSD close");
}

std::optional<QString> stringAt(const XPCDictionary& dictionary, const QString& key)
{
    if (auto value = dictionary.subscriptGet(key))
        return value->stringValue();
    return std::nullopt;
}

// Decimal text with an optional sign, digits only, at most 65535 (as a UInt16 text initialiser reads it).
std::optional<quint16> parsePort(const QString& text)
{
    QStringView digits(text);
    bool negative = false;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    uint value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint(c.unicode() - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return quint16(value);
}

std::optional<quint16> servicePort(const XPCDictionary& entry)
{
    if (auto port = entry.subscriptGet(QStringLiteral("Port"))) {
        if (auto number = port->uint64Value())
            return *number <= 65535 ? std::optional<quint16>(quint16(*number)) : std::nullopt;
        if (auto text = port->stringValue()) {
            if (auto parsed = parsePort(*text))
                return parsed;
        }
    }
    if (auto properties = entry.subscriptGet(QStringLiteral("Properties"))) {
        if (const XPCDictionary* dict = properties->dictionaryPointer()) {
            if (auto text = stringAt(*dict, QStringLiteral("Port")))
                return parsePort(*text);
        }
    }
    return std::nullopt;
}

} // namespace

QMap<QString, quint16> RemoteServiceDiscovery::DiscoveryResult::servicePorts() const
{
    QMap<QString, quint16> ports;
    for (const auto& service : services)
        ports.insert(service.name, service.port);
    return ports;
}

RemoteServiceDiscovery::DiscoveryResult RemoteServiceDiscovery::parsePeerInfo(const XPCDictionary& peerInfo)
{
    qCDebug(lcDevice, "RSD 回應頂層 keys：%s", qUtf8Printable(peerInfo.keys().join(QStringLiteral(", "))));
    XPCDictionary props = peerInfo;
    if (auto properties = peerInfo.subscriptGet(QStringLiteral("Properties"))) {
        if (const XPCDictionary* dict = properties->dictionaryPointer())
            props = *dict;
    }
    auto firstString = [&props](std::initializer_list<const char*> keys) -> std::optional<QString> {
        for (const char* key : keys) {
            if (auto text = stringAt(props, QString::fromLatin1(key)))
                return text;
        }
        return std::nullopt;
    };
    DiscoveryResult result;
    result.udid = firstString({"UniqueDeviceID"}).value_or(stringAt(peerInfo, QStringLiteral("UDID")).value_or(QStringLiteral("unknown")));
    result.deviceName = firstString({"DeviceName", "UserAssignedDeviceName"});
    result.productType = firstString({"ProductType", "DeviceClass"}).value_or(QStringLiteral("unknown"));
    result.osVersion = firstString({"OSVersion", "ProductVersion", "HumanReadableProductVersionString"}).value_or(QStringLiteral("unknown"));
    qCInfo(lcDevice, "RSD 設備資訊：%s... %s %s iOS %s", qUtf8Printable(result.udid.left(8)),
           qUtf8Printable(result.deviceName.value_or(QStringLiteral("unknown"))), qUtf8Printable(result.productType),
           qUtf8Printable(result.osVersion));

    if (auto services = peerInfo.subscriptGet(QStringLiteral("Services"))) {
        if (const XPCDictionary* table = services->dictionaryPointer()) {
            for (const QString& name : table->keys()) {
                const auto value = table->subscriptGet(name);
                const XPCDictionary* entry = value ? value->dictionaryPointer() : nullptr;
                if (!entry)
                    continue;
                const auto port = servicePort(*entry);
                if (!port) {
                    qCDebug(lcDevice, "跳過無 Port 的服務：%s", qUtf8Printable(name));
                    continue;
                }
                result.services.append(ServiceEndpoint{name, *port, *entry});
                qCDebug(lcDevice, "  服務：%s → port %hu", qUtf8Printable(name), *port);
            }
        }
    }
    qCInfo(lcDevice, "RSD 探索完成：發現 %lld 個服務", qint64(result.services.size()));
    return result;
}

QCoro::Task<std::pair<RemoteServiceDiscovery::DiscoveryResult, std::shared_ptr<RemoteXPCConnection>>>
RemoteServiceDiscovery::discoverOverUSB(QString host, quint16 port, Clock& clock)
{
    qCInfo(lcDevice, "開始 USB RSD 直連探索：%s:%hu", qUtf8Printable(host), port);
    auto connection = std::make_shared<RemoteXPCConnection>(host, port, clock);
    XPCDictionary peerInfo;
    try {
        co_await connection->connect();
        peerInfo = co_await connection->waitForNonEmptyResponse(peerInfoTimeout);
    } catch (...) {
        closeInBackground(connection);
        throw;
    }
    qCInfo(lcDevice, "USB RSD 收到 peer info，解析中...");
    DiscoveryResult result = parsePeerInfo(peerInfo);
    qCInfo(lcDevice, "USB RSD 探索成功：%s, %lld 個服務", qUtf8Printable(result.productType), qint64(result.services.size()));
    co_return std::make_pair(std::move(result), std::move(connection));
}

QCoro::Task<RemoteServiceDiscovery::DiscoveryResult> RemoteServiceDiscovery::discoverThroughTunnel(QString host, quint16 port,
                                                                                                  double timeoutSeconds,
                                                                                                  Clock& clock)
{
    qCInfo(lcDevice, "開始 RSD 探索：%s:%hu", qUtf8Printable(host), port);
    auto connection = std::make_shared<RemoteXPCConnection>(host, port, clock);
    XPCDictionary reply;
    try {
        co_await connection->connectHTTP2();
        XPCDictionary request;
        request.subscriptSet(QStringLiteral("mangledTypeName"), XPCValue("DTXMessage"));
        request.subscriptSet(QStringLiteral("type"), XPCValue("RSD"));
        auto asking = connection->sendAndReceive(request, timeoutSeconds);
        reply = co_await std::move(asking);
    } catch (...) {
        closeInBackground(connection);
        throw;
    }
    DiscoveryResult result = parsePeerInfo(reply);
    closeInBackground(connection);
    co_return result;
}

} // namespace orvex
