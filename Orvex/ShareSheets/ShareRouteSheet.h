// The route share sheet: publishes a route with a rendered map cover, or edits and withdraws its cloud copy. The
// owner closes it from its callbacks.
#pragma once

#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/ShareRouteViewModel.h"

#include "Orvex/ShareSheets/ShareSheetWidgets.h"

#include <QWidget>

#include <memory>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvex {

class BusySpinner;
class CategoryPickerView;

class ShareRouteSheet : public QWidget {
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
    QPushButton* primaryButton() const;
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* withdrawButton() const;
    QPushButton* renderButton() const;
    sharewidgets::Banner* errorBanner() const { return m_banner; }

    void submit();
    void confirmWithdraw();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void sync();

    std::shared_ptr<ShareRouteViewModel> m_viewModel;
    Callbacks m_callbacks;
    bool m_started = false;

    QWidget* m_loadingStrip = nullptr;
    QWidget* m_failureHolder = nullptr;
    sharewidgets::Banner* m_loadFailure = nullptr;
    QPushButton* m_retryDetail = nullptr;
    QLabel* m_cover = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_title = nullptr;
    CategoryPickerView* m_categories = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QLineEdit* m_tags = nullptr;
    QButtonGroup* m_visibility = nullptr;
    sharewidgets::Banner* m_banner = nullptr;
    sharewidgets::BusyButton* m_render = nullptr;
    sharewidgets::BusyButton* m_withdraw = nullptr;
    QPushButton* m_cancel = nullptr;
    sharewidgets::BusyButton* m_primary = nullptr;
};

} // namespace orvex
