#include "Orvex/Platform/Maps/TileStore.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace orvex {

namespace {
// Marks a reply the store cut off for being larger than any tile.
constexpr char kTooLargeProperty[] = "orvexTooLarge";

// Scheme, host and port: where the tiles come from, without the tile's own path.
QString originOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// Disk reads and decodes per event-loop turn: a screenful of cached tiles appears over a few frames instead of
// stalling one.
constexpr int kDiskLoadsPerTurn = 8;

QImage decodeTile(const QByteArray& bytes)
{
    QImage image = QImage::fromData(bytes);
    if (image.isNull() || image.width() > 1024 || image.height() > 1024)
        return {};
    // The format the raster painter draws fastest.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
}
} // namespace

TileStore::TileStore(MapServiceSettings settings, QString cacheDirectory, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_disk(std::make_unique<TileDiskCache>(std::move(cacheDirectory), qint64(m_settings.tileCacheMegabytes) * 1024 * 1024)),
      m_memory(int(kMemoryCacheBytes / 1024)),
      m_network(new QNetworkAccessManager(this))
{
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setInterval(0);
    connect(&m_pumpTimer, &QTimer::timeout, this, &TileStore::pump);
}

TileStore::~TileStore()
{
    for (auto& reply : m_inFlight)
        if (reply)
            reply->abort();
}

QString TileStore::defaultCacheDirectory()
{
    return AppPaths::cacheDirectory() + QStringLiteral("/tiles");
}

void TileStore::setSettings(const MapServiceSettings& settings)
{
    const bool sourcesChanged = settings.userAgent != m_settings.userAgent || settings.offline != m_settings.offline;
    m_settings = settings;
    m_disk->setCapacityBytes(qint64(settings.tileCacheMegabytes) * 1024 * 1024);
    if (sourcesChanged)
        m_failedAt.clear();
    schedulePump();
    Q_EMIT tilesReset();
}

const QImage* TileStore::tile(const TileKey& key) const
{
    return m_memory.object(key);
}

void TileStore::request(QObject* requester, const QList<TileKey>& keys)
{
    if (!requester)
        return;
    if (!m_wishes.contains(requester))
        connect(requester, &QObject::destroyed, this, [this, requester] { m_wishes.remove(requester); });
    m_wishes.insert(requester, keys);
    schedulePump();
}

void TileStore::insertTile(const TileKey& key, QImage image)
{
    if (image.isNull())
        return;
    store(key, std::move(image));
    Q_EMIT tileLoaded(key);
}

void TileStore::clearCache()
{
    m_memory.clear();
    m_disk->clear();
    m_failedAt.clear();
    Q_EMIT tilesReset();
}

void TileStore::schedulePump()
{
    if (!m_pumpTimer.isActive())
        m_pumpTimer.start();
}

bool TileStore::recentlyFailed(const TileKey& key) const
{
    auto it = m_failedAt.find(key);
    return it != m_failedAt.end() && QDateTime::currentMSecsSinceEpoch() - *it < kRetryAfterSeconds * 1000;
}

void TileStore::store(const TileKey& key, QImage image)
{
    const int cost = std::max(1, int(image.sizeInBytes() / 1024));
    m_memory.insert(key, new QImage(std::move(image)), cost);
    m_failedAt.remove(key);
}

void TileStore::pump()
{
    // One pass over every wish list, interleaved so each requester's most wanted tiles come first.
    QList<TileKey> order;
    QSet<TileKey> seen;
    qsizetype longest = 0;
    for (const auto& list : std::as_const(m_wishes))
        longest = std::max(longest, list.size());
    for (qsizetype i = 0; i < longest; ++i) {
        for (const auto& list : std::as_const(m_wishes)) {
            if (i < list.size() && !seen.contains(list[i])) {
                seen.insert(list[i]);
                order.append(list[i]);
            }
        }
    }

    int diskLoads = 0;
    bool more = false;
    QList<TileKey> toFail;
    for (const TileKey& key : std::as_const(order)) {
        if (m_memory.contains(key) || m_inFlight.contains(key))
            continue;
        if (auto bytes = m_disk->read(key)) {
            if (diskLoads >= kDiskLoadsPerTurn) {
                more = true;
                continue;
            }
            ++diskLoads;
            QImage image = decodeTile(*bytes);
            if (!image.isNull()) {
                store(key, std::move(image));
                Q_EMIT tileLoaded(key);
                continue;
            }
        }
        if (recentlyFailed(key))
            continue;
        if (m_settings.offline || !tileURL(key).isValid()) {
            toFail.append(key);
            continue;
        }
        if (m_inFlight.size() < kMaxConcurrentDownloads)
            startDownload(key);
    }
    for (const TileKey& key : toFail)
        fail(key);
    if (more)
        schedulePump();
}

void TileStore::startDownload(const TileKey& key)
{
    QNetworkRequest request(tileURL(key));
    request.setHeader(QNetworkRequest::UserAgentHeader, m_settings.userAgent);
    request.setTransferTimeout(int(m_settings.timeoutSeconds * 1000));
    request.setMaximumRedirectsAllowed(3);
    QNetworkReply* reply = m_network->get(request);
    m_inFlight.insert(key, reply);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxTileBytes || total > kMaxTileBytes) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { finishDownload(reply, key); });
}

void TileStore::finishDownload(QNetworkReply* reply, const TileKey& key)
{
    reply->deleteLater();
    m_inFlight.remove(key);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage image;
    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        bytes = reply->read(kMaxTileBytes + 1);
        if (bytes.size() <= kMaxTileBytes)
            image = decodeTile(bytes);
    }
    if (image.isNull()) {
        noteSourceFailure(key, *reply, status);
        fail(key);
    } else {
        noteSourceSuccess(key, *reply);
        m_disk->write(key, bytes);
        store(key, std::move(image));
        Q_EMIT tileLoaded(key);
    }
    schedulePump();
}

void TileStore::noteSourceFailure(const TileKey& key, const QNetworkReply& reply, int status)
{
    const bool tooLarge = reply.property(kTooLargeProperty).toBool();
    // Aborted by the store itself (going away): nothing was learnt about the server.
    if (reply.error() == QNetworkReply::OperationCanceledError && !tooLarge)
        return;
    if (m_failingSources.contains(key.urlTemplate))
        return;
    m_failingSources.insert(key.urlTemplate);
    const QString origin = originOf(reply.url());
    QString message;
    if (status == 0 && reply.error() != QNetworkReply::NoError && !tooLarge) {
        message = QStringLiteral("地圖圖磚無法載入：%1\n可能原因：沒有網路連線，或圖磚伺服器無法使用\n"
                                 "解決方式：請確認網路連線；恢復後移動地圖即會重新載入圖磚")
                      .arg(HttpTransportError::fromReply(reply).summary());
    } else {
        const QString answer = status != 0 && (status < 200 || status > 299)
                                   ? QStringLiteral("圖磚伺服器回應錯誤（HTTP %1，%2）").arg(status).arg(origin)
                                   : QStringLiteral("圖磚伺服器的回應不是圖磚（%1）").arg(origin);
        message = answer + QStringLiteral("\n可能原因：圖磚位址有誤，或伺服器拒絕了要求\n"
                                          "解決方式：請確認設定檔中的圖磚位址（map.tiles.*），或稍後再試");
        message.prepend(QStringLiteral("地圖圖磚無法載入："));
    }
    qCWarning(lcGeneral, "%s", qUtf8Printable(message));
    Q_EMIT tileSourceFailing(message);
}

void TileStore::noteSourceSuccess(const TileKey& key, const QNetworkReply& reply)
{
    if (!m_failingSources.remove(key.urlTemplate))
        return;
    const QString message = QStringLiteral("地圖圖磚已恢復載入（%1）").arg(originOf(reply.url()));
    qCInfo(lcGeneral, "%s", qUtf8Printable(message));
    Q_EMIT tileSourceRecovered(message);
}

void TileStore::fail(const TileKey& key)
{
    m_failedAt.insert(key, QDateTime::currentMSecsSinceEpoch());
    Q_EMIT tileFailed(key);
}

} // namespace orvex

// Named here so the meta-object code is generated with this file whenever it changes.
#include "moc_TileStore.cpp"
