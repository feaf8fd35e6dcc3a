#include "Orvex/USB/LockdownPairRecord.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/USB/LockdownError.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace orvex {

namespace {
const QString kDirectory = QStringLiteral("lockdown-pair-records");
const QString kStateFile = QStringLiteral("lockdown-state.plist");
// Pair records are a few kilobytes; a huge file there is not ours.
constexpr qint64 kMaxFileSize = 1024 * 1024;

QByteArray dataOrString(const PlistDictionary& plist, const QString& key)
{
    const PlistValue value = plist.value(key);
    if (auto data = value.toData())
        return *data;
    if (auto text = value.toString())
        return text->toUtf8();
    return {};
}
} // namespace

bool LockdownPairRecord::isUsable() const
{
    return !hostID.isEmpty() && !systemBUID.isEmpty() && !rootCertificate.isEmpty() && !hostCertificate.isEmpty()
        && !hostPrivateKey.isEmpty();
}

PlistDictionary LockdownPairRecord::toPlist() const
{
    PlistDictionary plist;
    plist.insert(QStringLiteral("DeviceCertificate"), deviceCertificate);
    plist.insert(QStringLiteral("EscrowBag"), escrowBag);
    plist.insert(QStringLiteral("HostCertificate"), hostCertificate);
    plist.insert(QStringLiteral("HostID"), hostID);
    plist.insert(QStringLiteral("HostPrivateKey"), hostPrivateKey);
    plist.insert(QStringLiteral("RootCertificate"), rootCertificate);
    plist.insert(QStringLiteral("RootPrivateKey"), rootPrivateKey);
    plist.insert(QStringLiteral("SystemBUID"), systemBUID);
    if (!wifiMACAddress.isEmpty())
        plist.insert(QStringLiteral("WiFiMACAddress"), wifiMACAddress);
    return plist;
}

std::optional<LockdownPairRecord> LockdownPairRecord::fromPlist(const PlistDictionary& plist)
{
    LockdownPairRecord record;
    record.hostID = plist.value(QStringLiteral("HostID")).toString().value_or(QString());
    record.systemBUID = plist.value(QStringLiteral("SystemBUID")).toString().value_or(QString());
    record.rootCertificate = dataOrString(plist, QStringLiteral("RootCertificate"));
    record.rootPrivateKey = dataOrString(plist, QStringLiteral("RootPrivateKey"));
    record.hostCertificate = dataOrString(plist, QStringLiteral("HostCertificate"));
    record.hostPrivateKey = dataOrString(plist, QStringLiteral("HostPrivateKey"));
    record.deviceCertificate = dataOrString(plist, QStringLiteral("DeviceCertificate"));
    record.escrowBag = plist.value(QStringLiteral("EscrowBag")).toData().value_or(QByteArray());
    record.wifiMACAddress = plist.value(QStringLiteral("WiFiMACAddress")).toString().value_or(QString());
    if (!record.isUsable())
        return std::nullopt;
    return record;
}

bool LockdownPairRecord::isValidUDID(const QString& udid)
{
    // Anchored on the whole text: "$" alone would let a trailing newline through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9-]{1,64}")));
    return pattern.match(udid).hasMatch();
}

QString LockdownPairRecord::directoryPath()
{
    return AppPaths::subdirectory(kDirectory);
}

QString LockdownPairRecord::filePath(const QString& udid)
{
    if (!isValidUDID(udid))
        throw LockdownError::invalidUDID(udid.left(80));
    QString name = udid;
    name.remove(QLatin1Char('-'));
    if (name.isEmpty())
        throw LockdownError::invalidUDID(udid);
    return directoryPath() + QLatin1Char('/') + name + QStringLiteral(".plist");
}

std::optional<LockdownPairRecord> LockdownPairRecord::load(const QString& udid)
{
    if (!isValidUDID(udid) || QString(udid).remove(QLatin1Char('-')).isEmpty())
        return std::nullopt;
    QFile file(filePath(udid));
    if (!file.exists())
        return std::nullopt;
    if (file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDevice).noquote() << "[Lockdown] pair record 無法讀取：" << file.fileName();
        return std::nullopt;
    }
    try {
        const PlistValue value = PlistValue::fromAny(file.readAll());
        if (const PlistDictionary* dict = value.dictionary()) {
            if (auto record = fromPlist(*dict))
                return record;
        }
        qCWarning(lcDevice).noquote() << "[Lockdown] pair record 欄位不完整：" << file.fileName();
    } catch (const PlistError& error) {
        qCWarning(lcDevice).noquote() << "[Lockdown] pair record 格式錯誤：" << file.fileName() << error.userMessage();
    }
    return std::nullopt;
}

void LockdownPairRecord::save(const QString& udid) const
{
    const QString path = filePath(udid);
    if (!AppPaths::ensurePrivateDirectory(directoryPath()))
        throw LockdownError::pairRecordStoreFailed(directoryPath());
    try {
        writeFileAtomically(path, PlistValue(toPlist()).toXml());
    } catch (const AtomicWriteError& error) {
        throw LockdownError::pairRecordStoreFailed(error.userMessage());
    }
}

void LockdownPairRecord::deleteRecord(const QString& udid)
{
    if (!isValidUDID(udid) || QString(udid).remove(QLatin1Char('-')).isEmpty())
        return;
    QFile::remove(filePath(udid));
}

bool LockdownPairRecord::exists(const QString& udid)
{
    if (!isValidUDID(udid) || QString(udid).remove(QLatin1Char('-')).isEmpty())
        return false;
    return QFile::exists(filePath(udid));
}

std::optional<QString> LockdownPairRecord::storedSystemBUID()
{
    QFile file(AppPaths::applicationSupportDirectory() + QLatin1Char('/') + kStateFile);
    if (!file.exists() || file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const PlistValue value = PlistValue::fromAny(file.readAll());
        if (const PlistDictionary* dict = value.dictionary()) {
            const auto buid = dict->value(QStringLiteral("SystemBUID")).toString();
            if (buid && !buid->isEmpty())
                return buid;
        }
    } catch (const PlistError&) {
    }
    return std::nullopt;
}

void LockdownPairRecord::storeSystemBUID(const QString& buid)
{
    const QString path = AppPaths::applicationSupportDirectory() + QLatin1Char('/') + kStateFile;
    PlistDictionary state;
    QFile file(path);
    if (file.exists() && file.size() <= kMaxFileSize && file.open(QIODevice::ReadOnly)) {
        try {
            const PlistValue value = PlistValue::fromAny(file.readAll());
            if (const PlistDictionary* dict = value.dictionary())
                state = *dict;
        } catch (const PlistError&) {
        }
        file.close();
    }
    state.insert(QStringLiteral("SystemBUID"), buid);
    try {
        writeFileAtomically(path, PlistValue(state).toXml());
    } catch (const AtomicWriteError& error) {
        throw LockdownError::pairRecordStoreFailed(error.userMessage());
    }
}

} // namespace orvex
