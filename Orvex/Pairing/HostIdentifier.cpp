// Host identifier derivation.
#include "Orvex/Pairing/HostIdentifier.h"

#include <QSysInfo>
#include <QUuid>

namespace orvex {

QString hostIdentifierForHostName(const QString& hostName)
{
    // RFC 4122's name space for fully qualified domain names.
    static const QUuid dnsNamespace(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    return QUuid::createUuidV3(dnsNamespace, hostName).toString(QUuid::WithoutBraces).toUpper();
}

QString makeHostIdentifier()
{
    return hostIdentifierForHostName(QSysInfo::machineHostName());
}

} // namespace orvex
