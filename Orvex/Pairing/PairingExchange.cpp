// Pair verify and pair setup as the device's pairing protocol runs them (the HAP-derived TLV8 steps).
#include "Orvex/Pairing/PairingExchange.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Pairing/HostIdentifier.h"
#include "Orvex/Pairing/OPACKEncoder.h"
#include "Orvex/Pairing/PairingPacketCodec.h"
#include "Orvex/Pairing/SRPClient.h"
#include "Orvex/Pairing/TLV8Codec.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Crypto.h"
#include "Orvex/Platform/SystemLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSysInfo>

namespace orvex {

namespace {

void appLog(const QPointer<LogStore>& store, LogLevel level, const QString& text)
{
    if (store)
        store->log(level, text);
}

QString itemSummary(const TLV8Map& items, const char* format)
{
    QStringList parts;
    for (const auto& [type, value] : items)
        parts << QString::asprintf(format, int(type), int(value.size()));
    return parts.join(QStringLiteral(", "));
}

QByteArray hkdf(const QByteArray& secret, const char* salt, const char* info)
{
    return Crypto::hkdfSha512(secret, QByteArray(salt), QByteArray(info), 32);
}

// Ciphertext and tag of an encrypted TLV8 item; a value shorter than the tag cannot hold one.
QByteArray openItem(const QByteArray& key, const char* label, const QByteArray& sealed, const QString& tooShort)
{
    if (sealed.size() < Crypto::chaChaTagLength)
        throw iOSDeviceError::srpHandshakeFailed(tooShort);
    return Crypto::chaCha20Poly1305Open(key, PairingExchange::labelNonce(label), sealed);
}

// The fixed bluetooth identity key the device records for this host; any value serves as long as it never changes.
const QByteArray kAltIRK = QByteArray::fromHex("5c1b3e7a9d2f4608b17ec34a92d05f61");

} // namespace

QByteArray PairingExchange::labelNonce(const char* label)
{
    return QByteArray(4, '\0') + QByteArray(label, 8);
}

QByteArray PairingExchange::clientEncryptKey(const QByteArray& secret)
{
    return Crypto::hkdfSha512(secret, {}, QByteArrayLiteral("ClientEncrypt-main"), 32);
}

QByteArray PairingExchange::serverEncryptKey(const QByteArray& secret)
{
    return Crypto::hkdfSha512(secret, {}, QByteArrayLiteral("ServerEncrypt-main"), 32);
}

QByteArray PairingExchange::hostDeviceInfo(const QString& hostIdentifier)
{
    return encodeOPACKDictionary({
        {QStringLiteral("altIRK"), kAltIRK},
        {QStringLiteral("btAddr"), QStringLiteral("11:22:33:44:55:66")},
        {QStringLiteral("mac"), QByteArray::fromHex("112233445566")},
        {QStringLiteral("remotepairing_serial_number"), QStringLiteral("AAAAAAAAAAAA")},
        {QStringLiteral("accountID"), hostIdentifier},
        {QStringLiteral("model"), QStringLiteral("computer-model")},
        {QStringLiteral("name"), QSysInfo::machineHostName()},
    });
}

QCoro::Task<PairingExchange::VerifyOutcome> PairingExchange::pairVerify(PairingDataChannel& channel, QString udid)
{
    auto reading = PairRecord::loadWithKeysAsync(udid);
    const StoredPairRecord stored = co_await std::move(reading);
    const std::optional<PairRecord>& record = stored.record;
    const std::optional<PairRecord::Keys>& keys = stored.keys;

    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    const QByteArray m1 = TLV8Codec::encode({{TLV8Type::state, QByteArray(1, '\x01')},
                                             {TLV8Type::publicKey, ephemeral.publicKey()}});
    qCDebug(lcDevice, "發送 Pair Verify M1（%ld bytes）...", long(m1.size()));
    const QByteArray m2Bytes = co_await channel.exchangePairingData(m1, QString::fromLatin1(verifyKind), true);

    const TLV8Map m2 = TLV8Codec::decode(m2Bytes);
    qCInfo(lcDevice, "Pair Verify M2 已收到：%ld 個 TLV 項目 [%s]", long(m2.size()),
           qUtf8Printable(itemSummary(m2, "0x%02x(%d B)")));

    if (const auto error = TLV8Codec::byteValue(m2, TLV8Type::error)) {
        qCInfo(lcDevice, "Pair Verify M2 設備回 Error=%hhu，發送 pairVerifyFailed 重置設備配對狀態", *error);
        co_return VerifyOutcome{VerifyOutcome::Status::rejected, {}, QStringLiteral("M2 error %1").arg(*error)};
    }
    const auto devicePublic = TLV8Codec::value(m2, TLV8Type::publicKey);
    const auto m2Encrypted = TLV8Codec::value(m2, TLV8Type::encryptedData);
    if (!devicePublic || !m2Encrypted) {
        if (record)
            qCCritical(lcDevice, "Pair Verify M2 缺少必要欄位（有 pair record 卻拿不到 ephemeral / encrypted）");
        else
            qCDebug(lcDevice, "Pair Verify M2 無 PublicKey/EncryptedData（無 pair record，預期走 Pair Setup）");
        co_return VerifyOutcome{VerifyOutcome::Status::rejected, {}, QStringLiteral("M2 without key material")};
    }

    const QByteArray sharedSecret = ephemeral.sharedSecret(*devicePublic);
    const QByteArray encryptionKey = hkdf(sharedSecret, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");

    // The device proves who it is before we sign anything for it: a peer that merely answers on the port (or
    // replays an old M2) cannot produce a signature under the key stored when we paired.
    if (record) {
        QByteArray plain;
        try {
            plain = openItem(encryptionKey, "PV-Msg02", *m2Encrypted, QStringLiteral("M2 加密資料過短"));
        } catch (const OrvexError& error) {
            qCCritical(lcDevice, "Pair Verify M2 無法解密：%s", qUtf8Printable(error.userMessage()));
            co_return VerifyOutcome{VerifyOutcome::Status::unauthenticated, {}, QStringLiteral("M2 does not open")};
        }
        const TLV8Map sub = TLV8Codec::decode(plain);
        const QByteArray deviceIdentifier = TLV8Codec::value(sub, TLV8Type::identifier).value_or(QByteArray());
        const QByteArray signature = TLV8Codec::value(sub, TLV8Type::signature).value_or(QByteArray());
        const QByteArray signedBytes = *devicePublic + deviceIdentifier + ephemeral.publicKey();
        if (!Ed25519PrivateKey::isValidSignature(signature, signedBytes, record->devicePublicKey)) {
            qCCritical(lcDevice, "Pair Verify M2 設備簽章無效（不是已配對的設備）");
            co_return VerifyOutcome{VerifyOutcome::Status::unauthenticated, {},
                                    QStringLiteral("device signature invalid")};
        }
    }

    // Without stored keys the device still gets a well-formed M3 (it answers with an error and resets); the key
    // is made per run so nothing is signed with a value built into the program.
    const Ed25519PrivateKey signingKey = keys ? keys->signingKey : Ed25519PrivateKey::generate();
    const QString hostIdentifier =
        record && record->pairingHostId && !record->pairingHostId->isEmpty() ? *record->pairingHostId : makeHostIdentifier();
    const QByteArray hostId = hostIdentifier.toUtf8();
    const QByteArray signature = signingKey.signature(ephemeral.publicKey() + hostId + *devicePublic);
    const QByteArray sub = TLV8Codec::encode({{TLV8Type::identifier, hostId}, {TLV8Type::signature, signature}});
    const QByteArray sealed = Crypto::chaCha20Poly1305Seal(encryptionKey, labelNonce("PV-Msg03"), sub);
    const QByteArray m3 = TLV8Codec::encode({{TLV8Type::state, QByteArray(1, '\x03')},
                                             {TLV8Type::encryptedData, sealed}});
    qCDebug(lcDevice, "發送 Pair Verify M3（%ld bytes, 有配對記錄=%s）...", long(m3.size()), keys ? "true" : "false");
    const QByteArray m4Bytes = co_await channel.exchangePairingData(m3, QString::fromLatin1(verifyKind), false);

    const TLV8Map m4 = TLV8Codec::decode(m4Bytes);
    if (const auto error = TLV8Codec::byteValue(m4, TLV8Type::error)) {
        qCInfo(lcDevice, "Pair Verify M4 錯誤碼 %hhu，發送 pairVerifyFailed...", *error);
        co_return VerifyOutcome{VerifyOutcome::Status::rejected, {}, QStringLiteral("M4 error %1").arg(*error)};
    }
    if (!record)
        co_return VerifyOutcome{VerifyOutcome::Status::unpaired, {}, QStringLiteral("no pair record")};
    qCDebug(lcDevice, "Pair Verify 成功：ECDH key=%ld bytes", long(sharedSecret.size()));
    co_return VerifyOutcome{VerifyOutcome::Status::verified, sharedSecret, {}};
}

QCoro::Task<PairRecord> PairingExchange::pairSetup(PairingDataChannel& channel, QString udid, QString password,
                                                   QPointer<LogStore> logStore)
{
    const QString kind = QString::fromLatin1(setupKind);
    qCInfo(lcDevice, "開始 SRP Pair Setup via CoreDeviceTunnelService...");

    const QByteArray m1 = TLV8Codec::encode({{TLV8Type::method, QByteArray(1, '\0')},
                                             {TLV8Type::state, QByteArray(1, '\x01')}});
    qCDebug(lcDevice, "發送 M1（%ld bytes）...", long(m1.size()));
    const TLV8Map m2 = TLV8Codec::decode(co_await channel.exchangePairingData(m1, kind, true));
    if (TLV8Codec::byteValue(m2, TLV8Type::state) != quint8(2))
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M2 狀態碼異常"));
    const auto salt = TLV8Codec::value(m2, TLV8Type::salt);
    const auto B = TLV8Codec::value(m2, TLV8Type::publicKey);
    if (!salt || !B)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M2 缺少 salt 或 publicKey"));
    qCDebug(lcDevice, "SRP M2 已收到：salt=%ld bytes, B=%ld bytes", long(salt->size()), long(B->size()));
    appLog(logStore, LogLevel::info, QStringLiteral("SRP M2 收到（配對進行中）"));

    SRPClient srp(QStringLiteral("Pair-Setup"), password);
    const QByteArray clientProof = srp.processChallenge(*salt, BigNumber::fromBytes(*B));
    const QByteArray m3 = TLV8Codec::encode({{TLV8Type::state, QByteArray(1, '\x03')},
                                             {TLV8Type::publicKey, srp.publicKeyBytes()},
                                             {TLV8Type::proof, clientProof}});
    qCDebug(lcDevice, "發送 M3（%ld bytes）...", long(m3.size()));
    const TLV8Map m4 = TLV8Codec::decode(co_await channel.exchangePairingData(m3, kind, false));
    if (TLV8Codec::byteValue(m4, TLV8Type::state) != quint8(4))
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M4 狀態碼異常"));
    if (const auto error = TLV8Codec::byteValue(m4, TLV8Type::error)) {
        if (*error == 2)
            throw iOSDeviceError::pairingRejected();
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M4 錯誤碼：%1").arg(*error));
    }
    const auto serverProof = TLV8Codec::value(m4, TLV8Type::proof);
    if (!serverProof)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M4 缺少 server proof"));
    if (!srp.verifyServerProof(*serverProof))
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M4 server proof 驗證失敗"));
    qCDebug(lcDevice, "SRP M4 驗證通過");
    if (!srp.sessionKey())
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("無法取得 SRP session key"));
    const QByteArray K = *srp.sessionKey();

    const QByteArray encryptionKey = hkdf(K, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    // Kept aside by PairRecord until save(): a run that fails from here on leaves the working pairing alone.
    auto generating = PairRecord::generateKeysAsync(udid);
    const PairRecord::Keys keys = co_await std::move(generating);
    const QString hostIdentifier = makeHostIdentifier();
    const QByteArray controllerSign = hkdf(K, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    const QByteArray hostSigningPublic = keys.signingKey.publicKey();
    const QByteArray signature = keys.signingKey.signature(controllerSign + hostIdentifier.toUtf8() + hostSigningPublic);
    const QByteArray sub = TLV8Codec::encode({{TLV8Type::identifier, hostIdentifier.toUtf8()},
                                              {TLV8Type::publicKey, hostSigningPublic},
                                              {TLV8Type::signature, signature},
                                              {TLV8Type::info, hostDeviceInfo(hostIdentifier)}});
    const QByteArray m5 = TLV8Codec::encode(
        {{TLV8Type::encryptedData, Crypto::chaCha20Poly1305Seal(encryptionKey, labelNonce("PS-Msg05"), sub)},
         {TLV8Type::state, QByteArray(1, '\x05')}});
    qCDebug(lcDevice, "發送 M5（%ld bytes）...", long(m5.size()));
    const TLV8Map m6 = TLV8Codec::decode(co_await channel.exchangePairingData(m5, kind, false));

    qCInfo(lcDevice, "M6 TLV keys：%s", qUtf8Printable(itemSummary(m6, "0x%02x(%d bytes)")));
    if (const auto error = TLV8Codec::byteValue(m6, TLV8Type::error))
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M6 錯誤碼：%1").arg(*error));
    const auto m6State = TLV8Codec::byteValue(m6, TLV8Type::state);
    if (m6State != quint8(6))
        throw iOSDeviceError::srpHandshakeFailed(
            QStringLiteral("M6 狀態碼異常：%1").arg(m6State ? QString::number(*m6State) : QStringLiteral("nil")));
    const auto m6Encrypted = TLV8Codec::value(m6, TLV8Type::encryptedData);
    if (!m6Encrypted)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M6 缺少加密資料"));
    const TLV8Map deviceSub =
        TLV8Codec::decode(openItem(encryptionKey, "PS-Msg06", *m6Encrypted, QStringLiteral("M6 加密資料過短")));
    const auto devicePublicKey = TLV8Codec::value(deviceSub, TLV8Type::publicKey);
    if (!devicePublicKey)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("M6 缺少設備公鑰"));

    const QByteArray clientKey = clientEncryptKey(K);
    const QByteArray serverKey = serverEncryptKey(K);
    quint64 counter = 0;
    std::optional<QByteArray> hostKey;
    appLog(logStore, LogLevel::info, QStringLiteral("送出 createRemoteUnlockKey 觸發 trusted DB commit…"));
    try {
        const QJsonObject request{{QStringLiteral("request"),
                                   QJsonObject{{QStringLiteral("_0"),
                                                QJsonObject{{QStringLiteral("createRemoteUnlockKey"), QJsonObject()}}}}}};
        const QJsonObject reply = co_await sendEncryptedRequest(channel, request, clientKey, serverKey, counter);
        const QJsonObject unlock = reply.value(QStringLiteral("createRemoteUnlockKey")).toObject();
        const QJsonValue hostKeyValue = unlock.value(QStringLiteral("hostKey"));
        const auto decoded = hostKeyValue.isString()
            ? QByteArray::fromBase64Encoding(hostKeyValue.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors)
            : QByteArray::FromBase64Result{{}, QByteArray::Base64DecodingStatus::IllegalCharacter};
        if (!reply.isEmpty() && !unlock.isEmpty() && decoded) {
            hostKey = decoded.decoded;
            qCInfo(lcDevice, "createRemoteUnlockKey 成功：hostKey=%ld bytes", long(hostKey->size()));
            appLog(logStore, LogLevel::info, QStringLiteral("Pair Setup 已 commit（trusted DB 已寫入）"));
        } else {
            qCCritical(lcDevice, "createRemoteUnlockKey 回應結構非預期：[%s]",
                       qUtf8Printable(reply.keys().join(QStringLiteral(", "))));
            appLog(logStore, LogLevel::warn, QStringLiteral("Pair Setup commit 回應非預期，但繼續儲存配對記錄"));
        }
    } catch (const OrvexError& error) {
        qCCritical(lcDevice, "createRemoteUnlockKey 失敗（%s），跳過 hostKey 儲存", qUtf8Printable(error.userMessage()));
        appLog(logStore, LogLevel::warn, QStringLiteral("Pair Setup commit RPC 失敗（trusted DB 可能未寫入）"));
    }

    PairRecord record;
    record.signingPublicKey = hostSigningPublic;
    record.encryptionPublicKey = keys.encryptionKey.publicKey();
    record.devicePublicKey = *devicePublicKey;
    record.deviceUDID = udid;
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.remoteUnlockHostKey = hostKey;
    record.pairingHostId = hostIdentifier;
    auto saving = PairRecord::saveAsync(record);
    co_await std::move(saving);
    qCInfo(lcDevice, "SRP Pair Setup 完成，配對記錄已儲存（hostKey=%ld bytes）", long(hostKey ? hostKey->size() : 0));
    appLog(logStore, LogLevel::info, QStringLiteral("SRP 配對完成"));
    co_return record;
}

QCoro::Task<QJsonObject> PairingExchange::sendEncryptedRequest(PairingDataChannel& channel, QJsonObject request,
                                                               QByteArray sendKey, QByteArray receiveKey,
                                                               quint64& counter)
{
    const quint64 n = counter;
    QByteArray nonce(Crypto::chaChaNonceLength, '\0');
    for (int i = 0; i < 8; ++i)
        nonce[i] = char((n >> (8 * i)) & 0xff);
    const QByteArray json = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const QByteArray sealed = Crypto::chaCha20Poly1305Seal(sendKey, nonce, json);
    const QByteArray answer = co_await channel.exchangeEncrypted(sealed);
    if (answer.size() < Crypto::chaChaTagLength)
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應格式異常"));
    counter = n + 1;
    const QByteArray plain = Crypto::chaCha20Poly1305Open(receiveKey, nonce, answer);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw PairingPacketCodec::JSONError(parseError.errorString());
    if (!document.isObject())
        throw iOSDeviceError::srpHandshakeFailed(QStringLiteral("加密回應 JSON 解析失敗"));
    const QJsonObject object = document.object();
    const QJsonObject response = object.value(QStringLiteral("response")).toObject();
    if (!response.isEmpty() && response.value(QStringLiteral("_1")).isObject())
        co_return response.value(QStringLiteral("_1")).toObject();
    co_return object;
}

} // namespace orvex
