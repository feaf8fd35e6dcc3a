// DNS Service Discovery on the local link through the system's avahi-daemon (libavahi-client over the system
// D-Bus): a live browser of one service type, and one-shot queries (list instances for a while, resolve one
// instance, look up a host's addresses). Each browser or query has its own client and event loop on a thread of
// a private pool, so a slow or absent daemon never holds the caller's thread; results come back on the caller's
// thread. No daemon (or no system bus) fails at once with BonjourError, never waits for one to appear.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include <qcoro/qcorotask.h>

namespace orvex {

// The daemon cannot be reached (not running, no system bus) or refused a request. The message is avahi's own
// text ("Daemon not running"), for callers to put behind their own words.
class BonjourError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

// One service instance as a browser sees it: the interfaces it was announced on, in the order first seen.
struct BonjourServiceResult {
    QString name;
    QString type;
    QString domain;
    QList<int> interfaceIndexes;
    QList<QString> interfaceNames; // same order as interfaceIndexes; the index as text when the system has no name
    bool operator==(const BonjourServiceResult&) const = default;
};

// The TXT record's items split one per entry ("identifier=ABC"), in record order. An item without "=" has an empty
// value and `hasValue` false.
struct BonjourTxtItem {
    QString key;
    QString value;
    bool hasValue = false;
    bool operator==(const BonjourTxtItem&) const = default;
};
QList<BonjourTxtItem> parseBonjourTxtItems(const QList<QByteArray>& items);

struct BonjourResolvedService {
    QString name;
    QString type;
    QString domain;
    QString hostName; // as announced, without a trailing dot ("iPhone.local")
    QString address;  // numeric, without any zone ("fe80::1c2f:..." or "192.168.1.20")
    bool isIPv6 = false;
    int interfaceIndex = 0;
    QString interfaceName;
    quint16 port = 0;
    QList<QByteArray> txt; // the raw items, in record order
    bool operator==(const BonjourResolvedService&) const = default;

    // The address to dial: an IPv6 address gets "%" and the interface name (link-local addresses need it).
    QString scopedAddress() const;
};

struct BonjourHostAddress {
    QString address; // numeric, without zone, as avahi writes it (lower case)
    bool isIPv6 = false;
    int interfaceIndex = 0;
    QString interfaceName;
    bool operator==(const BonjourHostAddress&) const = default;
};

// A live browse of one service type in one domain over every interface (the stand-in for a Bonjour browser of
// the Network framework). State moves setup -> ready once the daemon took the request, or -> failed; results
// are the whole current set after each change. Lives on the thread that made it; cancel (or destruction) ends
// the browse and drops whatever is still on its way.
class BonjourBrowser : public QObject {
    Q_OBJECT
public:
    enum class State { setup, ready, failed, cancelled };
    Q_ENUM(State)

    explicit BonjourBrowser(QString serviceType, QString domain = QStringLiteral("local"), QObject* parent = nullptr);
    ~BonjourBrowser() override;

    // Once; a second call does nothing.
    void start();
    void cancel();

    State state() const { return m_state; }
    // Why the browser failed (avahi's text), empty otherwise.
    QString errorText() const { return m_errorText; }
    QList<BonjourServiceResult> results() const { return m_results; }
    QString serviceType() const { return m_serviceType; }

signals:
    void stateChanged(orvex::BonjourBrowser::State state);
    void resultsChanged(const QList<orvex::BonjourServiceResult>& results);

private:
    struct Shared;
    void applyEvent(bool added, const QString& name, const QString& type, const QString& domain, int interfaceIndex,
                    int protocol, const QString& interfaceName);
    void applyState(State state, const QString& errorText);

    QString m_serviceType;
    QString m_domain;
    State m_state = State::setup;
    QString m_errorText;
    bool m_started = false;
    QList<BonjourServiceResult> m_results;
    // Announcements per (name, type, domain, interface, protocol): an instance leaves the results only when
    // every protocol that announced it on that interface has withdrawn it.
    QList<std::tuple<QString, QString, QString, int, int>> m_seen;
    std::shared_ptr<Shared> m_shared;
};

// Instance names of a service type as they are announced: ends `idleSeconds` after the last new name, or at
// `hardTimeoutSeconds` (before the first name only the hard time-out counts). Each name once, in order of first
// sight; an empty list when nothing answered. Throws BonjourError when the daemon cannot be reached.
QCoro::Task<QList<BonjourServiceResult>> browseBonjourInstances(QString serviceType, QString domain,
                                                               double hardTimeoutSeconds, double idleSeconds);

// What one resolution gave: the service, or nothing with the reason (avahi's text, or "timeout").
struct BonjourResolveOutcome {
    std::optional<BonjourResolvedService> service;
    QString failureText;
};

// Resolves one instance (on `interfaceIndex`, or any interface when it is negative) to its host, address, port
// and TXT. No service when no answer came in time or the daemon reported a failure (an instance that vanished).
// Throws BonjourError when the daemon cannot be reached.
QCoro::Task<BonjourResolveOutcome> resolveBonjourService(QString name, QString serviceType, QString domain,
                                                         int interfaceIndex, double timeoutSeconds);

// The IPv6 (AAAA) or IPv4 (A) addresses of a host name on the local link, as they are seen, until `shouldStop`
// holds for what was seen so far or `timeoutSeconds` pass. `shouldStop` runs on the query's own thread. Throws BonjourError when the daemon cannot be reached.
QCoro::Task<QList<BonjourHostAddress>>
browseBonjourHostAddresses(QString hostName, bool ipv6, double timeoutSeconds,
                           std::function<bool(const QList<BonjourHostAddress>&)> shouldStop = {});

} // namespace orvex
