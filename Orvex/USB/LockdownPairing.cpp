#include "Orvex/USB/LockdownPairing.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/X509CertBuilder.h"
#include "Orvex/USB/LockdownClient.h"
#include "Orvex/USB/LockdownError.h"

#include <QUuid>

namespace orvex {

namespace {

QString newUppercaseUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

struct Identity {
    QByteArray rootKey, rootCert, hostKey, hostCert, deviceCert;
};

// Key generation and signing are CPU work: they run on the thread pool.
Identity makeIdentity(const QByteArray& devicePublicKey)
{
    Identity id;
    id.rootKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
    id.hostKey = X509CertBuilder::generateRsaPrivateKeyPem(2048);
    id.rootCert = X509CertBuilder().commonName(QStringLiteral("Orvex Root")).certificateAuthority(true).signPem(id.rootKey);
    id.hostCert = X509CertBuilder()
                      .commonName(QStringLiteral("Orvex Host"))
                      .subjectPublicKeyPem(X509CertBuilder::publicKeyPemFromPrivateKey(id.hostKey))
                      .issuer(id.rootCert)
                      .signPem(id.rootKey);
    id.deviceCert = X509CertBuilder()
                        .commonName(QStringLiteral("Device"))
                        .subjectPublicKeyPem(devicePublicKey)
                        .issuer(id.rootCert)
                        .signPem(id.rootKey);
    return id;
}

QCoro::Task<QString> obtainSystemBUID(LockdownTransport& transport, double timeoutSeconds)
{
    if (auto stored = LockdownPairRecord::storedSystemBUID())
        co_return *stored;
    std::optional<QString> buid = co_await transport.systemBUID(timeoutSeconds);
    if (!buid || buid->isEmpty())
        buid = newUppercaseUUID();
    // Kept so every later pairing of this host presents the same BUID, whatever the daemon says then.
    LockdownPairRecord::storeSystemBUID(*buid);
    co_return *buid;
}

} // namespace

QCoro::Task<LockdownPairRecord> ensurePairRecord(QString udid, LockdownTransport& transport,
                                                 LockdownPairingOptions options)
{
    if (!LockdownPairRecord::isValidUDID(udid))
        throw LockdownError::invalidUDID(udid.left(80));
    if (auto record = LockdownPairRecord::load(udid)) {
        qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] 使用已存的 pair record UDID=%1…").arg(udid.left(8));
        co_return *record;
    }
    co_return co_await selfPair(udid, transport, options);
}

QCoro::Task<LockdownPairRecord> selfPair(QString udid, LockdownTransport& transport, LockdownPairingOptions options)
{
    if (!LockdownPairRecord::isValidUDID(udid))
        throw LockdownError::invalidUDID(udid.left(80));
    Clock& clock = options.clock ? *options.clock : Clock::system();
    qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] self-pair 開始 UDID=%1… transport=%2")
                                      .arg(udid.left(8), transport.name());

    const QString systemBUID = co_await obtainSystemBUID(transport, options.exchangeTimeoutSeconds);
    const int fd = co_await transport.connect(LockdownClient::kLockdownPort, options.exchangeTimeoutSeconds);
    LockdownClient client(fd, udid, clock);

    co_await client.queryType(options.exchangeTimeoutSeconds);
    // Values taken from awaited replies are copied out inside their own blocks and nothing is thrown while an
    // awaited property list is alive: GCC 12 destroys such coroutine locals twice when an exception passes them.
    QByteArray devicePublicKey;
    {
        PlistValue keyValue =
            co_await client.getValue(std::nullopt, QStringLiteral("DevicePublicKey"), options.exchangeTimeoutSeconds);
        devicePublicKey = keyValue.toData().value_or(QByteArray());
        if (devicePublicKey.isEmpty())
            devicePublicKey = keyValue.toString().value_or(QString()).toUtf8();
    }
    if (devicePublicKey.isEmpty())
        throw LockdownError::selfPairFailed(QStringLiteral("設備沒有提供 DevicePublicKey"));
    QString wifiAddress;
    std::optional<LockdownError> wifiError;
    try {
        PlistValue wifi =
            co_await client.getValue(std::nullopt, QStringLiteral("WiFiAddress"), options.exchangeTimeoutSeconds);
        wifiAddress = wifi.toString().value_or(QString());
    } catch (const LockdownError& error) {
        wifiError = error;
    }
    // Only informational; a device without Wi-Fi still pairs.
    if (wifiError && wifiError->errorCase() != LockdownError::Case::lockdownErrorResponse)
        throw *wifiError;

    Identity identity;
    try {
        // A named callable: GCC 12 destroys a capturing lambda passed to a coroutine as a temporary twice.
        auto work = [devicePublicKey] { return makeIdentity(devicePublicKey); };
        identity = co_await runInBackground(work);
    } catch (const X509Error& error) {
        throw LockdownError::selfPairFailed(error.userMessage());
    }

    LockdownPairRecord record;
    record.hostID = newUppercaseUUID();
    record.systemBUID = systemBUID;
    record.rootCertificate = identity.rootCert;
    record.rootPrivateKey = identity.rootKey;
    record.hostCertificate = identity.hostCert;
    record.hostPrivateKey = identity.hostKey;
    record.deviceCertificate = identity.deviceCert;
    record.wifiMACAddress = wifiAddress;

    PlistDictionary request;
    request.insert(QStringLiteral("DeviceCertificate"), record.deviceCertificate);
    request.insert(QStringLiteral("HostCertificate"), record.hostCertificate);
    request.insert(QStringLiteral("HostID"), record.hostID);
    request.insert(QStringLiteral("RootCertificate"), record.rootCertificate);
    request.insert(QStringLiteral("SystemBUID"), record.systemBUID);

    const double deadline = clock.now() + options.userTrustTimeoutSeconds;
    bool promptAnnounced = false;
    bool sawLocked = false;
    for (;;) {
        QString error;
        {
            PlistDictionary reply = co_await client.pair(request, options.exchangeTimeoutSeconds);
            error = reply.value(QStringLiteral("Error")).toString().value_or(QString());
            if (error.isEmpty())
                record.escrowBag = reply.value(QStringLiteral("EscrowBag")).toData().value_or(QByteArray());
        }
        if (error.isEmpty())
            break;
        if (error == QLatin1String("UserDeniedPairing")) {
            qCWarning(lcDevice).noquote() << "[Lockdown] 使用者拒絕信任這部電腦";
            throw LockdownError::selfPairUserDeclined();
        }
        if (error == QLatin1String("PairingDialogResponsePending") || error == QLatin1String("PasswordProtected")) {
            sawLocked = error == QLatin1String("PasswordProtected");
            if (!promptAnnounced) {
                promptAnnounced = true;
                qCInfo(lcDevice).noquote() << (sawLocked ? "[Lockdown] iPhone 已上鎖，請解鎖後按「信任這部電腦」"
                                                         : "[Lockdown] 請在 iPhone 上按「信任這部電腦」");
            }
            if (clock.now() + options.pollIntervalSeconds > deadline)
                throw sawLocked ? LockdownError::selfPairDeviceLocked() : LockdownError::selfPairTimedOut();
            co_await clock.sleep(options.pollIntervalSeconds);
            continue;
        }
        throw LockdownError::lockdownErrorResponse(error);
    }

    record.save(udid);
    qCInfo(lcDevice).noquote() << QStringLiteral("[Lockdown] self-pair 完成，pair record 已儲存 UDID=%1…").arg(udid.left(8));
    client.close();
    co_return record;
}

} // namespace orvex
