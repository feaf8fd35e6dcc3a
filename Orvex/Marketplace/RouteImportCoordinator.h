// Turns a marketplace route into a route of the user's library: from a link (asks, checks the sign-in, installs,
// reports every outcome itself) or from the route detail sheet (installs and hands the result back). Both append
// the route, save routes.json and announce it with "com.kestrand.Orvex.importedRouteDidSave".
#pragma once

#include "Orvex/Data/MovementMode.h"
#include "Orvex/Data/Route.h"
#include "Orvex/Marketplace/MarketplaceAlerts.h"
#include "Orvex/Marketplace/MarketplaceTypes.h"
#include "Orvex/Platform/OrvexError.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

namespace orvex {

class LocationStorage;
class LogStore;
class MarketplaceInstallService;
class NotificationCenter;

// The library could not be written: the import is undone and reported, never announced as done.
class MarketplaceSaveError : public OrvexError {
public:
    using OrvexError::OrvexError;
};

struct MarketplaceImportServices {
    MarketplaceInstallService* installService = nullptr;
    LocationStorage* storage = nullptr;
    LogStore* logStore = nullptr;
    MarketplaceAlertPresenter* alerts = nullptr;
    std::function<bool()> isSignedIn;
    NotificationCenter* notifications = nullptr; // none: the default centre
    // Whether a keyring the desktop left locked holds the start's sign-in back (the user is still signed in, and no
    // new sign-in is offered), and the unlock the window offers for it, which ends once the sign-in is picked up or
    // the keyring stays locked. None: never held back.
    std::function<bool()> isSignInLockedAway;
    std::function<QCoro::Task<>()> unlockSignIn;
};

MovementMode movementModeFromServer(const QString& text);
// `title`, or the first of "title (2)" … "title (999)" that `taken` lacks, else "title (1000)".
QString uniqueImportedName(const QString& title, const QSet<QString>& taken);
// A new local route from the service's record: a new id, the points converted, the length measured along the
// road geometry, named after the title (the caller makes the name unique).
Route importedRoute(const MarketplaceRouteDetailDto& detail);
// The last six characters of an id: enough to recognise it, too little to copy a link from the log.
QString shortMarketplaceId(const QString& id);

class RouteImportCoordinator : public QObject {
    Q_OBJECT
public:
    explicit RouteImportCoordinator(MarketplaceImportServices services, QObject* parent = nullptr);

    // Never throws: every outcome is shown or logged. A second link for a route whose import still runs is ignored.
    QCoro::Task<> importRoute(QString id);
    // Throws the install's error, or MarketplaceSaveError, unchanged and without alerts.
    QCoro::Task<Route> installFromDetail(QString id);
    // Appends and saves; throws MarketplaceSaveError (and takes the route out again) when the file is not written,
    // CancelledError when the coordinator went away during the write.
    QCoro::Task<Route> saveImportedRoute(MarketplaceRouteDetailDto detail, bool alreadyInstalled);
    QString uniqueRouteName(const QString& title) const;

private:
    QCoro::Task<Route> install(QString normalized);
    void announce(const Route& route);

    MarketplaceImportServices m_services;
    QSet<QString> m_running;
};

} // namespace orvex
