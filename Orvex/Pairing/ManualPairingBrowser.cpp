#include "Orvex/Pairing/ManualPairingBrowser.h"

#include "Orvex/Pairing/DNSSDCLIBrowser.h"
#include "Orvex/Platform/Bonjour.h"
#include "Orvex/Platform/SystemLog.h"

#include <QMap>

#include <algorithm>
#include <memory>
#include <vector>

namespace orvex {

namespace {

// Everything one scan shares between its browsers, its two timers and its resolutions. All of it runs on the
// thread that called discover, so the one-shot flags need no lock.
struct Scan {
    explicit Scan(Clock& c) : clock(c) {}
    Clock& clock;
    QSet<QString> excluded;
    bool consumed = false; // the scan has ended (by its time or by a failed browser)
    bool ready = false;    // some browser of the scan reached ready
    bool rebuilt = false;  // the one rebuild has happened
    bool closed = false;   // the browser list takes no more browsers
    std::vector<std::unique_ptr<BonjourBrowser>> browsers;
    QMap<QString, ManualPairingBrowser::Result> results; // by instance name
    AsyncPromise<QList<ManualPairingBrowser::Result>> done;
    ScheduledCallHandle heal;
    ScheduledCallHandle end;

    void addBrowser(std::unique_ptr<BonjourBrowser> browser)
    {
        if (closed)
            browser->cancel();
        browsers.push_back(std::move(browser));
    }
    void closeAndCancelAll()
    {
        closed = true;
        for (auto& browser : browsers)
            browser->cancel();
    }
};

QCoro::Task<> resolveInto(std::weak_ptr<Scan> weakScan, BonjourServiceResult service, int interfaceIndex,
                          QString interfaceName)
{
    BonjourResolveOutcome outcome;
    try {
        outcome = co_await resolveBonjourService(service.name, service.type, service.domain, interfaceIndex,
                                                 ManualPairingBrowser::resolveTimeout);
    } catch (const BonjourError&) {
        co_return; // the browse itself reports a missing daemon
    }
    auto scan = weakScan.lock();
    if (!scan || !outcome.service)
        co_return;
    const BonjourResolvedService& resolved = *outcome.service;
    ManualPairingBrowser::Result result;
    result.host = resolved.address;
    if (resolved.isIPv6 && !result.host.contains(QLatin1Char('%')))
        result.host += QLatin1Char('%') + interfaceName;
    result.port = resolved.port;
    result.interfaceName = interfaceName;
    result.identifier = DNSSDCLIBrowser::txtEntries(resolved.txt).value(QStringLiteral("identifier"), service.name);
    result.hostname = service.name;
    scan->results.insert(result.hostname, result);
}

void handleResults(const std::shared_ptr<Scan>& scan, const QList<BonjourServiceResult>& results)
{
    for (const BonjourServiceResult& service : results) {
        qsizetype kept = -1;
        for (qsizetype i = 0; i < service.interfaceNames.size(); ++i) {
            if (!scan->excluded.contains(service.interfaceNames[i])) {
                kept = i;
                break;
            }
        }
        if (kept < 0)
            continue;
        detachTask(resolveInto(scan, service, service.interfaceIndexes[kept], service.interfaceNames[kept]),
                   "manual-pairing resolve");
    }
}

void endScan(const std::shared_ptr<Scan>& scan, bool withSummary)
{
    if (scan->consumed)
        return;
    scan->consumed = true;
    scan->closeAndCancelAll();
    if (scan->heal)
        scan->heal->cancel();
    if (scan->end)
        scan->end->cancel();
    const QList<ManualPairingBrowser::Result> found = scan->results.values();
    if (withSummary)
        qCInfo(lcDevice).noquote() << QStringLiteral("manual-pairing 掃描完成，找到 %1 筆").arg(found.size());
    scan->done.resolve(found);
}

std::unique_ptr<BonjourBrowser> makeBrowser(const std::shared_ptr<Scan>& scan)
{
    auto browser = std::make_unique<BonjourBrowser>(QString::fromLatin1(ManualPairingBrowser::serviceType),
                                                    QString::fromLatin1(ManualPairingBrowser::domain));
    std::weak_ptr<Scan> weakScan = scan;
    BonjourBrowser* raw = browser.get();
    QObject::connect(raw, &BonjourBrowser::stateChanged, raw, [weakScan, raw](BonjourBrowser::State state) {
        auto scan = weakScan.lock();
        if (!scan)
            return;
        if (state == BonjourBrowser::State::ready) {
            scan->ready = true;
        } else if (state == BonjourBrowser::State::failed) {
            qCCritical(lcDevice).noquote() << QStringLiteral("manual-pairing browser 失敗：%1").arg(raw->errorText());
            // Ended from the next turn, not from inside the browser's own signal.
            scan->clock.nextTurn([weakScan] {
                if (auto s = weakScan.lock())
                    endScan(s, false);
            });
        }
    });
    QObject::connect(raw, &BonjourBrowser::resultsChanged, raw,
                     [weakScan](const QList<BonjourServiceResult>& results) {
                         if (auto scan = weakScan.lock())
                             handleResults(scan, results);
                     });
    browser->start();
    return browser;
}

QCoro::Task<QList<ManualPairingBrowser::Result>> runScan(Clock& clock, QSet<QString> excluded, double timeoutSeconds)
{
    QStringList names(excluded.cbegin(), excluded.cend());
    std::sort(names.begin(), names.end());
    qCInfo(lcDevice).noquote() << QStringLiteral("manual-pairing 掃描開始（排除介面 %1）").arg(names.join(QLatin1Char(',')));

    auto scan = std::make_shared<Scan>(clock);
    scan->excluded = std::move(excluded);
    scan->addBrowser(makeBrowser(scan));
    std::weak_ptr<Scan> weakScan = scan;
    scan->heal = clock.schedule(ManualPairingBrowser::selfHealDelay, [weakScan] {
        auto scan = weakScan.lock();
        if (!scan || scan->consumed || scan->ready || scan->rebuilt)
            return;
        scan->rebuilt = true;
        qCCritical(lcDevice).noquote() << QStringLiteral("manual-pairing NWBrowser 2s 未到 .ready，自癒重建一次");
        scan->browsers.front()->cancel();
        scan->addBrowser(makeBrowser(scan));
    });
    scan->end = clock.schedule(timeoutSeconds, [weakScan] {
        if (auto scan = weakScan.lock())
            endScan(scan, true);
    });
    co_return co_await scan->done.future();
}

} // namespace

QCoro::Task<QList<ManualPairingBrowser::Result>> ManualPairingBrowser::discover(QSet<QString> excludedInterfaces,
                                                                                double timeoutSeconds)
{
    Clock* clock = &m_clock;
    auto operation = [clock, excludedInterfaces, timeoutSeconds] {
        return runScan(*clock, excludedInterfaces, timeoutSeconds);
    };
    co_return co_await m_serial.run(operation);
}

} // namespace orvex
