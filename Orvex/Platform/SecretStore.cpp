// libsecret behind the keychain seam. Items carry the schema "com.kestrand.Orvex.GenericPassword" with the
// attributes "service" and "account", so other applications' items never match.
// GLib names a struct member "signals", which Qt defines as a keyword macro: the GLib headers come first.
#include <libsecret/secret.h>

#include "Orvex/Platform/SecretStore.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace orvex {

namespace {

const SecretSchema* genericPasswordSchema()
{
    static const SecretSchema schema = {
        "com.kestrand.Orvex.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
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
    return lostItsSession(error)
        || (error && error->domain == G_DBUS_ERROR
            && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// Runs `call` (which reports through its GError) and, when it reached a daemon that is gone, once more on a new
// connection to the service.
template<class Call>
auto againIfDaemonRestarted(GError** error, Call call)
{
    // Registered before the first call can meet the error.
    lostSessionQuark();
    auto result = call(error);
    if (!reachedAGoneDaemon(*error))
        return result;
    g_clear_error(error);
    secret_service_disconnect();
    return call(error);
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

} // namespace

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
    case Kind::failed:
        break;
    }
    return QStringLiteral("鑰匙圈拒絕了這項操作：") + m_detail
        + QStringLiteral("\n可能原因：鑰匙圈的檔案無法寫入（例如磁碟已滿）\n解決方式：騰出磁碟空間或檢查家目錄的權限後重試");
}

void SecretStore::store(const QString& service, const QString& account, const QByteArray& secret, const QString& label)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), l = label.toUtf8();
    const CallCancellable cancellable("store");
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok = againIfDaemonRestarted(&error, [&](GError** failure) {
        return secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT, l.constData(),
                                                 value, cancellable.get(), failure, "service", s.constData(),
                                                 "account", a.constData(), nullptr);
    });
    secret_value_unref(value);
    if (!ok || error)
        throwFromWrite(error, "store");
}

std::optional<QByteArray> SecretStore::lookup(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const CallCancellable cancellable("lookup");
    GError* error = nullptr;
    SecretValue* value = againIfDaemonRestarted(&error, [&](GError** failure) {
        return secret_password_lookup_binary_sync(genericPasswordSchema(), cancellable.get(), failure, "service",
                                                  s.constData(), "account", a.constData(), nullptr);
    });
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

bool SecretStore::remove(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const CallCancellable cancellable("remove");
    GError* error = nullptr;
    const gboolean removed = againIfDaemonRestarted(&error, [&](GError** failure) {
        return secret_password_clear_sync(genericPasswordSchema(), cancellable.get(), failure, "service",
                                          s.constData(), "account", a.constData(), nullptr);
    });
    if (error)
        throwFromWrite(error, "remove");
    // A locked collection hides its items from the removal, which then removes nothing and reports no error: the
    // item may well be there still, so nothing was done.
    if (!removed && isDefaultCollectionLocked())
        throw SecretStoreError(SecretStoreError::Kind::locked, QStringLiteral("remove: 鑰匙圈已鎖定，項目未刪除"));
    return removed;
}

bool SecretStore::removeAll(const QString& service)
{
    const QByteArray s = service.toUtf8();
    const CallCancellable cancellable("removeAll");
    GError* error = nullptr;
    const gboolean removed = againIfDaemonRestarted(&error, [&](GError** failure) {
        return secret_password_clear_sync(genericPasswordSchema(), cancellable.get(), failure, "service",
                                          s.constData(), nullptr);
    });
    if (error)
        throwFrom(error, "removeAll");
    return removed;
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
    constexpr int kTimeoutMs = 10000;
    GVariant* alias = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, cancellable.get(),
        &error);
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
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, cancellable.get(), &error);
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
