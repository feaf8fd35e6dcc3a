#include "Orvex/Discovery/WiFiDeviceBrowser.h"

#include "Orvex/Platform/Bonjour.h"
#include "Orvex/Platform/SystemLog.h"

#include <QPointer>
#include <QStringList>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace orvex {

namespace {

using Result = WiFiDeviceBrowser::Result;

// One scan's shared state. Everything runs on the thread that called discover(), so no lock is needed; the
// callbacks hold it weakly and do nothing once the scan has ended.
struct Scan {
    QSet<QString> excluded;
    Clock* clock = nullptr;
    bool ended = false;
    bool ready = false;
    bool rebuilt = false;
    QList<QPointer<BonjourBrowser>> browsers;
    QHash<QString, Result> results; // by host name
    QStringList order;              // host names in order of first sight
    QSet<QString> resolving;        // instance + interface already being resolved in this scan
    AsyncPromise<void> done;
    ScheduledCallHandle healTimer;
    ScheduledCallHandle endTimer;
};

void endScan(const std::shared_ptr<Scan>& scan, bool logEnd)
{
    if (scan->ended)
        return;
    scan->ended = true;
    for (const QPointer<BonjourBrowser>& browser : std::as_const(scan->browsers)) {
        if (browser) {
            browser->cancel();
            browser->deleteLater();
        }
    }
    scan->browsers.clear();
    if (logEnd)
        qCInfo(lcDevice).noquote() << QStringLiteral("WiFi 掃描結束，共 %1 台設備").arg(scan->results.size());
    scan->done.resolve();
}

QCoro::Task<> resolveOne(std::weak_ptr<Scan> weak, BonjourServiceResult service, int interfaceIndex,
                         QString interfaceName)
{
    BonjourResolveOutcome outcome;
    try {
        outcome = co_await resolveBonjourService(service.name, service.type, service.domain, interfaceIndex,
                                                 WiFiDeviceBrowser::kResolveTimeout);
    } catch (const std::exception& error) {
        qCCritical(lcDevice).noquote() << QStringLiteral("WiFi endpoint 解析失敗：%1").arg(QString::fromUtf8(error.what()));
        co_return;
    }
    if (!outcome.service) {
        // A resolution that simply ran out of time is not logged; one the daemon refused is.
        if (outcome.failureText != QLatin1String("timeout"))
            qCCritical(lcDevice).noquote() << QStringLiteral("WiFi endpoint 解析失敗：%1").arg(outcome.failureText);
        co_return;
    }
    const BonjourResolvedService& resolved = *outcome.service;
    QString host = resolved.address;
    if (resolved.isIPv6 && !host.contains(QLatin1Char('%')))
        host += QLatin1Char('%') + interfaceName;
    std::optional<QString> name;
    if (resolved.isIPv6) {
        auto lookup = [host] { return reverseDNSLookup(host); };
        name = co_await runInBackground(lookup);
    }
    // The daemon already knows the name the device announced with its service: where no reverse lookup answers
    // (most Linux hosts resolve no link-local address by name), that name stands in for it.
    QString hostname = name.value_or(resolved.hostName);
    if (hostname.isEmpty())
        hostname = host;
    const std::shared_ptr<Scan> scan = weak.lock();
    if (!scan || scan->ended)
        co_return;
    if (!scan->results.contains(hostname))
        scan->order.append(hostname);
    scan->results.insert(hostname, Result{service.name, hostname, host, resolved.port, interfaceName});
}

void handleResults(const std::shared_ptr<Scan>& scan, const QList<BonjourServiceResult>& results)
{
    for (const BonjourServiceResult& result : results) {
        QStringList names;
        QList<int> indexes;
        for (qsizetype i = 0; i < result.interfaceNames.size(); ++i) {
            if (names.contains(result.interfaceNames[i]))
                continue;
            names.append(result.interfaceNames[i]);
            indexes.append(i < result.interfaceIndexes.size() ? result.interfaceIndexes[i] : -1);
        }
        qsizetype chosen = -1;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!scan->excluded.contains(names[i])) {
                chosen = i;
                break;
            }
        }
        if (chosen < 0) {
            qCDebug(lcDevice).noquote()
                << QStringLiteral("WiFi 掃描：介面 %1 全被排除,跳過").arg(names.join(QLatin1Char(',')));
            continue;
        }
        const QString key = result.name + QLatin1Char('\n') + names[chosen];
        if (scan->resolving.contains(key))
            continue;
        scan->resolving.insert(key);
        qCInfo(lcDevice).noquote() << QStringLiteral("WiFi 發現服務：%1… on %2（全介面:%3）")
                                          .arg(result.name.left(8), names[chosen], names.join(QLatin1Char(',')));
        detachTask(resolveOne(scan, result, indexes[chosen], names[chosen]), "WiFiDeviceBrowser.resolve");
    }
}

void addBrowser(const std::shared_ptr<Scan>& scan)
{
    auto* browser = new BonjourBrowser(QString::fromLatin1(WiFiDeviceBrowser::serviceType), QStringLiteral("local"));
    std::weak_ptr<Scan> weak = scan;
    QObject::connect(browser, &BonjourBrowser::resultsChanged, browser,
                     [weak](const QList<BonjourServiceResult>& results) {
                         if (auto scan = weak.lock(); scan && !scan->ended)
                             handleResults(scan, results);
                     });
    QPointer<BonjourBrowser> guard(browser);
    QObject::connect(browser, &BonjourBrowser::stateChanged, browser, [weak, guard](BonjourBrowser::State state) {
        auto scan = weak.lock();
        if (!scan || scan->ended)
            return;
        if (state == BonjourBrowser::State::ready) {
            scan->ready = true;
        } else if (state == BonjourBrowser::State::failed) {
            qCCritical(lcDevice).noquote()
                << QStringLiteral("WiFi NWBrowser 失敗：%1").arg(guard ? guard->errorText() : QString());
            endScan(scan, false);
        }
    });
    scan->browsers.append(browser);
    browser->start();
}

void selfHeal(const std::shared_ptr<Scan>& scan)
{
    if (scan->ended || scan->ready || scan->rebuilt)
        return;
    scan->rebuilt = true;
    qCCritical(lcDevice).noquote() << "WiFi NWBrowser 2s 未到 .ready，自癒重建一次";
    if (!scan->browsers.isEmpty()) {
        QPointer<BonjourBrowser> first = scan->browsers.takeFirst();
        if (first) {
            first->cancel();
            first->deleteLater();
        }
    }
    addBrowser(scan);
}

QCoro::Task<QList<Result>> discoverNow(QSet<QString> excluded, double timeoutSeconds, Clock* clock)
{
    QStringList sorted(excluded.cbegin(), excluded.cend());
    sorted.sort();
    qCInfo(lcDevice).noquote() << QStringLiteral("WiFi 掃描開始（排除介面：%1）").arg(sorted.join(QLatin1Char(',')));

    auto scan = std::make_shared<Scan>();
    scan->excluded = std::move(excluded);
    scan->clock = clock;
    std::weak_ptr<Scan> weak = scan;
    scan->healTimer = clock->schedule(WiFiDeviceBrowser::kSelfHealDelay, [weak] {
        if (auto scan = weak.lock())
            selfHeal(scan);
    });
    scan->endTimer = clock->schedule(timeoutSeconds, [weak] {
        if (auto scan = weak.lock())
            endScan(scan, true);
    });
    addBrowser(scan);
    co_await scan->done.future();

    ScheduledCallGuard heal(scan->healTimer);
    ScheduledCallGuard end(scan->endTimer);
    QList<Result> list;
    for (const QString& hostname : std::as_const(scan->order))
        list.append(scan->results.value(hostname));
    co_return list;
}

} // namespace

QCoro::Task<QList<Result>> WiFiDeviceBrowser::discover(QSet<QString> excludedInterfaces, double timeoutSeconds)
{
    Clock* clock = &m_clock;
    auto operation = [excludedInterfaces, timeoutSeconds, clock] {
        return discoverNow(excludedInterfaces, timeoutSeconds, clock);
    };
    co_return co_await m_serial.run(operation);
}

std::optional<QString> reverseDNSLookup(const QString& addressText)
{
    const QStringList pieces = addressText.split(QLatin1Char('%'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    const QByteArray numeric = pieces[0].toLatin1();
    if (inet_pton(AF_INET6, numeric.constData(), &address.sin6_addr) != 1)
        return std::nullopt;
    if (pieces.size() > 1)
        address.sin6_scope_id = if_nametoindex(pieces[1].toLocal8Bit().constData());
    char name[1025] = {};
    const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name,
                               nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        qCDebug(lcDevice).noquote() << QStringLiteral("reverseDNSLookup 失敗：%1, gai=%2").arg(addressText).arg(rc);
        return std::nullopt;
    }
    const QString result = QString::fromUtf8(name);
    qCDebug(lcDevice).noquote() << QStringLiteral("reverseDNSLookup：%1 → %2").arg(addressText, result);
    return result;
}

} // namespace orvex
