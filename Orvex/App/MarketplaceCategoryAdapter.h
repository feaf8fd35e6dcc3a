// The map takes its marketplace pins' symbols from the cloud's category tree through its own small interface;
// this serves it from the app's one category service.
#pragma once

#include "Orvex/Map/MarketplaceMapService.h"

#include <QPointer>

namespace orvex {

class CategoryService;
struct SharedCategory;

class MarketplaceCategoryAdapter final : public MarketplaceCategorySource {
public:
    explicit MarketplaceCategoryAdapter(CategoryService* service) : m_service(service) {}

    QCoro::Task<QList<MarketplaceCategory>> categories(bool forceRefresh) override;

    static MarketplaceCategory convert(const SharedCategory& category);

private:
    QPointer<CategoryService> m_service;
};

} // namespace orvex
