#include "Orvex/Platform/Maps/TileStore.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

namespace orvex {

namespace {
// Marks a reply the store cut off for being larger than any tile.
constexpr char kTooLargeProperty[] = "orvexTooLarge";
// Marks a reply the store aborted because it is going away. Qt reports its own transfer time-out as an abort too
// (OperationCanceledError), so an abort without this mark is a server that did not answer in time.
constexpr char kAbortedByStoreProperty[] = "orvexAbortedByStore";

// Scheme, host and port: where the tiles come from, without the tile's own path.
QString originOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QString notATile(const QUrl& url)
{
    return QStringLiteral("圖磚伺服器的回應不是圖磚（%1）").arg(originOf(url));
}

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
    m_decoders.setMaxThreadCount(2);
    m_diskWriter.setMaxThreadCount(1);
}

TileStore::~TileStore()
{
    for (auto& reply : m_inFlight)
        if (reply) {
            reply->setProperty(kAbortedByStoreProperty, true);
            reply->abort();
        }
    // Tiles on their way to the disk are written whole before the store goes.
    m_diskWriter.waitForDone();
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
    ++m_generation;
    m_loading.clear();
    m_diskWriter.waitForDone();   // a write still queued would put a tile back after the folder was emptied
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

    QList<TileKey> toFail;
    for (const TileKey& key : std::as_const(order)) {
        if (m_memory.contains(key) || m_inFlight.contains(key) || m_loading.contains(key))
            continue;
        if (m_disk->contains(key)) {
            // Each load that lands pumps again, so the tiles passed over here follow.
            if (m_loading.size() < kDiskLoadsInFlight)
                loadFromDisk(key, *m_disk->claim(key));
            continue;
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
}

template<typename Work, typename Then>
void TileStore::decodeElsewhere(Work work, Then then)
{
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this,
            [this, watcher, generation = m_generation, then = std::move(then)]() mutable {
                watcher->deleteLater();
                if (generation == m_generation)
                    then(watcher->result());
            });
    watcher->setFuture(QtConcurrent::run(&m_decoders, std::move(work)));
}

void TileStore::loadFromDisk(const TileKey& key, const QString& file)
{
    m_loading.insert(key);
    decodeElsewhere(
        [file] {
            const std::optional<QByteArray> bytes = TileDiskCache::readFile(file);
            return bytes ? decodeTile(*bytes) : QImage();
        },
        [this, key](QImage image) {
            m_loading.remove(key);
            if (image.isNull()) {
                // Gone or damaged: the tile is downloaded again.
                if (const QString stale = m_disk->forget(key); !stale.isEmpty())
                    m_diskWriter.start([stale] { TileDiskCache::removeFiles({stale}); });
            } else {
                store(key, std::move(image));
                Q_EMIT tileLoaded(key);
            }
            schedulePump();
        });
}

void TileStore::keepOnDisk(const TileKey& key, const QByteArray& bytes)
{
    QStringList evicted;
    const std::optional<QString> file = m_disk->admit(key, bytes.size(), evicted);
    QPointer<TileStore> self(this);
    m_diskWriter.start([self, key, bytes, file, evicted] {
        TileDiskCache::removeFiles(evicted);
        if (!file || TileDiskCache::writeFile(*file, bytes))
            return;
        // Not kept after all (a full or read-only disk): the index follows, on the store's thread.
        QMetaObject::invokeMethod(self, [self, key] {
            if (self)
                self->m_disk->forget(key);
        }, Qt::QueuedConnection);
    });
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
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray bytes;
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        bytes = reply->read(kMaxTileBytes + 1);
    // A tile cut short may still decode, as the top of a picture: it is a failed download, never kept.
    const bool cutShort = !bytes.isEmpty() && bytes.size() <= kMaxTileBytes
                          && HttpTransportError::ofFinishedReply(*reply, bytes.size()).has_value();
    if (bytes.isEmpty() || bytes.size() > kMaxTileBytes || cutShort) {
        m_inFlight.remove(key);
        // An answer that is not a tile was left unread: what arrived of it is still waiting in the reply.
        noteSourceFailure(key, *reply, status, bytes.size() + reply->bytesAvailable());
        fail(key);
        schedulePump();
        return;
    }
    // The key stays in flight until its picture is decoded, so the pump does not ask for it again meanwhile.
    decodeElsewhere([bytes] { return decodeTile(bytes); },
                    [this, key, bytes, url = reply->url(), status](QImage image) {
                        m_inFlight.remove(key);
                        if (image.isNull()) {
                            noteSourceFailure(key, notATile(url));
                            fail(key);
                        } else {
                            noteSourceSuccess(key, url);
                            keepOnDisk(key, bytes);
                            store(key, std::move(image));
                            Q_EMIT tileLoaded(key);
                        }
                        schedulePump();
                    });
}

void TileStore::noteSourceFailure(const TileKey& key, const QNetworkReply& reply, int status, qint64 bytesReceived)
{
    const bool tooLarge = reply.property(kTooLargeProperty).toBool();
    // Aborted by the store itself (going away): nothing was learnt about the server.
    if (reply.property(kAbortedByStoreProperty).toBool())
        return;
    if (m_failingSources.contains(key.urlTemplate))
        return;
    const QString origin = originOf(reply.url());
    std::optional<HttpTransportError> failure;
    if (reply.error() == QNetworkReply::OperationCanceledError && !tooLarge) {
        failure = HttpTransportError(HttpTransportError::Code::timedOut, origin);
    } else if (!tooLarge) {
        failure = HttpTransportError::ofFinishedReply(reply, bytesReceived);
    }
    if (failure) {
        // A failed tile is asked again only once its wait is over, at the next pan: the remedy says so.
        noteSourceFailure(key, QStringLiteral("地圖圖磚無法載入：%1\n可能原因：沒有網路連線，或圖磚伺服器無法使用\n"
                                              "解決方式：請確認網路連線；失敗的圖磚會在 %2 秒後、再次移動地圖時重新載入")
                                   .arg(failure->summary())
                                   .arg(kRetryAfterSeconds));
        return;
    }
    noteSourceFailure(key, status != 0 && (status < 200 || status > 299)
                               ? QStringLiteral("圖磚伺服器回應錯誤（HTTP %1，%2）").arg(status).arg(origin)
                               : notATile(reply.url()));
}

// `message` is the whole text, or the server's answer alone, which is told with its causes and remedy.
void TileStore::noteSourceFailure(const TileKey& key, const QString& message)
{
    if (m_failingSources.contains(key.urlTemplate))
        return;
    m_failingSources.insert(key.urlTemplate);
    QString text = message;
    if (!text.startsWith(QStringLiteral("地圖圖磚無法載入："))) {
        text = QStringLiteral("地圖圖磚無法載入：") + message
               + QStringLiteral("\n可能原因：圖磚位址有誤，或伺服器拒絕了要求\n"
                                "解決方式：請確認設定檔中的圖磚位址（map.tiles.*），或稍後再試");
    }
    qCWarning(lcGeneral, "%s", qUtf8Printable(text));
    Q_EMIT tileSourceFailing(text);
}

void TileStore::noteSourceSuccess(const TileKey& key, const QUrl& url)
{
    if (!m_failingSources.contains(key.urlTemplate))
        return;
    // A server that has no tiles for some places answers the others: it is back only when every tile wanted of it
    // is here, or each pan would tell its failure and its return again.
    for (const auto& wanted : std::as_const(m_wishes)) {
        for (const TileKey& other : wanted) {
            if (other.urlTemplate == key.urlTemplate && !(other == key) && !m_memory.contains(other)
                && !m_disk->contains(other) && tileURL(other).isValid())
                return;
        }
    }
    m_failingSources.remove(key.urlTemplate);
    const QString message = QStringLiteral("地圖圖磚已恢復載入（%1）").arg(originOf(url));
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
