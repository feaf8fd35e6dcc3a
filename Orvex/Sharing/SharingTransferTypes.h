// The JSON bodies the app exchanges with the web service's sharing interface: what publishes and updates a shared
// place or route, the confirmations and detail records it answers with, the problem body of every error reply, and
// the marketplace's install replies. Plain values; reading is strict (a missing required member fails the whole
// body), writing leaves an optional member without a value out instead of writing null.
#pragma once

#include "Orvex/Account/AccountJson.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvex {

enum class SharedVisibility { public_, unlisted };

QString toRaw(SharedVisibility visibility);
// Exact, case-sensitive: "public" or "unlisted"; anything else gives none.
std::optional<SharedVisibility> sharedVisibilityFromRaw(const QString& raw);
QList<SharedVisibility> allSharedVisibilities();

struct GeoCoordinateDto {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GeoCoordinateDto&) const = default;
};

struct WaypointDto {
    QString id;
    GeoCoordinateDto coordinate;
    std::optional<QString> name;
    QString type;
    bool operator==(const WaypointDto&) const = default;
};

struct NavigationSegmentDto {
    QString id;
    QString fromWaypointId;
    QString toWaypointId;
    QList<GeoCoordinateDto> coordinates;
    bool operator==(const NavigationSegmentDto&) const = default;
};

struct CreateSharedPoiInput {
    std::optional<QString> id;
    QString localId;
    QString title;
    QString description;
    GeoCoordinateDto coordinate;
    QString categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> symbolName;
    std::optional<QString> countryCode;
    std::optional<QString> nearbyPoiName;
    std::optional<QString> coverImageUrl;
    std::optional<QString> coverImage;
    QStringList tags;
    QString visibility;
    bool operator==(const CreateSharedPoiInput&) const = default;
};

struct UpdateSharedPoiInput {
    QString title;
    QString description;
    std::optional<GeoCoordinateDto> coordinate;
    QString categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> symbolName;
    std::optional<QString> countryCode;
    std::optional<QString> nearbyPoiName;
    std::optional<QString> coverImageUrl;
    std::optional<QString> coverImage;
    QStringList tags;
    QString visibility;
    bool operator==(const UpdateSharedPoiInput&) const = default;
};

struct SharedPoiDetailDto {
    QString id;
    QString title;
    QString description;
    GeoCoordinateDto coordinate;
    QString categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> symbolName;
    std::optional<QString> countryCode;
    std::optional<QString> nearbyPoiName;
    std::optional<QString> coverImageUrl;
    QStringList tags;
    QString visibility;
    bool operator==(const SharedPoiDetailDto&) const = default;
};

// The confirmation of a publish or update; the same shape for places and routes.
struct SharedPoiResponse {
    QString id;
    QString localId;
    QString title;
    std::optional<QDateTime> updatedAt;
    bool operator==(const SharedPoiResponse&) const = default;
};
using SharedRouteResponse = SharedPoiResponse;

struct CreateSharedRouteInput {
    std::optional<QString> id;
    QString localId;
    QString name;
    QString movementMode;
    double speed = 0;
    bool isLooping = false;
    bool isReversed = false;
    bool isReturnToStart = false;
    QList<WaypointDto> waypoints;
    QList<NavigationSegmentDto> navigationSegments;
    QString title;
    QString description;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    QString coverImage;
    QStringList tags;
    QString visibility;
    bool operator==(const CreateSharedRouteInput&) const = default;
};

struct UpdateSharedRouteInput {
    QString name;
    QString movementMode;
    double speed = 0;
    bool isLooping = false;
    bool isReversed = false;
    bool isReturnToStart = false;
    QList<WaypointDto> waypoints;
    QList<NavigationSegmentDto> navigationSegments;
    QString title;
    QString description;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> coverImage;
    QStringList tags;
    QString visibility;
    bool operator==(const UpdateSharedRouteInput&) const = default;
};

struct SharedRouteDetailDto {
    QString id;
    QString name;
    QString movementMode;
    double speed = 0;
    bool isLooping = false;
    bool isReversed = false;
    bool isReturnToStart = false;
    QList<WaypointDto> waypoints;
    QList<NavigationSegmentDto> navigationSegments;
    QString title;
    QString description;
    std::optional<QString> coverImageUrl;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    QStringList tags;
    QString visibility;
    bool operator==(const SharedRouteDetailDto&) const = default;
};

// The problem body of an error reply (RFC 7807 plus `code`); every member is optional.
struct SharingProblemDetails {
    std::optional<QString> type;
    std::optional<QString> title;
    std::optional<qint64> status;
    std::optional<QString> detail;
    std::optional<QString> code;
    bool operator==(const SharingProblemDetails&) const = default;

    // `code`, or `title` when the service sent no code: what the clients choose their error by.
    std::optional<QString> problemCode() const { return code ? code : title; }
};

// The marketplace records inside the install replies stay in their JSON form; the marketplace reads them.
struct InstallPoiResponse {
    QString localCopyId;
    QJsonObject poi;
    std::optional<bool> alreadyInstalled;
    bool operator==(const InstallPoiResponse&) const = default;
};

struct InstallRouteResponse {
    QString localCopyId;
    QJsonObject route;
    std::optional<bool> alreadyInstalled;
    bool operator==(const InstallRouteResponse&) const = default;
};

// Writing throws JSONEncodingError for a number JSON cannot hold (a NaN or infinite coordinate or speed).
QJsonObject toJson(const GeoCoordinateDto& value);
QJsonObject toJson(const WaypointDto& value);
QJsonObject toJson(const NavigationSegmentDto& value);
QJsonObject toJson(const CreateSharedPoiInput& value);
QJsonObject toJson(const UpdateSharedPoiInput& value);
QJsonObject toJson(const SharedPoiDetailDto& value);
QJsonObject toJson(const SharedPoiResponse& value);
QJsonObject toJson(const CreateSharedRouteInput& value);
QJsonObject toJson(const UpdateSharedRouteInput& value);
QJsonObject toJson(const SharedRouteDetailDto& value);
QJsonObject toJson(const SharingProblemDetails& value);
QJsonObject toJson(const InstallPoiResponse& value);
QJsonObject toJson(const InstallRouteResponse& value);
// The compact UTF-8 body of a request.
QByteArray jsonBody(const QJsonObject& object);

// Reading throws JsonDecodeError naming the member that failed (never its value).
GeoCoordinateDto geoCoordinateDtoFromJson(const QJsonObject& object);
WaypointDto waypointDtoFromJson(const QJsonObject& object);
NavigationSegmentDto navigationSegmentDtoFromJson(const QJsonObject& object);
CreateSharedPoiInput createSharedPoiInputFromJson(const QJsonObject& object);
UpdateSharedPoiInput updateSharedPoiInputFromJson(const QJsonObject& object);
SharedPoiDetailDto sharedPoiDetailDtoFromJson(const QJsonObject& object);
SharedPoiResponse sharedPoiResponseFromJson(const QJsonObject& object);
inline SharedRouteResponse sharedRouteResponseFromJson(const QJsonObject& object)
{
    return sharedPoiResponseFromJson(object);
}
CreateSharedRouteInput createSharedRouteInputFromJson(const QJsonObject& object);
UpdateSharedRouteInput updateSharedRouteInputFromJson(const QJsonObject& object);
SharedRouteDetailDto sharedRouteDetailDtoFromJson(const QJsonObject& object);
SharingProblemDetails sharingProblemDetailsFromJson(const QJsonObject& object);
InstallPoiResponse installPoiResponseFromJson(const QJsonObject& object);
InstallRouteResponse installRouteResponseFromJson(const QJsonObject& object);

// The whole body as one record: JsonDecodeError when it is not a JSON object or the record does not read.
template<class Reader>
auto decodeBody(const QByteArray& body, Reader reader, const char* record)
{
    return reader(AccountJson::object(body, record));
}
// None when the body is not a problem object of the right member types.
std::optional<SharingProblemDetails> decodeProblemDetails(const QByteArray& body);

// A reply date: ISO 8601 internet date-time with or without a fraction of a second. Throws JsonDecodeError
// "無法解析日期：" followed by the text otherwise.
QDateTime parseSharingDate(const QString& text);
// The form the service writes: UTC with milliseconds.
QString formatSharingDate(const QDateTime& date);

// The user's free tag text as the tag list the requests carry: split at , ; ； space, ideographic space, tab and
// line breaks, trimmed, empties dropped, case-insensitive duplicates dropped (first spelling wins), at most 20.
QStringList parseTags(const QString& text);

} // namespace orvex
