#include "Orvex/Devices/WiFiHostMap.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONDataFile.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace orvex {

namespace {

const QLatin1String kUdid("udid");
const QLatin1String kCachedName("cachedName");
const QLatin1String kCachedOsVersion("cachedOsVersion");
const QLatin1String kLastSeen("lastSeen");

QString defaultStoragePath()
{
    // applicationSupportDirectory creates the folder; a failure shows up later as a logged write failure.
    return QDir(AppPaths::applicationSupportDirectory()).filePath(QStringLiteral("wifi-host-map.json"));
}

} // namespace

WiFiHostMap::WiFiHostMap() : WiFiHostMap(defaultStoragePath()) {}

WiFiHostMap::WiFiHostMap(QString storagePath) : m_storagePath(std::move(storagePath))
{
    load();
}

QString WiFiHostMap::normalizeHostName(const QString& hostName)
{
    QString key = hostName.toLower();
    if (key.endsWith(QStringLiteral(".local.")))
        key.chop(7);
    else if (key.endsWith(QStringLiteral(".local")))
        key.chop(6);
    while (key.endsWith(QLatin1Char('-')))
        key.chop(1);
    return key;
}

std::optional<WiFiHostMap::Entry> WiFiHostMap::entry(const QString& hostName) const
{
    const QString key = normalizeHostName(hostName);
    std::lock_guard lock(m_queue);
    auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<WiFiHostMap::Entry> WiFiHostMap::mostRecentEntry(const QString& udid) const
{
    auto found = mostRecentHostname(udid);
    if (!found)
        return std::nullopt;
    return found->second;
}

std::optional<std::pair<QString, WiFiHostMap::Entry>> WiFiHostMap::mostRecentHostname(const QString& udid) const
{
    std::lock_guard lock(m_queue);
    std::optional<std::pair<QString, Entry>> best;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it->udid != udid)
            continue;
        if (!best || it->lastSeen > best->second.lastSeen)
            best = std::make_pair(it.key(), it.value());
    }
    return best;
}

void WiFiHostMap::learn(const QString& hostName, const QString& udid, const QString& deviceName,
                        const QString& osVersion)
{
    const QString key = normalizeHostName(hostName);
    {
        std::lock_guard lock(m_queue);
        m_entries.insert(key, Entry{udid, deviceName, osVersion, QDateTime::currentDateTimeUtc()});
    }
    save();
    qCInfo(lcDevice, "WiFiHostMap 學到對應：hostname=%s → UDID=%s…", qUtf8Printable(key),
           qUtf8Printable(udid.left(8)));
}

int WiFiHostMap::updateOSVersion(const QString& udid, const QString& osVersion)
{
    if (osVersion.isEmpty())
        return 0;
    int count = 0;
    {
        std::lock_guard lock(m_queue);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->udid != udid || it->cachedOsVersion == osVersion)
                continue;
            it->cachedOsVersion = osVersion;
            it->lastSeen = now;
            ++count;
        }
    }
    if (count > 0) {
        save();
        qCInfo(lcDevice, "WiFiHostMap 更新 osVersion：UDID=%s… iOS=%s（%d 筆）", qUtf8Printable(udid.left(8)),
               qUtf8Printable(osVersion), count);
    }
    return count;
}

void WiFiHostMap::clearAll()
{
    {
        std::lock_guard lock(m_queue);
        m_entries.clear();
    }
    save();
    qCInfo(lcDevice, "WiFiHostMap 已清空全部對應");
}

QHash<QString, WiFiHostMap::Entry> WiFiHostMap::snapshot() const
{
    std::lock_guard lock(m_queue);
    return m_entries;
}

void WiFiHostMap::load()
{
    const QFileInfo info(m_storagePath);
    removeStaleTemporaryFiles(info.absolutePath(), {info.fileName()});
    // Capped, no link followed, no FIFO waited on; what is refused is set aside so the next save cannot lose it.
    const DataFileContents contents = readDataFile(m_storagePath, kSmallDataFileSizeLimit);
    if (contents.status == DataFileContents::Status::missing)
        return;
    try {
        const QJsonDocument document = json::documentOf(contents);
        if (!document.isObject())
            throw JSONDecodingError(QStringLiteral("頂層不是 JSON 物件"));
        QHash<QString, Entry> decoded;
        const QJsonObject root = document.object();
        for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
            const QJsonObject object = json::asObject(it.value(), QLatin1String("entry"));
            decoded.insert(it.key(), Entry{json::requireString(object, kUdid), json::requireString(object, kCachedName),
                                           json::requireString(object, kCachedOsVersion),
                                           json::requireDate(object, kLastSeen)});
        }
        qsizetype count = 0;
        {
            std::lock_guard lock(m_queue);
            m_entries = std::move(decoded);
            count = m_entries.size();
        }
        qCInfo(lcDevice, "WiFiHostMap 載入 %lld 條對應", static_cast<long long>(count));
    } catch (const OrvexError& error) {
        // Set aside rather than overwritten by the next save: the map is rebuilt as devices are seen again.
        const QString target = setDataFileAside(m_storagePath, QDateTime::currentDateTime());
        const QString line = QStringLiteral("WiFiHostMap 載入失敗：%1（%2）")
                                 .arg(error.userMessage(), target.isEmpty() ? QStringLiteral("無法移開")
                                                                            : QStringLiteral("原檔已保留為 ") + target);
        qCCritical(lcDevice).noquote() << line;
        LogPanelRelay::warn(line);
    }
}

void WiFiHostMap::save()
{
    const QHash<QString, Entry> copy = snapshot();
    try {
        QJsonObject root;
        for (auto it = copy.constBegin(); it != copy.constEnd(); ++it) {
            QJsonObject object;
            object.insert(kUdid, it->udid);
            object.insert(kCachedName, it->cachedName);
            object.insert(kCachedOsVersion, it->cachedOsVersion);
            object.insert(kLastSeen, json::encodeDate(it->lastSeen));
            root.insert(it.key(), object);
        }
        writeFileAtomically(m_storagePath, QJsonDocument(root).toJson(QJsonDocument::Compact));
    } catch (const OrvexError& error) {
        qCCritical(lcDevice, "WiFiHostMap 寫入失敗：%s", qUtf8Printable(error.userMessage()));
    }
}

} // namespace orvex
