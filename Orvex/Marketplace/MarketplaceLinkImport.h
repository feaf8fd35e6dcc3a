// The flow a link of the app's scheme runs for both kinds of item: a link already running is ignored, the sign-in
// is checked (a notice ends it, or, for a sign-in a locked keyring holds back, the unlock is offered first), the user
// confirms, the item is installed, and a failure is shown. Only the texts and the install step differ between routes
// and places.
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
    QString heldBackAction; // "下載路線": what a keyring that holds the sign-in back keeps the link from doing
    MarketplaceAlert question; // the first button accepts
    QString failureTitle;
};

// `running` belongs to `owner` and is touched only while `owner` lives. `install` throws the install's error,
// MarketplaceSaveError or CancelledError (the owner went away).
QCoro::Task<> runMarketplaceLinkImport(QObject* owner, const MarketplaceImportServices& services,
                                       QSet<QString>& running, QString normalized, MarketplaceLinkImportTexts texts,
                                       std::function<QCoro::Task<>()> install);

// What a link says while a locked keyring holds the sign-in back, as the window says it: still signed in, the keyring
// to unlock. The first button offers the unlock.
MarketplaceAlert signInHeldBackNotice(const QString& action);
// The same once the offered unlock did not open the keyring: the link can be clicked again.
MarketplaceAlert signInStillHeldBackNotice(const QString& action);

} // namespace orvex
