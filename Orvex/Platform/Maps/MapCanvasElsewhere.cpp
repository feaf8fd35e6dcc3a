// The map's kept picture drawn on a worker thread: a wheel zoom over a long line, and tiles that arrive over one.
#include "Orvex/Platform/Maps/MapCanvas.h"

#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <utility>

namespace orvex {

namespace {
struct LineToDraw {
    MapLineId id;
    QList<MapPoint> points;
    QList<MapRect> blocks;
    MapLineStyle style;
};
struct DrawnBase {
    QImage image;
    QList<MapRenderer::ScreenLine> screens;   // by the lines handed in
};

// The kept picture of tiles and lines for `viewport`, as paintBase draws it, from shared copies only.
DrawnBase drawBase(const MapViewport& viewport, QSize pixels, qreal ratio, const QList<MapRenderer::TileDraw>& tiles,
                   const QList<LineToDraw>& lines)
{
    DrawnBase drawn;
    drawn.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    drawn.image.setDevicePixelRatio(ratio);
    QPainter painter(&drawn.image);
    MapRenderer::paintBackground(painter, viewport);
    MapRenderer::drawTiles(painter, viewport, tiles);
    for (const LineToDraw& line : lines) {
        MapRenderer::ScreenLine screen;
        MapRenderer::updateScreenLine(viewport, line.points, 0, screen, &line.blocks);
        MapRenderer::paintScreenLine(painter, viewport, screen, line.style);
        drawn.screens.append(std::move(screen));
    }
    return drawn;
}
} // namespace

bool MapCanvas::drawsBaseElsewhere() const
{
    // The picture stretched meanwhile must be whole and of this size.
    const qreal ratio = devicePixelRatioF();
    if (m_base.isNull() || m_base.size() != (QSizeF(size()) * ratio).toSize() || m_base.devicePixelRatio() != ratio)
        return false;
    if (!m_baseElsewhere && !m_baseDirty.isEmpty())
        return false;
    qsizetype points = 0;
    for (const LineEntry& entry : m_lines)
        points += entry.points.size();
    return points >= kPointsDrawnElsewhere;
}

void MapCanvas::drawBaseElsewhere(const QRegion& changes)
{
    // A zoom draws every tile again, stretched, and puts a drive of half a million points on screen anew: some ten
    // milliseconds the window would otherwise hold still for at every notch of the wheel.
    const quint64 generation = ++m_baseGeneration;
    // Tiles drawn into the same view change their squares only; a zoom changes everything.
    const bool sameView = m_baseView == m_viewport;
    m_baseElsewhere = true;
    m_dirtyMeanwhile += m_baseDirty;
    m_baseDirty = QRegion();
    QList<MapRenderer::TileDraw> tiles;
    if (m_tiles) {
        const MapServiceSettings& s = m_tiles->settings();
        tiles = MapRenderer::planTiles(m_viewport, s.baseTilesURL(m_mapType), *m_tiles);
        tiles += MapRenderer::planTiles(m_viewport, s.labelTilesURL(m_mapType), *m_tiles);
    }
    QList<LineToDraw> lines;
    QList<MapLineId> ids;
    for (MapLineId id : lineIds()) {
        const LineEntry& entry = *m_lines.constFind(id);
        if (entry.points.size() < 2 || !MapRenderer::lineMayShow(m_viewport, entry.bounds, entry.line.style))
            continue;
        lines.append({id, entry.points, entry.blocks, entry.line.style});
        ids.append(id);
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    auto* watcher = new QFutureWatcher<DrawnBase>(this);
    connect(watcher, &QFutureWatcher<DrawnBase>::finished, this,
            [this, watcher, generation, ids, sameView, changes, linesVersion = m_linesVersion, view = m_viewport] {
                watcher->deleteLater();
                if (generation != m_baseGeneration || !m_baseElsewhere)
                    return;   // another zoom followed, or the view changed otherwise meanwhile
                m_baseElsewhere = false;
                DrawnBase drawn = watcher->result();
                if (linesVersion != m_linesVersion || !(view == m_viewport) || drawn.image.size() != m_base.size()) {
                    // Drawn from lines that changed since (a played route's line changes ten times a second): tiles
                    // that came into the same view are drawn here where they show, anything else wholly.
                    if (sameView && view == m_viewport && drawn.image.size() == m_base.size()) {
                        // With whatever else changed meanwhile, the line's own change among it.
                        for (const QRect& area : changes + std::exchange(m_dirtyMeanwhile, QRegion()))
                            redrawBase(area);
                        return;
                    }
                    redrawBase();
                    return;
                }
                m_base = std::move(drawn.image);
                m_baseView = view;
                const std::array<double, 5> key = screenViewKey();
                for (qsizetype i = 0; i < ids.size(); ++i) {
                    LineEntry& entry = *m_lines.find(ids[i]);
                    entry.screen = std::move(drawn.screens[i]);
                    entry.screenView = key;
                }
                if (sameView) {
                    m_sceneDirty += changes;
                    update(changes.boundingRect());
                } else {
                    m_sceneDirty = QRegion(rect());
                    update();
                }
                // Tiles that arrived while it was drawn: once more, with them.
                if (!m_dirtyMeanwhile.isEmpty())
                    m_tileBatch.start();
            });
    watcher->setFuture(QtConcurrent::run(&m_basePainter, drawBase, m_viewport, pixels, ratio, tiles, lines));
    if (!sameView) {
        m_sceneDirty = QRegion(rect());
        update();
    }
}

void MapCanvas::abandonBaseElsewhere()
{
    if (!m_baseElsewhere) {
        // Tiles waiting for their batch are in the whole picture drawn next.
        m_tileBatch.stop();
        m_dirtyMeanwhile = QRegion();
        return;
    }
    m_baseElsewhere = false;
    ++m_baseGeneration;
    m_dirtyMeanwhile = QRegion();
    m_baseDirty = QRegion(rect());
    update();
}

void MapCanvas::paintStretchedScene()
{
    m_dirtyMeanwhile += m_baseDirty;
    m_baseDirty = QRegion();
    if (m_sceneDirty.isEmpty())
        return;
    // Where the last picture's corners are in the current view: the zoom scales it about the map point both views
    // share.
    const double from = m_baseView.pointsPerMapPoint(), to = m_viewport.pointsPerMapPoint();
    const QPointF half(width() / 2.0, height() / 2.0);
    double dx = m_baseView.center().x - m_viewport.center().x;
    if (std::abs(dx) > kMapWorldSize / 2)
        dx -= std::copysign(kMapWorldSize, dx);
    const QPointF shift(dx, m_baseView.center().y - m_viewport.center().y);
    const auto place = [&](QPointF p) { return ((p - half) / from + shift) * to + half; };
    const QRectF target(place(QPointF(0, 0)), place(QPointF(width(), height())));
    QPainter scene(&m_scene);
    scene.setCompositionMode(QPainter::CompositionMode_Source);
    // Only what the stretched picture leaves uncovered (after a zoom out) is filled.
    const QRect covered(QPoint(int(std::ceil(target.left())), int(std::ceil(target.top()))),
                        QPoint(int(std::floor(target.right())) - 1, int(std::floor(target.bottom())) - 1));
    for (const QRect& strip : QRegion(rect()).subtracted(QRegion(covered)))
        scene.fillRect(strip, MapRenderer::kBackgroundColor);
    scene.drawImage(target, m_base);
    scene.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintPins(scene, {rect()});
    m_sceneDirty = QRegion();
}

} // namespace orvex
