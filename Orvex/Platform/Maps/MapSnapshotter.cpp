#include "Orvex/Platform/Maps/MapSnapshotter.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Maps/GeoTypes.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <cmath>

namespace orvex {

QImage MapSnapshotter::render(const TileStore& tiles, const MapViewport& viewport, const MapSnapshotOptions& options)
{
    QImage image(options.size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    MapRenderer::paintBackground(painter, viewport);
    const MapServiceSettings& s = tiles.settings();
    MapRenderer::paintTiles(painter, viewport, s.baseTilesURL(options.mapType), tiles);
    MapRenderer::paintTiles(painter, viewport, s.labelTilesURL(options.mapType), tiles);
    if (options.showsAttribution)
        MapRenderer::paintAttribution(painter, viewport, s.attribution);
    painter.end();
    return image;
}

QCoro::Task<MapSnapshot> MapSnapshotter::start(double timeoutSeconds)
{
    const MapSnapshotOptions options = m_options;
    const LocationCoordinate c = options.region.center;
    if (options.size.isEmpty() || !std::isfinite(c.latitude) || !std::isfinite(c.longitude)
        || !std::isfinite(options.region.span.latitudeDelta) || !std::isfinite(options.region.span.longitudeDelta))
        throw GeoServiceError(GeoServiceError::Kind::noResult, QStringLiteral("snapshot region or size"));

    MapViewport viewport(QSizeF(options.size));
    viewport.setRegion(options.region);
    const MapServiceSettings& s = m_tiles.settings();
    QList<TileKey> wanted = MapRenderer::visibleTiles(viewport, s.baseTilesURL(options.mapType));
    if (const QString labels = s.labelTilesURL(options.mapType); !labels.isEmpty())
        wanted += MapRenderer::visibleTiles(viewport, labels);

    auto pending = std::make_shared<QSet<TileKey>>();
    for (const TileKey& key : wanted)
        if (!m_tiles.tile(key))
            pending->insert(key);
    if (!pending->isEmpty()) {
        // The requester lives as long as this wait: its wishes and connections end with it.
        auto requester = std::make_unique<QObject>();
        AsyncPromise<void> done;
        auto settle = [pending, done](const TileKey& key) mutable {
            pending->remove(key);
            if (pending->isEmpty())
                done.resolve();
        };
        QObject::connect(&m_tiles, &TileStore::tileLoaded, requester.get(), settle);
        QObject::connect(&m_tiles, &TileStore::tileFailed, requester.get(), settle);
        QTimer::singleShot(int(std::max(0.0, timeoutSeconds) * 1000), requester.get(), [done]() mutable { done.resolve(); });
        // The store may close while we wait (its window went away): stop waiting then, and never draw from it.
        QPointer<TileStore> store(&m_tiles);
        QObject::connect(&m_tiles, &QObject::destroyed, requester.get(), [done]() mutable { done.resolve(); });
        m_tiles.request(requester.get(), wanted);
        auto future = done.future();
        co_await future;
        if (!store)
            throw GeoServiceError(GeoServiceError::Kind::cancelled, QStringLiteral("the tile store closed"));
    }
    co_return MapSnapshot{render(m_tiles, viewport, options), viewport};
}

} // namespace orvex
