// The cover of a shared route: a map picture of the area the route covers with its path and numbered waypoint
// markers drawn over it, encoded within 2 MiB where it can and returned as Base64 with the finished image. The
// map picture comes from a snapshotter (the map's offscreen snapshot in the app, anything that projects in tests).
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Platform/Maps/MapSnapshotter.h"
#include "Orvex/Platform/OrvexError.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class TileStore;

class RouteSnapshotRenderer {
public:
    // No user texts: the route share sheet words its own.
    class Error : public OrvexError {
    public:
        enum class Kind { snapshotFailed, noWaypoints, encodeFailed };
        explicit Error(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}
        Kind kind() const { return m_kind; }
        // The snapshotter's description of a failed snapshot ("unknown" when it gave none).
        const QString& text() const { return m_text; }
        QString userMessage() const override;

    private:
        Kind m_kind;
        QString m_text;
    };

    struct Result {
        QString base64;
        QImage image;
    };

    using Snapshotter = std::function<QCoro::Task<MapSnapshot>(MapSnapshotOptions)>;

    static constexpr double kMarginFactor = 1.24;
    static constexpr double kMinimumSpan = 0.005;
    static constexpr double kJpegQualities[] = {0.85, 0.6, 0.4};
    static constexpr double kLastJpegQuality = 0.4;
    // The projection shows no more than this of the earth; a frame is never asked for beyond it.
    static constexpr double kMaxLatitude = 85.0511;

    RouteSnapshotRenderer() = delete;

    static QCoro::Task<Result> render(Route route, QSize size, Snapshotter snapshotter);
    // The map's offscreen snapshot from `tiles`, waiting at most `timeoutSeconds` for them.
    static Snapshotter tileSnapshotter(TileStore& tiles, double timeoutSeconds = 10);

    // The region that shows the route with a margin; none when it has no coordinate to frame.
    static std::optional<CoordinateRegion> frame(const Route& route);
    // The lines drawn, one list of coordinates per stroked path.
    static QList<QList<CodableCoordinate>> linePaths(const Route& route);
    // The marker labels in drawing order ("1", "1A", "2", ...), with whether each is a stopover.
    static QList<std::pair<QString, bool>> markerLabels(const Route& route);
    // The snapshot with line and markers drawn over it.
    static QImage compose(const MapSnapshot& snapshot, const Route& route, QSize size);
};

} // namespace orvex
