// libsecret behind the keychain seam. Items carry the schema "com.kestrand.Orvex.GenericPassword" with the
// attributes "service" and "account", so other applications' items never match.
// GLib names a struct member "signals", which Qt defines as a keyword macro: the GLib headers come first.
#include <libsecret/secret.h>

#include "Orvex/Platform/SecretStore.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvex {

namespace {

// Items are stored under the schema's name, as ever. They are found by their service and account alone: a
// gnome-keyring that has not been unlocked since it started knows a locked item's own attributes but not the schema
// name libsecret adds to every search of a schema that matches on it, so such a search finds nothing, and nothing
// is offered to unlock. Items stored by every earlier version carry both, so either search finds them once unlocked.
constexpr SecretSchema passwordSchema(SecretSchemaFlags flags)
{
    return {
        "com.kestrand.Orvex.GenericPassword",
        flags,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
}

// What stores write.
const SecretSchema* genericPasswordSchema()
{
    static const SecretSchema schema = passwordSchema(SECRET_SCHEMA_NONE);
    return &schema;
}

// What lookups and removals match on.
const SecretSchema* matchingSchema()
{
    static const SecretSchema schema = passwordSchema(SECRET_SCHEMA_DONT_MATCH_NAME);
    return &schema;
}

// The service's answer to a call that carried a session it does not know: a daemon started after ours was opened (the
// keyring restarted under the same name) holds none of the sessions of the one before. GDBus maps a remote error it
// has no domain for to G_IO_ERROR_DBUS_ERROR, which libsecret then strips of its name, so the name gets a domain here.
GQuark lostSessionQuark()
{
    static const GQuark quark = [] {
        static gsize id = 0;
        static const GDBusErrorEntry entries[] = {{0, "org.freedesktop.Secret.Error.NoSession"}};
        g_dbus_error_register_error_domain("orvex-secret-session-error-quark", &id, entries, G_N_ELEMENTS(entries));
        return GQuark(id);
    }();
    return quark;
}

bool lostItsSession(const GError* error)
{
    return error && error->domain == lostSessionQuark();
}

// Which of the causes an error names: each sends the user somewhere else (start the keyring, unlock it, free
// the disk). A D-Bus error the service itself sent back (its "Failed" for a keyring file it could not write) is a
// refusal, not a missing service.
SecretStoreError::Kind kindOf(const GError* error)
{
    if (!error)
        return SecretStoreError::Kind::failed;
    if (lostItsSession(error))
        return SecretStoreError::Kind::sessionLost;
    if (error->domain == SECRET_ERROR)
        return error->code == SECRET_ERROR_IS_LOCKED ? SecretStoreError::Kind::locked : SecretStoreError::Kind::failed;
    // An error the service sent back that GDBus has no name for: the service runs, and refused.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_DBUS_ERROR)
        return SecretStoreError::Kind::failed;
    if (error->domain == G_IO_ERROR)
        return SecretStoreError::Kind::unavailable;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_FAILED:
        case G_DBUS_ERROR_NO_MEMORY:
        case G_DBUS_ERROR_LIMITS_EXCEEDED:
        case G_DBUS_ERROR_IO_ERROR:
        case G_DBUS_ERROR_INVALID_ARGS:
        case G_DBUS_ERROR_NOT_SUPPORTED:
            return SecretStoreError::Kind::failed;
        default:
            return SecretStoreError::Kind::unavailable;
        }
    }
    return SecretStoreError::Kind::failed;
}

// libsecret's shared service proxy keeps the bus name of the daemon it first reached, and the session it opened
// there: once that daemon is gone (the keyring restarted, or crashed and was started again) every call goes to the old
// name and fails like this, though a new daemon owns the well-known name, or reaches the new daemon with the old
// session, which it does not know. The proxy is dropped so the next one is made against the daemon there now, with a
// session of its own.
bool reachedAGoneDaemon(const GError* error)
{
    // NoReply is the bus's word for a daemon that left while the call was with it (a reply that is only late is a
    // time-out, another error).
    return lostItsSession(error)
        || (error && error->domain == G_DBUS_ERROR
            && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER
                || error->code == G_DBUS_ERROR_NO_REPLY));
}

[[noreturn]] void throwFrom(GError* error, const char* operation)
{
    const QString detail = QString::fromLatin1(operation) + QStringLiteral(": ")
        + QString::fromUtf8(error && error->message ? error->message : "unknown error");
    const SecretStoreError::Kind kind = kindOf(error);
    g_clear_error(&error);
    throw SecretStoreError(kind, detail);
}

// A write into a locked collection fails in several shapes (an unlock prompt dismissed gives no error at all): the
// collection itself says whether that was the cause.
[[noreturn]] void throwFromWrite(GError* error, const char* operation)
{
    try {
        throwFrom(error, operation);
    } catch (const SecretStoreError& failure) {
        if (failure.kind() == SecretStoreError::Kind::unavailable)
            throw;
        bool locked = false;
        try {
            locked = SecretStore::isDefaultCollectionLocked();
        } catch (const SecretStoreError&) {
        }
        if (!locked)
            throw;
        throw SecretStoreError(SecretStoreError::Kind::locked, failure.detail());
    }
}

// One cancellable shared by the GUI thread's calls, replaced only by resume(): once interrupted, a call that starts
// later fails at once instead of opening another prompt. Never destroyed, as the signal thread may still interrupt at
// exit.
struct Interruption {
    std::mutex mutex;
    GCancellable* cancellable = g_cancellable_new();
};

Interruption& interruption()
{
    static Interruption* const shared = new Interruption;
    return *shared;
}

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// For the length of one call: the shared cancellable on the GUI thread, none elsewhere. Only the GUI thread can keep
// a quit from being seen; a background call (the save of a token pair a quit waits for) must still land, and the
// quit's own time limit bounds it. Throws when the GUI thread's calls are interrupted already.
class CallCancellable {
public:
    explicit CallCancellable(const char* operation)
    {
        if (!onGuiThread())
            return;
        Interruption& i = interruption();
        {
            std::lock_guard lock(i.mutex);
            m_cancellable = G_CANCELLABLE(g_object_ref(i.cancellable));
        }
        GError* error = nullptr;
        if (g_cancellable_set_error_if_cancelled(m_cancellable, &error)) {
            g_clear_object(&m_cancellable);
            throwFrom(error, operation);
        }
    }
    ~CallCancellable() { g_clear_object(&m_cancellable); }
    CallCancellable(const CallCancellable&) = delete;
    CallCancellable& operator=(const CallCancellable&) = delete;
    GCancellable* get() const { return m_cancellable; }

private:
    GCancellable* m_cancellable = nullptr;
};

// Every call, on every thread, ended by the end of the run, and the calls still waiting counted so that the end can
// wait for them to let go. Never destroyed, like the interruption.
struct RunEnd {
    std::mutex mutex;
    std::condition_variable settled;
    int waiting = 0;
    GCancellable* cancellable = g_cancellable_new();
};

RunEnd& runEnd()
{
    static RunEnd* const shared = new RunEnd;
    return *shared;
}

// A call counted as waiting from before it starts until its wait, its prompt's dismissal included, is over.
class WaitingCall {
public:
    WaitingCall()
    {
        std::lock_guard lock(runEnd().mutex);
        ++runEnd().waiting;
    }
    ~WaitingCall()
    {
        RunEnd& end = runEnd();
        {
            std::lock_guard lock(end.mutex);
            --end.waiting;
        }
        end.settled.notify_all();
    }
    WaitingCall(const WaitingCall&) = delete;
    WaitingCall& operator=(const WaitingCall&) = delete;
};

constexpr char kSecretsName[] = "org.freedesktop.secrets";
// How long a call given up waits for the service to take the dismissal of its prompt: long enough for a daemon that
// answers, short enough that one that hangs does not hold a quit.
constexpr guint kDismissalWaitMs = 1500;

// How the wait for one call ended.
enum class WaitEnd { answered, daemonWent, interrupted, stopped, runEnded };

// Who owns the Secret Service's name while a call waits. A daemon that goes (killed, or restarted by the desktop)
// while its unlock prompt is open never answers, and libsecret leaves the prompt's task without a result, so its call
// would wait for ever: the call watches the name itself. A name that had no owner when the watch began is started by
// the call (bus activation); only an owner seen and then lost counts.
struct NameWatch {
    bool sawOwner = false;
    bool ownerWent = false;
};

void ownerAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
{
    static_cast<NameWatch*>(data)->sawOwner = true;
}

void ownerVanished(GDBusConnection*, const gchar*, gpointer data)
{
    auto* watch = static_cast<NameWatch*>(data);
    if (watch->sawOwner)
        watch->ownerWent = true;
}

// Where a call's answer lands. A call given up is left to libsecret, answer included, as it may still hold it.
struct Answer {
    GAsyncResult* result = nullptr;
};

void answered(GObject*, GAsyncResult* result, gpointer data)
{
    static_cast<Answer*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean raiseFlag(GCancellable*, gpointer flag)
{
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

gboolean raiseFlagOnTime(gpointer flag)
{
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

GSource* flagWhenCancelled(GCancellable* cancellable, bool* flag, GMainContext* context)
{
    if (!cancellable)
        return nullptr;
    GSource* source = g_cancellable_source_new(cancellable);
    g_source_set_callback(source, G_SOURCE_FUNC(raiseFlag), flag, nullptr);
    g_source_attach(source, context);
    return source;
}

void dropSource(GSource* source)
{
    if (!source)
        return;
    g_source_destroy(source);
    g_source_unref(source);
}

using StartCall = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Starts one asynchronous libsecret call on a main context of its own and runs that context until the call answers,
// the daemon that owned the service's name goes, the GUI thread's calls are interrupted, `stop` fires or the run
// ends. A call given up is cancelled, which makes libsecret dismiss the unlock prompt it opened, as the prompt's own
// 取消 would: a prompt nobody waits for must not stay on the screen, nor outlive the process. The context runs a
// moment longer for that, then stays with the call, and nothing runs it again.
WaitEnd waitForAnswer(GCancellable* interruptedBy, GCancellable* stop, const StartCall& start, GAsyncResult** result)
{
    const WaitingCall counted;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    guint watchId = 0;
    NameWatch* watch = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        watch = new NameWatch;
        watchId = g_bus_watch_name_on_connection(bus, kSecretsName, G_BUS_NAME_WATCHER_FLAGS_NONE, ownerAppeared,
                                                 ownerVanished, watch,
                                                 [](gpointer data) { delete static_cast<NameWatch*>(data); });
        g_object_unref(bus);
    }
    bool interrupted = false;
    bool stopped = false;
    bool ended = false;
    GSource* interruptSource = flagWhenCancelled(interruptedBy, &interrupted, context);
    GSource* stopSource = flagWhenCancelled(stop, &stopped, context);
    GSource* endSource = flagWhenCancelled(runEnd().cancellable, &ended, context);
    GCancellable* call = g_cancellable_new();
    auto* answer = new Answer;
    start(call, answered, answer);
    const auto daemonWent = [watch] { return watch && watch->ownerWent; };
    while (!answer->result && !daemonWent() && !interrupted && !stopped && !ended)
        g_main_context_iteration(context, TRUE);

    const WaitEnd end = answer->result ? WaitEnd::answered
                        : interrupted  ? WaitEnd::interrupted
                        : stopped      ? WaitEnd::stopped
                        : ended        ? WaitEnd::runEnded
                                       : WaitEnd::daemonWent;
    dropSource(interruptSource);
    dropSource(stopSource);
    dropSource(endSource);
    if (end != WaitEnd::answered && end != WaitEnd::daemonWent) {
        // The dismissal is a call of its own to the daemon, answered here: its answer ends the given-up call.
        g_cancellable_cancel(call);
        bool late = false;
        GSource* timeout = g_timeout_source_new(kDismissalWaitMs);
        g_source_set_callback(timeout, raiseFlagOnTime, &late, nullptr);
        g_source_attach(timeout, context);
        while (!answer->result && !late && !daemonWent())
            g_main_context_iteration(context, TRUE);
        dropSource(timeout);
        if (answer->result) {
            // Answered: libsecret is done with it.
            g_object_unref(answer->result);
            delete answer;
        }
    }
    if (watchId)
        g_bus_unwatch_name(watchId);
    if (end == WaitEnd::answered) {
        *result = answer->result;
        delete answer;
        // Lets the finished call and the watch let go of what they queued here; bounded, in case something repeats.
        for (int i = 0; i < 64 && g_main_context_iteration(context, FALSE); ++i) {
        }
    } else if (end == WaitEnd::daemonWent) {
        // Asks libsecret to wind down; whatever it does stays in this context.
        g_cancellable_cancel(call);
    }
    g_object_unref(call);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return end;
}

// One call to the service, as `start` begins it and `finish` reads its answer: once more on a new connection when it
// reached a daemon that is gone (by its answer, or by the daemon leaving while it waited), and otherwise ended by an
// interruption of the GUI thread's calls or the caller's stop. Returns what `finish` returned and its error.
template<class Finish>
auto callService(const char* operation, GCancellable* stop, const StartCall& start, Finish finish)
{
    // Registered before the first call can meet the error.
    lostSessionQuark();
    const CallCancellable interruption(operation);
    if (g_cancellable_is_cancelled(runEnd().cancellable))
        throw SecretStoreError(SecretStoreError::Kind::unavailable,
                               QString::fromLatin1(operation) + QStringLiteral(": Orvex 正在結束，不再等候鑰匙圈"));
    if (stop && g_cancellable_is_cancelled(stop))
        throw SecretStoreError(SecretStoreError::Kind::cancelled, QString::fromLatin1(operation));
    for (int attempt = 0;; ++attempt) {
        GAsyncResult* result = nullptr;
        switch (waitForAnswer(interruption.get(), stop, start, &result)) {
        case WaitEnd::interrupted:
        case WaitEnd::runEnded:
            throw SecretStoreError(SecretStoreError::Kind::unavailable,
                                   QString::fromLatin1(operation) + QStringLiteral(": Orvex 正在結束，不再等候鑰匙圈"));
        case WaitEnd::stopped:
            throw SecretStoreError(SecretStoreError::Kind::cancelled, QString::fromLatin1(operation));
        case WaitEnd::daemonWent:
            if (attempt == 0) {
                secret_service_disconnect();
                continue;
            }
            throw SecretStoreError(SecretStoreError::Kind::unavailable,
                                   QString::fromLatin1(operation)
                                       + QStringLiteral(": 鑰匙圈服務在 Orvex 等候它回覆時結束了，重新連線後又結束了一次"));
        case WaitEnd::answered:
            break;
        }
        GError* error = nullptr;
        auto value = finish(result, &error);
        g_object_unref(result);
        if (attempt == 0 && reachedAGoneDaemon(error)) {
            g_clear_error(&error);
            secret_service_disconnect();
            continue;
        }
        return std::make_pair(value, error);
    }
}

// Attributes of one item (or, without an account, of every item of the service).
using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

Attributes attributesOf(const QByteArray& service, const std::optional<QByteArray>& account)
{
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), &g_hash_table_unref);
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.constData()));
    if (account)
        g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account->constData()));
    return attributes;
}

GCancellable* cancellableOf(const SecretCallStop* stop)
{
    return stop ? static_cast<GCancellable*>(stop->handle()) : nullptr;
}

} // namespace

SecretCallStop::SecretCallStop() : m_cancellable(g_cancellable_new()) {}

SecretCallStop::~SecretCallStop()
{
    g_object_unref(static_cast<GCancellable*>(m_cancellable));
}

void SecretCallStop::stop()
{
    g_cancellable_cancel(static_cast<GCancellable*>(m_cancellable));
}

bool SecretCallStop::isStopped() const
{
    return g_cancellable_is_cancelled(static_cast<GCancellable*>(m_cancellable));
}

void SecretStore::interrupt()
{
    Interruption& i = interruption();
    GCancellable* cancellable = nullptr;
    {
        std::lock_guard lock(i.mutex);
        cancellable = G_CANCELLABLE(g_object_ref(i.cancellable));
    }
    // Outside the lock: cancelling runs the calls' own handlers on this thread.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
}

bool SecretStore::endCalls(double seconds)
{
    RunEnd& end = runEnd();
    g_cancellable_cancel(end.cancellable);
    std::unique_lock lock(end.mutex);
    return end.settled.wait_for(lock, std::chrono::duration<double>(seconds), [&end] { return end.waiting == 0; });
}

void SecretStore::resume()
{
    Interruption& i = interruption();
    std::lock_guard lock(i.mutex);
    if (!g_cancellable_is_cancelled(i.cancellable))
        return;
    g_object_unref(i.cancellable);
    i.cancellable = g_cancellable_new();
}

SecretStoreError::SecretStoreError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

QString SecretStoreError::userMessage() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return QStringLiteral("無法存取鑰匙圈：") + m_detail
            + QStringLiteral("\n可能原因：桌面的 Secret Service（如 GNOME 鑰匙圈）未執行\n解決方式：請登入桌面工作階段，確認鑰匙圈服務已啟動後重試");
    case Kind::locked:
        return QStringLiteral("鑰匙圈已鎖定：") + m_detail
            + QStringLiteral("\n可能原因：桌面的鑰匙圈尚未解鎖（螢幕鎖定後，或登入時未解鎖）\n解決方式：解鎖鑰匙圈後重試");
    case Kind::sessionLost:
        return QStringLiteral("鑰匙圈服務重新啟動後，Orvex 未能與它重新建立連線：") + m_detail
            + QStringLiteral("\n可能原因：鑰匙圈服務剛重新啟動或仍在重新啟動\n解決方式：稍候片刻後重試");
    case Kind::cancelled:
        return QStringLiteral("鑰匙圈操作已取消：") + m_detail;
    case Kind::failed:
        break;
    }
    return QStringLiteral("鑰匙圈拒絕了這項操作：") + m_detail
        + QStringLiteral("\n可能原因：鑰匙圈的檔案無法寫入（例如磁碟已滿）\n解決方式：騰出磁碟空間或檢查家目錄的權限後重試");
}

void SecretStore::store(const QString& service, const QString& account, const QByteArray& secret, const QString& label,
                        const SecretCallStop* stop)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), l = label.toUtf8();
    const std::unique_ptr<SecretValue, decltype(&secret_value_unref)> value(
        secret_value_new(secret.constData(), secret.size(), "application/octet-stream"), &secret_value_unref);
    const Attributes attributes = attributesOf(s, a);
    const auto outcome = callService(
        "store", cancellableOf(stop),
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_storev_binary(genericPasswordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                          l.constData(), value.get(), cancellable, done, data);
        },
        [](GAsyncResult* result, GError** error) { return secret_password_store_finish(result, error); });
    if (!outcome.first || outcome.second)
        throwFromWrite(outcome.second, "store");
}

std::optional<QByteArray> SecretStore::lookup(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const Attributes attributes = attributesOf(s, a);
    const auto outcome = callService(
        "lookup", nullptr,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_lookupv(matchingSchema(), attributes.get(), cancellable, done, data);
        },
        [](GAsyncResult* result, GError** error) { return secret_password_lookup_binary_finish(result, error); });
    auto [value, error] = outcome;
    if (error) {
        if (value)
            secret_value_unref(value);
        throwFrom(error, "lookup");
    }
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    QByteArray out(data, qsizetype(length));
    secret_value_unref(value);
    return out;
}

namespace {

// Removes the items matching `account` (or every item of the service without one); true when any was removed.
std::pair<gboolean, GError*> clearItems(const QByteArray& service, const std::optional<QByteArray>& account,
                                        const char* operation)
{
    const Attributes attributes = attributesOf(service, account);
    return callService(
        operation, nullptr,
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_password_clearv(matchingSchema(), attributes.get(), cancellable, done, data);
        },
        [](GAsyncResult* result, GError** error) { return secret_password_clear_finish(result, error); });
}

} // namespace

bool SecretStore::remove(const QString& service, const QString& account, bool mayPrompt)
{
    if (!mayPrompt && itemState(service, account) == ItemState::locked)
        throw SecretStoreError(SecretStoreError::Kind::locked, QStringLiteral("remove: 鑰匙圈已鎖定，項目未刪除"));
    const auto [removed, error] = clearItems(service.toUtf8(), account.toUtf8(), "remove");
    if (error)
        throwFromWrite(error, "remove");
    // A locked item may be left where it is without an error (its unlock prompt dismissed): it is still there, so
    // nothing was done.
    if (!removed && itemState(service, account) == ItemState::locked)
        throw SecretStoreError(SecretStoreError::Kind::locked, QStringLiteral("remove: 鑰匙圈已鎖定，項目未刪除"));
    return removed;
}

bool SecretStore::removeAll(const QString& service)
{
    const auto [removed, error] = clearItems(service.toUtf8(), std::nullopt, "removeAll");
    if (error)
        throwFrom(error, "removeAll");
    return removed;
}

namespace {

constexpr int kServiceCallTimeoutMs = 10000;

// One method call on the service itself, without libsecret and without a prompt, bounded by a reply time-out.
GVariant* askService(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                     GVariant* arguments, const GVariantType* replyType, GCancellable* cancellable, GError** error)
{
    return g_dbus_connection_call_sync(bus, kSecretsName, path, interface, method, arguments, replyType,
                                       G_DBUS_CALL_FLAGS_NONE, kServiceCallTimeoutMs, cancellable, error);
}

} // namespace

SecretStore::ItemState SecretStore::itemState(const QString& service, const QString& account)
{
    const CallCancellable cancellable("itemState");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &error);
    if (!bus)
        throwFrom(error, "itemState");
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service.toUtf8().constData());
    g_variant_builder_add(&attributes, "{ss}", "account", account.toUtf8().constData());
    GVariant* reply = askService(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                                 g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), cancellable.get(),
                                 &error);
    g_object_unref(bus);
    if (!reply)
        throwFrom(error, "itemState");
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const ItemState state = g_variant_n_children(unlocked) > 0 ? ItemState::unlocked
                            : g_variant_n_children(locked) > 0 ? ItemState::locked
                                                               : ItemState::none;
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return state;
}

bool SecretStore::isDefaultCollectionLocked()
{
    // Asked of the service itself, not of libsecret's proxies: their cached "Locked" follows the service only on a
    // thread whose GLib main context runs, which a background task's does not.
    const CallCancellable cancellable("locked");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &error);
    if (!bus)
        throwFrom(error, "locked");
    GVariant* alias = askService(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                                 g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), cancellable.get(), &error);
    if (!alias) {
        g_object_unref(bus);
        throwFrom(error, "locked");
    }
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    // No default collection yet: making one asks the user for a password.
    if (g_strcmp0(path, "/") == 0) {
        g_variant_unref(alias);
        g_object_unref(bus);
        return true;
    }
    GVariant* reply = askService(bus, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                 G_VARIANT_TYPE("(v)"), cancellable.get(), &error);
    g_variant_unref(alias);
    g_object_unref(bus);
    if (!reply)
        throwFrom(error, "locked");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

} // namespace orvex
