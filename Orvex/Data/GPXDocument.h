// GPX 1.1 export of a route: its waypoints as route points and its playback settings in the app's own
// "simulation" extension, so an exported file re-imports with the same settings.
#pragma once

#include "Orvex/Data/Route.h"

#include <QString>

namespace orvex {

inline const QString gpxNamespace = QStringLiteral("http://www.topografix.com/GPX/1/1");
// The writer declares it and the reader recognises extension elements only by this exact text.
inline const QString gpxExtensionNamespace = QStringLiteral("https://orvex.kestrand.com/gpx/v1");

// The document text (UTF-8 when written to a file). Cannot fail; characters that XML 1.0 forbids are
// dropped from names so every export re-imports.
QString makeGPXDocument(const Route& route);

} // namespace orvex
