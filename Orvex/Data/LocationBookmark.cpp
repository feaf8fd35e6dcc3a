// JSON coding of saved places, including the keys of older place files.
#include "Orvex/Data/LocationBookmark.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/ULID.h"

namespace orvex {

namespace {

void insertIfPresent(QJsonObject& object, QLatin1String key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

QJsonObject toJson(const LocationBookmark& bookmark)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), bookmark.id);
    object.insert(QLatin1String("title"), bookmark.title);
    object.insert(QLatin1String("description"), bookmark.description);
    object.insert(QLatin1String("coordinate"), toJson(bookmark.coordinate));
    insertIfPresent(object, QLatin1String("symbolName"), bookmark.symbolName);
    insertIfPresent(object, QLatin1String("countryCode"), bookmark.countryCode);
    insertIfPresent(object, QLatin1String("nearbyPOIName"), bookmark.nearbyPOIName);
    object.insert(QLatin1String("isFavorite"), bookmark.isFavorite);
    object.insert(QLatin1String("createdAt"), json::encodeDate(bookmark.createdAt));
    object.insert(QLatin1String("updatedAt"), json::encodeDate(bookmark.updatedAt));
    insertIfPresent(object, QLatin1String("categoryId"), bookmark.categoryId);
    insertIfPresent(object, QLatin1String("subcategoryId"), bookmark.subcategoryId);
    insertIfPresent(object, QLatin1String("coverImageUrl"), bookmark.coverImageUrl);
    object.insert(QLatin1String("isShared"), bookmark.isShared);
    insertIfPresent(object, QLatin1String("cloudId"), bookmark.cloudId);
    return object;
}

LocationBookmark locationBookmarkFromJson(const QJsonValue& value, const std::function<QDateTime()>& now)
{
    const auto currentTime = [&now] { return now ? now() : QDateTime::currentDateTimeUtc(); };
    const QJsonObject object = json::asObject(value, QLatin1String("bookmarks"));

    LocationBookmark bookmark;
    bookmark.id = convertLegacyIdentifier(json::requireString(object, QLatin1String("id")));
    if (const auto title = json::optionalString(object, QLatin1String("title")))
        bookmark.title = *title;
    else
        bookmark.title = json::requireString(object, QLatin1String("name"));
    if (const auto description = json::optionalString(object, QLatin1String("description")))
        bookmark.description = *description;
    else
        bookmark.description = json::optionalString(object, QLatin1String("note")).value_or(QString());
    bookmark.coordinate = codableCoordinateFromJson(object.value(QLatin1String("coordinate")));
    bookmark.symbolName = json::optionalString(object, QLatin1String("symbolName"));
    bookmark.countryCode = json::optionalString(object, QLatin1String("countryCode"));
    bookmark.nearbyPOIName = json::optionalString(object, QLatin1String("nearbyPOIName"));
    bookmark.isFavorite = json::optionalBool(object, QLatin1String("isFavorite")).value_or(false);
    if (const auto createdAt = json::optionalDate(object, QLatin1String("createdAt")))
        bookmark.createdAt = *createdAt;
    else
        bookmark.createdAt = currentTime();
    if (const auto updatedAt = json::optionalDate(object, QLatin1String("updatedAt")))
        bookmark.updatedAt = *updatedAt;
    else
        bookmark.updatedAt = currentTime();
    bookmark.categoryId = json::optionalString(object, QLatin1String("categoryId"));
    bookmark.subcategoryId = json::optionalString(object, QLatin1String("subcategoryId"));
    bookmark.coverImageUrl = json::optionalString(object, QLatin1String("coverImageUrl"));
    bookmark.isShared = json::optionalBool(object, QLatin1String("isShared")).value_or(false);
    bookmark.cloudId = json::optionalString(object, QLatin1String("cloudId"));
    return bookmark;
}

} // namespace orvex
