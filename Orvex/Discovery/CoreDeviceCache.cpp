#include "Orvex/Discovery/CoreDeviceCache.h"

#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

#include <sqlite3.h>

#include <functional>

namespace orvex {

namespace {

const char kQuery[] = "SELECT deviceInfoJSON FROM local_device_info_cache";

std::optional<QString> stringMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> osVersionOf(const QJsonObject& object)
{
    const QJsonValue version = object.value(QLatin1String("osVersionNumber"));
    if (!version.isObject())
        return std::nullopt;
    return stringMember(version.toObject(), "stringValue");
}

QString withoutDashes(QString udid)
{
    return udid.remove(QLatin1Char('-'));
}

enum class ReadOutcome { missing, openFailed, read };

// Visits each row's JSON object in query order until `visit` returns false. A row without text, with invalid
// JSON or with something other than an object is skipped. A locked or corrupt database ends the rows early.
ReadOutcome readRows(const QString& path, const std::function<bool(const QJsonObject&)>& visit)
{
    if (!QFileInfo(path).isFile())
        return ReadOutcome::missing;
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    // Read-only and never created: the file belongs to another program.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        qCWarning(lcDevice).noquote() << "CoreDevice 資料庫開啟失敗：" << (db ? sqlite3_errmsg(db) : "?");
        sqlite3_close(db);
        return ReadOutcome::openFailed;
    }
    // The owner may be writing; wait a little for its lock rather than fail at once, never long.
    sqlite3_busy_timeout(db, CoreDeviceCache::kBusyTimeoutMs);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr) != SQLITE_OK) {
        // Also a locked, corrupt or foreign file: the answer is empty, but say why.
        qCWarning(lcDevice).noquote() << "CoreDevice 資料庫查詢失敗：" << sqlite3_errmsg(db);
        sqlite3_close(db);
        return ReadOutcome::read;
    }
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW) {
            if (rc != SQLITE_DONE)
                qCWarning(lcDevice).noquote() << "CoreDevice 資料庫讀取中斷：" << sqlite3_errmsg(db);
            break;
        }
        const unsigned char* text = sqlite3_column_text(statement, 0);
        if (!text)
            continue;
        const int length = sqlite3_column_bytes(statement, 0);
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(text), length), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        if (!visit(document.object()))
            break;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ReadOutcome::read;
}

} // namespace

QString normalizeNameForMatching(const QString& name)
{
    QString result;
    bool separatorSeen = false;
    // Lower-casing first is safe here: whatever non-ASCII a character lower-cases to, it is dropped below.
    const QString lowered = name.toLower();
    // Whole characters as the user sees them: "e" with a combining accent is one non-ASCII character and goes as a
    // whole, never leaving its bare "e" behind.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, lowered);
    for (qsizetype start = 0, end = characters.toNextBoundary(); end > start;
         start = end, end = characters.toNextBoundary()) {
        if (end - start != 1)
            continue;
        const QChar c = lowered[start];
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            result.append(c);
            separatorSeen = false;
        } else if (u == u' ') {
            if (!separatorSeen && !result.isEmpty())
                result.append(QLatin1Char('-'));
            separatorSeen = true;
        }
    }
    while (result.endsWith(QLatin1Char('-')))
        result.chop(1);
    return result;
}

std::optional<CoreDeviceEntry> matchCoreDeviceEntry(const QString& hostName, const QList<CoreDeviceEntry>& registry)
{
    QString label = hostName.toLower();
    if (label.endsWith(QLatin1String(".local.")))
        label.chop(7);
    else if (label.endsWith(QLatin1String(".local")))
        label.chop(6);
    while (label.endsWith(QLatin1Char('-')))
        label.chop(1);
    // An empty label would equal the empty name of a device whose name has no ASCII at all: no evidence of anything.
    if (label.isEmpty())
        return std::nullopt;

    for (const CoreDeviceEntry& entry : registry) {
        if (entry.normalizedHostname == label)
            return entry;
    }
    const CoreDeviceEntry* best = nullptr;
    for (const CoreDeviceEntry& entry : registry) {
        if (entry.normalizedHostname.isEmpty())
            continue;
        if (!entry.normalizedHostname.contains(label) && !label.contains(entry.normalizedHostname))
            continue;
        if (!best || entry.normalizedHostname.size() > best->normalizedHostname.size())
            best = &entry;
    }
    if (!best)
        return std::nullopt;
    // A partial match ties an advertised name to a known device on likeness alone: keep a trace of it.
    qCInfo(lcDevice).noquote() << QStringLiteral("CoreDevice 名稱部分比對：hostname=%1 → %2（%3…）")
                                      .arg(hostName, best->name, best->udid.left(8));
    return *best;
}

QString CoreDeviceCache::relativePath()
{
    return QStringLiteral(
        "Library/Containers/com.apple.CoreDevice.CoreDeviceService/Data/Library/Developer/CoreDevice/Devices/"
        "db.sqlite");
}

QString CoreDeviceCache::defaultDatabasePath()
{
    if (const auto configured = UserDefaults::standard().stringValue(QLatin1String(pathDefaultsKey));
        configured && !configured->trimmed().isEmpty())
        return *configured;
    return QDir::homePath() + QLatin1Char('/') + relativePath();
}

CoreDeviceCache::CoreDeviceCache() : m_path(defaultDatabasePath()) {}

CoreDeviceCache::CoreDeviceCache(QString databasePath) : m_path(std::move(databasePath)) {}

CoreDeviceCache::Lookup CoreDeviceCache::lookupCoreDeviceEntry(const QString& udid) const
{
    const QString wanted = withoutDashes(udid);
    Lookup found;
    bool matched = false;
    const ReadOutcome outcome = readRows(m_path, [&](const QJsonObject& row) {
        const auto rowUDID = stringMember(row, "udid");
        if (!rowUDID)
            return true;
        // A udid of nothing but "-" names no device, not even when that is what was asked for.
        const QString rowKey = withoutDashes(*rowUDID);
        if (rowKey.isEmpty() || rowKey.compare(wanted, Qt::CaseInsensitive) != 0)
            return true;
        found.name = stringMember(row, "name");
        found.productType = stringMember(row, "productType");
        found.osVersion = osVersionOf(row);
        matched = true;
        return false;
    });
    if (outcome == ReadOutcome::missing) {
        qCDebug(lcDevice).noquote() << QStringLiteral("CoreDevice 資料庫不存在：%1").arg(m_path);
        return {};
    }
    if (outcome == ReadOutcome::openFailed) {
        qCCritical(lcDevice).noquote() << "無法開啟 CoreDevice 資料庫";
        return {};
    }
    if (!matched) {
        qCDebug(lcDevice).noquote()
            << QStringLiteral("CoreDevice 資料庫中未找到 UDID %1... 的設備").arg(udid.left(8));
        return {};
    }
    const QString unknown = QStringLiteral("unknown");
    qCDebug(lcDevice).noquote() << QStringLiteral("CoreDevice 查詢到設備：%1 (%2) iOS %3")
                                       .arg(found.name.value_or(unknown), found.productType.value_or(unknown),
                                            found.osVersion.value_or(unknown));
    return found;
}

QList<CoreDeviceEntry> CoreDeviceCache::loadCoreDeviceRegistry() const
{
    QList<CoreDeviceEntry> entries;
    const ReadOutcome outcome = readRows(m_path, [&](const QJsonObject& row) {
        const auto deviceType = stringMember(row, "deviceType");
        if (!deviceType || (*deviceType != QLatin1String("iPhone") && *deviceType != QLatin1String("iPad")))
            return true;
        const auto udid = stringMember(row, "udid");
        const auto name = stringMember(row, "name");
        // A udid of nothing but "-" or an empty name is a damaged row, not a device: it could only ever be
        // matched by accident, and the lookup by udid would never find it again.
        if (!udid || !name || withoutDashes(*udid).isEmpty() || name->isEmpty())
            return true;
        entries.append({*udid, *name, osVersionOf(row), normalizeNameForMatching(*name)});
        return true;
    });
    if (outcome == ReadOutcome::read)
        qCDebug(lcDevice).noquote() << QStringLiteral("CoreDevice registry 載入 %1 台 iPhone/iPad").arg(entries.size());
    return entries;
}

} // namespace orvex
