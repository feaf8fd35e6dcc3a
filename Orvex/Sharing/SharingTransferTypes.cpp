#include "Orvex/Sharing/SharingTransferTypes.h"

#include "Orvex/Data/JSONCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <tuple>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

using namespace AccountJson;

// Every record is read and written through one table of its members, in the order they are read: the first
// member that fails names the error, and of two numbers JSON cannot hold the first is the one named. A member's
// type says how it reads and writes: a plain value is required, an optional one may be missing and is left out
// when it has no value, a list of records is an array of objects.
template<class T, class M>
struct Member {
    const char* key;
    M T::*pointer;
};

template<class T, class M>
constexpr Member<T, M> member(const char* key, M T::*pointer)
{
    return {key, pointer};
}

// A member of record type T whose key is its name, as every key of these records is.
#define FIELD(name) member(#name, &T::name)

// The members a place's create, update and detail records share, where they stand among the others.
template<class T>
auto placeBody()
{
    return std::tuple{FIELD(title), FIELD(description), FIELD(coordinate), FIELD(categoryId), FIELD(subcategoryId),
                      FIELD(symbolName), FIELD(countryCode), FIELD(nearbyPoiName), FIELD(coverImageUrl)};
}

// The members a route's create, update and detail records share, where they stand among the others.
template<class T>
auto routeBody()
{
    return std::tuple{FIELD(name), FIELD(movementMode), FIELD(speed), FIELD(isLooping), FIELD(isReversed),
                      FIELD(isReturnToStart), FIELD(waypoints), FIELD(navigationSegments), FIELD(title),
                      FIELD(description)};
}

// Where a shared item is listed: the last members of every place and route record.
template<class T>
auto listing()
{
    return std::tuple{FIELD(tags), FIELD(visibility)};
}

// Every record's table of members.
template<class T>
auto membersOf()
{
    if constexpr (std::is_same_v<T, GeoCoordinateDto>)
        return std::tuple{FIELD(latitude), FIELD(longitude)};
    else if constexpr (std::is_same_v<T, WaypointDto>)
        return std::tuple{FIELD(id), FIELD(coordinate), FIELD(name), FIELD(type)};
    else if constexpr (std::is_same_v<T, NavigationSegmentDto>)
        return std::tuple{FIELD(id), FIELD(fromWaypointId), FIELD(toWaypointId), FIELD(coordinates)};
    else if constexpr (std::is_same_v<T, CreateSharedPoiInput>)
        return std::tuple_cat(std::tuple{FIELD(id), FIELD(localId)}, placeBody<T>(), std::tuple{FIELD(coverImage)},
                              listing<T>());
    else if constexpr (std::is_same_v<T, UpdateSharedPoiInput>)
        return std::tuple_cat(placeBody<T>(), std::tuple{FIELD(coverImage)}, listing<T>());
    else if constexpr (std::is_same_v<T, SharedPoiDetailDto>)
        return std::tuple_cat(std::tuple{FIELD(id)}, placeBody<T>(), listing<T>());
    else if constexpr (std::is_same_v<T, SharedPoiResponse>)
        return std::tuple{FIELD(id), FIELD(localId), FIELD(title), FIELD(updatedAt)};
    else if constexpr (std::is_same_v<T, CreateSharedRouteInput>)
        return std::tuple_cat(std::tuple{FIELD(id), FIELD(localId)}, routeBody<T>(),
                              std::tuple{FIELD(categoryId), FIELD(subcategoryId), FIELD(coverImage)}, listing<T>());
    else if constexpr (std::is_same_v<T, UpdateSharedRouteInput>)
        return std::tuple_cat(routeBody<T>(), std::tuple{FIELD(categoryId), FIELD(subcategoryId), FIELD(coverImage)},
                              listing<T>());
    else if constexpr (std::is_same_v<T, SharedRouteDetailDto>)
        return std::tuple_cat(std::tuple{FIELD(id)}, routeBody<T>(),
                              std::tuple{FIELD(coverImageUrl), FIELD(categoryId), FIELD(subcategoryId)}, listing<T>());
    else if constexpr (std::is_same_v<T, SharingProblemDetails>)
        return std::tuple{FIELD(type), FIELD(title), FIELD(status), FIELD(detail), FIELD(code)};
    // The marketplace records inside the install replies stay JSON objects.
    else if constexpr (std::is_same_v<T, InstallPoiResponse>)
        return std::tuple{FIELD(localCopyId), FIELD(poi), FIELD(alreadyInstalled)};
    else if constexpr (std::is_same_v<T, InstallRouteResponse>)
        return std::tuple{FIELD(localCopyId), FIELD(route), FIELD(alreadyInstalled)};
    else
        static_assert(sizeof(T) == 0, "a record without a table");
}

#undef FIELD

template<class>
constexpr bool isOptional = false;
template<class V>
constexpr bool isOptional<std::optional<V>> = true;

template<class>
constexpr bool isList = false;
template<class V>
constexpr bool isList<QList<V>> = true;

template<class M>
M readMember(const QJsonObject& object, const char* key);
template<class M>
void writeMember(QJsonObject& object, const char* key, const M& value);

template<class T>
T readRecord(const QJsonObject& object)
{
    T value;
    // A fold over the comma operator reads the members strictly in table order.
    std::apply(
        [&](const auto&... members) {
            ((value.*members.pointer =
                  readMember<std::remove_cvref_t<decltype(value.*members.pointer)>>(object, members.key)),
             ...);
        },
        membersOf<T>());
    return value;
}

template<class T>
QJsonObject writeRecord(const T& value)
{
    QJsonObject object;
    std::apply([&](const auto&... members) { (writeMember(object, members.key, value.*members.pointer), ...); },
               membersOf<T>());
    return object;
}

template<class T>
QList<T> requiredRecords(const QJsonObject& object, const char* key)
{
    QList<T> result;
    const QJsonArray array = requiredArray(object, key);
    result.reserve(array.size());
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            throw JsonDecodeError(u"欄位「%1」的元素型別不符（應為 object）"_s.arg(QLatin1String(key)));
        result.append(readRecord<T>(item.toObject()));
    }
    return result;
}

template<class M>
M readMember(const QJsonObject& object, const char* key)
{
    if constexpr (std::is_same_v<M, QString>) {
        return requiredString(object, key);
    } else if constexpr (std::is_same_v<M, std::optional<QString>>) {
        return optionalString(object, key);
    } else if constexpr (std::is_same_v<M, QStringList>) {
        return requiredStrings(object, key);
    } else if constexpr (std::is_same_v<M, double>) {
        return requiredNumber(object, key);
    } else if constexpr (std::is_same_v<M, bool>) {
        return requiredBool(object, key);
    } else if constexpr (std::is_same_v<M, std::optional<bool>>) {
        return optionalBool(object, key);
    } else if constexpr (std::is_same_v<M, std::optional<qint64>>) {
        return optionalInteger(object, key);
    } else if constexpr (std::is_same_v<M, QJsonObject>) {
        return requiredObject(object, key);
    } else if constexpr (std::is_same_v<M, std::optional<QDateTime>>) {
        const auto text = optionalString(object, key);
        if (!text)
            return std::nullopt;
        return parseSharingDate(*text);
    } else if constexpr (isList<M>) {
        return requiredRecords<typename M::value_type>(object, key);
    } else if constexpr (isOptional<M>) {
        // A nested record that may be missing or null.
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return readRecord<typename M::value_type>(requiredObject(object, key));
    } else {
        return readRecord<M>(requiredObject(object, key));
    }
}

template<class M>
void writeMember(QJsonObject& object, const char* key, const M& value)
{
    const QLatin1String name(key);
    if constexpr (std::is_same_v<M, QString> || std::is_same_v<M, bool> || std::is_same_v<M, QJsonObject>) {
        object.insert(name, value);
    } else if constexpr (std::is_same_v<M, QStringList>) {
        object.insert(name, QJsonArray::fromStringList(value));
    } else if constexpr (std::is_same_v<M, double>) {
        object.insert(name, json::encodeNumber(value, name));
    } else if constexpr (std::is_same_v<M, std::optional<qint64>>) {
        if (value)
            object.insert(name, double(*value));
    } else if constexpr (std::is_same_v<M, std::optional<QDateTime>>) {
        if (value)
            object.insert(name, formatSharingDate(*value));
    } else if constexpr (isList<M>) {
        QJsonArray array;
        for (const auto& item : value)
            array.append(writeRecord(item));
        object.insert(name, array);
    } else if constexpr (isOptional<M>) {
        if (value)
            writeMember(object, key, *value);
    } else {
        object.insert(name, writeRecord(value));
    }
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
    return writeRecord(value);
}

QJsonObject toJson(const WaypointDto& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const NavigationSegmentDto& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const CreateSharedPoiInput& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const UpdateSharedPoiInput& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const SharedPoiDetailDto& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const SharedPoiResponse& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const CreateSharedRouteInput& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const UpdateSharedRouteInput& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const SharedRouteDetailDto& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const SharingProblemDetails& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const InstallPoiResponse& value)
{
    return writeRecord(value);
}

QJsonObject toJson(const InstallRouteResponse& value)
{
    return writeRecord(value);
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

GeoCoordinateDto geoCoordinateDtoFromJson(const QJsonObject& object)
{
    return readRecord<GeoCoordinateDto>(object);
}

WaypointDto waypointDtoFromJson(const QJsonObject& object)
{
    return readRecord<WaypointDto>(object);
}

NavigationSegmentDto navigationSegmentDtoFromJson(const QJsonObject& object)
{
    return readRecord<NavigationSegmentDto>(object);
}

CreateSharedPoiInput createSharedPoiInputFromJson(const QJsonObject& object)
{
    return readRecord<CreateSharedPoiInput>(object);
}

UpdateSharedPoiInput updateSharedPoiInputFromJson(const QJsonObject& object)
{
    return readRecord<UpdateSharedPoiInput>(object);
}

SharedPoiDetailDto sharedPoiDetailDtoFromJson(const QJsonObject& object)
{
    return readRecord<SharedPoiDetailDto>(object);
}

SharedPoiResponse sharedPoiResponseFromJson(const QJsonObject& object)
{
    return readRecord<SharedPoiResponse>(object);
}

CreateSharedRouteInput createSharedRouteInputFromJson(const QJsonObject& object)
{
    return readRecord<CreateSharedRouteInput>(object);
}

UpdateSharedRouteInput updateSharedRouteInputFromJson(const QJsonObject& object)
{
    return readRecord<UpdateSharedRouteInput>(object);
}

SharedRouteDetailDto sharedRouteDetailDtoFromJson(const QJsonObject& object)
{
    return readRecord<SharedRouteDetailDto>(object);
}

SharingProblemDetails sharingProblemDetailsFromJson(const QJsonObject& object)
{
    return readRecord<SharingProblemDetails>(object);
}

InstallPoiResponse installPoiResponseFromJson(const QJsonObject& object)
{
    return readRecord<InstallPoiResponse>(object);
}

InstallRouteResponse installRouteResponseFromJson(const QJsonObject& object)
{
    return readRecord<InstallRouteResponse>(object);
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
