#include "Orvex/Account/TokenRefresher.h"

#include "Orvex/Platform/QuitHolds.h"

#include <QCoreApplication>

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
    m_shared->quitWatch.reset();
    if (m_shared->heldPairRetry)
        m_shared->heldPairRetry->cancel();
}

TokenRefresher& TokenRefresher::shared()
{
    static TokenRefresher* refresher = new TokenRefresher();
    return *refresher;
}

TokenRefresher::Store TokenRefresher::keychainStore()
{
    return Store{[] { return KeychainTokenStore::loadAsync(); },
                 [](AuthTokens tokens) { return KeychainTokenStore::saveAsync(std::move(tokens)); },
                 [] { return KeychainTokenStore::storeHeldAsync(); }, [] { return KeychainTokenStore::generation(); }};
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
    // A sign-out from here on is final: whatever the service answers then is not the user's any more.
    const auto generation = [&shared]() -> std::optional<quint64> {
        if (!shared->owner || !shared->owner->m_store.generation)
            return std::nullopt;
        return shared->owner->m_store.generation();
    };
    const std::optional<quint64> startedIn = generation();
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
            if (startedIn && generation() && *generation() != *startedIn) {
                detachTask(endLateRenewal(client, response.accessToken), "late renewal sign-out");
                throw SignedOut();
            }
            AuthTokens tokens{response.accessToken, response.refreshToken, owner()->expiryFor(response.expiresIn)};
            renewed = tokens;
            std::optional<StoreFailure> notStored;
            try {
                co_await owner()->m_store.save(tokens);
            } catch (const KeychainTokenStore::Error& error) {
                notStored = StoreFailure{QString::fromUtf8(error.what()), error.keyringLocked()};
            } catch (const std::exception& error) {
                notStored = StoreFailure{QString::fromUtf8(error.what())};
            }
            tellStoreObservers(*shared, notStored);
            if (notStored && shared->owner)
                shared->owner->storeHeldPairLater();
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

QCoro::Task<> TokenRefresher::endLateRenewal(AuthClient client, QString accessToken)
{
    // The sign-out the user asked for ended the pair it found; this one the service issued after it.
    auto ending = client.logout(std::move(accessToken));
    co_await std::move(ending);
}

void TokenRefresher::storeHeldPairLater()
{
    if (!m_store.storeHeld || m_shared->heldPairRetry)
        return;
    m_shared->heldPairRetry.emplace();
    // The pair would otherwise be lost with the process: a quit tries once more, holding the quit for it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        m_shared->quitWatch = std::make_unique<QObject>();
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_shared->quitWatch.get(),
                         [weak = std::weak_ptr<Shared>(m_shared)] {
                             if (const std::shared_ptr<Shared> shared = weak.lock())
                                 detachTask(storeHeldPairAtQuit(shared), "token store at quit");
                         });
    }
    detachTask(retryHeldPair(m_shared, m_shared->heldPairRetry->token()), "token store retry");
}

QCoro::Task<> TokenRefresher::retryHeldPair(std::shared_ptr<Shared> shared, CancellationToken stop)
{
    double delay = heldPairFirstRetrySeconds;
    try {
        while (shared->owner && !stop.isCancelled()) {
            auto sleeping = shared->owner->m_clock.sleep(delay, stop);
            co_await std::move(sleeping);
            auto trying = tryHeldPair(shared);
            if (co_await std::move(trying))
                co_return;
            delay = std::min(delay * 2, heldPairLongestRetrySeconds);
        }
    } catch (const CancelledError&) {
    }
}

QCoro::Task<bool> TokenRefresher::tryHeldPair(std::shared_ptr<Shared> shared)
{
    if (!shared->owner)
        co_return true;
    KeychainTokenStore::HeldPair outcome = KeychainTokenStore::HeldPair::kept;
    try {
        auto storing = shared->owner->m_store.storeHeld();
        outcome = co_await std::move(storing);
    } catch (const std::exception&) {
    }
    if (outcome == KeychainTokenStore::HeldPair::kept)
        co_return false;
    // Over, whoever ended it: this try, a later save that went through, or a sign-out.
    if (!shared->heldPairRetry)
        co_return true;
    shared->heldPairRetry->cancel();
    shared->heldPairRetry.reset();
    shared->quitWatch.reset();
    if (outcome == KeychainTokenStore::HeldPair::stored)
        tellStoreObservers(*shared, std::nullopt);
    co_return true;
}

QCoro::Task<> TokenRefresher::storeHeldPairAtQuit(std::shared_ptr<Shared> shared)
{
    QuitHolds::Hold hold = QuitHolds::shared().take(QStringLiteral("token store"));
    auto trying = tryHeldPair(shared);
    co_await std::move(trying);
}

void TokenRefresher::observeStores(QObject* context, StoreObserver observer)
{
    m_shared->storeObservers.append({QPointer<QObject>(context), std::move(observer)});
}

void TokenRefresher::tellStoreObservers(Shared& shared, const std::optional<StoreFailure>& failure)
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
