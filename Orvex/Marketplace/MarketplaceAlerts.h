// The modal questions and messages of the marketplace flows. The flows await them (a window opened with open(),
// never a nested event loop) and stay headless; the app's window layer draws them.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace orvex {

struct MarketplaceAlert {
    enum class Style { informational, warning };
    Style style = Style::warning;
    QString message;
    QString informative; // shown as plain text
    QStringList buttons; // the first is the default
};

class MarketplaceAlertPresenter {
public:
    virtual ~MarketplaceAlertPresenter() = default;
    // The index of the button that ended the alert, or -1 when it was closed another way.
    virtual QCoro::Task<int> present(MarketplaceAlert alert) = 0;
    // Brings the app's window to the front (a link opened from another program).
    virtual void activateApplication() {}
};

} // namespace orvex
