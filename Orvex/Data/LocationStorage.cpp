// Loading, saving and the one-time identifier write-back of the place and route files.
#include "Orvex/Data/LocationStorage.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvex {

namespace {

QJsonArray parseTopLevelArray(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        throw JSONDecodingError(QStringLiteral("JSON 解析失敗：%1（位置 %2）").arg(error.errorString()).arg(error.offset));
    if (!document.isArray())
        throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：最外層不是陣列"));
    return document.array();
}

// The compact array written one record at a time: the same bytes as one QJsonDocument of the whole list,
// without holding the whole list's JSON tree in memory next to the list itself.
template<typename T>
QByteArray compactArray(const QList<T>& records)
{
    QByteArray data("[");
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            data.append(',');
        data.append(QJsonDocument(toJson(records[i])).toJson(QJsonDocument::Compact));
    }
    data.append(']');
    return data;
}

} // namespace

LocationStorage::LocationStorage(QObject* parent)
    : LocationStorage(AppPaths::applicationSupportDirectory(), UserDefaults::standard(), Clock::system(), parent)
{
}

LocationStorage::LocationStorage(QString storageDirectory, UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_storageDirectory(std::move(storageDirectory))
    , m_defaults(defaults)
    , m_clock(clock)
{
    // A folder that cannot be made leaves both lists empty and every save failing; nothing else to do here.
    AppPaths::ensurePrivateDirectory(m_storageDirectory);
    m_bookmarks = loadFile<QList<LocationBookmark>>(bookmarksFileName, [this](const QByteArray& data) {
        return decodeBookmarks(data, &m_clock);
    });
    m_routes = loadFile<QList<Route>>(routesFileName, [](const QByteArray& data) { return decodeRoutes(data); });
    migrateToULIDIfNeeded();
}

LocationStorage::~LocationStorage() = default;

void LocationStorage::setBookmarks(QList<LocationBookmark> bookmarks)
{
    if (bookmarks == m_bookmarks)
        return;
    m_bookmarks = std::move(bookmarks);
    Q_EMIT bookmarksChanged();
}

void LocationStorage::setRoutes(QList<Route> routes)
{
    if (routes == m_routes)
        return;
    m_routes = std::move(routes);
    Q_EMIT routesChanged();
}

QString LocationStorage::bookmarksFilePath() const
{
    return QDir(m_storageDirectory).filePath(bookmarksFileName);
}

QString LocationStorage::routesFilePath() const
{
    return QDir(m_storageDirectory).filePath(routesFileName);
}

template<typename List, typename Decode>
List LocationStorage::loadFile(const QString& fileName, Decode decode)
{
    const QString path = QDir(m_storageDirectory).filePath(fileName);
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    // Files of older versions may be readable by others; they reveal where the user goes.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString problem;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray data = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            try {
                return decode(data);
            } catch (const JSONDecodingError& error) {
                problem = error.userMessage();
            }
        } else {
            problem = file.errorString();
        }
    } else {
        problem = file.errorString();
    }
    // The list loads empty, but the user's file must survive the next save of that list.
    qCWarning(lcGeneral).noquote() << QStringLiteral("無法載入 %1：%2").arg(fileName, problem);
    if (!setAside(fileName))
        m_unsafeToReplace.insert(fileName);
    return {};
}

bool LocationStorage::setAside(const QString& fileName)
{
    const QDir directory(m_storageDirectory);
    const QString source = directory.filePath(fileName);
    if (!QFileInfo::exists(source))
        return true;  // gone already: nothing left to protect
    const QString stamp = m_clock.currentDateTime().toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString target = directory.filePath(QStringLiteral("%1.corrupt-%2").arg(fileName, stamp));
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = directory.filePath(QStringLiteral("%1.corrupt-%2-%3").arg(fileName, stamp).arg(n));
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        qCWarning(lcGeneral).noquote()
            << QStringLiteral("無法將 %1 移至 %2，在移開之前不會覆寫它").arg(fileName, QFileInfo(target).fileName());
        return false;
    }
    qCWarning(lcGeneral).noquote()
        << QStringLiteral("%1 無法解碼，原檔已保留為 %2").arg(fileName, QFileInfo(target).fileName());
    return true;
}

QList<LocationBookmark> LocationStorage::decodeBookmarks(const QByteArray& data, Clock* clock)
{
    const QJsonArray array = parseTopLevelArray(data);
    std::function<QDateTime()> now;
    if (clock)
        now = [clock] { return clock->currentDateTime().toUTC(); };
    QList<LocationBookmark> bookmarks;
    bookmarks.reserve(array.size());
    for (const QJsonValue& element : array)
        bookmarks.append(locationBookmarkFromJson(element, now));
    return bookmarks;
}

QList<Route> LocationStorage::decodeRoutes(const QByteArray& data)
{
    const QJsonArray array = parseTopLevelArray(data);
    QList<Route> routes;
    routes.reserve(array.size());
    for (const QJsonValue& element : array)
        routes.append(routeFromJson(element));
    return routes;
}

QByteArray LocationStorage::encodeBookmarks(const QList<LocationBookmark>& bookmarks)
{
    return compactArray(bookmarks);
}

QByteArray LocationStorage::encodeRoutes(const QList<Route>& routes)
{
    return compactArray(routes);
}

bool LocationStorage::saveBookmarks()
{
    QByteArray data;
    try {
        data = encodeBookmarks(m_bookmarks);
    } catch (const JSONEncodingError& error) {
        qCWarning(lcGeneral).noquote() << QStringLiteral("未儲存 %1：%2").arg(bookmarksFileName, error.userMessage());
        return false;
    }
    return writeList(bookmarksFileName, data);
}

bool LocationStorage::saveRoutes()
{
    QByteArray data;
    try {
        data = encodeRoutes(m_routes);
    } catch (const JSONEncodingError& error) {
        qCWarning(lcGeneral).noquote() << QStringLiteral("未儲存 %1：%2").arg(routesFileName, error.userMessage());
        return false;
    }
    return writeList(routesFileName, data);
}

bool LocationStorage::writeList(const QString& fileName, const QByteArray& data)
{
    if (m_unsafeToReplace.contains(fileName)) {
        if (!setAside(fileName))
            return false;
        m_unsafeToReplace.remove(fileName);
    }
    const bool written = writeAtomically(data, QDir(m_storageDirectory).filePath(fileName));
    if (!written)
        qCWarning(lcGeneral).noquote() << QStringLiteral("無法寫入 %1").arg(fileName);
    return written;
}

void LocationStorage::migrateToULIDIfNeeded()
{
    if (m_defaults.boolValue(didMigrateToULIDKey).value_or(false))
        return;
    if (!m_bookmarks.isEmpty())
        saveBookmarks();
    if (!m_routes.isEmpty())
        saveRoutes();
    // Set even when nothing was written, so the write-back runs at most once per account.
    m_defaults.setBool(didMigrateToULIDKey, true);
}

bool LocationStorage::writeAtomically(const QByteArray& data, const QString& targetPath)
{
    const QString temporaryPath = targetPath + QStringLiteral(".new");
    try {
        writeFileAtomically(temporaryPath, data);
        // rename(2) replaces an existing target in one step; the folder's fsync makes the new name durable.
        if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(targetPath).constData()) == 0) {
            const int directory = ::open(QFile::encodeName(QFileInfo(targetPath).absolutePath()).constData(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (directory >= 0) {
                ::fsync(directory);
                ::close(directory);
            }
            return true;
        }
    } catch (const AtomicWriteError&) {
    }
    bool written = false;
    try {
        writeFileAtomically(targetPath, data);
        written = true;
    } catch (const AtomicWriteError&) {
    }
    QFile::remove(temporaryPath);
    return written;
}

} // namespace orvex
