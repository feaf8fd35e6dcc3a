// The detail sheet of a marketplace route: cover, title, counters, rating, author, description, the route
// overview (mode, speed, waypoints, length, flags), tags and start, with the download into the route library and
// the route's community page.
#pragma once

#include "Orvex/Marketplace/MarketplaceDetailSheet.h"
#include "Orvex/Marketplace/MarketplaceRouteDetailViewModel.h"

namespace orvex {

class MarketplaceRouteDetailSheet : public MarketplaceDetailSheet {
    Q_OBJECT
public:
    // Takes the model over. `onInstalled` runs after a download succeeded, `onClose` on the close button, Escape
    // or the window being closed; the sheet's owner closes it in both.
    MarketplaceRouteDetailSheet(MarketplaceRouteDetailViewModel* viewModel, std::function<void()> onInstalled,
                              std::function<void()> onClose, QWidget* parent = nullptr);

    MarketplaceRouteDetailViewModel& viewModel() const { return *m_viewModel; }

protected:
    QWidget* buildDetails() override;
    QCoro::Task<> runLoad() override;
    QCoro::Task<bool> runInstall() override;

private:
    MarketplaceRouteDetailViewModel* m_viewModel;
};

} // namespace orvex
