// Where the map gets its tiles and answers, read from the user defaults with defaults that work out of the box.
// Every address is a setting so a user can point the map at a self-hosted tile server, router or geocoder.
#pragma once

#include "Orvex/Platform/Maps/MapType.h"

#include <QString>
#include <QUrl>

namespace orvex {

class UserDefaults;

struct MapServiceSettings {
    // User-defaults keys.
    static inline const QString kStandardTilesKey = QStringLiteral("map.tiles.standardURL");
    static inline const QString kSatelliteTilesKey = QStringLiteral("map.tiles.satelliteURL");
    static inline const QString kHybridLabelTilesKey = QStringLiteral("map.tiles.hybridLabelsURL");
    static inline const QString kAttributionKey = QStringLiteral("map.tiles.attribution");
    static inline const QString kTileCacheLimitKey = QStringLiteral("map.tiles.diskCacheMegabytes");
    static inline const QString kDirectionsURLKey = QStringLiteral("map.services.directionsURL");
    static inline const QString kGeocoderURLKey = QStringLiteral("map.services.geocoderURL");
    static inline const QString kCompletionURLKey = QStringLiteral("map.services.completionURL");
    static inline const QString kOverpassURLKey = QStringLiteral("map.services.overpassURL");
    static inline const QString kUserAgentKey = QStringLiteral("map.services.userAgent");
    static inline const QString kTimeoutKey = QStringLiteral("map.services.timeoutSeconds");
    static inline const QString kClickSearchTimeoutKey = QStringLiteral("map.services.clickSearchTimeoutSeconds");
    static inline const QString kOfflineKey = QStringLiteral("map.offline");

    // Tile URL templates with {z}, {x} and {y} (and optionally {s} for a/b/c sub-domains).
    QString standardTilesURL = QStringLiteral("https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    QString satelliteTilesURL;     // empty: standard tiles are shown
    QString hybridLabelTilesURL;   // drawn over the satellite tiles; empty: none
    QString attribution = QStringLiteral("© OpenStreetMap contributors");
    int tileCacheMegabytes = 256;
    QString directionsURL = QStringLiteral("https://router.project-osrm.org");
    QString geocoderURL = QStringLiteral("https://nominatim.openstreetmap.org");
    QString completionURL = QStringLiteral("https://photon.komoot.io");
    QString overpassURL = QStringLiteral("https://overpass-api.de/api/interpreter");
    // The public services' usage policies ask every client to name itself.
    QString userAgent = QStringLiteral("Orvex/0.1 (desktop map; com.kestrand.Orvex)");
    double timeoutSeconds = 10;
    double clickSearchTimeoutSeconds = 3;
    bool offline = false;

    // Missing keys and values of the wrong type or out of range keep the defaults above.
    static MapServiceSettings load(const UserDefaults& defaults);

    // The tile template of the base layer of a map type; an empty satellite template falls back to standard.
    QString baseTilesURL(MapType type) const;
    // The label layer drawn over the base layer (hybrid only); empty when there is none.
    QString labelTilesURL(MapType type) const;

    bool operator==(const MapServiceSettings&) const = default;
};

// Only absolute http and https addresses with a host are used; anything else makes the service fail at once.
bool isUsableServiceURL(const QUrl& url);

} // namespace orvex
