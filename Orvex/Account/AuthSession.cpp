#include "Orvex/Account/AuthSession.h"

#include "Orvex/Account/AccountLog.h"
#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Account/TokenRefresher.h"
#include "Orvex/Platform/NotificationCenter.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QPointer>

#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

// The wait before the next of the retries that look again without a prompt (a sign-out, a renewal waiting for the
// keyring): soon at first, doubling up to a bound.
double backedOff(double previous, double longest = TokenRefresher::heldPairLongestRetrySeconds)
{
    return previous <= 0 ? TokenRefresher::heldPairFirstRetrySeconds : std::min(previous * 2, longest);
}

// A start's sign-in held back by a locked keyring is looked for again without a prompt, soon at first: the person is
// waiting to be signed in once they have unlocked it, so the wait stays short.
constexpr double kLockedAwayLongestRetrySeconds = 60;

// QTimer-based waits take milliseconds as an int: a longer wait goes in slices.
constexpr double kSleepSliceSeconds = 86400;

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"未知錯誤"_s;
}

void logInfo(const QString& text)
{
    qCInfo(lcAccount, "%s", qUtf8Printable(text));
}

void logError(const QString& text)
{
    qCCritical(lcAccount, "%s", qUtf8Printable(text));
}

} // namespace

JWTValidator AuthSession::defaultValidator()
{
    auto jwks = std::make_shared<JWKSCache>(AuthEndpoints::sharedSession(), [] {
        return AuthEndpoints::appending(AuthEndpoints::webBaseURL(), u".well-known/jwks.json"_s);
    });
    return JWTValidator{jwks, u"orvex-mac"_s, 60};
}

AuthSession::AuthSession(std::optional<AuthClient> authClient, std::optional<JWTValidator> validator,
                         std::optional<MeService> meService, Services services, QObject* parent)
    : QObject(parent), m_authClient(authClient ? *authClient : AuthClient::makeDefault()),
      m_validator(validator ? *validator : defaultValidator()),
      m_meService(meService ? *meService : MeService::makeDefault()),
      m_clock(services.clock ? *services.clock : Clock::system()),
      m_refresher(services.refresher ? *services.refresher : TokenRefresher::shared()),
      m_notifications(services.notifications ? *services.notifications : NotificationCenter::defaultCenter())
{
    m_refresher.observeStores(this, [this](const std::optional<TokenRefresher::StoreFailure>& failure) {
        if (failure) {
            logError(u"refresh 後寫 Keychain 失敗：%1（這次執行仍以新的登入資料繼續）"_s.arg(failure->detail));
            setNotice(failure->keyringLocked ? refreshStoreFailedMessage : refreshStoreRefusedMessage(failure->detail));
        } else if (!m_signOutPending) {
            setNotice(std::nullopt);
        }
        noteStored(!failure);
    });
    // A sign-out the last run could not finish: nothing reads the stored pair as a sign-in before it is done.
    if (UserDefaults::standard().boolValue(signOutPendingKey).value_or(false)) {
        KeychainTokenStore::beginSignOut();
        m_signOutPending = true;
    }
}

QString AuthSession::refreshStoreRefusedMessage(const QString& cause)
{
    return u"登入已更新，但新的登入資料未能存入本機：%1\nOrvex 會自動再試；在那之前結束 Orvex，下次啟動需要重新登入。"_s
        .arg(cause);
}

QString AuthSession::signOutNotRemovedMessage(const QString& cause)
{
    return u"登出未完成：本機的登入資料未能刪除。%1\n問題排除後 Orvex 會自動完成登出；在那之前 Orvex 不會使用這份登入資料"_s
        .arg(cause);
}

QString AuthSession::signOutStoreMessage(const KeychainTokenStore::Error& error)
{
    return error.keyringLocked() ? signOutLockedMessage : signOutNotRemovedMessage(error.userMessage());
}

bool AuthSession::signedOutSince(quint64 generation)
{
    return KeychainTokenStore::generation() != generation;
}

void AuthSession::setNotice(std::optional<QString> notice)
{
    if (!notice) {
        if (m_notice && m_lastError == m_notice)
            setLastError(std::nullopt);
        m_notice.reset();
        return;
    }
    m_notice = notice;
    setLastError(std::move(notice));
}

void AuthSession::setSignOutPending(bool pending)
{
    if (m_signOutPending == pending)
        return;
    m_signOutPending = pending;
    Q_EMIT signOutPendingChanged();
}

AuthSession::~AuthSession()
{
    cancelTasks();
}

QDateTime AuthSession::now() const
{
    return m_clock.currentDateTime();
}

void AuthSession::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void AuthSession::setProfile(std::optional<MeProfile> profile)
{
    if (m_profile == profile)
        return;
    m_profile = std::move(profile);
    Q_EMIT profileChanged();
}

void AuthSession::setCurrentUser(std::optional<SignedInUser> user)
{
    if (m_currentUser == user)
        return;
    m_currentUser = std::move(user);
    Q_EMIT currentUserChanged();
}

void AuthSession::cancelTasks()
{
    if (auto task = std::exchange(m_refreshTask, nullptr))
        task->cancellation.cancel();
    if (auto task = std::exchange(m_profileTask, nullptr))
        task->cancellation.cancel();
    if (auto task = std::exchange(m_signOutRetry, nullptr))
        task->cancellation.cancel();
    if (auto task = std::exchange(m_lockedAwayRetry, nullptr))
        task->cancellation.cancel();
}

QCoro::Task<> AuthSession::bootstrap()
{
    QPointer<AuthSession> self(this);
    if (m_signOutPending) {
        // The user saw a sign-out begin: this start goes on with it, never back to the sign-in.
        logInfo(u"上次的登出尚未完成：繼續登出"_s);
        co_await finishSignOut(false);
        co_return;
    }
    std::optional<AuthTokens> stored;
    // A keyring the desktop left locked reads as empty once its unlock prompt is dismissed (or none could be shown):
    // whether it holds the sign-in is asked without a prompt, and the read made again if it was unlocked meanwhile.
    for (int read = 0; read < 2 && !stored; ++read) {
        if (read > 0) {
            const KeychainTokenStore::ItemState kept = co_await KeychainTokenStore::itemStateAsync();
            if (!self)
                co_return;
            if (kept == KeychainTokenStore::ItemState::locked) {
                logError(u"Bootstrap：鑰匙圈沒有解鎖，登入資料仍在鑰匙圈中；解鎖後繼續登入"_s);
                waitForLockedAwaySignIn();
                co_return;
            }
            if (kept == KeychainTokenStore::ItemState::none)
                break;
        }
        try {
            stored = co_await KeychainTokenStore::loadAsync();
        } catch (...) {
            logError(u"Bootstrap 失敗："_s + describe(std::current_exception()));
            co_return;
        }
        if (!self)
            co_return;
    }
    if (!stored) {
        logInfo(u"Keychain 無 token，維持 anonymous"_s);
        co_return;
    }
    try {
        co_await applyTokens(*stored, true);
    } catch (...) {
        logError(u"Bootstrap 失敗："_s + describe(std::current_exception()));
        if (self)
            noticeClockFault(std::current_exception());
    }
}

void AuthSession::waitForLockedAwaySignIn()
{
    const bool began = !m_lockedAwayRetry;
    m_lockedAwayRetryDelay = backedOff(m_lockedAwayRetryDelay, kLockedAwayLongestRetrySeconds);
    if (auto task = std::exchange(m_lockedAwayRetry, std::make_shared<TaskHandle>()))
        task->cancellation.cancel();
    detachTask(runLockedAwayRetry(m_lockedAwayRetry, m_lockedAwayRetryDelay), "locked keyring sign-in");
    setNotice(signInLockedAwayMessage);
    if (began)
        Q_EMIT signInLockedAwayChanged();
}

void AuthSession::endLockedAway()
{
    auto task = std::exchange(m_lockedAwayRetry, nullptr);
    m_lockedAwayRetryDelay = 0;
    if (!task)
        return;
    task->cancellation.cancel();
    if (m_notice == signInLockedAwayMessage)
        setNotice(std::nullopt);
    Q_EMIT signInLockedAwayChanged();
}

QCoro::Task<bool> AuthSession::waitOut(std::shared_ptr<TaskHandle> handle, double delay)
{
    QPointer<AuthSession> self(this);
    const CancellationToken token = handle->cancellation.token();
    Clock& clock = m_clock;
    try {
        co_await clock.sleep(delay, token);
    } catch (const CancelledError&) {
    }
    co_return self && !token.isCancelled();
}

QCoro::Task<> AuthSession::runLockedAwayRetry(std::shared_ptr<TaskHandle> handle, double delay)
{
    // The wait is awaited in a statement of its own: GCC mishandles a co_await inside a condition's temporaries.
    auto waiting = waitOut(handle, delay);
    const bool ranOut = co_await std::move(waiting);
    if (!ranOut || m_lockedAwayRetry != handle)
        co_return;
    co_await pickUpLockedAwaySignIn(false);
}

QCoro::Task<> AuthSession::unlockKeyring()
{
    co_await pickUpLockedAwaySignIn(true);
}

QCoro::Task<> AuthSession::pickUpLockedAwaySignIn(bool userAsked)
{
    if (!m_lockedAwayRetry || m_pickingUpLockedAway)
        co_return;
    m_pickingUpLockedAway = true;
    QPointer<AuthSession> self(this);
    const std::shared_ptr<TaskHandle> waiting = m_lockedAwayRetry;
    // Looked at without a prompt unless the user asked: they were told to unlock it, not asked again.
    KeychainTokenStore::ItemState kept = KeychainTokenStore::ItemState::unlocked;
    if (!userAsked)
        kept = co_await KeychainTokenStore::itemStateAsync();
    if (!self)
        co_return;
    std::optional<AuthTokens> stored;
    std::exception_ptr unreadable;
    if (kept == KeychainTokenStore::ItemState::unlocked) {
        try {
            stored = co_await KeychainTokenStore::loadAsync();
        } catch (...) {
            unreadable = std::current_exception();
        }
        if (!self)
            co_return;
        if (!stored && !unreadable)
            kept = co_await KeychainTokenStore::itemStateAsync();
        if (!self)
            co_return;
    }
    m_pickingUpLockedAway = false;
    // A sign-out or a new sign-in took over meanwhile.
    if (m_lockedAwayRetry != waiting)
        co_return;
    if (kept == KeychainTokenStore::ItemState::locked && !stored && !unreadable) {
        if (userAsked)
            logError(u"鑰匙圈沒有解鎖：登入資料仍在鑰匙圈中"_s);
        waitForLockedAwaySignIn();
        co_return;
    }
    endLockedAway();
    if (unreadable) {
        logError(u"Bootstrap 失敗："_s + describe(unreadable));
        co_return;
    }
    if (!stored) {
        logInfo(u"Keychain 無 token，維持 anonymous"_s);
        co_return;
    }
    logInfo(u"鑰匙圈已解鎖：繼續上次的登入"_s);
    try {
        co_await applyTokens(*stored, true);
    } catch (...) {
        logError(u"Bootstrap 失敗："_s + describe(std::current_exception()));
        if (self)
            noticeClockFault(std::current_exception());
    }
}

void AuthSession::noticeClockFault(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const JWTValidator::Error& error) {
        // The sign-in cannot hold until the clock is right: the user is told what to set, not left signed out
        // without a word.
        if (error.namesTheClock())
            setLastError(error.userMessage());
    } catch (...) {
    }
}

QCoro::Task<> AuthSession::applyTokens(AuthTokens tokens, bool refreshIfNeeded)
{
    QPointer<AuthSession> self(this);
    // A sign-out while this runs is final: nothing below signs the user in again.
    const quint64 startedIn = KeychainTokenStore::generation();
    AuthTokens current = tokens;
    if (refreshIfNeeded && m_refresher.needsRefresh(tokens)) {
        std::optional<AuthClient::Error> refused;
        try {
            current = co_await m_refresher.refresh(m_authClient, tokens);
        } catch (const TokenRefresher::SignedOut&) {
            logInfo(u"已登出：不使用更新後的登入資料"_s);
            co_return;
        } catch (const AuthClient::Error& error) {
            const bool unauthorized = error.kind() == AuthClient::Error::Kind::http && error.status() == 401;
            if (!unauthorized && error.kind() != AuthClient::Error::Kind::sessionRevoked)
                throw;
            refused = error;
        }
        if (!self || signedOutSince(startedIn))
            co_return;
        if (refused && refused->kind() == AuthClient::Error::Kind::sessionRevoked) {
            handleSessionRevoked(revokedElsewhereMessage);
            co_return;
        }
        if (refused) {
            logError(u"refresh 被拒（HTTP 401）：清除 Keychain 中的登入資料"_s);
            try {
                co_await KeychainTokenStore::removeAsync();
            } catch (...) {
            }
            if (!self)
                co_return;
            endSignIn(refusalMessage());
            co_return;
        }
    }
    const JWTValidator validator = m_validator;
    const QDateTime validatedAt = now();
    std::optional<JWTPayload> validated;
    std::optional<JWTValidator::Error> refusedAsExpired;
    try {
        validated = co_await validator.validate(current.accessToken, validatedAt);
    } catch (const JWTValidator::Error& error) {
        if (error.kind() != JWTValidator::Error::Kind::expired)
            throw;
        refusedAsExpired = error;
    }
    if (refusedAsExpired) {
        // The expiry we keep was set by this computer's clock from the service's own "expires in": a token still
        // valid by it but expired by its "exp" means this clock and the service's disagree, not an old token.
        if (current.accessExpiresAt <= validatedAt)
            throw *refusedAsExpired;
        // Both expiries mark the same moment, one on each clock: their difference is how far this one is ahead.
        const double exp = JWTComponents::parse(current.accessToken).payload.exp;
        throw JWTValidator::Error::clockAhead(double(current.accessExpiresAt.toMSecsSinceEpoch()) / 1000.0 - exp);
    }
    if (!self || signedOutSince(startedIn))
        co_return;
    const JWTPayload& claims = *validated;
    setCurrentUser(signedInUserFromClaims(claims));
    scheduleRefresh(current.accessExpiresAt);
    fetchProfile(current.accessToken);
}

void AuthSession::scheduleRefresh(QDateTime expiry)
{
    if (auto task = std::exchange(m_refreshTask, nullptr))
        task->cancellation.cancel();
    const double remaining = static_cast<double>(now().msecsTo(expiry)) / 1000.0;
    const double delay = std::max(remaining - refreshLeadSeconds, minimumRefreshDelaySeconds);
    logInfo(u"排程 refresh：將於 %1 秒後觸發（過期時間 %2）"_s.arg(static_cast<qint64>(delay))
                .arg(expiry.toUTC().toString(Qt::ISODate)));
    m_refreshTask = std::make_shared<TaskHandle>();
    detachTask(runRefreshTask(m_refreshTask, delay), "token refresh timer");
}

QCoro::Task<> AuthSession::runRefreshTask(std::shared_ptr<TaskHandle> handle, double delay)
{
    QPointer<AuthSession> self(this);
    const CancellationToken token = handle->cancellation.token();
    Clock& clock = m_clock;
    try {
        double left = delay;
        while (left > 0) {
            const double slice = std::min(left, kSleepSliceSeconds);
            co_await clock.sleep(slice, token);
            left -= slice;
        }
    } catch (const CancelledError&) {
    }
    if (!self || token.isCancelled()) {
        // A sign-out or a newer schedule cancels it: nothing went wrong.
        logInfo(u"refresh Task 被取消或 self 已 dealloc，未執行 refresh"_s);
        co_return;
    }
    // The timer has fired: nothing is scheduled until the refresh, if it succeeds, schedules the next one.
    if (m_refreshTask == handle)
        m_refreshTask = nullptr;
    logInfo(u"refresh Task 觸發，準備呼叫 refreshNow"_s);
    co_await refreshNow();
}

QCoro::Task<> AuthSession::refreshNow()
{
    QPointer<AuthSession> self(this);
    // After a locked keyring, looked at without a prompt first: the user was told to unlock it, not asked again.
    if (m_renewalRetryDelay > 0) {
        const bool stillLocked = co_await KeychainTokenStore::isLockedAsync();
        if (!self)
            co_return;
        if (stillLocked) {
            retryRenewalLater();
            co_return;
        }
    }
    std::optional<AuthTokens> stored;
    bool keyringLocked = false;
    try {
        stored = co_await KeychainTokenStore::loadAsync();
    } catch (const KeychainTokenStore::Error& error) {
        keyringLocked = error.keyringLocked();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!stored && KeychainTokenStore::isSigningOut()) {
        logInfo(u"refreshNow：已登出，未執行 refresh"_s);
        co_return;
    }
    // A dismissed unlock prompt reads as an empty keyring.
    if (!stored && !keyringLocked && m_currentUser) {
        keyringLocked = co_await KeychainTokenStore::isLockedAsync();
        if (!self)
            co_return;
    }
    if (!stored && keyringLocked && !KeychainTokenStore::isSigningOut()) {
        logError(u"refreshNow：鑰匙圈未解鎖，讀不到 token；稍後再試"_s);
        setNotice(renewalLockedMessage);
        retryRenewalLater();
        co_return;
    }
    if (!stored) {
        logError(u"refreshNow：Keychain 讀不到 token"_s);
        co_return;
    }
    if (std::exchange(m_renewalRetryDelay, 0) > 0 && m_notice == renewalLockedMessage)
        setNotice(std::nullopt);
    logInfo(u"refreshNow：準備呼叫 applyTokens"_s);
    const quint64 startedIn = KeychainTokenStore::generation();
    try {
        co_await applyTokens(*stored, true);
        logInfo(signedOutSince(startedIn) ? u"refreshNow：已登出，未更新登入"_s : u"refreshNow：完成"_s);
    } catch (...) {
        logError(u"自動 refresh 失敗："_s + describe(std::current_exception()));
        if (self)
            noticeClockFault(std::current_exception());
    }
}

void AuthSession::retryRenewalLater()
{
    m_renewalRetryDelay = backedOff(m_renewalRetryDelay);
    if (auto task = std::exchange(m_refreshTask, nullptr))
        task->cancellation.cancel();
    m_refreshTask = std::make_shared<TaskHandle>();
    detachTask(runRefreshTask(m_refreshTask, m_renewalRetryDelay), "token refresh retry");
}

void AuthSession::fetchProfile(QString accessToken)
{
    if (auto task = std::exchange(m_profileTask, nullptr))
        task->cancellation.cancel();
    m_profileTask = std::make_shared<TaskHandle>();
    detachTask(runProfileTask(m_profileTask, std::move(accessToken)), "profile request");
}

QCoro::Task<> AuthSession::runProfileTask(std::shared_ptr<TaskHandle> handle, QString accessToken)
{
    QPointer<AuthSession> self(this);
    const CancellationToken token = handle->cancellation.token();
    const MeService service = m_meService;
    try {
        const MeProfile profile = co_await service.fetchMe(accessToken, token);
        if (!self || token.isCancelled())
            co_return;
        setProfile(profile);
        logInfo(u"/me 拉取完成（user=%1…）"_s.arg(profile.userId.left(8)));
    } catch (...) {
        logError(u"/me 拉取失敗："_s + describe(std::current_exception()));
    }
    if (self && m_profileTask == handle)
        m_profileTask.reset();
}

QCoro::Task<> AuthSession::completeLogin(AuthClient::TokenResponse response)
{
    QPointer<AuthSession> self(this);
    endLockedAway();
    const AuthTokens tokens{response.accessToken, response.refreshToken, m_refresher.expiryFor(response.expiresIn)};
    // A sign-out still under way is not given up for the new sign-in: the keyring item is the only copy of the pair
    // the service has still to end, and storing the new pair would overwrite it. The new pair is used from memory
    // until the sign-out has ended the old one, and stored then.
    const bool replacing = m_signOutPending || m_retiredItem;
    if (replacing) {
        logInfo(u"新的登入接手尚未完成的登出：先結束先前的登入，再存入新的登入資料"_s);
        KeychainTokenStore::adoptSignIn(tokens);
        m_retiredItem = true;
        setSignOutPending(false);
        setNotice(std::nullopt);
    }
    std::exception_ptr failure;
    try {
        co_await applyTokens(tokens, false);
        if (!replacing)
            co_await KeychainTokenStore::saveAsync(tokens);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logError(u"登入後寫 Keychain 失敗："_s + describe(failure));
        std::optional<QString> notice;
        try {
            std::rethrow_exception(failure);
        } catch (const KeychainTokenStore::Error& error) {
            if (error.keyringLocked())
                notice = storeLockedMessage;
            else if (error.sessionLost())
                notice = storeSessionLostMessage;
        } catch (...) {
        }
        setNotice(notice.value_or(storeFailedMessage));
        noteStored(false);
        // A pair the keyring refused is kept for the run and stored once the keyring takes it.
        m_refresher.storeHeldPairLater();
        // A clock that refuses the service's fresh token is no storage fault: the notice names the clock.
        noticeClockFault(failure);
        co_return;
    }
    if (replacing) {
        // Asked for by the user's sign-in: the keyring may ask to be unlocked.
        co_await finishSignOut(true);
        co_return;
    }
    noteStored(true);
    setLastError(std::nullopt);
}

QCoro::Task<> AuthSession::logout()
{
    // From this moment: no reader finds the pair, no renewal answered later is stored or applied, and the next start
    // goes on with the sign-out.
    KeychainTokenStore::beginSignOut();
    UserDefaults::standard().setBool(signOutPendingKey, true);
    // Handed to the file now: what a notice promises about the next start depends on this write.
    UserDefaults::standard().save();
    endLockedAway();
    cancelTasks();
    m_signOutRetryDelay = 0;
    setNotice(std::nullopt);
    setSignOutPending(true);
    co_await finishSignOut(true);
}

QCoro::Task<> AuthSession::finishSignOut(bool userAsked)
{
    if (m_signOutRunning)
        co_return;
    m_signOutRunning = true;
    QPointer<AuthSession> self(this);
    const AuthClient client = m_authClient;
    bool wholeSignOut = true;
    for (;;) {
        // The user's sign-out ends every pair there is; one a new sign-in took over ends only the pair the keyring
        // item holds, and the new pair is stored in its place afterwards. Either may turn into the other while this
        // waits (a sign-in, a sign-out): the steps then start again for what is wanted now.
        const quint64 generation = KeychainTokenStore::generation();
        wholeSignOut = m_signOutPending;
        const auto changed = [this, generation, wholeSignOut] {
            return KeychainTokenStore::generation() != generation || m_signOutPending != wholeSignOut;
        };
        KeychainTokenStore::SignOutRead read;
        std::optional<QString> unreadable;
        try {
            read = co_await KeychainTokenStore::loadForSignOutAsync(userAsked);
        } catch (const KeychainTokenStore::Error& error) {
            unreadable = signOutStoreMessage(error);
        }
        if (!self || signOutSuperseded())
            co_return;
        if (changed())
            continue;
        // The pair held in memory needs no keyring to be ended at the service: a sign-out waiting for the keyring
        // does not leave it working meanwhile.
        if (wholeSignOut && read.held && (unreadable || read.locked)) {
            const bool taken = co_await client.logout(read.held->accessToken);
            if (!self)
                co_return;
            if (taken)
                KeychainTokenStore::forgetHeld(*read.held);
            if (signOutSuperseded())
                co_return;
            if (changed())
                continue;
        }
        if (unreadable || read.locked) {
            signOutNotFinished(unreadable.value_or(signOutLockedMessage));
            co_return;
        }
        QList<AuthTokens> toEnd;
        if (read.tokens)
            toEnd.append(*read.tokens);
        if (wholeSignOut && read.held && read.held != read.tokens)
            toEnd.append(*read.held);
        bool unreached = false;
        for (const AuthTokens& pair : toEnd) {
            const bool taken = co_await client.logout(pair.accessToken);
            if (!self)
                co_return;
            if (!taken) {
                unreached = true;
                break;
            }
        }
        if (signOutSuperseded())
            co_return;
        if (changed())
            continue;
        if (unreached) {
            signOutNotFinished(signOutUnreachedMessage);
            co_return;
        }
        std::optional<QString> notRemoved;
        try {
            if (wholeSignOut)
                co_await KeychainTokenStore::removeAsync();
            else
                co_await KeychainTokenStore::removeRetiredItemAsync();
        } catch (const KeychainTokenStore::Error& error) {
            notRemoved = signOutStoreMessage(error);
        }
        if (!self || signOutSuperseded())
            co_return;
        if (changed())
            continue;
        if (notRemoved) {
            signOutNotFinished(*notRemoved);
            co_return;
        }
        break;
    }
    m_signOutRunning = false;
    if (auto task = std::exchange(m_signOutRetry, nullptr))
        task->cancellation.cancel();
    m_signOutRetryDelay = 0;
    UserDefaults::standard().remove(signOutPendingKey);
    if (!wholeSignOut) {
        m_retiredItem = false;
        logInfo(u"先前的登出已完成：存入接手的登入資料"_s);
        const KeychainTokenStore::HeldPair held = co_await KeychainTokenStore::storeHeldAsync();
        if (!self)
            co_return;
        if (held == KeychainTokenStore::HeldPair::kept) {
            setNotice(storeLockedMessage);
            noteStored(false);
            m_refresher.storeHeldPairLater();
            co_return;
        }
        setNotice(std::nullopt);
        noteStored(true);
        co_return;
    }
    KeychainTokenStore::endSignOut();
    m_retiredItem = false;
    // The menu shows the user until the sign-out is complete: 已登出 is what happened, not what was asked.
    setCurrentUser(std::nullopt);
    setProfile(std::nullopt);
    setNotice(std::nullopt);
    noteStored(true);
    setSignOutPending(false);
    logInfo(u"已登出"_s);
}

bool AuthSession::signOutSuperseded()
{
    // Nothing is left to end (a sign-out that finished by another road).
    if (m_signOutPending || m_retiredItem)
        return false;
    m_signOutRunning = false;
    return true;
}

void AuthSession::signOutNotFinished(const QString& message)
{
    m_signOutRunning = false;
    qCWarning(lcAccount, "登出未完成，稍後自動再試：%s", qUtf8Printable(message.section(u'\n', 0, 0)));
    // Under a sign-in that took over, what the user has to know is that the new sign-in is not stored yet.
    if (m_retiredItem && !m_signOutPending) {
        setNotice(message == signOutLockedMessage ? storeLockedMessage : storeFailedMessage);
        noteStored(false);
    } else {
        setNotice(m_signOutPending ? withWhatTheNextStartKnows(message) : message);
    }
    // Tried again without a prompt: soon enough that an unlocked keyring or a network back a moment later ends it
    // within the run, seldom enough that one left as it is costs nothing. The next start goes on with it too.
    m_signOutRetryDelay = backedOff(m_signOutRetryDelay);
    if (auto task = std::exchange(m_signOutRetry, nullptr))
        task->cancellation.cancel();
    m_signOutRetry = std::make_shared<TaskHandle>();
    detachTask(retrySignOut(m_signOutRetry, m_signOutRetryDelay), "sign-out retry");
}

QString AuthSession::withWhatTheNextStartKnows(QString message)
{
    // A write still under way is taken at its word; one that fails is said by the retry that comes after it.
    const UserDefaults& defaults = UserDefaults::standard();
    const std::optional<WriteFailure> failure = defaults.saveFailure();
    if (!failure)
        return message;
    // The mark that keeps the next start from signing in is not on the disk: only this run keeps the promise.
    static const QString promise = u"在那之前 Orvex 不會使用這份登入資料"_s;
    message.replace(promise, u"在那之前，這次執行的 Orvex 不會使用這份登入資料"_s);
    return message
        + u"\n注意：%1 未能寫入（%2），若在登出完成前結束 Orvex，下次啟動會以這份登入資料登入。"_s.arg(
            defaults.fileName(), failure->cause);
}

QCoro::Task<> AuthSession::retrySignOut(std::shared_ptr<TaskHandle> handle, double delay)
{
    auto waiting = waitOut(handle, delay);
    const bool ranOut = co_await std::move(waiting);
    if (!ranOut)
        co_return;
    if (m_signOutRetry == handle)
        m_signOutRetry = nullptr;
    co_await finishSignOut(false);
}

void AuthSession::handleSessionRevoked(const QString& message)
{
    logError(u"業務 API 偵測 SESSION_REVOKED：清 Keychain 並廣播取消"_s);
    // On the window's thread: a locked keyring is not asked to unlock, which would hold the window for the prompt.
    try {
        KeychainTokenStore::remove(false);
    } catch (...) {
    }
    endSignIn(message);
}

void AuthSession::handleRefreshRefused()
{
    // The refresh that was refused may have been this session's own, already handled: the store is cleared all the
    // same, but the sign-out is told once.
    const bool signedIn = m_currentUser || m_profile || m_refreshTask;
    // On the window's thread: a locked keyring is not asked to unlock, which would hold the window for the prompt.
    try {
        KeychainTokenStore::remove(false);
    } catch (...) {
    }
    if (!signedIn)
        return;
    logError(u"refresh 被拒（HTTP 401）：清除 Keychain 中的登入資料"_s);
    endSignIn(refusalMessage());
}

void AuthSession::noteStored(bool stored)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (!stored)
        defaults.setBool(unstoredPairKey, true);
    else if (defaults.contains(unstoredPairKey))
        defaults.remove(unstoredPairKey);
}

QString AuthSession::refusalMessage()
{
    // The store held an older pair than the one last used: the cause is that it was not stored, not time.
    const bool retired = UserDefaults::standard().boolValue(unstoredPairKey).value_or(false);
    noteStored(true);
    return retired ? unstoredExpiredMessage : expiredMessage;
}

void AuthSession::endSignIn(const QString& message)
{
    endLockedAway();
    cancelTasks();
    setCurrentUser(std::nullopt);
    setProfile(std::nullopt);
    setLastError(message);
    // The requests this ends tell their users the same thing as the session's own notice.
    m_notifications.post(AppNotification::sessionRevoked, {{AppNotification::sessionRevokedMessageKey, message}});
}

} // namespace orvex
