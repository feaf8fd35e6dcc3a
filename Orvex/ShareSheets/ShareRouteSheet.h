// The route share sheet: publishes a route with a rendered map cover, or edits and withdraws its cloud copy. The
// owner closes it from its callbacks.
#pragma once

#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/ShareRouteViewModel.h"
#include "Orvex/ShareSheets/ShareSheetFrame.h"

#include <QWidget>

#include <memory>

class QLineEdit;
class QPushButton;

namespace orvex {

class ShareRouteSheet : public ShareSheetFrame {
    Q_OBJECT
public:
    using Callbacks = ShareSheetPresenter::Callbacks<ShareRouteSheetResult>;

    // `renderer` draws the cover from the map's tiles.
    ShareRouteSheet(Route route, ShareRouteSheetMode mode, ShareRouteViewModel::Renderer renderer, Callbacks callbacks,
                    QWidget* parent = nullptr);
    ShareRouteSheet(std::shared_ptr<ShareRouteViewModel> viewModel, Callbacks callbacks, QWidget* parent = nullptr);

    // The read-only summary of the route under the form: mode, speed, points, distance and its flags.
    static QString routeSummaryText(const Route& route);

    ShareRouteViewModel& viewModel() const { return *m_viewModel; }
    QPushButton* renderButton() const;

    void submit() override;

protected:
    void sync() override;

private:
    void build();

    std::shared_ptr<ShareRouteViewModel> m_viewModel;
    Callbacks m_callbacks;

    QLineEdit* m_name = nullptr;
    QWidget* m_cover = nullptr;
    sharewidgets::BusyButton* m_render = nullptr;
};

} // namespace orvex
