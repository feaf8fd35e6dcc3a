// What the map area asks of the marketplace's detail sheets. The sheets live in a higher subsystem; it implements
// this and the composition root hands it to the map area.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace orvex {

class MarketplaceDetailPresenter {
public:
    virtual ~MarketplaceDetailPresenter() = default;
    // A new sheet, with a model and an install service of its own, for the item with this marketplace id. The
    // caller owns it; `onInstalled` runs after a download into the library, `onClose` when the user closes it.
    virtual QWidget* makePoiDetailSheet(const QString& id, std::function<void()> onInstalled,
                                        std::function<void()> onClose) = 0;
    virtual QWidget* makeRouteDetailSheet(const QString& id, std::function<void()> onInstalled,
                                          std::function<void()> onClose) = 0;
};

} // namespace orvex
