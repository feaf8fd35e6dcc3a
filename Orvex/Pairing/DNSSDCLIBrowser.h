// The three DNS-SD queries that find a device's pairing service on the local link: list the instances of a
// service type, look one instance up (host, port, TXT), and find a host's IPv6 address with the interface it was
// seen on. They run through the system's mDNS daemon (avahi) with the time windows of the command-line queries
// they replace: each query ends on its own within 1.5 s, a browse 0.3 s after the last new instance.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

// A host name in the form the pairing browsers compare: lower case, without one trailing ".local." (or
// ".local") and without trailing "-" (devices add one on a name clash). May be empty.
QString normalizeHostName(const QString& hostName);

class DNSSDCLIBrowser {
public:
    static constexpr double browseHardTimeout = 1.5;
    static constexpr double browseIdleInterval = 0.3;
    static constexpr double lookupHardTimeout = 1.5;
    static constexpr double resolveHardTimeout = 1.5;

    struct LookupResult {
        QString hostname; // as announced, without a trailing "." ("iPhone.local")
        quint16 port = 0;
        QMap<QString, QString> txt; // one entry per TXT item; a later item with the same key wins
        bool operator==(const LookupResult&) const = default;
    };

    struct IPv6Resolution {
        QString address;          // without any "%" zone, in the letter case it was reported
        quint32 interfaceIndex = 0; // 0 when unknown
        bool operator==(const IPv6Resolution&) const = default;
    };

    // What a search hands to the connect path: host is the address with "%" and an interface name.
    struct FoundService {
        QString host;
        quint16 port = 0;
        QMap<QString, QString> txt;
        bool operator==(const FoundService&) const = default;
    };

    // Instance names of the type in "local", each once, in order of first sight. Throws
    // iOSDeviceError.mdnsDiscoveryFailed "dns-sd -B 無 Add 行（output: …）" when none answered, also when the mDNS
    // daemon is not there (logged).
    static QCoro::Task<QStringList> browseInstances(QString serviceType);
    // Throws iOSDeviceError.mdnsDiscoveryFailed "dns-sd -L 無 'can be reached at' 行（output: …）" when the instance
    // does not answer in time.
    static QCoro::Task<LookupResult> lookupInstance(QString instanceName, QString serviceType);
    // Prefers a link-local (fe80:) address; else the first one seen. Throws iOSDeviceError.mdnsDiscoveryFailed
    // "dns-sd -G v6 無 Add 行（output: …）" when the host has none.
    static QCoro::Task<IPv6Resolution> resolveIPv6(QString hostName);

    // Browse, look every instance up side by side, take the one whose host name matches `wantedHostName` (the
    // first to answer when none is given), and resolve its address, scoped with an interface name.
    static QCoro::Task<FoundService> findService(QString serviceType, QString interfaceName,
                                                 std::optional<QString> wantedHostName);

    // The first 300 characters of a query's output for error texts, line breaks shown as " | ".
    static QString outputExcerpt(const QString& output);
    // The TXT items of a record as entries: split at the first "="; items without a key or a value are skipped.
    static QMap<QString, QString> txtEntries(const QList<QByteArray>& items);
};

} // namespace orvex
