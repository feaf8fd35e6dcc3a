// One token refresh at a time for the whole process. The service rotates refresh tokens: two refreshes with the
// same refresh token would leave one of them holding a dead token and sign the user out. So every caller (the
// session, sharing, the marketplace) renews through here: while a refresh runs, later callers wait for it and
// share its result; a caller that arrives after another renewed the pair gets the stored pair without a request.
#pragma once

#include "Orvex/Account/AuthClient.h"
#include "Orvex/Account/KeychainTokenStore.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"

#include <QDateTime>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvex {

class TokenRefresher {
public:
    // An access token with less than this left is renewed before use.
    static constexpr double minimumRemainingSeconds = 60;
    // The longest access-token lifetime believed from the service; anything longer is cut to it.
    static constexpr qint64 maxLifetimeSeconds = 30LL * 24 * 3600;

    // A pair the store refused is tried again this long after, then twice as long each time, up to the longest:
    // soon enough that a keyring unlocked a moment later holds it before a quit, seldom enough that a keyring left
    // locked costs nothing.
    static constexpr double heldPairFirstRetrySeconds = 10;
    static constexpr double heldPairLongestRetrySeconds = 300;

    // Stands for the token store; tests give an in-memory one.
    struct Store {
        std::function<QCoro::Task<std::optional<AuthTokens>>()> load;
        std::function<QCoro::Task<>(AuthTokens)> save;
        // Stores the pair a refused save left held, when it can now; none: the store keeps nothing it refused.
        std::function<QCoro::Task<KeychainTokenStore::HeldPair>()> storeHeld = {};
        // Changes at every sign-out begun (KeychainTokenStore::generation); none: the store knows no sign-out.
        std::function<quint64()> generation = {};
    };

    // Nothing stored any more when the refresh was due, or the user signed out before the service answered it.
    class SignedOut : public OrvexError {
    public:
        SignedOut() : OrvexError(QStringLiteral("已登出，未更新登入權杖")) {}
    };

    explicit TokenRefresher(Clock& clock = Clock::system(), Store store = keychainStore());
    ~TokenRefresher();
    TokenRefresher(const TokenRefresher&) = delete;
    TokenRefresher& operator=(const TokenRefresher&) = delete;

    static TokenRefresher& shared();
    static Store keychainStore();

    // A renewed pair, saved when the store takes it. `stale` is the pair the caller found too old. Throws what the
    // refresh throws (AuthClient::Error, HttpTransportError, JsonDecodeError) or SignedOut; every caller waiting on
    // the same refresh gets the same outcome. A store that refuses the pair (a locked or full keyring) does not
    // fail the refresh: the service has retired the old pair, so the new one is all there is. The keychain store
    // keeps it for this run, the observers hear why it was not stored, and it is stored later (storeHeldPairLater).

    QCoro::Task<AuthTokens> refresh(AuthClient client, AuthTokens stale);

    // For authenticated requests: the stored pair, renewed first when its access token has less than a minute
    // left; none when nobody is signed in.
    QCoro::Task<std::optional<AuthTokens>> currentTokens(AuthClient client);

    // The expiry a lifetime from the service stands for, counted from now and kept within sane bounds.
    QDateTime expiryFor(qint64 expiresIn) const;
    bool needsRefresh(const AuthTokens& tokens) const;

    bool isRefreshing() const { return m_shared->refreshing; }

    // A pair the store refused (at a renewal, or at a sign-in) is stored again without waiting for the next renewal:
    // after a back-off while the run goes on, and once more at quit, which waits for it as for a refresh. Observers
    // hear "stored" once it is. The refresher calls it after a refused renewal, the session after a refused sign-in.
    void storeHeldPairLater();

    // Told after each renewed pair's save, on the GUI thread: none when it was stored, else why not. Also told when
    // a held pair was stored later. Ends with `context`.
    struct StoreFailure {
        QString detail;
        bool keyringLocked = false; // unlocking the keyring is all it takes
    };
    using StoreObserver = std::function<void(const std::optional<StoreFailure>& failure)>;
    void observeStores(QObject* context, StoreObserver observer);
    Clock& clock() const { return m_clock; }

private:
    // What a running refresh needs to finish its waiters even when the refresher is gone by then.
    struct Shared {
        TokenRefresher* owner = nullptr;
        bool refreshing = false;
        QList<AsyncPromise<AuthTokens>> waiters;
        QList<std::pair<QPointer<QObject>, StoreObserver>> storeObservers;
        // While a held pair is tried again: stops the back-off's sleep when the refresher goes, and hears the quit.
        std::optional<CancellationSource> heldPairRetry;
        std::unique_ptr<QObject> quitWatch;
    };
    static QCoro::Task<> runRefresh(std::shared_ptr<Shared> shared, AuthClient client, AuthTokens stale);
    // A pair the service renewed after the user signed out is ended at the service, never kept.
    static QCoro::Task<> endLateRenewal(AuthClient client, QString accessToken);
    static QCoro::Task<> retryHeldPair(std::shared_ptr<Shared> shared, CancellationToken stop);
    // One try; true once nothing is held any more.
    static QCoro::Task<bool> tryHeldPair(std::shared_ptr<Shared> shared);
    static QCoro::Task<> storeHeldPairAtQuit(std::shared_ptr<Shared> shared);
    static void tellStoreObservers(Shared& shared, const std::optional<StoreFailure>& failure);

    Clock& m_clock;
    Store m_store;
    std::shared_ptr<Shared> m_shared;
};

} // namespace orvex
