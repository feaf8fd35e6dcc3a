// The geo services' replies from a hostile or broken server: directions, reverse geocoding, search completions and
// points of interest. The first byte picks the reader; whatever they return lies on the globe.
#include "Orvex/Platform/Maps/OsmGeoServices.h"
#include "fuzz/FuzzQuiet.h"

#include <cmath>
#include <cstdlib>

namespace {

void onGlobe(const orvex::LocationCoordinate& c)
{
    if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || std::abs(c.latitude) > 90
        || std::abs(c.longitude) > 180)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvexFuzzQuiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        switch (data[0] % 4) {
        case 0:
            for (const auto& point : orvex::OsrmDirectionsService::readReply(body))
                onGlobe(point);
            break;
        case 1:
            for (const auto& placemark : orvex::NominatimReverseGeocoder::readReply(body, {25.03, 121.56}))
                onGlobe(placemark.coordinate);
            break;
        case 2:
            for (const auto& completion : orvex::PhotonPlaceSearchService::readReply(body)) {
                if (!completion.item || completion.title.isEmpty())
                    std::abort();
                onGlobe(completion.item->coordinate);
            }
            break;
        case 3: {
            const auto items = orvex::OverpassPointOfInterestSearch::readReply(body);
            for (const auto& item : items)
                onGlobe(item.coordinate);
            break;
        }
        }
    } catch (const orvex::GeoServiceError&) {
    }
    return 0;
}
