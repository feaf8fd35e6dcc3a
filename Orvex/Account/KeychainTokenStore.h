// The signed-in user's token pair between launches: one Secret Service item (service "com.kestrand.Orvex.auth",
// account "current") holding the JSON form of AuthTokens. Shared by the session and every authenticated service;
// nothing else reads or writes the item, and the tokens never go anywhere else (no file, no log line). A pair the
// keyring refuses to store is kept in memory and read in place of the item until it is stored (`storeHeld`).
#pragma once

#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

struct AuthTokens {
    QString accessToken;
    QString refreshToken;
    QDateTime accessExpiresAt;

    bool operator==(const AuthTokens& other) const = default;
};

// {"accessToken", "refreshToken", "accessExpiresAt": seconds since 1970 with a fraction}.
QByteArray toJson(const AuthTokens& tokens);
// Throws JsonDecodeError when a key is missing or of the wrong type.
AuthTokens authTokensFromJson(const QByteArray& data);

class KeychainTokenStore {
public:
    class Error : public OrvexError {
    public:
        enum class Kind { keychainStatus, decodeFailed };
        // Why the keyring did not do it, where that sends the user somewhere of its own.
        enum class Cause { other, locked, sessionLost };
        Error(Kind kind, QString detail, Cause cause = Cause::other)
            : m_kind(kind), m_detail(std::move(detail)), m_cause(cause)
        {
        }
        Kind kind() const { return m_kind; }
        // The keyring refused because it is locked (rather than full, broken or not running).
        bool keyringLocked() const { return m_cause == Cause::locked; }
        // A keyring daemon restarted under the app did not take its session, even on a new connection.
        bool sessionLost() const { return m_cause == Cause::sessionLost; }
        QString userMessage() const override;

    private:
        Kind m_kind;
        QString m_detail;
        Cause m_cause = Cause::other;
    };

    static inline const QString service = QStringLiteral("com.kestrand.Orvex.auth");
    static inline const QString account = QStringLiteral("current");

    KeychainTokenStore() = delete;

    // Each is one short round trip to the Secret Service and blocks its caller for it.
    static std::optional<AuthTokens> load();
    // Throws Error when the keyring refuses; the pair is then what `load` returns until a save succeeds or `remove`.
    // While the keyring takes it (an unlock prompt may hold it) readers already get this pair, and a sign-out begun
    // meanwhile ends the wait: the pair is then the sign-out's to end, not to store.
    static void save(const AuthTokens& tokens);
    // Succeeds when nothing is stored. With `mayPrompt` off a locked keyring is not asked to unlock (the removal
    // fails as locked): for the GUI thread, which a prompt would freeze.
    static void remove(bool mayPrompt = true);

    // The pair a refused save left in memory, stored now if the keyring is open. `none`: no pair is held (a later
    // save stored one, or the user signed out); `kept`: the keyring is still locked or refused it again. Never opens
    // an unlock prompt: nobody asked for this store, so it waits for the user to unlock the keyring.
    enum class HeldPair { none, stored, kept };
    static HeldPair storeHeld();

    // A sign-out is final from its first moment: while one is under way every reader finds nothing stored and a
    // pair saved meanwhile (a renewal the service answered late) is dropped, until the sign-out has removed the item
    // (`endSignOut`) or a new sign-in takes over. `generation` changes at every sign-out begun, so that work started
    // before it can tell. Process-wide, like the item.
    static void beginSignOut();
    static void endSignOut();
    static bool isSigningOut();
    static quint64 generation();
    // A new sign-in while a sign-out is still under way: the sign-in's pair is what every reader gets, held in
    // memory, and the item (the signed-out pair) is left for the sign-out to end at the service and remove
    // (`removeRetiredItem`); until then no save writes it. `endSignOut` ends this too.
    static void adoptSignIn(const AuthTokens& tokens);
    static bool isItemRetired();
    // Drops the held pair once the service has ended it, unless a newer one took its place.
    static void forgetHeld(const AuthTokens& tokens);
    // Removes the signed-out pair's item and lets the held pair be stored; throws Error when the keyring refuses.
    static void removeRetiredItem();

    // What a sign-out has to end, read past the sign-out: the pair the item holds and the pair held in memory, each
    // if any. `locked`: the keyring is locked, so its item could not be read (nor removed). With `mayPrompt` off a
    // locked keyring is not asked at all (a retry nobody asked for waits for the user to unlock it).
    struct SignOutRead {
        std::optional<AuthTokens> tokens;
        std::optional<AuthTokens> held;
        bool locked = false;
    };
    static SignOutRead loadForSignOut(bool mayPrompt);

    // The same, run on a worker thread and awaited, for callers on the GUI thread.
    static QCoro::Task<SignOutRead> loadForSignOutAsync(bool mayPrompt);
    static QCoro::Task<std::optional<AuthTokens>> loadAsync();
    // Whether the keyring is locked, asked without a prompt: a read whose unlock prompt was dismissed finds no pair,
    // like a keyring that holds none. False when the keyring cannot be asked.
    static QCoro::Task<bool> isLockedAsync();
    // Whether the item is there, and whether a locked keyring keeps it, asked without a prompt: a start whose read
    // found nothing tells a sign-in the keyring holds back from no sign-in at all. `none` when the keyring cannot be
    // asked.
    enum class ItemState { none, locked, unlocked };
    static ItemState itemState();
    static QCoro::Task<ItemState> itemStateAsync();
    static QCoro::Task<> saveAsync(AuthTokens tokens);
    static QCoro::Task<> removeAsync();
    static QCoro::Task<> removeRetiredItemAsync();
    static QCoro::Task<HeldPair> storeHeldAsync();
};

} // namespace orvex
