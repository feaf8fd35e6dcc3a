// The map settings tab reads the cloud's category tree through its own small interface; this serves it from the
// app's one category service, with names already in the user's language.
#pragma once

#include "Orvex/MainWindow/SettingsCategorySource.h"

#include <QPointer>

namespace orvex {

class CategoryService;
struct SharedCategory;

class SettingsCategoryAdapter final : public SettingsCategorySource {
public:
    explicit SettingsCategoryAdapter(CategoryService* service) : m_service(service) {}

    QCoro::Task<QList<SettingsCloudCategory>> categories(bool forceRefresh) override;

    static SettingsCloudCategory convert(const SharedCategory& category);

private:
    QPointer<CategoryService> m_service;
};

} // namespace orvex
