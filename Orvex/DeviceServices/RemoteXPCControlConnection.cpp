#include "Orvex/DeviceServices/RemoteXPCControlConnection.h"

#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"

#include <QDateTime>
#include <QUuid>

namespace orvex {

RemoteXPCControlConnection::RemoteXPCControlConnection(QString host, quint16 port, Clock& clock)
    : m_connection(std::make_unique<RemoteXPCConnection>(std::move(host), port, clock))
{
}

RemoteXPCControlConnection::RemoteXPCControlConnection(QString host, quint16 port, StreamOpener open, Clock& clock)
    : m_connection(std::make_unique<RemoteXPCConnection>(std::move(host), port, clock)), m_open(std::move(open))
{
}

std::shared_ptr<CoreDeviceControlConnection> RemoteXPCControlConnection::make(const QString& host, quint16 port)
{
    return std::make_shared<RemoteXPCControlConnection>(host, port);
}

XPCValue RemoteXPCControlConnection::toXPC(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return XPCValue(value.toBool());
    case QMetaType::LongLong:
    case QMetaType::Int:
        return XPCValue(value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return XPCValue::uint64(value.toULongLong());
    case QMetaType::QString:
        return XPCValue(value.toString());
    case QMetaType::QByteArray:
        return XPCValue::data(value.toByteArray());
    case QMetaType::QVariantMap:
        return XPCValue(toXPCDictionary(value.toMap()));
    case QMetaType::QVariantList: {
        XPCValue::Array array;
        for (const QVariant& element : value.toList())
            array << toXPC(element);
        return XPCValue::array(array);
    }
    default:
        return XPCValue::null();
    }
}

XPCDictionary RemoteXPCControlConnection::toXPCDictionary(const QVariantMap& map)
{
    XPCDictionary dictionary;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        dictionary.appendEntry(it.key(), toXPC(it.value()));
    return dictionary;
}

QVariant RemoteXPCControlConnection::fromXPC(const XPCValue& value)
{
    switch (value.kind()) {
    case XPCValue::Kind::null:
        return QVariant();
    case XPCValue::Kind::boolean:
        return QVariant(*value.boolValue());
    case XPCValue::Kind::int64:
        return QVariant::fromValue<qint64>(*value.int64Value());
    case XPCValue::Kind::uint64:
        return QVariant::fromValue<quint64>(*value.uint64Value());
    case XPCValue::Kind::double_:
        return QVariant(*value.doubleValue());
    case XPCValue::Kind::date:
        return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(value.dateValue()->secondsSince1970 * 1000), Qt::UTC));
    case XPCValue::Kind::data:
        return QVariant(*value.dataValue());
    case XPCValue::Kind::string:
        return QVariant(*value.stringValue());
    case XPCValue::Kind::uuid:
        return QVariant(*value.uuidValue());
    case XPCValue::Kind::array: {
        QVariantList list;
        for (const XPCValue& element : *value.arrayPointer())
            list << fromXPC(element);
        return list;
    }
    case XPCValue::Kind::dictionary:
        return fromXPCDictionary(*value.dictionaryPointer());
    case XPCValue::Kind::fileTransfer:
        return QVariant::fromValue<quint64>(value.fileTransferValue()->size);
    }
    return QVariant();
}

QVariantMap RemoteXPCControlConnection::fromXPCDictionary(const XPCDictionary& dictionary)
{
    QVariantMap map;
    // The first entry of a repeated key wins, as lookups on the dictionary itself do.
    for (const auto& [key, value] : dictionary.entries())
        if (!map.contains(key))
            map.insert(key, fromXPC(value));
    return map;
}

QCoro::Task<> RemoteXPCControlConnection::connect()
{
    if (!m_open) {
        co_await m_connection->connect();
        co_return;
    }
    auto opening = m_open();
    std::shared_ptr<ByteStream> stream = co_await std::move(opening);
    auto connecting = m_connection->connectThroughTunnel(std::move(stream));
    co_await std::move(connecting);
}

QCoro::Task<QVariantMap> RemoteXPCControlConnection::waitForNonEmptyResponse(double timeoutSeconds)
{
    co_return fromXPCDictionary(co_await m_connection->waitForNonEmptyResponse(timeoutSeconds));
}

QCoro::Task<QVariantMap> RemoteXPCControlConnection::sendOnRootChannel(QVariantMap message, double timeoutSeconds)
{
    co_return fromXPCDictionary(co_await m_connection->sendOnRootChannel(toXPCDictionary(message), timeoutSeconds));
}

QCoro::Task<> RemoteXPCControlConnection::postOnRootChannel(QVariantMap message)
{
    const QByteArray body = encodeXPCDictionaryBody(toXPCDictionary(message));
    const QByteArray wrapper =
        writeRemoteXPCWrapper(remotexpc::flagsData, quint64(m_connection->takeRootChannelMessageId()), body);
    co_await m_connection->sendRaw(RemoteXPCFrame::encode(0, 0, 1, wrapper));
}

QCoro::Task<> RemoteXPCControlConnection::close()
{
    co_await m_connection->close();
}

} // namespace orvex
