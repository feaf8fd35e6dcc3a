#include "Orvex/Map/MapViewContainer.h"

namespace orvex {

QString formatCoordinate(LocationCoordinate coordinate)
{
    // QString::asprintf formats with the C locale's rules, so a German desktop still gets "25.033964".
    return QString::asprintf("%.6f, %.6f", coordinate.latitude, coordinate.longitude);
}

} // namespace orvex
