// The geo services over public or self-hosted OpenStreetMap servers: an OSRM router for road directions, a
// Photon-style search for suggestions, Nominatim for reverse geocoding and Overpass for points of interest.
// Every base address is a setting; answers are parsed strictly and anything unexpected is a failure.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/Maps/DirectionsService.h"
#include "Orvex/Platform/Maps/GeoHttpClient.h"
#include "Orvex/Platform/Maps/PlaceSearchService.h"
#include "Orvex/Platform/Maps/PointOfInterestSearch.h"
#include "Orvex/Platform/Maps/ReverseGeocoder.h"

namespace orvex {

// GET {directionsURL}/route/v1/{driving|foot}/{lon},{lat};{lon},{lat}: OSRM takes longitude first.
class OsrmDirectionsService final : public DirectionsService {
public:
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
    explicit OsrmDirectionsService(GeoHttpClient& http) : m_http(http) {}
    QCoro::Task<QList<LocationCoordinate>> calculateRoute(DirectionsRequest request, double timeoutSeconds) override;
    // The route's points from a reply body. Throws GeoServiceError (malformed, noResult).
    static QList<LocationCoordinate> readReply(const QByteArray& body);

private:
    GeoHttpClient& m_http;
};

// GET {completionURL}/api/?q=...: GeoJSON features, each already a place.
class PhotonPlaceSearchService final : public PlaceSearchService {
public:
    static constexpr qint64 kMaxReplyBytes = 2 * 1024 * 1024;
    static constexpr int kLimit = 12;
    explicit PhotonPlaceSearchService(GeoHttpClient& http) : m_http(http) {}
    QCoro::Task<QList<SearchCompletion>> completions(QString fragment, double timeoutSeconds) override;
    QCoro::Task<QList<MapItem>> search(SearchCompletion completion, double timeoutSeconds) override;
    // The completions of a reply body; a feature without a usable place is skipped. Throws GeoServiceError.
    static QList<SearchCompletion> readReply(const QByteArray& body);

private:
    GeoHttpClient& m_http;
};

// GET {geocoderURL}/reverse?format=jsonv2. The public server allows one request per second: requests queue and
// leave at most once a second.
class NominatimReverseGeocoder final : public ReverseGeocoder {
public:
    static constexpr qint64 kMaxReplyBytes = 512 * 1024;
    static constexpr double kMinInterval = 1.0;
    explicit NominatimReverseGeocoder(GeoHttpClient& http, Clock& clock = Clock::system()) : m_http(http), m_clock(clock) {}
    QCoro::Task<QList<Placemark>> reverseGeocode(LocationCoordinate coordinate, double timeoutSeconds) override;
    // The placemark of a reply body (at `asked` when the reply gives no usable position). Throws GeoServiceError.
    static QList<Placemark> readReply(const QByteArray& body, LocationCoordinate asked);

private:
    GeoHttpClient& m_http;
    Clock& m_clock;
    double m_nextSlot = -1e18;
};

// POST {overpassURL} data=<query>, the query built from the fixed category table.
class OverpassPointOfInterestSearch final : public PointOfInterestSearch {
public:
    static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr int kMaxResults = 100;
    explicit OverpassPointOfInterestSearch(GeoHttpClient& http) : m_http(http) {}
    QCoro::Task<QList<MapItem>> search(PointsOfInterestRequest request, double timeoutSeconds) override;
    // The named places of a reply body. Throws GeoServiceError.
    static QList<MapItem> readReply(const QByteArray& body);

    // The query text for a request, or empty when no known category is asked for (then nothing is sent).
    static QString queryFor(const PointsOfInterestRequest& request, int serverTimeoutSeconds);

private:
    GeoHttpClient& m_http;
};

} // namespace orvex
