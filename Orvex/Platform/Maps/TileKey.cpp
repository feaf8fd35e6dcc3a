#include "Orvex/Platform/Maps/TileKey.h"

#include "Orvex/Platform/Maps/MapServiceSettings.h"

namespace orvex {

QUrl tileURL(const TileKey& key)
{
    if (key.z < 0 || key.z > 30 || key.x < 0 || key.y < 0 || key.x >= (1 << key.z) || key.y >= (1 << key.z))
        return {};
    QString text = key.urlTemplate;
    text.replace(QLatin1String("{z}"), QString::number(key.z));
    text.replace(QLatin1String("{x}"), QString::number(key.x));
    text.replace(QLatin1String("{y}"), QString::number(key.y));
    static const char* const kSubdomains[] = {"a", "b", "c"};
    text.replace(QLatin1String("{s}"), QLatin1String(kSubdomains[(key.x + key.y) % 3]));
    const QUrl url(text, QUrl::StrictMode);
    return isUsableServiceURL(url) ? url : QUrl();
}

} // namespace orvex
