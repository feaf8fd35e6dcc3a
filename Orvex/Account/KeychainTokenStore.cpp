#include "Orvex/Account/KeychainTokenStore.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SecretStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <memory>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace orvex {

QByteArray toJson(const AuthTokens& tokens)
{
    QJsonObject object;
    object.insert(u"accessToken"_s, tokens.accessToken);
    object.insert(u"refreshToken"_s, tokens.refreshToken);
    object.insert(u"accessExpiresAt"_s, static_cast<double>(tokens.accessExpiresAt.toMSecsSinceEpoch()) / 1000.0);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

AuthTokens authTokensFromJson(const QByteArray& data)
{
    const QJsonObject object = AccountJson::object(data, "AuthTokens");
    AuthTokens tokens;
    tokens.accessToken = AccountJson::requiredString(object, "accessToken");
    tokens.refreshToken = AccountJson::requiredString(object, "refreshToken");
    const double seconds = AccountJson::requiredNumber(object, "accessExpiresAt");
    tokens.accessExpiresAt = QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
    return tokens;
}

namespace {

// A pair the keyring refused (locked, full, refusing writes). After a refresh the service has retired the stored
// pair, so this one is the only one that still works: every reader gets it for the rest of the run, and each later
// save tries the keyring again.
std::mutex g_unstoredMutex;
std::optional<AuthTokens> g_unstored;
// Every write of the item, one at a time: a held pair stored late must never land after a newer pair a refresh
// stored meanwhile, nor after a sign-out removed the item.
std::mutex g_writeMutex;
// A sign-out under way, and the count of sign-outs begun (guarded by g_unstoredMutex).
bool g_signingOut = false;
quint64 g_generation = 0;
// The item belongs to an earlier sign-out that a new sign-in took over before it was finished: nothing reads it as a
// sign-in, and nothing but that sign-out writes it, since the new pair would overwrite the only copy of the pair the
// service has still to end.
bool g_itemRetired = false;
// The write under way, stopped by a sign-out: a pair the user signed out of is not worth waiting on a prompt for.
std::shared_ptr<SecretCallStop> g_writeStop;

// Registers a write in g_writeStop from the moment it is begun under g_unstoredMutex (so a sign-out begun after that
// check stops it) to the end of its store.
class WriteUnderWay {
public:
    // Called with g_unstoredMutex held.
    WriteUnderWay() : m_stop(std::make_shared<SecretCallStop>()) { g_writeStop = m_stop; }
    ~WriteUnderWay()
    {
        std::lock_guard lock(g_unstoredMutex);
        if (g_writeStop == m_stop)
            g_writeStop.reset();
    }
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;
    const SecretCallStop* stop() const { return m_stop.get(); }

private:
    std::shared_ptr<SecretCallStop> m_stop;
};

KeychainTokenStore::Error storeError(const SecretStoreError& error)
{
    using Cause = KeychainTokenStore::Error::Cause;
    const Cause cause = error.kind() == SecretStoreError::Kind::locked        ? Cause::locked
                        : error.kind() == SecretStoreError::Kind::sessionLost ? Cause::sessionLost
                                                                              : Cause::other;
    return KeychainTokenStore::Error(KeychainTokenStore::Error::Kind::keychainStatus, error.userMessage(), cause);
}

QString itemLabel()
{
    return u"Orvex 登入資訊"_s;
}

} // namespace

QString KeychainTokenStore::Error::userMessage() const
{
    if (m_kind == Kind::decodeFailed)
        return u"鑰匙圈中的登入資料無法解析：%1"_s.arg(m_detail);
    return u"鑰匙圈操作失敗：%1"_s.arg(m_detail);
}

void KeychainTokenStore::beginSignOut()
{
    std::lock_guard lock(g_unstoredMutex);
    g_signingOut = true;
    ++g_generation;
    if (g_writeStop)
        g_writeStop->stop();
}

void KeychainTokenStore::endSignOut()
{
    std::lock_guard lock(g_unstoredMutex);
    g_signingOut = false;
    g_itemRetired = false;
}

void KeychainTokenStore::adoptSignIn(const AuthTokens& tokens)
{
    std::lock_guard lock(g_unstoredMutex);
    g_signingOut = false;
    g_itemRetired = true;
    g_unstored = tokens;
}

void KeychainTokenStore::forgetHeld(const AuthTokens& tokens)
{
    std::lock_guard lock(g_unstoredMutex);
    if (g_unstored == tokens)
        g_unstored.reset();
}

bool KeychainTokenStore::isItemRetired()
{
    std::lock_guard lock(g_unstoredMutex);
    return g_itemRetired;
}

bool KeychainTokenStore::isSigningOut()
{
    std::lock_guard lock(g_unstoredMutex);
    return g_signingOut;
}

quint64 KeychainTokenStore::generation()
{
    std::lock_guard lock(g_unstoredMutex);
    return g_generation;
}

std::optional<AuthTokens> KeychainTokenStore::load()
{
    {
        std::lock_guard lock(g_unstoredMutex);
        if (g_signingOut)
            return std::nullopt;
        if (g_unstored)
            return g_unstored;
        if (g_itemRetired)
            return std::nullopt;
    }
    std::optional<QByteArray> data;
    try {
        data = SecretStore::lookup(service, account);
    } catch (const SecretStoreError& error) {
        throw storeError(error);
    }
    if (!data)
        return std::nullopt;
    try {
        return authTokensFromJson(*data);
    } catch (const JsonDecodeError& error) {
        throw Error(Error::Kind::decodeFailed, error.description());
    }
}

KeychainTokenStore::SignOutRead KeychainTokenStore::loadForSignOut(bool mayPrompt)
{
    SignOutRead read;
    {
        std::lock_guard lock(g_unstoredMutex);
        read.held = g_unstored;
    }
    // The keyring is read even when a pair is held: its item may be another pair still to end (an earlier sign-in's
    // whose sign-out a new sign-in took over), and a locked keyring could not take its removal anyway.
    try {
        if (!mayPrompt) {
            const SecretStore::ItemState state = SecretStore::itemState(service, account);
            read.locked = state == SecretStore::ItemState::locked;
            if (state != SecretStore::ItemState::unlocked)
                return read;
        }
        const std::optional<QByteArray> data = SecretStore::lookup(service, account);
        // A locked keyring whose prompt went unanswered looks like an empty one: asked without a prompt.
        if (!data) {
            read.locked = SecretStore::itemState(service, account) == SecretStore::ItemState::locked;
            return read;
        }
        read.tokens = authTokensFromJson(*data);
    } catch (const SecretStoreError& error) {
        throw storeError(error);
    } catch (const JsonDecodeError&) {
        // Nothing usable to sign out with at the service: removing the item is all that is left.
    }
    return read;
}

void KeychainTokenStore::save(const AuthTokens& tokens)
{
    std::lock_guard writing(g_writeMutex);
    std::optional<WriteUnderWay> write;
    {
        // A pair that comes after a sign-out began is not the user's any more.
        std::lock_guard lock(g_unstoredMutex);
        if (g_signingOut)
            return;
        // Read in place of the item from now on: the item holds the pair the service has just retired, and the
        // keyring may keep this store waiting on its unlock prompt.
        g_unstored = tokens;
        if (g_itemRetired)
            throw Error(Error::Kind::keychainStatus, u"先前的登出尚未完成，完成後才會存入鑰匙圈"_s);
        write.emplace();
    }
    try {
        SecretStore::store(service, account, toJson(tokens), itemLabel(), write->stop());
    } catch (const SecretStoreError& error) {
        // Stopped by a sign-out: the held pair is the sign-out's to end at the service.
        if (error.kind() == SecretStoreError::Kind::cancelled)
            return;
        throw storeError(error);
    }
    std::lock_guard lock(g_unstoredMutex);
    if (g_unstored == tokens)
        g_unstored.reset();
}

void KeychainTokenStore::remove(bool mayPrompt)
{
    std::lock_guard writing(g_writeMutex);
    {
        std::lock_guard lock(g_unstoredMutex);
        g_unstored.reset();
        // The item is an earlier sign-out's to end at the service first: that sign-out removes it.
        if (g_itemRetired && !g_signingOut)
            return;
    }
    try {
        SecretStore::remove(service, account, mayPrompt);
    } catch (const SecretStoreError& error) {
        throw storeError(error);
    }
}

void KeychainTokenStore::removeRetiredItem()
{
    std::lock_guard writing(g_writeMutex);
    try {
        SecretStore::remove(service, account);
    } catch (const SecretStoreError& error) {
        throw storeError(error);
    }
    std::lock_guard lock(g_unstoredMutex);
    g_itemRetired = false;
}

KeychainTokenStore::HeldPair KeychainTokenStore::storeHeld()
{
    std::lock_guard writing(g_writeMutex);
    std::optional<AuthTokens> held;
    std::optional<WriteUnderWay> write;
    {
        std::lock_guard lock(g_unstoredMutex);
        // Signed out: the held pair is kept only for the sign-out to end it at the service.
        if (g_signingOut)
            return HeldPair::none;
        held = g_unstored;
        // Stored once the earlier sign-out has ended the pair the item holds.
        if (held && g_itemRetired)
            return HeldPair::kept;
        if (held)
            write.emplace();
    }
    if (!held)
        return HeldPair::none;
    try {
        if (SecretStore::isDefaultCollectionLocked())
            return HeldPair::kept;
        SecretStore::store(service, account, toJson(*held), itemLabel(), write->stop());
    } catch (const SecretStoreError& error) {
        return error.kind() == SecretStoreError::Kind::cancelled ? HeldPair::none : HeldPair::kept;
    }
    std::lock_guard lock(g_unstoredMutex);
    if (g_unstored == held)
        g_unstored.reset();
    return HeldPair::stored;
}

QCoro::Task<KeychainTokenStore::SignOutRead> KeychainTokenStore::loadForSignOutAsync(bool mayPrompt)
{
    auto work = [mayPrompt] { return loadForSignOut(mayPrompt); };
    co_return co_await runInBackground(work);
}

QCoro::Task<std::optional<AuthTokens>> KeychainTokenStore::loadAsync()
{
    co_return co_await runInBackground([] { return load(); });
}

QCoro::Task<bool> KeychainTokenStore::isLockedAsync()
{
    co_return co_await runInBackground([] {
        try {
            return SecretStore::isDefaultCollectionLocked();
        } catch (const SecretStoreError&) {
            return false;
        }
    });
}

KeychainTokenStore::ItemState KeychainTokenStore::itemState()
{
    try {
        switch (SecretStore::itemState(service, account)) {
        case SecretStore::ItemState::none:
            return ItemState::none;
        case SecretStore::ItemState::locked:
            return ItemState::locked;
        case SecretStore::ItemState::unlocked:
            return ItemState::unlocked;
        }
    } catch (const SecretStoreError&) {
    }
    return ItemState::none;
}

QCoro::Task<KeychainTokenStore::ItemState> KeychainTokenStore::itemStateAsync()
{
    co_return co_await runInBackground([] { return itemState(); });
}

QCoro::Task<> KeychainTokenStore::saveAsync(AuthTokens tokens)
{
    auto work = [tokens] { save(tokens); };
    co_await runInBackground(work);
}

QCoro::Task<> KeychainTokenStore::removeAsync()
{
    co_await runInBackground([] { remove(); });
}

QCoro::Task<> KeychainTokenStore::removeRetiredItemAsync()
{
    co_await runInBackground([] { removeRetiredItem(); });
}

QCoro::Task<KeychainTokenStore::HeldPair> KeychainTokenStore::storeHeldAsync()
{
    co_return co_await runInBackground([] { return storeHeld(); });
}

} // namespace orvex
