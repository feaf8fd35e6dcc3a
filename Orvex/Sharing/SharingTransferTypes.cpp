#include "Orvex/Sharing/SharingTransferTypes.h"

#include "Orvex/Data/JSONCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

using namespace AccountJson;

void put(QJsonObject& object, const char* key, const std::optional<QString>& value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

QJsonValue number(double value, const char* key)
{
    return json::encodeNumber(value, QLatin1String(key));
}

QJsonArray stringArray(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

template<class T, class Reader>
QList<T> requiredRecords(const QJsonObject& object, const char* key, Reader reader)
{
    QList<T> result;
    const QJsonArray array = requiredArray(object, key);
    result.reserve(array.size());
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            throw JsonDecodeError(u"欄位「%1」的元素型別不符（應為 object）"_s.arg(QLatin1String(key)));
        result.append(reader(item.toObject()));
    }
    return result;
}

template<class T>
QJsonArray records(const QList<T>& list)
{
    QJsonArray array;
    for (const T& item : list)
        array.append(toJson(item));
    return array;
}

std::optional<QDateTime> optionalDate(const QJsonObject& object, const char* key)
{
    const auto text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    return parseSharingDate(*text);
}

} // namespace

QString toRaw(SharedVisibility visibility)
{
    return visibility == SharedVisibility::unlisted ? u"unlisted"_s : u"public"_s;
}

std::optional<SharedVisibility> sharedVisibilityFromRaw(const QString& raw)
{
    if (raw == "public"_L1)
        return SharedVisibility::public_;
    if (raw == "unlisted"_L1)
        return SharedVisibility::unlisted;
    return std::nullopt;
}

QList<SharedVisibility> allSharedVisibilities()
{
    return {SharedVisibility::public_, SharedVisibility::unlisted};
}

QJsonObject toJson(const GeoCoordinateDto& value)
{
    return {{"latitude"_L1, number(value.latitude, "latitude")}, {"longitude"_L1, number(value.longitude, "longitude")}};
}

QJsonObject toJson(const WaypointDto& value)
{
    QJsonObject object{{"id"_L1, value.id}, {"coordinate"_L1, toJson(value.coordinate)}, {"type"_L1, value.type}};
    put(object, "name", value.name);
    return object;
}

QJsonObject toJson(const NavigationSegmentDto& value)
{
    return {{"id"_L1, value.id},
            {"fromWaypointId"_L1, value.fromWaypointId},
            {"toWaypointId"_L1, value.toWaypointId},
            {"coordinates"_L1, records(value.coordinates)}};
}

QJsonObject toJson(const CreateSharedPoiInput& value)
{
    QJsonObject object{{"localId"_L1, value.localId},
                       {"title"_L1, value.title},
                       {"description"_L1, value.description},
                       {"coordinate"_L1, toJson(value.coordinate)},
                       {"categoryId"_L1, value.categoryId},
                       {"tags"_L1, stringArray(value.tags)},
                       {"visibility"_L1, value.visibility}};
    put(object, "id", value.id);
    put(object, "subcategoryId", value.subcategoryId);
    put(object, "symbolName", value.symbolName);
    put(object, "countryCode", value.countryCode);
    put(object, "nearbyPoiName", value.nearbyPoiName);
    put(object, "coverImageUrl", value.coverImageUrl);
    put(object, "coverImage", value.coverImage);
    return object;
}

QJsonObject toJson(const UpdateSharedPoiInput& value)
{
    QJsonObject object{{"title"_L1, value.title},
                       {"description"_L1, value.description},
                       {"categoryId"_L1, value.categoryId},
                       {"tags"_L1, stringArray(value.tags)},
                       {"visibility"_L1, value.visibility}};
    if (value.coordinate)
        object.insert("coordinate"_L1, toJson(*value.coordinate));
    put(object, "subcategoryId", value.subcategoryId);
    put(object, "symbolName", value.symbolName);
    put(object, "countryCode", value.countryCode);
    put(object, "nearbyPoiName", value.nearbyPoiName);
    put(object, "coverImageUrl", value.coverImageUrl);
    put(object, "coverImage", value.coverImage);
    return object;
}

QJsonObject toJson(const SharedPoiDetailDto& value)
{
    QJsonObject object{{"id"_L1, value.id},
                       {"title"_L1, value.title},
                       {"description"_L1, value.description},
                       {"coordinate"_L1, toJson(value.coordinate)},
                       {"categoryId"_L1, value.categoryId},
                       {"tags"_L1, stringArray(value.tags)},
                       {"visibility"_L1, value.visibility}};
    put(object, "subcategoryId", value.subcategoryId);
    put(object, "symbolName", value.symbolName);
    put(object, "countryCode", value.countryCode);
    put(object, "nearbyPoiName", value.nearbyPoiName);
    put(object, "coverImageUrl", value.coverImageUrl);
    return object;
}

QJsonObject toJson(const SharedPoiResponse& value)
{
    QJsonObject object{{"id"_L1, value.id}, {"localId"_L1, value.localId}, {"title"_L1, value.title}};
    if (value.updatedAt)
        object.insert("updatedAt"_L1, formatSharingDate(*value.updatedAt));
    return object;
}

namespace {
// The members a route's create, update and detail records share.
void putRouteBody(QJsonObject& object, const QString& name, const QString& movementMode, double speed, bool isLooping,
                  bool isReversed, bool isReturnToStart, const QList<WaypointDto>& waypoints,
                  const QList<NavigationSegmentDto>& segments, const QString& title, const QString& description)
{
    object.insert("name"_L1, name);
    object.insert("movementMode"_L1, movementMode);
    object.insert("speed"_L1, number(speed, "speed"));
    object.insert("isLooping"_L1, isLooping);
    object.insert("isReversed"_L1, isReversed);
    object.insert("isReturnToStart"_L1, isReturnToStart);
    object.insert("waypoints"_L1, records(waypoints));
    object.insert("navigationSegments"_L1, records(segments));
    object.insert("title"_L1, title);
    object.insert("description"_L1, description);
}
} // namespace

QJsonObject toJson(const CreateSharedRouteInput& value)
{
    QJsonObject object{{"localId"_L1, value.localId},
                       {"coverImage"_L1, value.coverImage},
                       {"tags"_L1, stringArray(value.tags)},
                       {"visibility"_L1, value.visibility}};
    putRouteBody(object, value.name, value.movementMode, value.speed, value.isLooping, value.isReversed,
                 value.isReturnToStart, value.waypoints, value.navigationSegments, value.title, value.description);
    put(object, "id", value.id);
    put(object, "categoryId", value.categoryId);
    put(object, "subcategoryId", value.subcategoryId);
    return object;
}

QJsonObject toJson(const UpdateSharedRouteInput& value)
{
    QJsonObject object{{"tags"_L1, stringArray(value.tags)}, {"visibility"_L1, value.visibility}};
    putRouteBody(object, value.name, value.movementMode, value.speed, value.isLooping, value.isReversed,
                 value.isReturnToStart, value.waypoints, value.navigationSegments, value.title, value.description);
    put(object, "categoryId", value.categoryId);
    put(object, "subcategoryId", value.subcategoryId);
    put(object, "coverImage", value.coverImage);
    return object;
}

QJsonObject toJson(const SharedRouteDetailDto& value)
{
    QJsonObject object{{"id"_L1, value.id}, {"tags"_L1, stringArray(value.tags)}, {"visibility"_L1, value.visibility}};
    putRouteBody(object, value.name, value.movementMode, value.speed, value.isLooping, value.isReversed,
                 value.isReturnToStart, value.waypoints, value.navigationSegments, value.title, value.description);
    put(object, "coverImageUrl", value.coverImageUrl);
    put(object, "categoryId", value.categoryId);
    put(object, "subcategoryId", value.subcategoryId);
    return object;
}

QJsonObject toJson(const SharingProblemDetails& value)
{
    QJsonObject object;
    put(object, "type", value.type);
    put(object, "title", value.title);
    if (value.status)
        object.insert("status"_L1, double(*value.status));
    put(object, "detail", value.detail);
    put(object, "code", value.code);
    return object;
}

QJsonObject toJson(const InstallPoiResponse& value)
{
    QJsonObject object{{"localCopyId"_L1, value.localCopyId}, {"poi"_L1, value.poi}};
    if (value.alreadyInstalled)
        object.insert("alreadyInstalled"_L1, *value.alreadyInstalled);
    return object;
}

QJsonObject toJson(const InstallRouteResponse& value)
{
    QJsonObject object{{"localCopyId"_L1, value.localCopyId}, {"route"_L1, value.route}};
    if (value.alreadyInstalled)
        object.insert("alreadyInstalled"_L1, *value.alreadyInstalled);
    return object;
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

GeoCoordinateDto geoCoordinateDtoFromJson(const QJsonObject& object)
{
    return {requiredNumber(object, "latitude"), requiredNumber(object, "longitude")};
}

WaypointDto waypointDtoFromJson(const QJsonObject& object)
{
    return {requiredString(object, "id"), geoCoordinateDtoFromJson(requiredObject(object, "coordinate")),
            optionalString(object, "name"), requiredString(object, "type")};
}

NavigationSegmentDto navigationSegmentDtoFromJson(const QJsonObject& object)
{
    return {requiredString(object, "id"), requiredString(object, "fromWaypointId"),
            requiredString(object, "toWaypointId"),
            requiredRecords<GeoCoordinateDto>(object, "coordinates", geoCoordinateDtoFromJson)};
}

CreateSharedPoiInput createSharedPoiInputFromJson(const QJsonObject& object)
{
    CreateSharedPoiInput value;
    value.id = optionalString(object, "id");
    value.localId = requiredString(object, "localId");
    value.title = requiredString(object, "title");
    value.description = requiredString(object, "description");
    value.coordinate = geoCoordinateDtoFromJson(requiredObject(object, "coordinate"));
    value.categoryId = requiredString(object, "categoryId");
    value.subcategoryId = optionalString(object, "subcategoryId");
    value.symbolName = optionalString(object, "symbolName");
    value.countryCode = optionalString(object, "countryCode");
    value.nearbyPoiName = optionalString(object, "nearbyPoiName");
    value.coverImageUrl = optionalString(object, "coverImageUrl");
    value.coverImage = optionalString(object, "coverImage");
    value.tags = requiredStrings(object, "tags");
    value.visibility = requiredString(object, "visibility");
    return value;
}

UpdateSharedPoiInput updateSharedPoiInputFromJson(const QJsonObject& object)
{
    UpdateSharedPoiInput value;
    value.title = requiredString(object, "title");
    value.description = requiredString(object, "description");
    const QJsonValue coordinate = object.value("coordinate"_L1);
    if (!coordinate.isUndefined() && !coordinate.isNull())
        value.coordinate = geoCoordinateDtoFromJson(requiredObject(object, "coordinate"));
    value.categoryId = requiredString(object, "categoryId");
    value.subcategoryId = optionalString(object, "subcategoryId");
    value.symbolName = optionalString(object, "symbolName");
    value.countryCode = optionalString(object, "countryCode");
    value.nearbyPoiName = optionalString(object, "nearbyPoiName");
    value.coverImageUrl = optionalString(object, "coverImageUrl");
    value.coverImage = optionalString(object, "coverImage");
    value.tags = requiredStrings(object, "tags");
    value.visibility = requiredString(object, "visibility");
    return value;
}

SharedPoiDetailDto sharedPoiDetailDtoFromJson(const QJsonObject& object)
{
    SharedPoiDetailDto value;
    value.id = requiredString(object, "id");
    value.title = requiredString(object, "title");
    value.description = requiredString(object, "description");
    value.coordinate = geoCoordinateDtoFromJson(requiredObject(object, "coordinate"));
    value.categoryId = requiredString(object, "categoryId");
    value.subcategoryId = optionalString(object, "subcategoryId");
    value.symbolName = optionalString(object, "symbolName");
    value.countryCode = optionalString(object, "countryCode");
    value.nearbyPoiName = optionalString(object, "nearbyPoiName");
    value.coverImageUrl = optionalString(object, "coverImageUrl");
    value.tags = requiredStrings(object, "tags");
    value.visibility = requiredString(object, "visibility");
    return value;
}

SharedPoiResponse sharedPoiResponseFromJson(const QJsonObject& object)
{
    return {requiredString(object, "id"), requiredString(object, "localId"), requiredString(object, "title"),
            optionalDate(object, "updatedAt")};
}

namespace {
template<class T>
void readRouteBody(const QJsonObject& object, T& value)
{
    value.name = requiredString(object, "name");
    value.movementMode = requiredString(object, "movementMode");
    value.speed = requiredNumber(object, "speed");
    value.isLooping = requiredBool(object, "isLooping");
    value.isReversed = requiredBool(object, "isReversed");
    value.isReturnToStart = requiredBool(object, "isReturnToStart");
    value.waypoints = requiredRecords<WaypointDto>(object, "waypoints", waypointDtoFromJson);
    value.navigationSegments =
        requiredRecords<NavigationSegmentDto>(object, "navigationSegments", navigationSegmentDtoFromJson);
    value.title = requiredString(object, "title");
    value.description = requiredString(object, "description");
}
} // namespace

CreateSharedRouteInput createSharedRouteInputFromJson(const QJsonObject& object)
{
    CreateSharedRouteInput value;
    value.id = optionalString(object, "id");
    value.localId = requiredString(object, "localId");
    readRouteBody(object, value);
    value.categoryId = optionalString(object, "categoryId");
    value.subcategoryId = optionalString(object, "subcategoryId");
    value.coverImage = requiredString(object, "coverImage");
    value.tags = requiredStrings(object, "tags");
    value.visibility = requiredString(object, "visibility");
    return value;
}

UpdateSharedRouteInput updateSharedRouteInputFromJson(const QJsonObject& object)
{
    UpdateSharedRouteInput value;
    readRouteBody(object, value);
    value.categoryId = optionalString(object, "categoryId");
    value.subcategoryId = optionalString(object, "subcategoryId");
    value.coverImage = optionalString(object, "coverImage");
    value.tags = requiredStrings(object, "tags");
    value.visibility = requiredString(object, "visibility");
    return value;
}

SharedRouteDetailDto sharedRouteDetailDtoFromJson(const QJsonObject& object)
{
    SharedRouteDetailDto value;
    value.id = requiredString(object, "id");
    readRouteBody(object, value);
    value.coverImageUrl = optionalString(object, "coverImageUrl");
    value.categoryId = optionalString(object, "categoryId");
    value.subcategoryId = optionalString(object, "subcategoryId");
    value.tags = requiredStrings(object, "tags");
    value.visibility = requiredString(object, "visibility");
    return value;
}

SharingProblemDetails sharingProblemDetailsFromJson(const QJsonObject& object)
{
    return {optionalString(object, "type"), optionalString(object, "title"), optionalInteger(object, "status"),
            optionalString(object, "detail"), optionalString(object, "code")};
}

InstallPoiResponse installPoiResponseFromJson(const QJsonObject& object)
{
    return {requiredString(object, "localCopyId"), requiredObject(object, "poi"),
            optionalBool(object, "alreadyInstalled")};
}

InstallRouteResponse installRouteResponseFromJson(const QJsonObject& object)
{
    return {requiredString(object, "localCopyId"), requiredObject(object, "route"),
            optionalBool(object, "alreadyInstalled")};
}

std::optional<SharingProblemDetails> decodeProblemDetails(const QByteArray& body)
{
    try {
        return sharingProblemDetailsFromJson(AccountJson::object(body, "SharingProblemDetails"));
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

QDateTime parseSharingDate(const QString& text)
{
    if (const auto date = AccountJson::parseInternetDate(text))
        return *date;
    throw JsonDecodeError(u"無法解析日期："_s + text);
}

QString formatSharingDate(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODateWithMs);
}

QStringList parseTags(const QString& text)
{
    static constexpr int kMaxTags = 20;
    auto isSeparator = [](char32_t c) {
        switch (c) {
        case U',': case U' ': case U'\uFF1B': case U';': case U'\u3000': case U'\n': case U'\r': case U'\t':
            return true;
        default:
            return false;
        }
    };
    auto isTrimmable = [](QChar c) { return c.category() == QChar::Separator_Space || c == u'\t'; };

    QStringList result;
    QSet<QString> seen;
    auto take = [&](QStringView piece) {
        qsizetype begin = 0;
        qsizetype end = piece.size();
        while (begin < end && isTrimmable(piece[begin]))
            ++begin;
        while (end > begin && isTrimmable(piece[end - 1]))
            --end;
        if (begin == end)
            return;
        const QString tag = piece.mid(begin, end - begin).toString();
        // Canonically equivalent spellings are one tag: compare in one normal form.
        const QString key = tag.toLower().normalized(QString::NormalizationForm_C);
        if (seen.contains(key))
            return;
        seen.insert(key);
        result.append(tag);
    };
    // Separators are all in the BMP, so a UTF-16 unit compare is exact.
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size() && result.size() < kMaxTags; ++i) {
        if (i == text.size() || isSeparator(text[i].unicode())) {
            take(QStringView(text).mid(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

} // namespace orvex
