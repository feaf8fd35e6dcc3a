#include "Orvex/Pairing/DNSSDCLIBrowser.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Bonjour.h"
#include "Orvex/Platform/SystemLog.h"

#include <net/if.h>

#include <algorithm>
#include <memory>

namespace orvex {

namespace {

const QString kDomain = QStringLiteral("local");

QString daemonUnavailableLine(const QString& query, const QString& why)
{
    qCWarning(lcDevice).noquote()
        << QStringLiteral("[dns-sd] %1：avahi-daemon 無法使用（%2），視為找不到任何服務").arg(query, why);
    return QStringLiteral("avahi-daemon 無法使用：") + why;
}

struct LookupRound {
    QList<QPair<QString, std::optional<DNSSDCLIBrowser::LookupResult>>> finished; // in completion order
    qsizetype expected = 0;
    AsyncPromise<void> allDone;
};

QCoro::Task<> lookupInto(std::shared_ptr<LookupRound> round, QString instance, QString serviceType)
{
    std::optional<DNSSDCLIBrowser::LookupResult> result;
    try {
        result = co_await DNSSDCLIBrowser::lookupInstance(instance, serviceType);
    } catch (const std::exception&) {
        // A lookup that fails only leaves its instance without a result; the search goes on.
    }
    round->finished.append({instance, std::move(result)});
    if (round->finished.size() == round->expected)
        round->allDone.resolve();
}

} // namespace

QString normalizeHostName(const QString& hostName)
{
    QString name = hostName.toLower();
    if (name.endsWith(QLatin1String(".local.")))
        name.chop(7);
    else if (name.endsWith(QLatin1String(".local")))
        name.chop(6);
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    return name;
}

QString DNSSDCLIBrowser::outputExcerpt(const QString& output)
{
    return output.left(300).replace(QLatin1Char('\n'), QLatin1String(" | "));
}

QMap<QString, QString> DNSSDCLIBrowser::txtEntries(const QList<QByteArray>& items)
{
    QMap<QString, QString> entries;
    for (const BonjourTxtItem& item : parseBonjourTxtItems(items)) {
        if (!item.hasValue || item.key.isEmpty() || item.value.isEmpty())
            continue;
        entries.insert(item.key, item.value);
    }
    return entries;
}

QCoro::Task<QStringList> DNSSDCLIBrowser::browseInstances(QString serviceType)
{
    QString output = QStringLiteral("Browsing for %1.%2\n").arg(serviceType, kDomain);
    QList<BonjourServiceResult> found;
    try {
        found = co_await browseBonjourInstances(serviceType, kDomain, browseHardTimeout, browseIdleInterval);
    } catch (const BonjourError& error) {
        output += daemonUnavailableLine(QStringLiteral("-B ") + serviceType, error.userMessage());
    }
    QStringList names;
    for (const BonjourServiceResult& r : found) {
        for (const QString& interfaceName : r.interfaceNames)
            output += QStringLiteral("Add %1 %2\n").arg(interfaceName, r.name);
        if (!names.contains(r.name))
            names.append(r.name);
    }
    if (names.isEmpty())
        throw iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("dns-sd -B 無 Add 行（output: ") +
                                                  outputExcerpt(output) + QStringLiteral("）"));
    co_return names;
}

QCoro::Task<DNSSDCLIBrowser::LookupResult> DNSSDCLIBrowser::lookupInstance(QString instanceName, QString serviceType)
{
    QString output = QStringLiteral("Lookup %1.%2.%3\n").arg(instanceName, serviceType, kDomain);
    BonjourResolveOutcome outcome;
    try {
        outcome = co_await resolveBonjourService(instanceName, serviceType, kDomain, -1, lookupHardTimeout);
    } catch (const BonjourError& error) {
        outcome.failureText = daemonUnavailableLine(QStringLiteral("-L ") + instanceName, error.userMessage());
    }
    if (!outcome.service || outcome.service->hostName.isEmpty()) {
        output += outcome.failureText;
        throw iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("dns-sd -L 無 'can be reached at' 行（output: ") +
                                                  outputExcerpt(output) + QStringLiteral("）"));
    }
    co_return LookupResult{outcome.service->hostName, outcome.service->port, txtEntries(outcome.service->txt)};
}

QCoro::Task<DNSSDCLIBrowser::IPv6Resolution> DNSSDCLIBrowser::resolveIPv6(QString hostName)
{
    QString output = QStringLiteral("Query AAAA %1\n").arg(hostName);
    const auto isLinkLocal = [](const QString& address) {
        return address.toLower().startsWith(QLatin1String("fe80:"));
    };
    // A named lambda: GCC 12 mishandles capturing lambdas written inside a co_await operand.
    const auto linkLocalSeen = [isLinkLocal](const QList<BonjourHostAddress>& seen) {
        return std::any_of(seen.cbegin(), seen.cend(),
                           [&](const BonjourHostAddress& a) { return isLinkLocal(a.address); });
    };
    QList<BonjourHostAddress> seen;
    try {
        seen = co_await browseBonjourHostAddresses(hostName, true, resolveHardTimeout, linkLocalSeen);
    } catch (const BonjourError& error) {
        output += daemonUnavailableLine(QStringLiteral("-G v6 ") + hostName, error.userMessage());
    }
    if (seen.isEmpty())
        throw iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("dns-sd -G v6 無 Add 行（output: ") +
                                                  outputExcerpt(output) + QStringLiteral("）"));
    const BonjourHostAddress* chosen = &seen.first();
    for (const BonjourHostAddress& a : seen) {
        if (isLinkLocal(a.address)) {
            chosen = &a;
            break;
        }
    }
    co_return IPv6Resolution{chosen->address, static_cast<quint32>(std::max(0, chosen->interfaceIndex))};
}

QCoro::Task<DNSSDCLIBrowser::FoundService> DNSSDCLIBrowser::findService(QString serviceType, QString interfaceName,
                                                                        std::optional<QString> wantedHostName)
{
    const QString target =
        wantedHostName ? QStringLiteral("for hostname=") + *wantedHostName : QStringLiteral("(any device)");
    qCInfo(lcDevice).noquote() << QStringLiteral("[dns-sd] 探索 %1 %2…").arg(serviceType, target);

    const QStringList instances = co_await browseInstances(serviceType);
    qCInfo(lcDevice).noquote() << QStringLiteral("[dns-sd] -B 拿到 %1 個 unique instance").arg(instances.size());

    auto round = std::make_shared<LookupRound>();
    round->expected = instances.size();
    for (const QString& instance : instances)
        detachTask(lookupInto(round, instance, serviceType), "dns-sd lookup");
    co_await round->allDone.future();

    const std::optional<QString> wanted =
        wantedHostName ? std::optional<QString>(normalizeHostName(*wantedHostName)) : std::nullopt;
    QStringList observed;
    std::optional<LookupResult> chosen;
    for (const auto& [instance, result] : round->finished) {
        const QString prefix = instance.left(8);
        if (!result) {
            observed.append(prefix + QStringLiteral("→<lookup-fail>"));
            continue;
        }
        const QString normalized = normalizeHostName(result->hostname);
        QStringList keys = result->txt.keys();
        std::sort(keys.begin(), keys.end());
        qCInfo(lcDevice).noquote() << QStringLiteral("[dns-sd] -L instance=%1 hostname=%2 txtKeys=[%3]")
                                          .arg(prefix, normalized, keys.join(QLatin1Char(',')));
        observed.append(prefix + QStringLiteral("→") + normalized);
        if (!chosen && (!wanted || normalized == *wanted))
            chosen = *result;
    }
    if (!chosen) {
        const QString what =
            wantedHostName ? QStringLiteral("hostname=") + *wantedHostName : QStringLiteral("any instance");
        throw iOSDeviceError::mdnsDiscoveryFailed(QStringLiteral("dns-sd 共 %1 個 instance 但無 %2 的廣播；觀察到 [%3]")
                                                      .arg(instances.size())
                                                      .arg(what, observed.join(QLatin1String(" | "))));
    }
    qCInfo(lcDevice).noquote()
        << QStringLiteral("[dns-sd] -L 命中目標 host=%1 port=%2").arg(chosen->hostname).arg(chosen->port);

    const IPv6Resolution resolved = co_await resolveIPv6(chosen->hostname);
    qCInfo(lcDevice).noquote()
        << QStringLiteral("[dns-sd] -G 命中 ipv6=%1 ifIndex=%2").arg(resolved.address).arg(resolved.interfaceIndex);

    QString scope = interfaceName;
    if (resolved.interfaceIndex != 0) {
        char name[16] = {};
        if (if_indextoname(resolved.interfaceIndex, name))
            scope = QString::fromUtf8(name);
    }
    const QString host = resolved.address + QLatin1Char('%') + scope;
    qCInfo(lcDevice).noquote() << QStringLiteral("[dns-sd] 組裝 host=%1").arg(host);
    co_return FoundService{host, chosen->port, chosen->txt};
}

} // namespace orvex
