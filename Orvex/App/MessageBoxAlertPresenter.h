// The marketplace flows' alerts as message boxes over the main window: opened and awaited (never a nested event
// loop), every text plain.
#pragma once

#include "Orvex/Marketplace/MarketplaceAlerts.h"

#include <functional>

class QWidget;

namespace orvex {

class MessageBoxAlertPresenter final : public MarketplaceAlertPresenter {
public:
    // `window` gives the window to sit over (none: an application-modal box of its own).
    explicit MessageBoxAlertPresenter(std::function<QWidget*()> window) : m_window(std::move(window)) {}

    QCoro::Task<int> present(MarketplaceAlert alert) override;
    void activateApplication() override;

private:
    std::function<QWidget*()> m_window;
};

} // namespace orvex
