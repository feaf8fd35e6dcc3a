// Where map tiles come from: decoded tiles in memory, downloaded tiles on disk, and the tile servers behind them.
// Views and snapshots say which tiles they want, most important first; the store loads those and nothing else,
// a few downloads at a time, and says when each tile is ready or has failed.
#pragma once

#include "Orvex/Platform/Maps/MapServiceSettings.h"
#include "Orvex/Platform/Maps/TileDiskCache.h"
#include "Orvex/Platform/Maps/TileKey.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvex {

class TileStore : public QObject {
    Q_OBJECT
public:
    // Decoded tiles kept in memory, in bytes.
    static constexpr qint64 kMemoryCacheBytes = 128ll * 1024 * 1024;
    // No real tile is larger; a bigger answer is not a tile.
    static constexpr qint64 kMaxTileBytes = 1024 * 1024;
    // Downloads in flight at once (the public servers ask clients to keep this small).
    static constexpr int kMaxConcurrentDownloads = 4;
    // Tiles read from disk and decoded at once, off the GUI thread.
    static constexpr int kDiskLoadsInFlight = 8;
    // A tile that failed is not asked for again before this many seconds.
    static constexpr int kRetryAfterSeconds = 30;

    // Tiles are kept on disk under `cacheDirectory`.
    explicit TileStore(MapServiceSettings settings, QString cacheDirectory = defaultCacheDirectory(), QObject* parent = nullptr);
    ~TileStore() override;

    // tiles/ in the app's cache folder under $XDG_CACHE_HOME.
    static QString defaultCacheDirectory();

    const MapServiceSettings& settings() const { return m_settings; }
    void setSettings(const MapServiceSettings& settings);

    // A decoded tile in memory, or null. Never loads anything.
    const QImage* tile(const TileKey& key) const;
    // Replaces what `requester` wants, most wanted first. Tiles no requester wants any more are not started;
    // downloads already running finish and are kept. A requester's wishes end when it is destroyed.
    void request(QObject* requester, const QList<TileKey>& keys);

    // Puts a decoded tile in memory, as if it had been loaded (tiles drawn by the app itself, tests, benchmarks).
    void insertTile(const TileKey& key, QImage image);
    // Empties the memory and the disk cache (the settings' "clear cache").
    void clearCache();
    TileDiskCache& diskCache() { return *m_disk; }
    int downloadsInFlight() const { return int(m_inFlight.size()); }

Q_SIGNALS:
    void tileLoaded(const orvex::TileKey& key);
    // Offline, unreachable, not an image, or an unusable address: the view shows what it has instead.
    void tileFailed(const orvex::TileKey& key);
    // What the store holds or where its tiles come from changed other than by a tile arriving (cleared, new
    // settings): views that keep a drawn picture draw it again.
    void tilesReset();
    // The downloads of a tile source started failing (no network, the server unreachable, refusing or too slow):
    // said once, until the source answers every tile wanted of it again. `message` gives the cause with the host, "可能原因：" and
    // "解決方式：", and is written to the system log too.
    void tileSourceFailing(const QString& message);
    // A failing source answered every tile wanted of it again.
    void tileSourceRecovered(const QString& message);

private:
    void schedulePump();
    void pump();
    void startDownload(const TileKey& key);
    void finishDownload(QNetworkReply* reply, const TileKey& key);
    void loadFromDisk(const TileKey& key, const QString& file);
    void keepOnDisk(const TileKey& key, const QByteArray& bytes);
    // Runs `then` here with the work's result; dropped when the store goes first or the cache was emptied meanwhile.
    template<typename Work, typename Then>
    void decodeElsewhere(Work work, Then then);
    void fail(const TileKey& key);
    void noteSourceFailure(const TileKey& key, const QNetworkReply& reply, int status, qint64 bytesReceived);
    void noteSourceFailure(const TileKey& key, const QString& message);
    void noteSourceSuccess(const TileKey& key, const QUrl& url);
    bool recentlyFailed(const TileKey& key) const;
    void store(const TileKey& key, QImage image);

    MapServiceSettings m_settings;
    std::unique_ptr<TileDiskCache> m_disk;
    QCache<TileKey, QImage> m_memory;
    QNetworkAccessManager* m_network;
    QHash<QObject*, QList<TileKey>> m_wishes;
    QHash<TileKey, QPointer<QNetworkReply>> m_inFlight;
    QHash<TileKey, qint64> m_failedAt;   // msecs since epoch
    QSet<QString> m_failingSources;      // URL templates whose last download failed
    QSet<TileKey> m_loading;             // being read from disk and decoded
    quint64 m_generation = 0;            // counts the times the cache was emptied
    QTimer m_pumpTimer;
    // Reading and decoding a screenful of tiles takes a few milliseconds each, and a disk write waits for the disk:
    // neither happens on the thread that paints. Writes and removals run one at a time, in order.
    QThreadPool m_decoders;
    QThreadPool m_diskWriter;
};

} // namespace orvex
