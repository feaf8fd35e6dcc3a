// The OpenStreetMap tags that stand for each point-of-interest category the app knows (raw values
// "MKPOICategoryRestaurant", ...). Queries are built from this fixed table only: a category the table does not
// know is ignored, so nothing a caller passes ever becomes query text.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvex {

struct OsmTag {
    const char* key;
    const char* value;
};

struct PointOfInterestCategoryTags {
    const char* rawValue;
    QList<OsmTag> tags;
};

const QList<PointOfInterestCategoryTags>& pointOfInterestCategoryTags();
// The category raw value of an OpenStreetMap key and value, if the table knows the pair.
std::optional<QString> pointOfInterestCategoryForTag(const QString& key, const QString& value);

} // namespace orvex
