#include "Orvex/Account/TokenRefresher.h"

#include "Orvex/Platform/QuitHolds.h"

#include <algorithm>

namespace orvex {

TokenRefresher::TokenRefresher(Clock& clock, Store store)
    : m_clock(clock), m_store(std::move(store)), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

TokenRefresher::~TokenRefresher()
{
    m_shared->owner = nullptr;
}

TokenRefresher& TokenRefresher::shared()
{
    static TokenRefresher* refresher = new TokenRefresher();
    return *refresher;
}

TokenRefresher::Store TokenRefresher::keychainStore()
{
    return Store{[] { return KeychainTokenStore::loadAsync(); },
                 [](AuthTokens tokens) { return KeychainTokenStore::saveAsync(std::move(tokens)); }};
}

QDateTime TokenRefresher::expiryFor(qint64 expiresIn) const
{
    return m_clock.currentDateTime().addSecs(std::clamp<qint64>(expiresIn, 0, maxLifetimeSeconds));
}

bool TokenRefresher::needsRefresh(const AuthTokens& tokens) const
{
    return static_cast<double>(m_clock.currentDateTime().msecsTo(tokens.accessExpiresAt)) / 1000.0 <
           minimumRemainingSeconds;
}

QCoro::Task<AuthTokens> TokenRefresher::refresh(AuthClient client, AuthTokens stale)
{
    AsyncPromise<AuthTokens> result;
    m_shared->waiters.append(result);
    if (!m_shared->refreshing) {
        m_shared->refreshing = true;
        detachTask(runRefresh(m_shared, std::move(client), std::move(stale)), "token refresh");
    }
    co_return co_await result.future();
}

QCoro::Task<> TokenRefresher::runRefresh(std::shared_ptr<Shared> shared, AuthClient client, AuthTokens stale)
{
    // Every wait may outlast the refresher (its owner going away at quit): afterwards only `shared` is touched.
    auto owner = [&shared] {
        if (!shared->owner)
            throw CancelledError();
        return shared->owner;
    };
    // Once the service answers, the stored refresh token is retired: a quit that left before the new pair was saved
    // would sign the user out at the next start. The quit waits for this, bounded.
    QuitHolds::Hold hold = QuitHolds::shared().take(QStringLiteral("token refresh"));
    std::exception_ptr failure;
    std::optional<AuthTokens> renewed;
    try {
        // The store holds the newest pair: another caller may have renewed it since `stale` was read.
        std::optional<AuthTokens> stored;
        try {
            stored = co_await owner()->m_store.load();
        } catch (const KeychainTokenStore::Error&) {
            stored = stale;
        }
        if (!stored)
            throw SignedOut();
        if (stored->accessToken != stale.accessToken && !owner()->needsRefresh(*stored)) {
            renewed = stored;
        } else {
            const AuthClient::TokenResponse response = co_await client.refresh(stored->refreshToken);
            AuthTokens tokens{response.accessToken, response.refreshToken, owner()->expiryFor(response.expiresIn)};
            renewed = tokens;
            std::optional<QString> notStored;
            try {
                co_await owner()->m_store.save(tokens);
            } catch (const std::exception& error) {
                notStored = QString::fromUtf8(error.what());
            }
            tellStoreObservers(*shared, notStored);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Waiters that arrived while this ran share its outcome; the next caller starts afresh.
    const QList<AsyncPromise<AuthTokens>> waiters = std::exchange(shared->waiters, {});
    shared->refreshing = false;
    for (AsyncPromise<AuthTokens> waiter : waiters) {
        if (failure)
            waiter.reject(failure);
        else
            waiter.resolve(*renewed);
    }
}

void TokenRefresher::observeStores(QObject* context, StoreObserver observer)
{
    m_shared->storeObservers.append({QPointer<QObject>(context), std::move(observer)});
}

void TokenRefresher::tellStoreObservers(Shared& shared, const std::optional<QString>& failure)
{
    shared.storeObservers.removeIf([](const auto& entry) { return entry.first.isNull(); });
    const auto observers = shared.storeObservers;
    for (const auto& [context, observer] : observers) {
        if (context)
            observer(failure);
    }
}

QCoro::Task<std::optional<AuthTokens>> TokenRefresher::currentTokens(AuthClient client)
{
    std::optional<AuthTokens> stored = co_await m_store.load();
    if (!stored || !needsRefresh(*stored))
        co_return stored;
    co_return co_await refresh(std::move(client), *stored);
}

} // namespace orvex
