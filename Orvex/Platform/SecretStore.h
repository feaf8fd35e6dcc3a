// The keychain's generic-password items, kept in the desktop's Secret Service (gnome-keyring, KWallet) through
// libsecret: a secret is found by its service and account, as on the original platform.
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvex {

class SecretStoreError : public OrvexError {
public:
    enum class Kind {
        unavailable, // no D-Bus session, or no Secret Service answering on it
        locked,      // the collection is locked and was not unlocked (no prompt, or its prompt dismissed)
        failed,      // the service answered with an error (a keyring file it cannot write, a full disk)
        sessionLost, // a restarted service did not know the session, even on a new connection
        cancelled,   // the caller's stop ended the call: what it would have done is no longer wanted
    };
    SecretStoreError(Kind kind, QString detail);

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    QString userMessage() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// Ends a call that waits (on an unlock prompt, say) once what it would do is no longer wanted: the call then throws
// SecretStoreError cancelled. Safe from any thread; a stop made before the call begins ends it at once.
class SecretCallStop {
public:
    SecretCallStop();
    ~SecretCallStop();
    SecretCallStop(const SecretCallStop&) = delete;
    SecretCallStop& operator=(const SecretCallStop&) = delete;
    void stop();
    bool isStopped() const;
    // The GLib cancellable behind it, for the store's own use.
    void* handle() const { return m_cancellable; }

private:
    void* m_cancellable;
};

// Every call is a synchronous D-Bus round trip (a locked keyring's prompt included, which runs a main loop of its own
// on the calling thread): call it from a background task, not from the GUI thread. No call waits for ever: one
// whose daemon goes while it waits (an unlock prompt open when the keyring is killed or restarted) ends then, and is
// made once more against the daemon there now.
class SecretStore {
public:
    // Stores (or replaces) the secret of service + account in the default collection; `stop` ends the wait for a
    // store nobody wants any more.
    static void store(const QString& service, const QString& account, const QByteArray& secret, const QString& label,
                      const SecretCallStop* stop = nullptr);
    // The secret, or nothing when no item matches. An item in a locked keyring is found, and the desktop's unlock
    // prompt offered; a prompt dismissed reads as nothing (`itemState` tells the two apart). Throws
    // SecretStoreError when the store cannot be asked.
    static std::optional<QByteArray> lookup(const QString& service, const QString& account);
    // Removes the item; true when one was removed, false when none matched. An item a locked keyring keeps, which a
    // removal leaves where it is, throws SecretStoreError locked rather than report that none matched.
    // With `mayPrompt` off a locked item is left as it is without asking to unlock (a removal nobody is waiting on,
    // made where a prompt would hold the window).
    static bool remove(const QString& service, const QString& account, bool mayPrompt = true);
    // Removes every item of the service; true when any was removed.
    static bool removeAll(const QString& service);
    // Whether a store into the default collection would have to unlock it (or make it) first, asked without opening
    // a prompt: work nobody asked for (a retry) waits for the user to unlock rather than asking them. Throws
    // SecretStoreError when the service cannot be asked.
    static bool isDefaultCollectionLocked();
    // Whether an item of service + account exists, and whether it is locked, asked without opening a prompt.
    enum class ItemState { none, locked, unlocked };
    static ItemState itemState(const QString& service, const QString& account);

    // Ends the GUI thread's call under way, and fails its calls after it, as unavailable: a quit signal must not wait
    // for a keyring prompt the user may leave open, or for a service that never answers, while the event loop that
    // would see the quit cannot run. Calls from background tasks go on. Safe from any thread (not from a signal
    // handler).
    static void interrupt();
    // Lets the GUI thread's calls through again after `interrupt()` (a quitting process never needs it).
    static void resume();
    // The end of the run: ends every call still waiting, on every thread, its unlock prompt dismissed as the prompt's
    // own 取消 would, and fails every call after it as unavailable. Waits up to `seconds` for the calls to let go;
    // false when one still waits (a daemon that does not answer).
    static bool endCalls(double seconds);
};

} // namespace orvex
