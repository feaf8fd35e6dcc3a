#include "Orvex/Platform/Maps/MapCanvas.h"

#include "Orvex/Platform/Maps/LineHitTest.h"
#include "Orvex/Platform/Maps/MapPinGeometry.h"
#include "Orvex/Platform/Maps/MapRenderer.h"
#include "Orvex/Platform/Maps/TileStore.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvex {

MapCanvas::MapCanvas(TileStore* tiles, QWidget* parent) : QWidget(parent), m_tiles(tiles), m_viewport(QSizeF(size()))
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_basePainter.setMaxThreadCount(1);
    // A screenful of tiles comes from the disk one by one within some tens of milliseconds: they are shown in a
    // few batches, each one picture drawn on the worker, rather than one picture each.
    m_tileBatch.setSingleShot(true);
    m_tileBatch.setInterval(kTileBatchMs);
    connect(&m_tileBatch, &QTimer::timeout, this, [this] {
        if (m_baseElsewhere || m_dirtyMeanwhile.isEmpty())
            return;
        const QRegion arrived = std::exchange(m_dirtyMeanwhile, QRegion());
        if (!drawsBaseElsewhere()) {
            redrawBase(arrived.boundingRect());
            return;
        }
        drawBaseElsewhere(arrived);
    });
    m_wheelEndTimer.setSingleShot(true);
    m_wheelEndTimer.setInterval(kWheelGestureEndMs);
    connect(&m_wheelEndTimer, &QTimer::timeout, this, &MapCanvas::reportRegion);
    m_retiredExpiry.setSingleShot(true);
    m_retiredExpiry.setInterval(kRetiredLineMs);
    connect(&m_retiredExpiry, &QTimer::timeout, this, [this] { m_retired.reset(); });
    if (m_tiles) {
        // Repaint where a tile this view drew a stand-in for arrives, and only there: a zoom's tiles arrive one by
        // one, and drawing the whole view (lines included) for each made a zoom cost a dozen full paints.
        connect(m_tiles, &TileStore::tileLoaded, this, [this](const TileKey& key) {
            const QList<QRect> areas = MapRenderer::tileAreas(m_viewport, key);
            if (areas.isEmpty())
                return;
            // Over a long line the picture is drawn again on the worker, with every tile that came meanwhile.
            if (drawsBaseElsewhere()) {
                for (const QRect& area : areas)
                    m_dirtyMeanwhile += area.intersected(rect());
                if (!m_baseElsewhere && !m_tileBatch.isActive())
                    m_tileBatch.start();
                return;
            }
            for (const QRect& area : areas)
                redrawBase(area.intersected(rect()));
        });
        connect(m_tiles, &TileStore::tilesReset, this, [this] {
            redrawBase();
            requestVisibleTiles();
        });
    }
}

MapCanvas::~MapCanvas() = default;

// ---- pins

void MapCanvas::updatePinArea(const MapPin& pin, bool selected)
{
    if (selected && pin.showsCallout) {
        update();
        return;
    }
    if (m_pinUpdatesSincePaint > kMaxPinAreaUpdates)
        return;   // the whole view repaints already
    const QRectF area = MapRenderer::pinPaintRect(pin, m_viewport.pointForCoordinate(pin.coordinate), selected);
    if (!area.intersects(QRectF(rect())))
        return;
    // Thousands of pins shown at once would make the pending repaint a region of thousands of rectangles, each
    // merged into the last: past a few hundred the whole view is cheaper.
    if (++m_pinUpdatesSincePaint > kMaxPinAreaUpdates) {
        m_sceneDirty = QRegion(rect());
        update();
        return;
    }
    // The selected pin is drawn over the kept picture at every paint; every other pin is part of it.
    if (!selected)
        m_sceneDirty += area.toAlignedRect();
    update(area.toAlignedRect());
}

void MapCanvas::updateSelectionArea(std::optional<MapPinId> id)
{
    if (!id)
        return;
    if (auto it = m_pins.constFind(*id); it != m_pins.cend()) {
        updatePinArea(it->pin, false);   // in the kept picture when not selected
        updatePinArea(it->pin, true);    // over it when selected
    }
}

MapPinId MapCanvas::addPin(const MapPin& pin)
{
    const MapPinId id = m_nextId++;
    m_pins.insert(id, PinEntry{pin, m_nextOrder++, mapPointForCoordinate(pin.coordinate)});
    m_pinOrderValid = false;
    updatePinArea(pin, false);
    return id;
}

void MapCanvas::updatePin(MapPinId id, const MapPin& pin)
{
    auto it = m_pins.find(id);
    if (it == m_pins.end() || it->pin == pin)
        return;
    const bool selected = m_selected == id;
    updatePinArea(it->pin, selected);
    if (it->pin.zPriority != pin.zPriority)
        m_pinOrderValid = false;
    it->pin = pin;
    it->point = mapPointForCoordinate(pin.coordinate);
    updatePinArea(pin, selected);
}

void MapCanvas::movePin(MapPinId id, LocationCoordinate coordinate)
{
    auto it = m_pins.find(id);
    if (it == m_pins.end() || it->pin.coordinate == coordinate)
        return;
    const bool selected = m_selected == id;
    updatePinArea(it->pin, selected);
    it->pin.coordinate = coordinate;
    it->point = mapPointForCoordinate(coordinate);
    updatePinArea(it->pin, selected);
}

void MapCanvas::removePin(MapPinId id)
{
    if (m_pressPin == id) {
        m_pressPin.reset();
        if (m_gesture == Gesture::draggingPin)
            m_gesture = Gesture::none;
    }
    auto it = m_pins.find(id);
    if (it == m_pins.end())
        return;
    updatePinArea(it->pin, m_selected == id);
    m_pins.erase(it);
    m_pinOrderValid = false;
    if (m_selected == id)
        m_selected.reset();
}

std::optional<MapPin> MapCanvas::pin(MapPinId id) const
{
    auto it = m_pins.find(id);
    if (it == m_pins.end())
        return std::nullopt;
    return it->pin;
}

QList<MapPinId> MapCanvas::pinIds() const
{
    return pinOrder();
}

const QList<MapPinId>& MapCanvas::pinOrder() const
{
    if (m_pinOrderValid)
        return m_pinOrder;
    struct Item {
        double zPriority;
        quint64 order;
        MapPinId id;
    };
    std::vector<Item> items;
    items.reserve(m_pins.size());
    for (auto it = m_pins.cbegin(); it != m_pins.cend(); ++it)
        items.push_back({it->pin.zPriority, it->order, it.key()});
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.zPriority != b.zPriority)
            return a.zPriority < b.zPriority;
        return a.order < b.order;
    });
    m_pinOrder.clear();
    m_pinOrder.reserve(qsizetype(items.size()));
    for (const Item& item : items)
        m_pinOrder.append(item.id);
    m_pinOrderValid = true;
    return m_pinOrder;
}

// ---- lines

void MapCanvas::setLinePoints(LineEntry& entry)
{
    bool reused = false;
    if (m_retired) {
        // The line just taken off, put back with the same points (or a few moved) as another line.
        const SharedEnds ends = sharedEnds(m_retired->coordinates, entry.line.coordinates);
        if (ends.prefix + ends.suffix > 0) {
            entry.points = std::move(m_retired->points);
            updateMapPoints(entry.points, entry.line.coordinates, ends);
            m_retired.reset();
            m_retiredExpiry.stop();
            reused = true;
        }
    }
    if (!reused)
        entry.points = mapPointsForCoordinates(entry.line.coordinates);
    keepRoomForPoints(entry);
    measureLinePoints(entry);
}

void MapCanvas::keepRoomForPoints(LineEntry& entry)
{
    // A line replaced whole takes the lists handed in, which have no room of their own.
    if (entry.line.coordinates.capacity() < entry.room)
        entry.line.coordinates.reserve(entry.room);
    if (entry.points.capacity() < entry.room)
        entry.points.reserve(entry.room);
}

void MapCanvas::reserveLinePoints(MapLineId id, qsizetype points)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    it->room = points;
    keepRoomForPoints(*it);
}

void MapCanvas::measureLinePoints(LineEntry& entry)
{
    MapRenderer::updateLineBlocks(entry.points, 0, entry.blocks);
    entry.bounds = boundingMapRect(entry.points);
    entry.screenView.reset();
}

std::array<double, 5> MapCanvas::screenViewKey() const
{
    return {m_viewport.center().x, m_viewport.center().y, m_viewport.pointsPerMapPoint(), m_viewport.viewSize().width(),
            m_viewport.viewSize().height()};
}

const MapRenderer::ScreenLine& MapCanvas::screenPoints(LineEntry& entry) const
{
    const std::array<double, 5> view = screenViewKey();
    if (entry.screenView != view) {
        MapRenderer::updateScreenLine(m_viewport, entry.points, 0, entry.screen, &entry.blocks);
        entry.screenView = view;
    }
    return entry.screen;
}

MapLineId MapCanvas::addLine(const MapLine& line)
{
    LineEntry entry{line, {}, {}, MapRect::null(), m_nextOrder++};
    setLinePoints(entry);
    return insertLine(std::move(entry));
}

MapLineId MapCanvas::insertLine(LineEntry entry)
{
    const MapLineId id = m_nextId++;
    ++m_linesVersion;
    m_lines.insert(id, std::move(entry));
    redrawBase();
    return id;
}

void MapCanvas::updateLine(MapLineId id, const MapLine& line)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end() || it->line == line)
        return;
    const bool samePoints = it->line.coordinates == line.coordinates;
    ++m_linesVersion;
    it->line = line;
    if (!samePoints)
        setLinePoints(*it);
    redrawBase();
}

void MapCanvas::setLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    const SharedEnds ends = sharedEnds(it->line.coordinates, coordinates);
    if (ends.prefix == it->line.coordinates.size() && ends.prefix == coordinates.size()) {
        it->line.coordinates = coordinates;
        return;
    }
    changeLine(*it, ends.prefix, it->line.coordinates.size() - ends.prefix - ends.suffix,
               coordinates.mid(ends.prefix, coordinates.size() - ends.prefix - ends.suffix), &coordinates);
}

MapLineId MapCanvas::addProjectedLine(const MapLine& line, const QList<MapPoint>& points)
{
    if (points.size() != line.coordinates.size())
        return addLine(line);
    LineEntry entry{line, points, {}, MapRect::null(), m_nextOrder++};
    measureLinePoints(entry);
    return insertLine(std::move(entry));
}

void MapCanvas::setProjectedLineCoordinates(MapLineId id, const QList<LocationCoordinate>& coordinates,
                                            const QList<MapPoint>& points)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    if (points.size() != coordinates.size()) {
        setLineCoordinates(id, coordinates);
        return;
    }
    changeLine(*it, 0, it->line.coordinates.size(), coordinates, &coordinates, &points);
}

void MapCanvas::replaceLineTail(MapLineId id, qsizetype keep, const QList<LocationCoordinate>& tail)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    const QList<LocationCoordinate>& shown = it->line.coordinates;
    keep = std::clamp<qsizetype>(keep, 0, shown.size());
    if (keep + tail.size() == shown.size() && std::equal(tail.cbegin(), tail.cend(), shown.cbegin() + keep))
        return;
    changeLine(*it, keep, shown.size() - keep, tail);
}

void MapCanvas::changeLine(LineEntry& entry, qsizetype keep, qsizetype removed, const QList<LocationCoordinate>& inserted,
                           const QList<LocationCoordinate>* all, const QList<MapPoint>* projected)
{
    // A travelled line changes at its end ten times a second, a waypoint dropped while a drive is edited changes a
    // few points in its middle, and a drive's line can hold half a million points: the points it keeps keep their
    // projections, and only the changed part is projected and painted again.
    ++m_linesVersion;
    const MapRect boundsBefore = entry.bounds;
    const bool showedBefore =
        entry.points.size() >= 2 && MapRenderer::lineMayShow(m_viewport, boundsBefore, entry.line.style);
    // The picture holds the line as it was: its screen points for this view tell what to paint over.
    if (showedBefore)
        screenPoints(entry);
    const bool atEnd = keep + removed == entry.points.size();
    const QList<MapPoint> added = projected ? *projected : mapPointsForCoordinates(inserted);
    // The whole list handed in is taken shared rather than spliced into a copy that equals it.
    if (all)
        entry.line.coordinates = *all;
    else
        spliceList(entry.line.coordinates, keep, removed, inserted);
    spliceList(entry.points, keep, removed, added);
    keepRoomForPoints(entry);
    MapRenderer::updateLineBlocks(entry.points, keep, entry.blocks);
    if (atEnd && keep > 0 && !boundsBefore.isNull()) {
        // Bounds only cull what cannot show, so a kept part's bounds grown by the new points serve while they hold.
        entry.bounds = added.isEmpty() ? boundsBefore : mapRectUnion(boundsBefore, boundingMapRect(added));
    } else if (!atEnd) {
        // A point moved away from the line's edge takes the edge in with it: the bounds of the runs, not a pass
        // over every point.
        MapRect bounds = MapRect::null();
        for (const MapRect& block : std::as_const(entry.blocks))
            bounds = mapRectUnion(bounds, block);
        entry.bounds = bounds;
    } else {
        entry.bounds = boundingMapRect(entry.points);
    }
    const bool showsNow =
        entry.points.size() >= 2 && MapRenderer::lineMayShow(m_viewport, entry.bounds, entry.line.style);
    if (!showedBefore && !showsNow) {
        entry.screenView.reset();
        return;
    }
    const double grow = MapRenderer::strokeReach(entry.line.style);
    const auto repaint = [this, grow](const QRectF& area) {
        const QRect pixels = area.adjusted(-grow, -grow, grow, grow).toAlignedRect() & rect();
        if (!pixels.isEmpty())
            redrawBase(pixels);
    };
    if (!showedBefore) {
        // Not in the picture before: the whole line is put on screen and painted where it reaches.
        entry.screenView.reset();
        const MapRenderer::ScreenLine& line = screenPoints(entry);
        QRectF area;
        for (const QRectF& run : line.runBounds)
            area = area.united(run.adjusted(-0.5, -0.5, 0.5, 0.5));
        repaint(area);
        return;
    }
    if (const std::optional<QRectF> area =
            MapRenderer::updateScreenLine(m_viewport, entry.points, keep, entry.screen, &entry.blocks))
        repaint(*area);
}

void MapCanvas::removeLine(MapLineId id)
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return;
    if (it->points.size() >= kRetiredLinePoints) {
        m_retired = RetiredLine{std::move(it->line.coordinates), std::move(it->points)};
        m_retiredExpiry.start();
    }
    ++m_linesVersion;
    m_lines.erase(it);
    redrawBase();
}

std::optional<MapLine> MapCanvas::line(MapLineId id) const
{
    auto it = m_lines.find(id);
    if (it == m_lines.end())
        return std::nullopt;
    return it->line;
}

QList<MapLineId> MapCanvas::lineIds() const
{
    // Sorted on keys copied out once: a route played from a GPX import has a line per leg, a thousand of them,
    // and this runs on every repaint.
    struct Key {
        decltype(MapLine::zPriority) z;
        quint64 order;
        MapLineId id;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(m_lines.size()));
    for (auto it = m_lines.cbegin(); it != m_lines.cend(); ++it)
        keys.push_back({it->line.zPriority, it->order, it.key()});
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return a.z != b.z ? a.z < b.z : a.order < b.order; });
    QList<MapLineId> ids;
    ids.reserve(qsizetype(keys.size()));
    for (const Key& key : keys)
        ids.append(key.id);
    return ids;
}

// ---- region, type, selection

void MapCanvas::setRegion(const CoordinateRegion& region, bool animated)
{
    Q_UNUSED(animated);
    const MapViewport before = m_viewport;
    m_viewport.setRegion(region);
    viewMoved(before);
    scheduleRegionReport();
}

void MapCanvas::setCenter(LocationCoordinate center, double zoom)
{
    const MapViewport before = m_viewport;
    m_viewport.setZoom(zoom);
    m_viewport.setCenterCoordinate(center);
    viewMoved(before);
    scheduleRegionReport();
}

void MapCanvas::setMapType(MapType type)
{
    if (m_mapType == type)
        return;
    m_mapType = type;
    requestVisibleTiles();
    redrawBase();
}

void MapCanvas::selectPin(MapPinId id, bool animated)
{
    Q_UNUSED(animated);
    if (!m_pins.contains(id) || m_selected == id)
        return;
    const std::optional<MapPinId> previous = m_selected;
    m_selected = id;
    updateSelectionArea(previous);
    updateSelectionArea(id);
    if (m_delegate) {
        if (previous)
            m_delegate->mapPinDeselected(*previous);
        m_delegate->mapPinSelected(id);
    }
}

void MapCanvas::deselectPin(MapPinId id, bool animated)
{
    Q_UNUSED(animated);
    if (m_selected != id)
        return;
    m_selected.reset();
    updateSelectionArea(id);
    if (m_delegate)
        m_delegate->mapPinDeselected(id);
}

void MapCanvas::setShowsScale(bool shows)
{
    m_showsScale = shows;
    update();
}

// ---- conversions and hit tests

QPointF MapCanvas::pointForCoordinate(LocationCoordinate coordinate) const
{
    return m_viewport.pointForCoordinate(coordinate);
}

LocationCoordinate MapCanvas::coordinateForPoint(QPointF point) const
{
    return m_viewport.coordinateForPoint(point);
}

std::optional<MapPinId> MapCanvas::pinAt(QPointF point) const
{
    const QList<MapPinId>& ids = pinOrder();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const PinEntry& entry = *m_pins.constFind(*it);
        if (pinRect(entry.pin, m_viewport.pointForMapPoint(entry.point)).contains(point))
            return *it;
    }
    return std::nullopt;
}

std::optional<MapLineHit> MapCanvas::lineAt(QPointF point, double tolerancePoints, const QList<MapLineId>& lines) const
{
    const MapPoint click = m_viewport.mapPointForPoint(point);
    const double limit = metersBetweenMapPoints(click, m_viewport.mapPointForPoint(point + QPointF(tolerancePoints, 0)));
    std::optional<MapLineHit> best;
    for (MapLineId id : lineIds()) {
        if (!lines.isEmpty() && !lines.contains(id))
            continue;
        const LineEntry& entry = *m_lines.constFind(id);
        if (auto hit = nearestPointOnPolyline(entry.points, click, limit); hit && (!best || hit->distanceMeters < best->distanceMeters))
            best = MapLineHit{id, hit->segmentIndex, coordinateForMapPoint(hit->closest), hit->distanceMeters};
    }
    return best;
}

// ---- drawing

QString MapCanvas::currentAttribution() const
{
    return m_tiles ? m_tiles->settings().attribution : QString();
}

void MapCanvas::requestVisibleTiles()
{
    if (!m_tiles)
        return;
    const MapServiceSettings& s = m_tiles->settings();
    QList<TileKey> wanted = MapRenderer::visibleTiles(m_viewport, s.baseTilesURL(m_mapType));
    const QString labels = s.labelTilesURL(m_mapType);
    if (!labels.isEmpty())
        wanted += MapRenderer::visibleTiles(m_viewport, labels);
    m_tiles->request(this, wanted);
}

void MapCanvas::redrawBase(const QRect& area)
{
    if (area.isNull()) {
        abandonBaseElsewhere();
        m_baseDirty = QRegion(rect());
        update();
    } else {
        m_baseDirty += area;
        update(area);
    }
}

namespace {
// Moves an image's pixels by (dx, dy) device pixels in place; what is uncovered keeps stale pixels for the caller
// to paint over.
void scrollPixels(QImage& image, int dx, int dy)
{
    const int width = image.width(), height = image.height();
    const int bytesPerPixel = image.depth() / 8;
    const qsizetype rowBytes = qsizetype(width - std::abs(dx)) * bytesPerPixel;
    const int from = std::max(0, -dx), to = std::max(0, dx);
    const auto moveRow = [&](int y) {
        uchar* target = image.scanLine(y + dy);
        const uchar* source = image.constScanLine(y);
        std::memmove(target + qsizetype(to) * bytesPerPixel, source + qsizetype(from) * bytesPerPixel, size_t(rowBytes));
    };
    // Rows are moved away from the side they move towards first, so none is overwritten before it is read.
    if (dy > 0) {
        for (int y = height - 1 - dy; y >= 0; --y)
            moveRow(y);
    } else {
        for (int y = -dy; y < height; ++y)
            moveRow(y);
    }
}
} // namespace

std::optional<QPoint> MapCanvas::wholePointShift(const MapViewport& before) const
{
    if (before.zoom() != m_viewport.zoom() || before.viewSize() != m_viewport.viewSize())
        return std::nullopt;
    const double s = m_viewport.pointsPerMapPoint();
    // The content moves against the centre.
    const QPointF shift((before.center().x - m_viewport.center().x) * s, (before.center().y - m_viewport.center().y) * s);
    const QPoint whole(int(std::lround(shift.x())), int(std::lround(shift.y())));
    // A hair off whole points is the rounding of coordinates, invisible; more than that would blur every edge.
    constexpr double kTolerance = 1e-3;
    if (std::abs(shift.x() - whole.x()) > kTolerance || std::abs(shift.y() - whole.y()) > kTolerance)
        return std::nullopt;
    // A move past the view's size (or round the world) leaves nothing to keep.
    if (std::abs(whole.x()) >= width() || std::abs(whole.y()) >= height())
        return std::nullopt;
    return whole;
}

void MapCanvas::viewMoved(const MapViewport& before, bool byWheel)
{
    requestVisibleTiles();
    if (before == m_viewport)
        return;
    if (byWheel && drawsBaseElsewhere()) {
        drawBaseElsewhere(QRegion(rect()));
        return;
    }
    if (m_baseElsewhere) {
        redrawBase();
        return;
    }
    const qreal ratio = m_base.devicePixelRatio();
    const std::optional<QPoint> shift = wholePointShift(before);
    const bool keepsPicture = shift && !m_base.isNull() && m_base.size() == (QSizeF(size()) * ratio).toSize()
                              && ratio == std::round(ratio) && m_baseDirty != QRegion(rect())
                              && m_sceneDirty != QRegion(rect());
    if (!keepsPicture) {
        redrawBase();
        return;
    }
    // A pan keeps what stays in view: the picture moves by whole pixels and only the strips it uncovers are drawn
    // (a zoom draws everything again).
    const int dx = shift->x(), dy = shift->y();
    QRegion uncovered;
    if (dx > 0)
        uncovered += QRect(0, 0, dx, height());
    else if (dx < 0)
        uncovered += QRect(width() + dx, 0, -dx, height());
    if (dy > 0)
        uncovered += QRect(0, 0, width(), dy);
    else if (dy < 0)
        uncovered += QRect(0, height() + dy, width(), -dy);
    // Pins that reach into a strip are drawn there again, clipped to it: the part of them that stayed in view is
    // already in the moved picture.
    for (auto [image, dirty] : {std::pair{&m_base, &m_baseDirty}, std::pair{&m_scene, &m_sceneDirty}}) {
        scrollPixels(*image, dx * int(ratio), dy * int(ratio));
        dirty->translate(dx, dy);
        *dirty &= QRegion(rect());
        *dirty += uncovered;
    }
    update();
}

void MapCanvas::paintBase(QPainter& painter, const QRectF& area)
{
    MapRenderer::paintBackground(painter, m_viewport);
    if (m_tiles) {
        const MapServiceSettings& s = m_tiles->settings();
        MapRenderer::paintTiles(painter, m_viewport, s.baseTilesURL(m_mapType), *m_tiles);
        MapRenderer::paintTiles(painter, m_viewport, s.labelTilesURL(m_mapType), *m_tiles);
    }
    for (MapLineId id : lineIds()) {
        LineEntry& entry = *m_lines.find(id);
        if (entry.points.size() < 2 || !MapRenderer::lineMayShow(m_viewport, entry.bounds, entry.line.style))
            continue;
        MapRenderer::paintScreenLine(painter, m_viewport, screenPoints(entry), entry.line.style, area);
    }
}

namespace {
// The rectangles of a region to paint one by one: a few strips, or their bounding box when there are many.
QList<QRect> paintParts(const QRegion& region)
{
    if (region.rectCount() <= 4)
        return QList<QRect>(region.begin(), region.end());
    return {region.boundingRect()};
}
} // namespace

void MapCanvas::paintEvent(QPaintEvent* event)
{
    m_pinUpdatesSincePaint = 0;
    const QRectF exposed = event->rect();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_base.size() != pixels || m_base.devicePixelRatio() != ratio) {
        abandonBaseElsewhere();
        for (QImage* image : {&m_base, &m_scene}) {
            *image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            image->setDevicePixelRatio(ratio);
        }
        m_baseDirty = QRegion(rect());
    }
    if (m_baseElsewhere && !(m_baseView == m_viewport)) {
        paintStretchedScene();
    } else if (m_baseElsewhere) {
        // The kept picture is of this view; what changed is drawn once the worker's picture lands.
        m_dirtyMeanwhile += m_baseDirty;
        m_baseDirty = QRegion();
    }
    // Two kept pictures: tiles and lines, and over them the pins. A tile's arrival or a line's change draws the
    // first again where it changed, a pin's change only the second; a menu closing over the map or a hover
    // repaints from the second as it is.
    if (!m_baseDirty.isEmpty()) {
        QPainter base(&m_base);
        // The strips a pan uncovers are drawn one by one: their bounding box is the whole view when the pan was
        // diagonal, and a line is stroked only where it meets the area painted.
        for (const QRect& part : paintParts(m_baseDirty)) {
            base.save();
            base.setClipRect(part);
            paintBase(base, part);
            base.restore();
        }
        m_sceneDirty += m_baseDirty;
        m_baseDirty = QRegion();
        m_baseView = m_viewport;
    }
    if (!m_sceneDirty.isEmpty()) {
        QPainter scene(&m_scene);
        const QList<QRect> parts = paintParts(m_sceneDirty);
        scene.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& part : parts)
            scene.drawImage(QRectF(part), m_base, QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio));
        scene.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paintPins(scene, parts);
        m_sceneDirty = QRegion();
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(exposed, m_scene, QRectF(exposed.topLeft() * ratio, exposed.size() * ratio));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_selected) {
        const MapPin& p = m_pins[*m_selected].pin;
        const QPointF anchor = m_viewport.pointForCoordinate(p.coordinate);
        MapRenderer::paintPin(painter, p, anchor, true, &m_pinImages);
        if (p.showsCallout)
            MapRenderer::paintCallout(painter, p, anchor);
    }
    if (m_showsScale)
        MapRenderer::paintScaleBar(painter, m_viewport);
    MapRenderer::paintAttribution(painter, m_viewport, currentAttribution());
}

void MapCanvas::paintPins(QPainter& painter, const QList<QRect>& parts)
{
    QRectF bounds;
    for (const QRect& part : parts)
        bounds = bounds.united(QRectF(part));
    const bool onePart = parts.size() == 1;
    if (onePart)
        painter.setClipRect(parts.front());
    for (MapPinId id : pinOrder()) {
        if (id == m_selected)
            continue;   // drawn at every paint, above every other pin
        const PinEntry& entry = *m_pins.constFind(id);
        const MapPin& p = entry.pin;
        const QPointF anchor = m_viewport.pointForMapPoint(entry.point);
        const QRectF covered = MapRenderer::pinPaintRect(p, anchor, false);
        if (!covered.intersects(bounds))
            continue;
        // Clipped to each part it reaches: outside them the picture already holds what is above and below it.
        for (const QRect& part : parts) {
            if (!covered.intersects(QRectF(part)))
                continue;
            if (!onePart)
                painter.setClipRect(part);
            if (p.kind == MapPinKind::marker)
                m_pinImages.paintMarker(painter, p, anchor, false);
            else
                MapRenderer::paintPin(painter, p, anchor, false);
        }
    }
}

void MapCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_viewport.setViewSize(QSizeF(size()));
    requestVisibleTiles();
    scheduleRegionReport();
}

// ---- gestures

void MapCanvas::mousePressEvent(QMouseEvent* event)
{
    if (m_gesture != Gesture::none)
        return;   // a second button during a gesture changes nothing
    m_gesture = Gesture::pressed;
    m_pressButton = event->button();
    m_pressPoint = m_lastPoint = event->position();
    m_pressPin = pinAt(event->position());
    event->accept();
}

void MapCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // No zoom on double click: the second click is a click of its own (clicks mean teleport, waypoints, pins).
    mousePressEvent(event);
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    if (m_gesture == Gesture::none) {
        if (m_delegate)
            m_delegate->mapHoverMoved(p);
        return;
    }
    if (m_gesture == Gesture::pressed && m_pressButton == Qt::LeftButton) {
        if (QLineF(p, m_pressPoint).length() < kDragThreshold)
            return;
        if (m_pressPin && m_pins[*m_pressPin].pin.draggable) {
            m_gesture = Gesture::draggingPin;
            m_dragOrigin = m_pins[*m_pressPin].pin.coordinate;
            m_dragGrabOffset = m_pressPoint - m_viewport.pointForCoordinate(m_dragOrigin);
        } else {
            m_gesture = Gesture::panning;
        }
    }
    if (m_gesture == Gesture::panning) {
        const MapViewport before = m_viewport;
        m_viewport.panBy(p - m_lastPoint);
        viewMoved(before);
    } else if (m_gesture == Gesture::draggingPin && m_pressPin) {
        PinEntry& dragged = m_pins[*m_pressPin];
        const bool selected = m_selected == *m_pressPin;
        updatePinArea(dragged.pin, selected);
        dragged.pin.coordinate = m_viewport.coordinateForPoint(p - m_dragGrabOffset);
        dragged.point = mapPointForCoordinate(dragged.pin.coordinate);
        updatePinArea(dragged.pin, selected);
    }
    m_lastPoint = p;
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != m_pressButton)
        return;
    const Gesture gesture = m_gesture;
    m_gesture = Gesture::none;
    const std::optional<MapPinId> pressPin = std::exchange(m_pressPin, std::nullopt);
    if (gesture == Gesture::panning) {
        reportRegion();
        return;
    }
    if (gesture == Gesture::draggingPin) {
        if (pressPin && m_pins.contains(*pressPin) && m_delegate)
            m_delegate->mapPinDragEnded(*pressPin, m_pins[*pressPin].pin.coordinate);
        return;
    }
    if (gesture != Gesture::pressed)
        return;
    const QPointF point = event->position();
    const std::optional<MapPinId> pin = pinAt(point);
    // Selection follows left clicks like any map: a pin is selected, empty map clears the selection.
    QPointer<MapCanvas> alive(this);
    if (m_pressButton == Qt::LeftButton) {
        if (pin)
            selectPin(*pin, true);
        else if (m_selected)
            deselectPin(*m_selected, true);
    }
    if (alive && m_delegate)
        m_delegate->mapClicked(point, m_viewport.coordinateForPoint(point), m_pressButton, event->modifiers(), pin);
}

void MapCanvas::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_gesture == Gesture::draggingPin) {
        cancelPinDrag();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MapCanvas::cancelPinDrag()
{
    const std::optional<MapPinId> id = std::exchange(m_pressPin, std::nullopt);
    m_gesture = Gesture::none;
    if (!id || !m_pins.contains(*id))
        return;
    PinEntry& dragged = m_pins[*id];
    updatePinArea(dragged.pin, m_selected == *id);
    dragged.pin.coordinate = m_dragOrigin;
    dragged.point = mapPointForCoordinate(m_dragOrigin);
    updatePinArea(dragged.pin, m_selected == *id);
    if (m_delegate)
        m_delegate->mapPinDragCancelled(*id);
}

void MapCanvas::wheelEvent(QWheelEvent* event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0 || m_gesture == Gesture::draggingPin)
        return;
    const MapViewport before = m_viewport;
    m_viewport.zoomBy(notches * kWheelZoomPerNotch, event->position());
    viewMoved(before, true);
    m_wheelEndTimer.start();
    event->accept();
}

void MapCanvas::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_delegate && m_gesture == Gesture::none)
        m_delegate->mapHoverMoved(std::nullopt);
}

void MapCanvas::scheduleRegionReport()
{
    if (m_regionReportPending)
        return;
    m_regionReportPending = true;
    // After the move is complete and never inside the caller's own call: a delegate that moves the map again
    // from its report must not re-enter it.
    QTimer::singleShot(0, this, [this] {
        m_regionReportPending = false;
        reportRegion();
    });
}

void MapCanvas::reportRegion()
{
    if (m_delegate)
        m_delegate->mapRegionDidChange(m_viewport.region());
}

} // namespace orvex

// Named here so the meta-object code is generated with this file whenever it changes.
#include "moc_MapCanvas.cpp"
