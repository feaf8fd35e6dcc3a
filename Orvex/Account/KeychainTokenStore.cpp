#include "Orvex/Account/KeychainTokenStore.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SecretStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <mutex>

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

std::optional<AuthTokens> KeychainTokenStore::load()
{
    {
        std::lock_guard lock(g_unstoredMutex);
        if (g_unstored)
            return g_unstored;
    }
    std::optional<QByteArray> data;
    try {
        data = SecretStore::lookup(service, account);
    } catch (const SecretStoreError& error) {
        throw Error(Error::Kind::keychainStatus, error.userMessage());
    }
    if (!data)
        return std::nullopt;
    try {
        return authTokensFromJson(*data);
    } catch (const JsonDecodeError& error) {
        throw Error(Error::Kind::decodeFailed, error.description());
    }
}

void KeychainTokenStore::save(const AuthTokens& tokens)
{
    std::lock_guard writing(g_writeMutex);
    try {
        SecretStore::store(service, account, toJson(tokens), itemLabel());
    } catch (const SecretStoreError& error) {
        std::lock_guard lock(g_unstoredMutex);
        g_unstored = tokens;
        throw Error(Error::Kind::keychainStatus, error.userMessage());
    }
    std::lock_guard lock(g_unstoredMutex);
    g_unstored.reset();
}

void KeychainTokenStore::remove()
{
    std::lock_guard writing(g_writeMutex);
    {
        std::lock_guard lock(g_unstoredMutex);
        g_unstored.reset();
    }
    try {
        SecretStore::remove(service, account);
    } catch (const SecretStoreError& error) {
        throw Error(Error::Kind::keychainStatus, error.userMessage());
    }
}

KeychainTokenStore::HeldPair KeychainTokenStore::storeHeld()
{
    std::lock_guard writing(g_writeMutex);
    std::optional<AuthTokens> held;
    {
        std::lock_guard lock(g_unstoredMutex);
        held = g_unstored;
    }
    if (!held)
        return HeldPair::none;
    try {
        if (SecretStore::isDefaultCollectionLocked())
            return HeldPair::kept;
        SecretStore::store(service, account, toJson(*held), itemLabel());
    } catch (const SecretStoreError&) {
        return HeldPair::kept;
    }
    std::lock_guard lock(g_unstoredMutex);
    g_unstored.reset();
    return HeldPair::stored;
}

QCoro::Task<std::optional<AuthTokens>> KeychainTokenStore::loadAsync()
{
    co_return co_await runInBackground([] { return load(); });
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

QCoro::Task<KeychainTokenStore::HeldPair> KeychainTokenStore::storeHeldAsync()
{
    co_return co_await runInBackground([] { return storeHeld(); });
}

} // namespace orvex
