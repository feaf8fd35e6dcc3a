// A shown map canvas over a tile store in a temporary folder, and what its tests share: a loopback tile server's
// colours, a recording delegate and tiles marked so that any misplaced part of one shows.
#pragma once

#include "Orvex/Platform/Maps/MapCanvas.h"
#include "Orvex/Platform/Maps/MapPinGeometry.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"
#include "tests/support/LoopbackPythonPeer.h"
#include "tests/support/MapPictures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace orvex::test {

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The background colour tile_server.py gives tile (z, x, y).
inline QColor servedTileColor(int z, int x, int y)
{
    return QColor((x * 53 + z * 17) % 200 + 40, (y * 97 + z * 29) % 200 + 40, (z * 41) % 200 + 40);
}

struct Delegate : MapSurfaceDelegate {
    QList<CoordinateRegion> regions;
    QList<std::pair<MapPinId, LocationCoordinate>> drops;
    QList<MapPinId> cancels;
    QList<std::pair<LocationCoordinate, std::optional<MapPinId>>> clicks;
    void mapRegionDidChange(const CoordinateRegion& r) override { regions.append(r); }
    void mapPinDragEnded(MapPinId id, LocationCoordinate c) override { drops.append({id, c}); }
    void mapPinDragCancelled(MapPinId id) override { cancels.append(id); }
    void mapClicked(QPointF, LocationCoordinate c, Qt::MouseButton, Qt::KeyboardModifiers, std::optional<MapPinId> pin) override
    {
        clicks.append({c, pin});
    }
};

// The tiles of zoom 12 that a 2048-point view around `center` shows (and, with `withChildren`, one zoom-13 tile
// under each), of distinct colours and each crossed by an edge that shows any misplaced part of it.
inline void insertMarkedTiles(TileStore& store, LocationCoordinate center, bool withChildren = false)
{
    MapViewport around(QSizeF(2048, 2048));
    around.setZoom(12);
    around.setCenterCoordinate(center);
    int n = 0;
    for (const TileKey& key : MapRenderer::visibleTiles(around, store.settings().standardTilesURL)) {
        for (const TileKey& tileKey : withChildren ? QList<TileKey>{key, {key.urlTemplate, 13, key.x * 2, key.y * 2}}
                                                   : QList<TileKey>{key}) {
            QImage tile(256, 256, QImage::Format_RGB32);
            tile.fill(QColor::fromHsv((n++ * 47) % 360, 90, 220));
            QPainter p(&tile);
            p.setPen(QPen(Qt::darkGray, 3));
            p.drawLine(0, 0, 255, 200);
            p.end();
            store.insertTile(tileKey, tile);
        }
    }
}

class MapCanvasTest : public ::testing::Test {
protected:
    MapServiceSettings settingsFor(const QString& tileBase)
    {
        MapServiceSettings s;
        s.standardTilesURL = tileBase + QStringLiteral("/{z}/{x}/{y}.png");
        s.attribution = QStringLiteral("© test tiles");
        return s;
    }

    // A shown canvas of 512x512 at whole zoom 12 over Taipei.
    // No tile server: only tiles handed to the store show.
    MapServiceSettings offlineSettings()
    {
        MapServiceSettings settings = settingsFor(QStringLiteral("http://127.0.0.1:9"));
        settings.offline = true;
        return settings;
    }

    std::unique_ptr<MapCanvas> makeCanvas(TileStore& store)
    {
        auto canvas = std::make_unique<MapCanvas>(&store);
        canvas->resize(512, 512);
        canvas->show();
        canvas->setCenter(kCenter, 12);
        return canvas;
    }

    // Every tile of the base layer the canvas wants is in memory.
    static bool allTilesLoaded(const MapCanvas& canvas, const TileStore& store)
    {
        const auto keys = MapRenderer::visibleTiles(canvas.viewport(), store.settings().standardTilesURL);
        for (const TileKey& key : keys)
            if (!store.tile(key))
                return false;
        return !keys.isEmpty();
    }

    // Checks that view pixels well inside their tiles show the served colour of that tile.
    static void expectServedTiles(MapCanvas& canvas)
    {
        const QImage image = canvas.grab().toImage();
        const MapViewport& v = canvas.viewport();
        const int z = MapRenderer::tileZoomFor(v.zoom());
        int checked = 0;
        for (int py = 20; py < 500; py += 37) {
            for (int px = 20; px < 500; px += 41) {
                const MapPoint mp = v.mapPointForPoint(QPointF(px + 0.5, py + 0.5));
                const double span = kMapWorldSize / double(1 << z);
                const int tx = int(mp.x / span), ty = int(mp.y / span);
                const double lx = (mp.x - tx * span) / span * 256, ly = (mp.y - ty * span) / span * 256;
                if (lx < 4 || lx > 250 || ly < 16 || ly > 250)
                    continue;   // border and barcode rows
                if (px < 140 && py > 480)
                    continue;   // scale bar
                EXPECT_EQ(image.pixelColor(px, py).rgb(), servedTileColor(z, tx, ty).rgb()) << px << "," << py;
                ++checked;
            }
        }
        EXPECT_GT(checked, 50);
    }

    static inline const LocationCoordinate kCenter{25.033964, 121.564468};
    QTemporaryDir m_cacheDir;
};

} // namespace orvex::test
