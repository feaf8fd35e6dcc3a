// The model behind one marketplace route's detail sheet: loads the details, fetches the cover, and downloads the
// route into the user's route library through the app's route importer. It never throws to the sheet: outcomes
// are in its fields.
#pragma once

#include "Orvex/Marketplace/MarketplaceDetailModel.h"

namespace orvex {

class RouteImportCoordinator;

class MarketplaceRouteDetailViewModel : public MarketplaceDetailModel<MarketplaceRouteDetailDto> {
    Q_OBJECT
public:
    // Takes `installService` over (it is this model's alone); `routeId` is kept as the map gave it.
    MarketplaceRouteDetailViewModel(QString routeId, MarketplaceInstallService* installService,
                                  RouteImportCoordinator* routeImporter, QObject* parent = nullptr);

    const QString& routeId() const { return m_routeId; }

    QCoro::Task<> load();
    // True when the route is now in the library; a failure is left in installError().
    QCoro::Task<bool> install();

private:
    QString m_routeId;
    QPointer<RouteImportCoordinator> m_routeImporter;
};

} // namespace orvex

namespace orvex::routeoverview {

struct ModeText {
    QString symbol;
    QString label;
};
// The mode as the sheet shows it; an unknown mode keeps its own text.
ModeText modeText(const QString& movementMode);
// Waypoints of the type "waypoint"; all of them when none is of that type.
qint64 waypointCount(const MarketplaceRouteDetailDto& route);
// Along the road geometry when there is some, otherwise straight between the waypoints, in metres.
double lengthMeters(const MarketplaceRouteDetailDto& route);
// "1.50 km" from a kilometre on, "999 m" below.
QString lengthText(double meters);
// One decimal, rounded as the app's files round ("12.2" for 12.25).
QString speedText(double kilometresPerHour);

} // namespace orvex::routeoverview
