#include "Orvex/App/MarketplaceCategoryAdapter.h"

#include "Orvex/Sharing/CategoryService.h"

namespace orvex {

MarketplaceCategory MarketplaceCategoryAdapter::convert(const SharedCategory& category)
{
    MarketplaceCategory converted;
    converted.id = category.id;
    converted.iconSymbolName = category.iconSymbolName;
    if (category.children) {
        QList<MarketplaceCategory> children;
        children.reserve(category.children->size());
        for (const SharedCategory& child : *category.children)
            children.append(convert(child));
        converted.children = std::move(children);
    }
    return converted;
}

QCoro::Task<QList<MarketplaceCategory>> MarketplaceCategoryAdapter::categories(bool forceRefresh)
{
    if (!m_service)
        throw OrvexError();
    const QList<SharedCategory> tree = co_await m_service->categories(forceRefresh);
    QList<MarketplaceCategory> converted;
    converted.reserve(tree.size());
    for (const SharedCategory& category : tree)
        converted.append(convert(category));
    co_return converted;
}

} // namespace orvex
