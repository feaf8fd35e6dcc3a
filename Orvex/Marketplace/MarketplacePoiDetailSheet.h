// The detail sheet of a marketplace place: cover, symbol and title, rating and views, author, description, tags
// and position, with the download into the saved places and the place's community page.
#pragma once

#include "Orvex/Marketplace/MarketplaceDetailSheet.h"
#include "Orvex/Marketplace/MarketplacePoiDetailViewModel.h"

namespace orvex {

class MarketplacePoiDetailSheet : public MarketplaceDetailSheet {
    Q_OBJECT
public:
    // Takes the model over. `onInstalled` runs after a download succeeded, `onClose` on the close button, Escape
    // or the window being closed; the sheet's owner closes it in both.
    MarketplacePoiDetailSheet(MarketplacePoiDetailViewModel* viewModel, std::function<void()> onInstalled,
                              std::function<void()> onClose, QWidget* parent = nullptr);

    MarketplacePoiDetailViewModel& viewModel() const { return *m_viewModel; }

protected:
    QWidget* buildDetails() override;
    QCoro::Task<> runLoad() override;
    QCoro::Task<bool> runInstall() override;

private:
    MarketplacePoiDetailViewModel* m_viewModel;
};

} // namespace orvex
