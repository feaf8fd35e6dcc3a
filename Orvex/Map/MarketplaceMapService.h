// What the map needs of the marketplace: the places and routes other users published inside a map region,
// queried per category, and the category tree their pins take symbols from. The marketplace client implements
// both services; the map holds only these interfaces.
#pragma once

#include "Orvex/Platform/Maps/MapGeometry.h"
#include "Orvex/Platform/OrvexError.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

// One marketplace place pin.
struct MarketplaceMapPoi {
    QString id;
    QString title;
    double lat = 0;
    double lng = 0;
    QString categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> symbolName;
    std::optional<QStringList> tags;

    bool operator==(const MarketplaceMapPoi&) const = default;
};

// One marketplace route pin, standing at the route's first point.
struct MarketplaceMapRoute {
    QString id;
    QString name;
    double startLat = 0;
    double startLng = 0;
    int waypointCount = 0;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QStringList> tags;

    bool operator==(const MarketplaceMapRoute&) const = default;
};

// One node of the shared-place category tree; only the top level and its direct children matter to the map.
struct MarketplaceCategory {
    QString id;
    std::optional<QString> iconSymbolName;
    std::optional<QList<MarketplaceCategory>> children;

    bool operator==(const MarketplaceCategory&) const = default;
};

class MarketplaceMapError : public OrvexError {
public:
    enum class Kind { http, unauthenticated, bboxInvalid, bboxTooLarge, offline, decode };
    explicit MarketplaceMapError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind kind() const { return m_kind; }
    QString detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

class MarketplaceMapService {
public:
    struct CategoryFilter {
        QString categoryId;
        std::optional<QString> subcategoryId;

        bool operator==(const CategoryFilter&) const = default;
    };
    struct MapItems {
        QList<MarketplaceMapPoi> pois;
        QList<MarketplaceMapRoute> routes;

        bool operator==(const MapItems&) const = default;
    };

    // A region whose south-west to north-east diagonal is longer than this is refused (equal passes).
    static constexpr double kMaxDiagonalMeters = 50000.0;

    virtual ~MarketplaceMapService() = default;
    // Places and routes of the box, at most `limit` per filter. No filters: two empty lists and no request.
    // Throws MarketplaceMapError (bboxTooLarge for a box past the diagonal limit) or the transport's errors.
    virtual QCoro::Task<MapItems> fetchMapItems(LocationCoordinate center, CoordinateSpan span,
                                                QList<CategoryFilter> filters, int limit) = 0;
};

inline size_t qHash(const MarketplaceMapService::CategoryFilter& filter, size_t seed = 0)
{
    return qHashMulti(seed, filter.categoryId, filter.subcategoryId.value_or(QString()), filter.subcategoryId.has_value());
}

class MarketplaceCategorySource {
public:
    virtual ~MarketplaceCategorySource() = default;
    // The top-level categories, from a cache unless `forceRefresh` or the cache is stale. Throws on failure.
    virtual QCoro::Task<QList<MarketplaceCategory>> categories(bool forceRefresh) = 0;
};

// The geodesic length of the region's south-west to north-east diagonal, in metres.
double regionDiagonalMeters(LocationCoordinate center, CoordinateSpan span);

// One filter per selected id: a subcategory goes with its parent, a parent that has children is asked only
// through its selected children, anything else (a childless top level, an id the tree does not know) as a top
// level. Distinct filters in the order of `selectedIds`.
QList<MarketplaceMapService::CategoryFilter> marketplaceCategoryFilters(const QStringList& selectedIds,
                                                                         const QList<MarketplaceCategory>& tree);

// The symbol each place shows: its own, else its subcategory's icon, else its category's icon, else none.
// Names are lookup keys for the symbol font, so anything that is not a plain dotted name is ignored.
QHash<QString, QString> resolveMarketplaceSymbols(const QList<MarketplaceMapPoi>& pois,
                                                  const QList<MarketplaceCategory>& tree);

// A symbol name fit to be used as a key: letters, digits and single dots, at most 64 characters.
bool isPlainSymbolName(const QString& name);

} // namespace orvex
