#include "Orvex/USB/UsbmuxdProtocol.h"

#include <QtEndian>

namespace orvex::UsbmuxdProtocol {

QByteArray encodeHeader(const Header& header)
{
    QByteArray bytes(kHeaderSize, Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(header.length, p);
    qToLittleEndian<quint32>(header.version, p + 4);
    qToLittleEndian<quint32>(header.message, p + 8);
    qToLittleEndian<quint32>(header.tag, p + 12);
    return bytes;
}

Header decodeHeader(const QByteArray& bytes)
{
    Header header;
    if (bytes.size() < qsizetype(kHeaderSize))
        return header;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    header.length = qFromLittleEndian<quint32>(p);
    header.version = qFromLittleEndian<quint32>(p + 4);
    header.message = qFromLittleEndian<quint32>(p + 8);
    header.tag = qFromLittleEndian<quint32>(p + 12);
    return header;
}

QByteArray encodeMessage(const PlistDictionary& body, quint32 tag)
{
    const QByteArray plist = PlistValue(body).toXml();
    Header header{quint32(kHeaderSize + plist.size()), kVersionPlist, kMessagePlist, tag};
    return encodeHeader(header) + plist;
}

quint16 portInNetworkOrder(quint16 port)
{
    return qToBigEndian(port);
}

} // namespace orvex::UsbmuxdProtocol
