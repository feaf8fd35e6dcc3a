#include "Orvex/Platform/Maps/TileDiskCache.h"

#include "Orvex/Platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace orvex {

TileDiskCache::TileDiskCache(QString directory, qint64 capacityBytes)
    : m_directory(std::move(directory)), m_capacity(std::max<qint64>(0, capacityBytes))
{
    AppPaths::ensurePrivateDirectory(m_directory);
    // Older files count as used longer ago, so a restart keeps the LRU order approximately.
    std::vector<std::pair<QDateTime, QString>> found;
    QDirIterator it(m_directory, {QStringLiteral("*.tile")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = QDir(m_directory).relativeFilePath(info.filePath());
        m_entries.insert(rel, Entry{info.size(), 0});
        m_totalBytes += info.size();
        found.emplace_back(info.lastModified(), rel);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [time, rel] : found)
        m_entries[rel].lastUse = ++m_useCounter;
    removeFiles(trim());
}

QString TileDiskCache::relativePath(const TileKey& key) const
{
    auto folder = m_sourceFolders.constFind(key.urlTemplate);
    if (folder == m_sourceFolders.cend()) {
        const QByteArray hash =
            QCryptographicHash::hash(key.urlTemplate.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
        folder = m_sourceFolders.insert(key.urlTemplate, QString::fromLatin1(hash));
    }
    return *folder + QLatin1Char('/') + QString::number(key.z) + QLatin1Char('_') + QString::number(key.x)
           + QLatin1Char('_') + QString::number(key.y) + QStringLiteral(".tile");
}

bool TileDiskCache::contains(const TileKey& key) const
{
    return m_entries.contains(relativePath(key));
}

std::optional<QString> TileDiskCache::claim(const TileKey& key)
{
    const QString rel = relativePath(key);
    auto it = m_entries.find(rel);
    if (it == m_entries.end())
        return std::nullopt;
    it->lastUse = ++m_useCounter;
    return m_directory + QLatin1Char('/') + rel;
}

std::optional<QString> TileDiskCache::admit(const TileKey& key, qint64 size, QStringList& evicted)
{
    if (size > m_capacity)
        return std::nullopt;
    const QString rel = relativePath(key);
    if (auto it = m_entries.find(rel); it != m_entries.end())
        m_totalBytes -= it->size;
    m_entries.insert(rel, Entry{size, ++m_useCounter});
    m_totalBytes += size;
    evicted += trim();
    return m_directory + QLatin1Char('/') + rel;
}

QString TileDiskCache::forget(const TileKey& key)
{
    const QString rel = relativePath(key);
    auto it = m_entries.find(rel);
    if (it == m_entries.end())
        return {};
    m_totalBytes -= it->size;
    m_entries.erase(it);
    return m_directory + QLatin1Char('/') + rel;
}

std::optional<QByteArray> TileDiskCache::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    return file.readAll();
}

bool TileDiskCache::writeFile(const QString& path, const QByteArray& bytes)
{
    AppPaths::ensurePrivateDirectory(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void TileDiskCache::removeFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        QFile::remove(path);
}

std::optional<QByteArray> TileDiskCache::read(const TileKey& key)
{
    const std::optional<QString> path = claim(key);
    if (!path)
        return std::nullopt;
    std::optional<QByteArray> bytes = readFile(*path);
    if (!bytes)
        forget(key);
    return bytes;
}

void TileDiskCache::write(const TileKey& key, const QByteArray& bytes)
{
    QStringList evicted;
    const std::optional<QString> path = admit(key, bytes.size(), evicted);
    removeFiles(evicted);
    if (path && !writeFile(*path, bytes))
        forget(key);
}

void TileDiskCache::clear()
{
    QDir dir(m_directory);
    for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(dir.filePath(sub)).removeRecursively();
    for (const QString& file : dir.entryList(QDir::Files))
        dir.remove(file);
    m_entries.clear();
    m_totalBytes = 0;
}

void TileDiskCache::setCapacityBytes(qint64 bytes)
{
    m_capacity = std::max<qint64>(0, bytes);
    removeFiles(trim());
}

QStringList TileDiskCache::trim()
{
    QStringList removed;
    if (m_totalBytes <= m_capacity)
        return removed;
    std::vector<std::pair<quint64, QString>> byAge;
    byAge.reserve(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        byAge.emplace_back(it->lastUse, it.key());
    std::sort(byAge.begin(), byAge.end());
    for (const auto& [use, rel] : byAge) {
        if (m_totalBytes <= m_capacity)
            break;
        removed.append(m_directory + QLatin1Char('/') + rel);
        m_totalBytes -= m_entries.value(rel).size;
        m_entries.remove(rel);
    }
    return removed;
}

} // namespace orvex
