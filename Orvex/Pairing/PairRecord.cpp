// Pair records on disk and their keys in the secret store.
#include "Orvex/Pairing/PairRecord.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/QuitHolds.h"
#include "Orvex/Platform/SecretStore.h"
#include "Orvex/Platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <mutex>

namespace orvex {

namespace {

// Dates in the app's local files count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

constexpr int kKeyMaterialLength = 64;

QString service() { return QString::fromLatin1(PairRecord::keychainService); }
// Keys made for a pairing still in progress; ':' cannot occur in a valid UDID, so no device owns this account.
QString pendingAccount(const QString& udid) { return udid + QStringLiteral(":pending"); }
QString shortId(const QString& udid) { return udid.left(8); }
const char* boolText(bool b) { return b ? "true" : "false"; }

std::optional<PairRecord::Keys> keysFromMaterial(const QByteArray& material)
{
    if (material.size() != kKeyMaterialLength) {
        qCWarning(lcDevice, "Keychain 金鑰資料長度異常：%ld（預期 64）", long(material.size()));
        return std::nullopt;
    }
    try {
        return PairRecord::Keys{Ed25519PrivateKey::fromRawRepresentation(material.left(32)),
                                X25519PrivateKey::fromRawRepresentation(material.mid(32))};
    } catch (const OrvexError& e) {
        qCWarning(lcDevice, "Keychain 金鑰還原失敗：%s", qUtf8Printable(e.userMessage()));
        return std::nullopt;
    }
}

QByteArray materialOf(const PairRecord::Keys& keys)
{
    return keys.signingKey.rawRepresentation() + keys.encryptionKey.rawRepresentation();
}

bool belongsTo(const PairRecord::Keys& keys, const PairRecord& record)
{
    return keys.signingKey.publicKey() == record.signingPublicKey
        && keys.encryptionKey.publicKey() == record.encryptionPublicKey;
}

// Calls run on pool threads, now and then side by side: one at a time, so neither a read nor another change ever
// sees a save half done. Recursive: a read of both halves takes it around the reads it is made of.
std::recursive_mutex& storeMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::optional<QByteArray> lookupQuietly(const QString& account)
{
    try {
        return SecretStore::lookup(service(), account);
    } catch (const OrvexError& e) {
        qCWarning(lcDevice, "PairRecord：無法讀取 Keychain：%s", qUtf8Printable(e.userMessage()));
        return std::nullopt;
    }
}

void requireValid(const QString& udid)
{
    if (!PairRecord::isValidUDID(udid))
        throw PairRecordError(PairRecordError::Kind::invalidUDID);
}

QString label(const QString& udid) { return QStringLiteral("Orvex RemotePairing ") + udid; }

std::optional<QByteArray> base64Field(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

QString PairRecordError::userMessage() const
{
    return QStringLiteral("設備識別碼格式無效\n可能原因：設備或檔案提供的 UDID 含有不允許的字元\n解決方式：請重新連接設備後再試");
}

bool PairRecord::isValidUDID(const QString& udid)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
    return pattern.match(udid).hasMatch();
}

QString PairRecord::directoryPath()
{
    return AppPaths::applicationSupportDirectory() + QLatin1Char('/') + QString::fromLatin1(directoryName);
}

QString PairRecord::filePath(const QString& udid)
{
    requireValid(udid);
    return directoryPath() + QLatin1Char('/') + udid + QStringLiteral(".json");
}

namespace {

// The keys of the pending pairing, when they are the ones the record on disk was made with: a save cut short
// after its file and before its keys were made the device's.
std::optional<PairRecord::Keys> pendingKeysOf(const PairRecord& record)
{
    const std::optional<QByteArray> pending = lookupQuietly(pendingAccount(record.deviceUDID));
    if (!pending || pending->size() != kKeyMaterialLength)
        return std::nullopt;
    std::optional<PairRecord::Keys> keys = keysFromMaterial(*pending);
    if (!keys || !belongsTo(*keys, record))
        return std::nullopt;
    return keys;
}

} // namespace

bool PairRecord::exists(const QString& udid)
{
    if (!isValidUDID(udid)) {
        qCWarning(lcDevice, "PairRecord.exists：UDID 格式無效，視為沒有配對記錄");
        return false;
    }
    const std::lock_guard lock(storeMutex());
    const std::optional<PairRecord> record = load(udid);
    const bool disk = record.has_value();
    const std::optional<QByteArray> material = lookupQuietly(udid);
    bool keychain = material && material->size() == kKeyMaterialLength;
    if (disk && !keychain)
        keychain = pendingKeysOf(*record).has_value();
    if (disk && keychain)
        return true;
    qCInfo(lcDevice, "PairRecord.exists %s... → disk=%s, keychain=%s", qUtf8Printable(shortId(udid)), boolText(disk),
           boolText(keychain));
    return false;
}

std::optional<PairRecord> PairRecord::load(const QString& udid)
{
    if (!isValidUDID(udid))
        return std::nullopt;
    QFile file(filePath(udid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return pairRecordFromJson(document.object());
}

std::optional<PairRecord::Keys> PairRecord::loadKeys(const QString& udid)
{
    if (!isValidUDID(udid))
        return std::nullopt;
    const std::lock_guard lock(storeMutex());
    const std::optional<QByteArray> material = lookupQuietly(udid);
    std::optional<Keys> keys = material ? keysFromMaterial(*material) : std::nullopt;
    const std::optional<PairRecord> record = load(udid);
    if (record && !(keys && belongsTo(*keys, *record))) {
        if (std::optional<Keys> pending = pendingKeysOf(*record))
            return pending;
    }
    return keys;
}

PairRecord::Keys PairRecord::generateKeys(const QString& udid)
{
    requireValid(udid);
    Keys keys{Ed25519PrivateKey::generate(), X25519PrivateKey::generate()};
    const std::lock_guard lock(storeMutex());
    SecretStore::store(service(), pendingAccount(udid), materialOf(keys), label(udid));
    qCInfo(lcDevice, "已為設備 %s... 產生並儲存金鑰對", qUtf8Printable(shortId(udid)));
    return keys;
}

void PairRecord::save(const PairRecord& record)
{
    const QString udid = record.deviceUDID;
    requireValid(udid);
    const QString directory = directoryPath();
    const QString path = filePath(udid);
    const std::lock_guard lock(storeMutex());
    if (!AppPaths::ensurePrivateDirectory(directory)) {
        qCWarning(lcDevice, "PairRecord.save createDirectory 失敗：%s — %s", qUtf8Printable(directory),
                  "無法建立資料夾");
        throw AtomicWriteError(QStringLiteral("無法建立資料夾：") + directory);
    }

    // Promote the keys of a just-finished pairing only when this record was made with them; a record saved for
    // another reason must not pick up keys of a pairing that is still running.
    std::optional<QByteArray> promoting;
    if (std::optional<QByteArray> pending = SecretStore::lookup(service(), pendingAccount(udid))) {
        const std::optional<Keys> keys = keysFromMaterial(*pending);
        if (keys && belongsTo(*keys, record))
            promoting = std::move(pending);
    }
    std::optional<QByteArray> previousFile;
    if (promoting) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly))
            previousFile = old.readAll();
    }

    try {
        writeFileAtomically(path, QJsonDocument(toJson(record)).toJson(QJsonDocument::Indented));
    } catch (const OrvexError& e) {
        qCWarning(lcDevice, "PairRecord.save write 失敗：%s — %s", qUtf8Printable(path), qUtf8Printable(e.userMessage()));
        throw;
    }
    if (promoting) {
        try {
            SecretStore::store(service(), udid, *promoting, label(udid));
        } catch (const OrvexError& e) {
            // The new file goes again, so the working pairing is the old file with the old keys, as before.
            qCWarning(lcDevice, "PairRecord.save 金鑰寫入失敗：%s", qUtf8Printable(e.userMessage()));
            try {
                if (previousFile)
                    writeFileAtomically(path, *previousFile);
                else
                    QFile::remove(path);
            } catch (const OrvexError& restore) {
                qCWarning(lcDevice, "PairRecord.save 還原舊檔失敗：%s", qUtf8Printable(restore.userMessage()));
            }
            throw;
        }
        try {
            SecretStore::remove(service(), pendingAccount(udid));
        } catch (const OrvexError&) {
            // A leftover pending item is harmless: the next pairing replaces it.
        }
    }
    qCInfo(lcDevice, "已儲存配對記錄：%s... → %s", qUtf8Printable(shortId(udid)), qUtf8Printable(path));
}

void PairRecord::deleteRecord(const QString& udid)
{
    if (!isValidUDID(udid)) {
        qCWarning(lcDevice, "PairRecord.delete：UDID 格式無效，略過");
        return;
    }
    const std::lock_guard lock(storeMutex());
    QFile::remove(filePath(udid));
    try {
        SecretStore::remove(service(), udid);
        SecretStore::remove(service(), pendingAccount(udid));
    } catch (const OrvexError& e) {
        qCWarning(lcDevice, "PairRecord.delete Keychain 刪除失敗：%s", qUtf8Printable(e.userMessage()));
    }
    qCInfo(lcDevice, "已刪除設備 %s... 的配對記錄", qUtf8Printable(shortId(udid)));
}

void PairRecord::deleteAllRecords()
{
    const QString directory = directoryPath();
    const std::lock_guard lock(storeMutex());
    if (QDir(directory).exists()) {
        if (QDir(directory).removeRecursively())
            qCInfo(lcDevice, "PairRecord.deleteAllRecords：已刪除 disk 目錄 %s", qUtf8Printable(directory));
        else
            qCWarning(lcDevice, "PairRecord.deleteAllRecords disk 刪除失敗：%s", qUtf8Printable(directory));
    }
    try {
        SecretStore::removeAll(service());
        qCInfo(lcDevice, "PairRecord.deleteAllRecords：已清 Keychain 內所有 pair record");
    } catch (const SecretStoreError& e) {
        qCWarning(lcDevice, "PairRecord.deleteAllRecords：Keychain 清除失敗 status=%d (%s)", int(e.kind()),
                  qUtf8Printable(e.detail()));
    }
}

// Each lambda is named before it is awaited: GCC destroys a temporary with a destructor (a captured QString) inside
// a co_await expression at the wrong time.
QCoro::Task<bool> PairRecord::existsAsync(QString udid)
{
    auto asking = [udid] { return exists(udid); };
    co_return co_await runInBackground(asking);
}

QCoro::Task<StoredPairRecord> PairRecord::loadWithKeysAsync(QString udid)
{
    auto reading = [udid] {
        const std::lock_guard lock(storeMutex());
        return StoredPairRecord{load(udid), loadKeys(udid)};
    };
    co_return co_await runInBackground(reading);
}

QCoro::Task<PairRecord::Keys> PairRecord::generateKeysAsync(QString udid)
{
    // Carried in an optional: the pool's result slot is made empty first, and a key has no empty form.
    auto generating = [udid] { return std::optional<Keys>(generateKeys(udid)); };
    std::optional<Keys> keys = co_await runInBackground(generating);
    co_return std::move(*keys);
}

QCoro::Task<> PairRecord::saveAsync(PairRecord record)
{
    const QuitHolds::Hold hold = QuitHolds::shared().take(QStringLiteral("pair record save"));
    auto saving = [record] { save(record); };
    co_await runInBackground(saving);
}

QCoro::Task<> PairRecord::deleteRecordAsync(QString udid)
{
    auto deleting = [udid] { deleteRecord(udid); };
    co_await runInBackground(deleting);
}

QJsonObject toJson(const PairRecord& record)
{
    QJsonObject o{
        {QStringLiteral("signingPublicKey"), QString::fromLatin1(record.signingPublicKey.toBase64())},
        {QStringLiteral("encryptionPublicKey"), QString::fromLatin1(record.encryptionPublicKey.toBase64())},
        {QStringLiteral("devicePublicKey"), QString::fromLatin1(record.devicePublicKey.toBase64())},
        {QStringLiteral("deviceUDID"), record.deviceUDID},
        {QStringLiteral("createdAt"), referenceDate().msecsTo(record.createdAt) / 1000.0},
    };
    if (record.remoteUnlockHostKey)
        o.insert(QStringLiteral("remoteUnlockHostKey"), QString::fromLatin1(record.remoteUnlockHostKey->toBase64()));
    if (record.pairingHostId)
        o.insert(QStringLiteral("pairingHostId"), *record.pairingHostId);
    return o;
}

std::optional<PairRecord> pairRecordFromJson(const QJsonObject& o)
{
    PairRecord r;
    const auto signing = base64Field(o, QStringLiteral("signingPublicKey"));
    const auto encryption = base64Field(o, QStringLiteral("encryptionPublicKey"));
    const auto device = base64Field(o, QStringLiteral("devicePublicKey"));
    const QJsonValue udid = o.value(QStringLiteral("deviceUDID"));
    const QJsonValue created = o.value(QStringLiteral("createdAt"));
    if (!signing || !encryption || !device || !udid.isString() || !created.isDouble())
        return std::nullopt;
    r.signingPublicKey = *signing;
    r.encryptionPublicKey = *encryption;
    r.devicePublicKey = *device;
    r.deviceUDID = udid.toString();
    if (!PairRecord::isValidUDID(r.deviceUDID))
        return std::nullopt;
    r.createdAt = referenceDate().addMSecs(qRound64(created.toDouble() * 1000.0));
    if (o.contains(QStringLiteral("remoteUnlockHostKey"))) {
        r.remoteUnlockHostKey = base64Field(o, QStringLiteral("remoteUnlockHostKey"));
        if (!r.remoteUnlockHostKey)
            return std::nullopt;
    }
    const QJsonValue host = o.value(QStringLiteral("pairingHostId"));
    if (host.isString())
        r.pairingHostId = host.toString();
    else if (!host.isUndefined() && !host.isNull())
        return std::nullopt;
    return r;
}

} // namespace orvex
