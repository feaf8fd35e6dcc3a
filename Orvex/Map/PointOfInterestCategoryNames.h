// How the map names a point-of-interest category for the user and which symbol marks it. Categories are their
// raw values ("MKPOICategoryRestaurant", ...); one the table does not know is a plain landmark.
#pragma once

#include <QString>

namespace orvex {

QString poiCategoryDisplayName(const QString& category);
QString poiCategorySymbolName(const QString& category);

} // namespace orvex
