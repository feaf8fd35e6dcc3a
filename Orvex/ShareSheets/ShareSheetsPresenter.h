// Shows the share sheets for the side panel: each in a window-modal window over the panel, closed once one of its
// callbacks has run.
#pragma once

#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/ShareRouteViewModel.h"

namespace orvex {

class ShareSheetsPresenter : public ShareSheetPresenter {
public:
    // `renderer` draws route covers (the composition root builds it on the map's tiles).
    explicit ShareSheetsPresenter(ShareRouteViewModel::Renderer renderer) : m_renderer(std::move(renderer)) {}

    void presentPoiShareSheet(const LocationBookmark& bookmark, const SharePoiSheetMode& mode,
                              Callbacks<SharePoiSheetResult> callbacks, QWidget* parent) override;
    void presentRouteShareSheet(const Route& route, const ShareRouteSheetMode& mode,
                                Callbacks<ShareRouteSheetResult> callbacks, QWidget* parent) override;

private:
    ShareRouteViewModel::Renderer m_renderer;
};

} // namespace orvex
