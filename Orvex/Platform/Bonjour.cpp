#include "Orvex/Platform/Bonjour.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace orvex {

namespace {

// Stops one running client loop from any thread.
struct LoopControl {
    QMutex mutex;
    AvahiSimplePoll* poll = nullptr;
    std::atomic<bool> stop{false};

    void requestStop()
    {
        stop.store(true);
        QMutexLocker lock(&mutex);
        if (poll)
            avahi_simple_poll_wakeup(poll);
    }
};

// Every browse or query holds one of these threads while it runs (at most a few seconds for a query, until
// cancelled for a browser). At exit every loop still running is told to stop before the pool is waited for.
class AvahiPool {
public:
    static AvahiPool& instance()
    {
        static AvahiPool pool;
        return pool;
    }

    void start(std::shared_ptr<LoopControl> control, std::function<void()> work)
    {
        {
            QMutexLocker lock(&m_mutex);
            std::erase_if(m_live, [](const std::weak_ptr<LoopControl>& w) { return w.expired(); });
            m_live.push_back(control);
        }
        m_pool.start(std::move(work));
    }

    ~AvahiPool()
    {
        std::vector<std::weak_ptr<LoopControl>> live;
        {
            QMutexLocker lock(&m_mutex);
            live.swap(m_live);
        }
        for (auto& w : live)
            if (auto control = w.lock())
                control->requestStop();
        m_pool.waitForDone();
    }

private:
    AvahiPool()
    {
        m_pool.setMaxThreadCount(64);
        m_pool.setExpiryTimeout(5000);
    }
    QThreadPool m_pool;
    QMutex m_mutex;
    std::vector<std::weak_ptr<LoopControl>> m_live;
};

QString avahiText(int error)
{
    return QString::fromUtf8(avahi_strerror(error));
}

QString interfaceNameOf(int index)
{
    if (index <= 0)
        return {};
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(index), name))
        return QString::fromUtf8(name);
    return QString::number(index);
}

QString addressText(const AvahiAddress* address)
{
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    return QString::fromLatin1(text);
}

QString withoutTrailingDot(QString name)
{
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

// One client and its loop, run on a pool thread. `setup` starts the request once the client is up and returns
// an error text when it cannot; `failed` hears why the client could not be made or went away (daemon stopped);
// `finished` runs last, after everything avahi gave has been freed.
struct AvahiJob {
    std::function<QString(AvahiClient*, const AvahiPoll*, LoopControl&)> setup;
    std::function<void(const QString&)> failed;
    std::function<void()> finished;
};

struct ClientContext {
    LoopControl* control;
    AvahiJob* job;
    bool reportedFailure = false;
};

void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    auto* context = static_cast<ClientContext*>(userdata);
    if (state != AVAHI_CLIENT_FAILURE || context->reportedFailure)
        return;
    context->reportedFailure = true;
    context->job->failed(avahiText(avahi_client_errno(client)));
    context->control->stop.store(true);
}

// Whether the log panel was told that the daemon is out of reach since it last answered.
std::atomic<bool> s_daemonOutageShown{false};

void runJob(const std::shared_ptr<LoopControl>& control, AvahiJob& job)
{
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    {
        QMutexLocker lock(&control->mutex);
        control->poll = poll;
    }
    ClientContext context{control.get(), &job};
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL: an absent daemon is an answer now, not a wait for one to start.
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), clientCallback,
                                           &context, &error);
    if (!client) {
        const QString line = QStringLiteral("[Bonjour] 無法連上 avahi-daemon：%1（本機 mDNS 服務未執行，"
                                            "視為找不到任何服務）")
                                 .arg(avahiText(error));
        qCWarning(lcDevice).noquote() << line;
        // A scan runs several browses, each of which fails alike: the panel hears it once until the daemon answers.
        if (!s_daemonOutageShown.exchange(true))
            LogPanelRelay::warn(line);
        job.failed(avahiText(error));
    } else if (!control->stop.load()) {
        s_daemonOutageShown.store(false);
        const QString setupError = job.setup(client, avahi_simple_poll_get(poll), *control);
        if (!setupError.isEmpty()) {
            qCWarning(lcDevice).noquote() << QStringLiteral("[Bonjour] avahi-daemon 拒絕請求：%1").arg(setupError);
            job.failed(setupError);
        } else {
            while (!control->stop.load()) {
                if (avahi_simple_poll_iterate(poll, -1) != 0)
                    break;
            }
        }
    }
    if (client)
        avahi_client_free(client);
    {
        QMutexLocker lock(&control->mutex);
        control->poll = nullptr;
    }
    avahi_simple_poll_free(poll);
    if (job.finished)
        job.finished();
}

void startJob(std::shared_ptr<LoopControl> control, AvahiJob job)
{
    AvahiPool::instance().start(control, [control, job = std::move(job)]() mutable { runJob(control, job); });
}

AvahiTimeout* scheduleAfter(const AvahiPoll* api, double seconds, AvahiTimeoutCallback callback, void* userdata)
{
    struct timeval when;
    avahi_elapse_time(&when, static_cast<unsigned>(std::max(0.0, seconds) * 1000.0), 0);
    return api->timeout_new(api, &when, callback, userdata);
}

void rescheduleAfter(const AvahiPoll* api, AvahiTimeout* timeout, double seconds)
{
    struct timeval when;
    avahi_elapse_time(&when, static_cast<unsigned>(std::max(0.0, seconds) * 1000.0), 0);
    api->timeout_update(timeout, &when);
}

void stopOnTimeout(AvahiTimeout*, void* userdata)
{
    static_cast<LoopControl*>(userdata)->stop.store(true);
}

// Adds one announcement to a list of instances keyed by name, type and domain.
void mergeInstance(QList<BonjourServiceResult>& list, const QString& name, const QString& type, const QString& domain,
                   int interfaceIndex, const QString& interfaceName)
{
    for (BonjourServiceResult& r : list) {
        if (r.name == name && r.type == type && r.domain == domain) {
            if (!r.interfaceIndexes.contains(interfaceIndex)) {
                r.interfaceIndexes.append(interfaceIndex);
                r.interfaceNames.append(interfaceName);
            }
            return;
        }
    }
    list.append(BonjourServiceResult{name, type, domain, {interfaceIndex}, {interfaceName}});
}

} // namespace

QList<BonjourTxtItem> parseBonjourTxtItems(const QList<QByteArray>& items)
{
    QList<BonjourTxtItem> parsed;
    for (const QByteArray& item : items) {
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        if (eq < 0)
            parsed.append({QString::fromUtf8(item), {}, false});
        else
            parsed.append({QString::fromUtf8(item.left(eq)), QString::fromUtf8(item.mid(eq + 1)), true});
    }
    return parsed;
}

QString BonjourResolvedService::scopedAddress() const
{
    if (!isIPv6 || address.contains(QLatin1Char('%')) || interfaceName.isEmpty())
        return address;
    return address + QLatin1Char('%') + interfaceName;
}

// ---- the live browser ----

struct BonjourBrowser::Shared {
    std::shared_ptr<LoopControl> control = std::make_shared<LoopControl>();
};

BonjourBrowser::BonjourBrowser(QString serviceType, QString domain, QObject* parent)
    : QObject(parent), m_serviceType(std::move(serviceType)), m_domain(std::move(domain))
{
}

BonjourBrowser::~BonjourBrowser()
{
    if (m_shared)
        m_shared->control->requestStop();
}

void BonjourBrowser::start()
{
    if (m_started)
        return;
    m_started = true;
    m_shared = std::make_shared<Shared>();
    std::weak_ptr<Shared> token = m_shared;
    QPointer<BonjourBrowser> self(this);
    QObject* anchor = detail::threadAnchor();
    // Everything from the loop thread comes back through here, dropped once this browser is gone or cancelled.
    auto post = [self, token, anchor](std::function<void(BonjourBrowser*)> fn) {
        detail::postTo(anchor, [self, token, fn = std::move(fn)] {
            auto shared = token.lock();
            if (self && shared && self->m_shared == shared)
                fn(self.data());
        });
    };

    struct BrowseContext {
        std::function<void(std::function<void(BonjourBrowser*)>)> post;
        LoopControl* control = nullptr;
    };
    auto context = std::make_shared<BrowseContext>();
    context->post = post;

    AvahiJob job;
    const QByteArray type = m_serviceType.toUtf8();
    const QByteArray domain = m_domain.toUtf8();
    job.setup = [context, type, domain](AvahiClient* client, const AvahiPoll*, LoopControl& control) -> QString {
        context->control = &control;
        auto callback = [](AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                           AvahiLookupResultFlags, void* userdata) {
            auto* ctx = static_cast<BrowseContext*>(userdata);
            switch (event) {
            case AVAHI_BROWSER_NEW:
            case AVAHI_BROWSER_REMOVE: {
                const bool added = event == AVAHI_BROWSER_NEW;
                const QString n = QString::fromUtf8(name), t = QString::fromUtf8(type),
                              d = withoutTrailingDot(QString::fromUtf8(domain));
                const int index = interface;
                const QString interfaceName = interfaceNameOf(index);
                const int proto = protocol;
                ctx->post([=](BonjourBrowser* b) { b->applyEvent(added, n, t, d, index, proto, interfaceName); });
                break;
            }
            case AVAHI_BROWSER_FAILURE: {
                const QString text = avahiText(avahi_client_errno(avahi_service_browser_get_client(browser)));
                qCWarning(lcDevice).noquote() << QStringLiteral("[Bonjour] 瀏覽 %1 失敗：%2")
                                                     .arg(QString::fromUtf8(type), text);
                ctx->post([text](BonjourBrowser* b) { b->applyState(State::failed, text); });
                ctx->control->stop.store(true);
                break;
            }
            default:
                break;
            }
        };
        if (!avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(),
                                       domain.isEmpty() ? nullptr : domain.constData(), AvahiLookupFlags(0), callback,
                                       context.get()))
            return avahiText(avahi_client_errno(client));
        context->post([](BonjourBrowser* b) { b->applyState(State::ready, {}); });
        return {};
    };
    job.failed = [post](const QString& text) { post([text](BonjourBrowser* b) { b->applyState(State::failed, text); }); };
    startJob(m_shared->control, std::move(job));
}

void BonjourBrowser::cancel()
{
    if (m_shared) {
        m_shared->control->requestStop();
        m_shared.reset();
    }
    m_started = true;
    applyState(State::cancelled, {});
}

void BonjourBrowser::applyState(State state, const QString& errorText)
{
    if (m_state == state || m_state == State::cancelled || m_state == State::failed)
        return;
    m_state = state;
    m_errorText = errorText;
    if (state == State::failed && m_shared) {
        m_shared->control->requestStop();
        m_shared.reset();
    }
    emit stateChanged(state);
}

void BonjourBrowser::applyEvent(bool added, const QString& name, const QString& type, const QString& domain,
                                int interfaceIndex, int protocol, const QString& interfaceName)
{
    const auto key = std::make_tuple(name, type, domain, interfaceIndex, protocol);
    if (added) {
        if (m_seen.contains(key))
            return;
        m_seen.append(key);
        mergeInstance(m_results, name, type, domain, interfaceIndex, interfaceName);
    } else {
        if (!m_seen.removeOne(key))
            return;
        const bool stillOnInterface = std::any_of(m_seen.cbegin(), m_seen.cend(), [&](const auto& k) {
            return std::get<0>(k) == name && std::get<1>(k) == type && std::get<2>(k) == domain &&
                   std::get<3>(k) == interfaceIndex;
        });
        if (stillOnInterface)
            return;
        for (qsizetype i = 0; i < m_results.size(); ++i) {
            BonjourServiceResult& r = m_results[i];
            if (r.name != name || r.type != type || r.domain != domain)
                continue;
            const qsizetype at = r.interfaceIndexes.indexOf(interfaceIndex);
            if (at >= 0) {
                r.interfaceIndexes.removeAt(at);
                r.interfaceNames.removeAt(at);
            }
            if (r.interfaceIndexes.isEmpty())
                m_results.removeAt(i);
            break;
        }
    }
    emit resultsChanged(m_results);
}

// ---- one-shot queries ----

QCoro::Task<QList<BonjourServiceResult>> browseBonjourInstances(QString serviceType, QString domain,
                                                               double hardTimeoutSeconds, double idleSeconds)
{
    struct State {
        QList<BonjourServiceResult> found;
        QString error;
        LoopControl* control = nullptr;
        const AvahiPoll* api = nullptr;
        AvahiTimeout* idle = nullptr;
        double idleSeconds = 0;
    };
    auto state = std::make_shared<State>();
    state->idleSeconds = idleSeconds;
    AsyncPromise<QList<BonjourServiceResult>> promise;
    const QByteArray type = serviceType.toUtf8();
    const QByteArray dom = domain.toUtf8();

    AvahiJob job;
    job.setup = [state, type, dom, hardTimeoutSeconds](AvahiClient* client, const AvahiPoll* api,
                                                       LoopControl& control) -> QString {
        state->control = &control;
        state->api = api;
        auto callback = [](AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                           const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                           void* userdata) {
            auto* s = static_cast<State*>(userdata);
            if (event == AVAHI_BROWSER_NEW) {
                mergeInstance(s->found, QString::fromUtf8(name), QString::fromUtf8(type),
                              withoutTrailingDot(QString::fromUtf8(domain)), interface, interfaceNameOf(interface));
                // The quiet window counts from the latest announcement.
                if (s->idle)
                    rescheduleAfter(s->api, s->idle, s->idleSeconds);
                else
                    s->idle = scheduleAfter(s->api, s->idleSeconds, stopOnTimeout, s->control);
            } else if (event == AVAHI_BROWSER_FAILURE) {
                s->error = avahiText(avahi_client_errno(avahi_service_browser_get_client(browser)));
                s->control->stop.store(true);
            }
        };
        if (!avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(),
                                       dom.isEmpty() ? nullptr : dom.constData(), AvahiLookupFlags(0), callback,
                                       state.get()))
            return avahiText(avahi_client_errno(client));
        scheduleAfter(api, hardTimeoutSeconds, stopOnTimeout, &control);
        return {};
    };
    job.failed = [state](const QString& text) {
        if (state->error.isEmpty())
            state->error = text;
    };
    job.finished = [state, promise]() mutable {
        if (!state->error.isEmpty() && state->found.isEmpty())
            promise.rejectWith(BonjourError(state->error));
        else
            promise.resolve(state->found);
    };
    startJob(std::make_shared<LoopControl>(), std::move(job));
    co_return co_await promise.future();
}

QCoro::Task<BonjourResolveOutcome> resolveBonjourService(QString name, QString serviceType, QString domain,
                                                         int interfaceIndex, double timeoutSeconds)
{
    struct State {
        BonjourResolveOutcome outcome;
        QString clientError;
        LoopControl* control = nullptr;
    };
    auto state = std::make_shared<State>();
    AsyncPromise<BonjourResolveOutcome> promise;
    const QByteArray n = name.toUtf8(), t = serviceType.toUtf8(), d = domain.toUtf8();

    AvahiJob job;
    job.setup = [state, n, t, d, interfaceIndex, timeoutSeconds](AvahiClient* client, const AvahiPoll* api,
                                                                 LoopControl& control) -> QString {
        state->control = &control;
        auto callback = [](AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                           AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                           const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                           AvahiLookupResultFlags, void* userdata) {
            auto* s = static_cast<State*>(userdata);
            if (s->control->stop.load())
                return;
            if (event == AVAHI_RESOLVER_FOUND) {
                BonjourResolvedService r;
                r.name = QString::fromUtf8(name);
                r.type = QString::fromUtf8(type);
                r.domain = withoutTrailingDot(QString::fromUtf8(domain));
                r.hostName = withoutTrailingDot(QString::fromUtf8(host));
                r.address = addressText(address);
                r.isIPv6 = address->proto == AVAHI_PROTO_INET6;
                r.interfaceIndex = interface;
                r.interfaceName = interfaceNameOf(interface);
                r.port = port;
                // avahi keeps the record's items in reverse order; the record's own order is what peers wrote.
                for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item))
                    r.txt.prepend(QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                             static_cast<qsizetype>(avahi_string_list_get_size(item))));
                s->outcome.service = std::move(r);
            } else {
                s->outcome.failureText =
                    avahiText(avahi_client_errno(avahi_service_resolver_get_client(resolver)));
            }
            s->control->stop.store(true);
        };
        if (!avahi_service_resolver_new(client, interfaceIndex < 0 ? AVAHI_IF_UNSPEC : interfaceIndex,
                                        AVAHI_PROTO_UNSPEC, n.constData(), t.constData(),
                                        d.isEmpty() ? nullptr : d.constData(), AVAHI_PROTO_UNSPEC,
                                        AvahiLookupFlags(0), callback, state.get()))
            return avahiText(avahi_client_errno(client));
        scheduleAfter(api, timeoutSeconds, stopOnTimeout, &control);
        return {};
    };
    job.failed = [state](const QString& text) {
        if (state->clientError.isEmpty())
            state->clientError = text;
    };
    job.finished = [state, promise]() mutable {
        if (!state->outcome.service && !state->clientError.isEmpty())
            promise.rejectWith(BonjourError(state->clientError));
        else {
            if (!state->outcome.service && state->outcome.failureText.isEmpty())
                state->outcome.failureText = QStringLiteral("timeout");
            promise.resolve(state->outcome);
        }
    };
    startJob(std::make_shared<LoopControl>(), std::move(job));
    co_return co_await promise.future();
}

QCoro::Task<QList<BonjourHostAddress>>
browseBonjourHostAddresses(QString hostName, bool ipv6, double timeoutSeconds,
                           std::function<bool(const QList<BonjourHostAddress>&)> shouldStop)
{
    struct State {
        QList<BonjourHostAddress> seen;
        QString error;
        bool ipv6 = true;
        std::function<bool(const QList<BonjourHostAddress>&)> shouldStop;
        LoopControl* control = nullptr;
    };
    auto state = std::make_shared<State>();
    state->ipv6 = ipv6;
    state->shouldStop = std::move(shouldStop);
    AsyncPromise<QList<BonjourHostAddress>> promise;
    const QByteArray host = hostName.toUtf8();

    AvahiJob job;
    job.setup = [state, host, timeoutSeconds](AvahiClient* client, const AvahiPoll* api,
                                              LoopControl& control) -> QString {
        state->control = &control;
        auto callback = [](AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                           const char*, uint16_t, uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags,
                           void* userdata) {
            auto* s = static_cast<State*>(userdata);
            if (s->control->stop.load())
                return;
            if (event == AVAHI_BROWSER_NEW) {
                const size_t want = s->ipv6 ? 16 : 4;
                if (size != want)
                    return;
                char text[INET6_ADDRSTRLEN] = {};
                if (!inet_ntop(s->ipv6 ? AF_INET6 : AF_INET, rdata, text, sizeof text))
                    return;
                BonjourHostAddress a{QString::fromLatin1(text), s->ipv6, interface, interfaceNameOf(interface)};
                if (s->seen.contains(a))
                    return;
                s->seen.append(a);
                if (s->shouldStop && s->shouldStop(s->seen))
                    s->control->stop.store(true);
            } else if (event == AVAHI_BROWSER_FAILURE) {
                s->error = avahiText(avahi_client_errno(avahi_record_browser_get_client(browser)));
                s->control->stop.store(true);
            }
        };
        if (!avahi_record_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.constData(),
                                      AVAHI_DNS_CLASS_IN, state->ipv6 ? AVAHI_DNS_TYPE_AAAA : AVAHI_DNS_TYPE_A,
                                      AvahiLookupFlags(0), callback, state.get()))
            return avahiText(avahi_client_errno(client));
        scheduleAfter(api, timeoutSeconds, stopOnTimeout, &control);
        return {};
    };
    job.failed = [state](const QString& text) {
        if (state->error.isEmpty())
            state->error = text;
    };
    job.finished = [state, promise]() mutable {
        if (!state->error.isEmpty() && state->seen.isEmpty())
            promise.rejectWith(BonjourError(state->error));
        else
            promise.resolve(state->seen);
    };
    startJob(std::make_shared<LoopControl>(), std::move(job));
    co_return co_await promise.future();
}

} // namespace orvex
