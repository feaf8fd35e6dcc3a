#include "Orvex/Map/MarketplaceMapService.h"

namespace orvex {

double regionDiagonalMeters(LocationCoordinate center, CoordinateSpan span)
{
    const LocationCoordinate southWest{center.latitude - span.latitudeDelta / 2,
                                       center.longitude - span.longitudeDelta / 2};
    const LocationCoordinate northEast{center.latitude + span.latitudeDelta / 2,
                                       center.longitude + span.longitudeDelta / 2};
    return distanceMeters(southWest, northEast);
}

QList<MarketplaceMapService::CategoryFilter> marketplaceCategoryFilters(const QStringList& selectedIds,
                                                                         const QList<MarketplaceCategory>& tree)
{
    QHash<QString, QString> parentOf;
    QSet<QString> parentsWithChildren;
    for (const MarketplaceCategory& top : tree) {
        if (!top.children || top.children->isEmpty())
            continue;
        parentsWithChildren.insert(top.id);
        for (const MarketplaceCategory& child : *top.children)
            parentOf.insert(child.id, top.id);
    }
    QList<MarketplaceMapService::CategoryFilter> filters;
    QSet<MarketplaceMapService::CategoryFilter> seen;
    for (const QString& id : selectedIds) {
        MarketplaceMapService::CategoryFilter filter;
        if (auto parent = parentOf.constFind(id); parent != parentOf.constEnd())
            filter = {*parent, id};
        else if (parentsWithChildren.contains(id))
            continue;
        else
            filter = {id, std::nullopt};
        if (!seen.contains(filter)) {
            seen.insert(filter);
            filters.append(filter);
        }
    }
    return filters;
}

bool isPlainSymbolName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    bool afterDot = true;  // no leading dot, no ".."
    for (QChar c : name) {
        if (c == u'.') {
            if (afterDot)
                return false;
            afterDot = true;
            continue;
        }
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!plain)
            return false;
        afterDot = false;
    }
    return !afterDot;
}

QHash<QString, QString> resolveMarketplaceSymbols(const QList<MarketplaceMapPoi>& pois,
                                                  const QList<MarketplaceCategory>& tree)
{
    QHash<QString, std::optional<QString>> iconOf;
    for (const MarketplaceCategory& top : tree) {
        iconOf.insert(top.id, top.iconSymbolName);
        if (top.children)
            for (const MarketplaceCategory& child : *top.children)
                iconOf.insert(child.id, child.iconSymbolName);
    }
    auto usable = [](const std::optional<QString>& name) { return name && isPlainSymbolName(*name); };
    auto iconFor = [&](const QString& categoryId) -> std::optional<QString> {
        auto it = iconOf.constFind(categoryId);
        if (it == iconOf.constEnd() || !usable(*it))
            return std::nullopt;
        return *it;
    };

    QHash<QString, QString> symbols;
    symbols.reserve(pois.size());
    for (const MarketplaceMapPoi& poi : pois) {
        std::optional<QString> symbol;
        if (usable(poi.symbolName))
            symbol = poi.symbolName;
        else if (poi.subcategoryId)
            symbol = iconFor(*poi.subcategoryId);
        if (!symbol)
            symbol = iconFor(poi.categoryId);
        if (symbol)
            symbols.insert(poi.id, *symbol);
        else
            symbols.remove(poi.id);
    }
    return symbols;
}

} // namespace orvex
