// The remote-pairing record of one device: the public half lives in "pair-records/<UDID>.json" under the
// Application Support folder, the host's two private keys in the secret store (service
// "com.kestrand.Orvex.pairRecord", account = UDID), never in the file.
#pragma once

#include "Orvex/Platform/Curve25519.h"
#include "Orvex/Platform/OrvexError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

// A UDID that may not become part of a path or a secret-store key.
class PairRecordError : public OrvexError {
public:
    enum class Kind { invalidUDID };
    explicit PairRecordError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString userMessage() const override;

private:
    Kind m_kind;
};

struct StoredPairRecord;

struct PairRecord {
    QByteArray signingPublicKey;    // the host's Ed25519 public key for this device
    QByteArray encryptionPublicKey; // the host's X25519 public key for this device
    QByteArray devicePublicKey;     // the device's long-term Ed25519 public key
    QString deviceUDID;
    QDateTime createdAt;
    std::optional<QByteArray> remoteUnlockHostKey;
    std::optional<QString> pairingHostId;

    bool operator==(const PairRecord&) const = default;

    struct Keys {
        Ed25519PrivateKey signingKey;
        X25519PrivateKey encryptionKey;
    };

    static constexpr char keychainService[] = "com.kestrand.Orvex.pairRecord";
    static constexpr char directoryName[] = "pair-records";

    // [A-Za-z0-9-]{1,64}: what a UDID from a file or the network must look like before it names a file or a key.
    static bool isValidUDID(const QString& udid);
    static QString directoryPath();
    // Throws PairRecordError for an invalid UDID.
    static QString filePath(const QString& udid);

    // Both the file and the keys are present. Never fails; an unreachable secret store counts as "no keys".
    static bool exists(const QString& udid);
    // The decoded record, or nothing when missing, unreadable or undecodable. Never fails.
    static std::optional<PairRecord> load(const QString& udid);
    // The host's private keys for the device, or nothing when missing or malformed. Never fails.
    static std::optional<Keys> loadKeys(const QString& udid);

    // Makes a new key pair for a pairing that is about to run. The keys are kept aside (not over the working
    // ones) until save() stores the record made with them, so a pairing that fails half-way leaves the device's
    // working pairing intact. Throws SecretStoreError when the secret store refuses, PairRecordError for a bad UDID.
    static Keys generateKeys(const QString& udid);

    // Writes the record file (0600, atomically, folder 0700) and, when the record was made with keys from
    // generateKeys(), makes those the device's keys. On failure neither the old file nor the old keys change.
    // The file goes first: a process that ends between the two steps leaves the new record beside its keys still
    // kept aside, and loadKeys() and exists() take those for it, so a pairing is never left with the file of one
    // run and the keys of another. Throws PairRecordError, SecretStoreError or AtomicWriteError.
    static void save(const PairRecord& record);

    // Removes the file and every key of the device. Never fails.
    static void deleteRecord(const QString& udid);
    // Removes the whole folder and every key of the service. Never fails.
    static void deleteAllRecords();

    // The same for the window's thread: run on the background pool and awaited. Each secret-store call is a D-Bus
    // round trip that a locked keyring stretches to the length of its password prompt, and a hung service to its
    // time-out; the window keeps drawing and answering meanwhile.
    static QCoro::Task<bool> existsAsync(QString udid);
    // load() and loadKeys() together, in one trip to the pool.
    static QCoro::Task<StoredPairRecord> loadWithKeysAsync(QString udid);
    static QCoro::Task<Keys> generateKeysAsync(QString udid);
    // Holds the quit (QuitHolds) until the record is committed: the device has taken the pairing by then, and a
    // record lost to the quit would have the user confirm trust on the device again.
    static QCoro::Task<> saveAsync(PairRecord record);
    static QCoro::Task<> deleteRecordAsync(QString udid);
};

// What loadWithKeysAsync() found: the record and the keys, each missing on its own.
struct StoredPairRecord {
    std::optional<PairRecord> record;
    std::optional<PairRecord::Keys> keys;
};

QJsonObject toJson(const PairRecord& record);
// Nothing when a required field is missing or malformed.
std::optional<PairRecord> pairRecordFromJson(const QJsonObject& object);

} // namespace orvex
