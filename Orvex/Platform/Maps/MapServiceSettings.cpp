#include "Orvex/Platform/Maps/MapServiceSettings.h"

#include "Orvex/Platform/UserDefaults.h"

#include <cmath>

namespace orvex {

namespace {
void readText(const UserDefaults& d, const QString& key, QString& out, bool allowEmpty)
{
    if (auto v = d.stringValue(key)) {
        const QString t = v->trimmed();
        if (allowEmpty || !t.isEmpty())
            out = t;
    }
}

void readSeconds(const UserDefaults& d, const QString& key, double& out)
{
    if (auto v = d.doubleValue(key); v && std::isfinite(*v) && *v > 0 && *v <= 600)
        out = *v;
}
} // namespace

MapServiceSettings MapServiceSettings::load(const UserDefaults& d)
{
    MapServiceSettings s;
    readText(d, kStandardTilesKey, s.standardTilesURL, false);
    readText(d, kSatelliteTilesKey, s.satelliteTilesURL, true);
    readText(d, kHybridLabelTilesKey, s.hybridLabelTilesURL, true);
    readText(d, kAttributionKey, s.attribution, true);
    if (auto v = d.integerValue(kTileCacheLimitKey); v && *v >= 0 && *v <= 100000)
        s.tileCacheMegabytes = int(*v);
    readText(d, kDirectionsURLKey, s.directionsURL, false);
    readText(d, kGeocoderURLKey, s.geocoderURL, false);
    readText(d, kCompletionURLKey, s.completionURL, false);
    readText(d, kOverpassURLKey, s.overpassURL, false);
    readText(d, kUserAgentKey, s.userAgent, false);
    readSeconds(d, kTimeoutKey, s.timeoutSeconds);
    readSeconds(d, kClickSearchTimeoutKey, s.clickSearchTimeoutSeconds);
    if (auto v = d.boolValue(kOfflineKey))
        s.offline = *v;
    return s;
}

QString MapServiceSettings::baseTilesURL(MapType type) const
{
    if (type != MapType::standard && !satelliteTilesURL.isEmpty())
        return satelliteTilesURL;
    return standardTilesURL;
}

QString MapServiceSettings::labelTilesURL(MapType type) const
{
    // Labels over the standard street map would only double its own.
    if (type == MapType::hybrid && !satelliteTilesURL.isEmpty())
        return hybridLabelTilesURL;
    return {};
}

bool isUsableServiceURL(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace orvex
