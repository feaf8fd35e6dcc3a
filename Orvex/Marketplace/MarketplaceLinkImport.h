// The flow a link of the app's scheme runs for both kinds of item: a link already running is ignored, the sign-in
// is checked (a notice ends it), the user confirms, the item is installed, and a failure is shown. Only the texts
// and the install step differ between routes and places.
#pragma once

#include "Orvex/Marketplace/MarketplaceAlerts.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace orvex {

struct MarketplaceImportServices;

struct MarketplaceLinkImportTexts {
    QString startLine;     // system log, %1 the short id
    QString duplicateLine; // system log, %1 the short id
    MarketplaceAlert signInNotice;
    MarketplaceAlert question; // the first button accepts
    QString failureTitle;
};

// `running` belongs to `owner` and is touched only while `owner` lives. `install` throws the install's error,
// MarketplaceSaveError or CancelledError (the owner went away).
QCoro::Task<> runMarketplaceLinkImport(QObject* owner, const MarketplaceImportServices& services,
                                       QSet<QString>& running, QString normalized, MarketplaceLinkImportTexts texts,
                                       std::function<QCoro::Task<>()> install);

} // namespace orvex
