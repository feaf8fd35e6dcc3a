#include "Orvex/App/SettingsCategoryAdapter.h"

#include "Orvex/Sharing/CategoryService.h"

#include <algorithm>
#include <limits>

namespace orvex {

SettingsCloudCategory SettingsCategoryAdapter::convert(const SharedCategory& category)
{
    SettingsCloudCategory converted;
    converted.id = category.id;
    converted.localizedName = category.localizedName();
    converted.iconSymbolName = category.iconSymbolName;
    converted.sortOrder = int(std::clamp<qint64>(category.sortOrder, std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()));
    converted.isActive = category.isActive;
    if (category.children) {
        QList<SettingsCloudCategory> children;
        for (const SharedCategory& child : *category.children)
            children.append(convert(child));
        converted.children = std::move(children);
    }
    return converted;
}

QCoro::Task<QList<SettingsCloudCategory>> SettingsCategoryAdapter::categories(bool forceRefresh)
{
    if (!m_service)
        throw SettingsCategoryError(SettingsCategoryError::Kind::failed);
    QList<SharedCategory> tree;
    try {
        tree = co_await m_service->categories(forceRefresh);
    } catch (const CategoryService::Error& error) {
        if (error.kind() == CategoryService::Error::Kind::offline)
            throw SettingsCategoryError(SettingsCategoryError::Kind::offline,
                                        error.transportCause() ? error.transportCause()->cause() : QString());
        throw SettingsCategoryError(SettingsCategoryError::Kind::failed, error.userMessage());
    }
    QList<SettingsCloudCategory> converted;
    for (const SharedCategory& category : tree)
        converted.append(convert(category));
    co_return converted;
}

} // namespace orvex
