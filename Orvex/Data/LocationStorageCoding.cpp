// The place and route files as text: their records read straight from it and written straight to it, and the
// replacement of a whole file through its "<name>.new" sibling.
#include "Orvex/Data/LocationStorage.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONPullReader.h"
#include "Orvex/Data/JSONStreamWriter.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SystemLog.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace orvex {

namespace {

// The files' records read straight from the text, with the rules of the record decoders over Qt's documents: a
// missing or null required key, a value of the wrong type or an unknown enumeration fails the whole file; road
// geometry that does not decode falls back to straight lines; older keys and identifiers are taken over.
using Kind = json::PullReader::Kind;

[[noreturn]] void failKey(std::string_view key, const char* problem)
{
    throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：鍵 \"%1\" %2")
                                .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QString::fromUtf8(problem)));
}

// A member's value, null counting as absent, as the document decoders see it: one reading for every kind.
template<typename T>
std::optional<T> optionalOf(json::PullReader& in, std::string_view key, Kind expected, T (json::PullReader::*read)(),
                            const char* problem)
{
    const Kind kind = in.peek();
    if (kind == Kind::null) {
        in.readNull();
        return std::nullopt;
    }
    if (kind != expected)
        failKey(key, problem);
    return (in.*read)();
}

std::optional<QString> optionalString(json::PullReader& in, std::string_view key)
{
    return optionalOf(in, key, Kind::string, &json::PullReader::readString, "不是字串");
}

std::optional<double> optionalNumber(json::PullReader& in, std::string_view key)
{
    const auto value = optionalOf(in, key, Kind::number, &json::PullReader::readNumber, "不是數字");
    // The parser turns a literal beyond the double range into infinity; such a file is malformed.
    if (value && !std::isfinite(*value))
        failKey(key, "超出數字範圍");
    return value;
}

std::optional<bool> optionalBool(json::PullReader& in, std::string_view key)
{
    return optionalOf(in, key, Kind::boolean, &json::PullReader::readBool, "不是布林值");
}

std::optional<QDateTime> optionalDate(json::PullReader& in, std::string_view key)
{
    if (const auto seconds = optionalNumber(in, key))
        return json::dateFromReferenceSeconds(*seconds);
    return std::nullopt;
}

template<typename T>
T required(std::optional<T> value, std::string_view key)
{
    if (!value)
        failKey(key, "不存在");
    return std::move(*value);
}

void enterObject(json::PullReader& in, std::string_view what)
{
    if (in.peek() != Kind::object) {
        in.skipValue();
        failKey(what, "不是物件");
    }
    in.enterObject();
}

void enterArray(json::PullReader& in, std::string_view what)
{
    if (in.peek() != Kind::array) {
        in.skipValue();
        failKey(what, "不是陣列");
    }
    in.enterArray();
}

CodableCoordinate readCoordinate(json::PullReader& in, std::string_view what)
{
    enterObject(in, what);
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool first = true;
    std::string_view key;
    while (in.nextMember(first, key)) {
        if (key == "latitude")
            latitude = optionalNumber(in, "latitude");
        else if (key == "longitude")
            longitude = optionalNumber(in, "longitude");
        else
            in.skipValue();
    }
    return CodableCoordinate{required(latitude, "latitude"), required(longitude, "longitude")};
}

QList<CodableCoordinate> readCoordinates(json::PullReader& in, std::string_view what)
{
    enterArray(in, what);
    QList<CodableCoordinate> coordinates;
    bool first = true;
    while (in.nextElement(first))
        coordinates.append(readCoordinate(in, "coordinate"));
    return coordinates;
}

Waypoint readWaypoint(json::PullReader& in)
{
    enterObject(in, "waypoints");
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> type;
    std::optional<CodableCoordinate> coordinate;
    bool first = true;
    std::string_view key;
    while (in.nextMember(first, key)) {
        if (key == "id") {
            id = optionalString(in, "id");
        } else if (key == "name") {
            name = optionalString(in, "name");
        } else if (key == "type") {
            type = optionalString(in, "type");
        } else if (key == "coordinate") {
            coordinate = readCoordinate(in, "coordinate");
        } else {
            in.skipValue();
        }
    }
    Waypoint waypoint;
    waypoint.id = convertLegacyIdentifier(required(std::move(id), "id"));
    if (!coordinate)
        failKey("coordinate", "不是物件");
    waypoint.coordinate = *coordinate;
    waypoint.name = required(std::move(name), "name");
    if (type) {
        const auto parsed = waypointTypeFromRaw(*type);
        if (!parsed)
            throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：未知的路徑點類型 \"%1\"").arg(*type));
        waypoint.type = *parsed;
    }
    return waypoint;
}

NavigationSegment readSegment(json::PullReader& in)
{
    enterObject(in, "navigationSegments");
    std::optional<QString> id;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QList<CodableCoordinate>> coordinates;
    bool awaitsRoad = false;
    bool first = true;
    std::string_view key;
    while (in.nextMember(first, key)) {
        if (key == "coordinates")
            coordinates = readCoordinates(in, "coordinates");
        else if (key == "awaitsRoad" && in.peek() == Kind::boolean)
            awaitsRoad = in.readBool();
        else if (key == "id")
            id = optionalString(in, "id");
        else if (key == "fromWaypointId")
            from = optionalString(in, "fromWaypointId");
        else if (key == "toWaypointId")
            to = optionalString(in, "toWaypointId");
        else
            in.skipValue();
    }
    NavigationSegment segment;
    // Each reference converts on its own; the conversion is deterministic, so they still name the same points.
    segment.id = convertLegacyIdentifier(required(std::move(id), "id"));
    segment.fromWaypointId = convertLegacyIdentifier(required(std::move(from), "fromWaypointId"));
    segment.toWaypointId = convertLegacyIdentifier(required(std::move(to), "toWaypointId"));
    if (!coordinates)
        failKey("coordinates", "不是陣列");
    segment.coordinates = std::move(*coordinates);
    segment.awaitsRoad = awaitsRoad;
    return segment;
}

// The road geometry is read after the whole route, since the older form pairs its paths with the waypoints.
QList<NavigationSegment> readSegments(std::string_view text, const QList<Waypoint>& waypoints)
{
    if (text.empty())
        return {};
    try {
        json::PullReader in(text.data(), text.data() + text.size());
        enterArray(in, "navigationSegments");
        QList<NavigationSegment> segments;
        bool first = true;
        while (in.nextElement(first))
            segments.append(readSegment(in));
        return segments;
    } catch (const JSONDecodingError&) {
    }
    try {
        // Older files stored only the geometry, one inner list per consecutive waypoint pair, by index.
        json::PullReader in(text.data(), text.data() + text.size());
        enterArray(in, "navigationSegments");
        QList<QList<CodableCoordinate>> paths;
        bool first = true;
        while (in.nextElement(first))
            paths.append(readCoordinates(in, "navigationSegments"));
        return segmentsBetweenWaypoints(std::move(paths), waypoints);
    } catch (const JSONDecodingError&) {
    }
    return {};
}

// `repeatedIds`: counts the points that repeated an earlier point's id and got their own; `legsDropped`, the legs of
// such points that nothing placed.
Route readRoute(json::PullReader& in, qsizetype& repeatedIds, qsizetype& legsDropped)
{
    enterObject(in, "routes");
    std::optional<QString> id, name, mode, cloudId;
    std::optional<double> speed;
    std::optional<bool> isLooping, isReversed, isReturnToStart, isShared;
    std::optional<QDateTime> createdAt, updatedAt;
    std::optional<QList<Waypoint>> waypoints;
    std::string_view segmentsText;
    double totalDistance = 0;
    bool first = true;
    std::string_view key;
    while (in.nextMember(first, key)) {
        if (key == "id") {
            id = optionalString(in, "id");
        } else if (key == "name") {
            name = optionalString(in, "name");
        } else if (key == "waypoints") {
            if (in.peek() == Kind::null) {
                in.readNull();
                waypoints.reset();
                continue;
            }
            enterArray(in, "waypoints");
            QList<Waypoint> list;
            bool firstWaypoint = true;
            while (in.nextElement(firstWaypoint))
                list.append(readWaypoint(in));
            waypoints = std::move(list);
        } else if (key == "movementMode") {
            mode = optionalString(in, "movementMode");
        } else if (key == "speed") {
            speed = optionalNumber(in, "speed");
        } else if (key == "isLooping") {
            isLooping = optionalBool(in, "isLooping");
        } else if (key == "isReversed") {
            isReversed = optionalBool(in, "isReversed");
        } else if (key == "isReturnToStart") {
            isReturnToStart = optionalBool(in, "isReturnToStart");
        } else if (key == "createdAt") {
            createdAt = optionalDate(in, "createdAt");
        } else if (key == "updatedAt") {
            updatedAt = optionalDate(in, "updatedAt");
        } else if (key == "navigationSegments") {
            in.peek();
            const char* begin = in.position();
            in.skipValue();
            segmentsText = std::string_view(begin, size_t(in.position() - begin));
        } else if (key == "totalDistanceMeters") {
            // A distance of the wrong type is only informational.
            const Kind kind = in.peek();
            double value = 0;
            if (kind == Kind::number)
                value = in.readNumber();
            else
                in.skipValue();
            totalDistance = std::isfinite(value) ? value : 0;
        } else if (key == "isShared") {
            isShared = optionalBool(in, "isShared");
        } else if (key == "cloudId") {
            cloudId = optionalString(in, "cloudId");
        } else {
            in.skipValue();
        }
    }
    Route route;
    route.id = convertLegacyIdentifier(required(std::move(id), "id"));
    route.name = required(std::move(name), "name");
    route.waypoints = required(std::move(waypoints), "waypoints");
    const QString modeText = required(std::move(mode), "movementMode");
    const auto movementMode = movementModeFromRaw(modeText);
    if (!movementMode)
        throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：未知的移動方式 \"%1\"").arg(modeText));
    route.movementMode = *movementMode;
    route.speed = required(speed, "speed");
    route.isLooping = required(isLooping, "isLooping");
    route.isReversed = required(isReversed, "isReversed");
    route.isReturnToStart = isReturnToStart.value_or(false);
    route.createdAt = required(std::move(createdAt), "createdAt");
    route.updatedAt = required(std::move(updatedAt), "updatedAt");
    route.navigationSegments = readSegments(segmentsText, route.waypoints);
    repeatedIds += giveRepeatedIdsTheirOwn(route.waypoints, route.navigationSegments, &legsDropped);
    shareWaypointIds(route.navigationSegments, route.waypoints);
    route.totalDistanceMeters = totalDistance;
    route.isShared = isShared.value_or(false);
    route.cloudId = std::move(cloudId);
    route.isTransient = false;
    return route;
}

LocationBookmark readBookmark(json::PullReader& in, const std::function<QDateTime()>& now)
{
    enterObject(in, "bookmarks");
    std::optional<QString> id, title, description, symbolName, countryCode, nearbyPOIName, categoryId, subcategoryId,
        coverImageUrl, cloudId;
    // The older keys count only when the newer is absent, so their type matters only then.
    std::optional<QString> name, note;
    bool nameIsWrongType = false;
    bool noteIsWrongType = false;
    std::optional<CodableCoordinate> coordinate;
    bool coordinateIsWrongType = false;
    std::optional<bool> isFavorite, isShared;
    std::optional<QDateTime> createdAt, updatedAt;
    auto olderKey = [&in](std::optional<QString>& value, bool& wrongType) {
        value.reset();
        wrongType = false;
        const Kind kind = in.peek();
        if (kind == Kind::string)
            value = in.readString();
        else if (kind == Kind::null)
            in.readNull();
        else {
            in.skipValue();
            wrongType = true;
        }
    };
    bool first = true;
    std::string_view key;
    while (in.nextMember(first, key)) {
        if (key == "id") {
            id = optionalString(in, "id");
        } else if (key == "title") {
            title = optionalString(in, "title");
        } else if (key == "name") {
            olderKey(name, nameIsWrongType);
        } else if (key == "description") {
            description = optionalString(in, "description");
        } else if (key == "note") {
            olderKey(note, noteIsWrongType);
        } else if (key == "coordinate") {
            coordinateIsWrongType = in.peek() != Kind::object;
            if (coordinateIsWrongType) {
                in.skipValue();
                coordinate.reset();
            } else {
                coordinate = readCoordinate(in, "coordinate");
            }
        } else if (key == "symbolName") {
            symbolName = optionalString(in, "symbolName");
        } else if (key == "countryCode") {
            countryCode = optionalString(in, "countryCode");
        } else if (key == "nearbyPOIName") {
            nearbyPOIName = optionalString(in, "nearbyPOIName");
        } else if (key == "isFavorite") {
            isFavorite = optionalBool(in, "isFavorite");
        } else if (key == "createdAt") {
            createdAt = optionalDate(in, "createdAt");
        } else if (key == "updatedAt") {
            updatedAt = optionalDate(in, "updatedAt");
        } else if (key == "categoryId") {
            categoryId = optionalString(in, "categoryId");
        } else if (key == "subcategoryId") {
            subcategoryId = optionalString(in, "subcategoryId");
        } else if (key == "coverImageUrl") {
            coverImageUrl = optionalString(in, "coverImageUrl");
        } else if (key == "isShared") {
            isShared = optionalBool(in, "isShared");
        } else if (key == "cloudId") {
            cloudId = optionalString(in, "cloudId");
        } else {
            in.skipValue();
        }
    }
    const auto currentTime = [&now] { return now ? now() : QDateTime::currentDateTimeUtc(); };
    LocationBookmark bookmark;
    bookmark.id = convertLegacyIdentifier(required(std::move(id), "id"));
    if (title) {
        bookmark.title = std::move(*title);
    } else {
        if (nameIsWrongType)
            failKey("name", "不是字串");
        bookmark.title = required(std::move(name), "name");
    }
    if (description) {
        bookmark.description = std::move(*description);
    } else {
        if (noteIsWrongType)
            failKey("note", "不是字串");
        bookmark.description = note.value_or(QString());
    }
    if (!coordinate)
        failKey("coordinate", "不是物件");
    bookmark.coordinate = *coordinate;
    bookmark.symbolName = std::move(symbolName);
    bookmark.countryCode = std::move(countryCode);
    bookmark.nearbyPOIName = std::move(nearbyPOIName);
    bookmark.isFavorite = isFavorite.value_or(false);
    bookmark.createdAt = createdAt ? *createdAt : currentTime();
    bookmark.updatedAt = updatedAt ? *updatedAt : currentTime();
    bookmark.categoryId = std::move(categoryId);
    bookmark.subcategoryId = std::move(subcategoryId);
    bookmark.coverImageUrl = std::move(coverImageUrl);
    bookmark.isShared = isShared.value_or(false);
    bookmark.cloudId = std::move(cloudId);
    return bookmark;
}

template<typename T, typename Read>
QList<T> readTopLevelArray(const QByteArray& data, qsizetype typicalRecordBytes, Read read)
{
    json::PullReader in(data);
    if (in.peek() != Kind::array) {
        in.skipValue();
        in.finish();
        throw JSONDecodingError(QStringLiteral("JSON 解碼失敗：最外層不是陣列"));
    }
    in.enterArray();
    QList<T> records;
    // Records that are not moved as plain bytes are moved one by one each time the list grows, into memory touched
    // for the first time: reserving for the records the file likely holds spares a large library most of that.
    // Bounded, so a huge file of tiny records cannot ask for the memory of a huge file of records at once.
    records.reserve(std::min<qsizetype>(data.size() / typicalRecordBytes, 100000));
    bool first = true;
    while (in.nextElement(first))
        records.append(read(in));
    in.finish();
    return records;
}

// The files' records written straight as text. Keys come in the order Qt's document writer sorts them into, so the
// bytes are those of one QJsonDocument of the whole list (older versions wrote that way).
void writeCoordinate(json::StreamWriter& out, const CodableCoordinate& coordinate)
{
    out.raw("{\"latitude\":");
    out.number(coordinate.latitude, QLatin1String("latitude"));
    out.raw(",\"longitude\":");
    out.number(coordinate.longitude, QLatin1String("longitude"));
    out.raw('}');
}

void writeOptional(json::StreamWriter& out, std::string_view key, const std::optional<QString>& value)
{
    if (!value)
        return;
    out.key(key);
    out.string(*value);
    out.raw(',');
}

void writeBookmark(json::StreamWriter& out, const LocationBookmark& bookmark)
{
    out.raw('{');
    writeOptional(out, "categoryId", bookmark.categoryId);
    writeOptional(out, "cloudId", bookmark.cloudId);
    out.key("coordinate");
    writeCoordinate(out, bookmark.coordinate);
    out.raw(',');
    writeOptional(out, "countryCode", bookmark.countryCode);
    writeOptional(out, "coverImageUrl", bookmark.coverImageUrl);
    out.key("createdAt");
    out.date(bookmark.createdAt);
    out.raw(",\"description\":");
    out.string(bookmark.description);
    out.raw(",\"id\":");
    out.string(bookmark.id);
    out.raw(",\"isFavorite\":");
    out.boolean(bookmark.isFavorite);
    out.raw(",\"isShared\":");
    out.boolean(bookmark.isShared);
    out.raw(',');
    writeOptional(out, "nearbyPOIName", bookmark.nearbyPOIName);
    writeOptional(out, "subcategoryId", bookmark.subcategoryId);
    writeOptional(out, "symbolName", bookmark.symbolName);
    out.key("title");
    out.string(bookmark.title);
    out.raw(",\"updatedAt\":");
    out.date(bookmark.updatedAt);
    out.raw('}');
}

void writeSegment(json::StreamWriter& out, const NavigationSegment& segment)
{
    // The mark goes only on the few legs that carry it: a recorded drive's file stays the size it was.
    out.raw(segment.awaitsRoad ? "{\"awaitsRoad\":true,\"coordinates\":[" : "{\"coordinates\":[");
    for (qsizetype j = 0; j < segment.coordinates.size(); ++j) {
        if (j > 0)
            out.raw(',');
        writeCoordinate(out, segment.coordinates[j]);
    }
    out.raw("],\"fromWaypointId\":");
    out.string(segment.fromWaypointId);
    out.raw(",\"id\":");
    out.string(segment.id);
    out.raw(",\"toWaypointId\":");
    out.string(segment.toWaypointId);
    out.raw('}');
}

void writeRoute(json::StreamWriter& out, const Route& route)
{
    out.raw('{');
    writeOptional(out, "cloudId", route.cloudId);
    out.key("createdAt");
    out.date(route.createdAt);
    out.raw(",\"id\":");
    out.string(route.id);
    out.raw(",\"isLooping\":");
    out.boolean(route.isLooping);
    out.raw(",\"isReturnToStart\":");
    out.boolean(route.isReturnToStart);
    out.raw(",\"isReversed\":");
    out.boolean(route.isReversed);
    out.raw(",\"isShared\":");
    out.boolean(route.isShared);
    out.raw(",\"movementMode\":");
    out.string(toRaw(route.movementMode));
    out.raw(",\"name\":");
    out.string(route.name);
    out.raw(",\"navigationSegments\":[");
    for (qsizetype i = 0; i < route.navigationSegments.size(); ++i) {
        if (i > 0)
            out.raw(',');
        writeSegment(out, route.navigationSegments[i]);
    }
    out.raw("],\"speed\":");
    out.number(route.speed, QLatin1String("speed"));
    out.raw(",\"totalDistanceMeters\":");
    out.number(route.totalDistanceMeters, QLatin1String("totalDistanceMeters"));
    out.raw(",\"updatedAt\":");
    out.date(route.updatedAt);
    out.raw(",\"waypoints\":[");
    for (qsizetype i = 0; i < route.waypoints.size(); ++i) {
        const Waypoint& waypoint = route.waypoints[i];
        if (i > 0)
            out.raw(',');
        out.raw("{\"coordinate\":");
        writeCoordinate(out, waypoint.coordinate);
        out.raw(",\"id\":");
        out.string(waypoint.id);
        out.raw(",\"name\":");
        out.string(waypoint.name);
        out.raw(",\"type\":");
        out.string(toRaw(waypoint.type));
        out.raw('}');
    }
    out.raw("]}");
}

template<typename T, typename Write>
void writeArray(json::StreamWriter& out, const QList<T>& records, Write write)
{
    out.raw('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            out.raw(',');
        write(out, records[i]);
    }
    out.raw(']');
}

template<typename T, typename Write>
QByteArray compactArray(const QList<T>& records, qsizetype expectedBytes, Write write)
{
    json::StreamWriter out(expectedBytes);
    writeArray(out, records, write);
    return out.take();
}

// Writes through "<target>.new" renamed into place; falls back to a direct atomic write of the target.
bool replaceThroughNewFile(const QString& targetPath, const std::function<void(const QString&)>& writeFile,
                           int* error)
{
    const QString temporaryPath = targetPath + QStringLiteral(".new");
    int lastError = 0;
    try {
        writeFile(temporaryPath);
        // rename(2) replaces an existing target in one step; the folder's fsync makes the new name durable.
        if (std::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(targetPath).constData()) == 0) {
            const int directory = ::open(QFile::encodeName(QFileInfo(targetPath).absolutePath()).constData(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (directory >= 0) {
                ::fsync(directory);
                ::close(directory);
            }
            return true;
        }
        lastError = errno;
    } catch (const AtomicWriteError& failure) {
        lastError = failure.errorCode();
    }
    bool written = false;
    try {
        writeFile(targetPath);
        written = true;
    } catch (const AtomicWriteError& failure) {
        // The direct write meets the same disk: its cause is the one the user is told.
        if (failure.errorCode() != 0)
            lastError = failure.errorCode();
    }
    QFile::remove(temporaryPath);
    if (!written && error)
        *error = lastError;
    return written;
}

template<typename T, typename Write>
bool writeArrayFile(const QList<T>& records, const QString& targetPath, Write write, int* error, qint64 sizeLimit,
                    qint64* writtenBytes)
{
    qint64 total = 0;
    const bool written = replaceThroughNewFile(targetPath, [&records, write, sizeLimit, &total](const QString& path) {
        AtomicFileWriter file(path);
        total = 0;
        // Small enough to stay in the cache, large enough that a library of a million points takes few writes.
        constexpr qsizetype blockBytes = 1024 * 1024;
        // Past the bound nothing more goes to the disk, but the rest is still counted: the user is told the size the
        // file would have had.
        json::StreamWriter out(blockBytes, [&file, &total, sizeLimit](const char* data, qsizetype size) {
            total += size;
            if (total <= sizeLimit)
                file.write(data, size);
        });
        writeArray(out, records, write);
        out.finish();
        // Dropped uncommitted: the temporary file goes, the file stays as it was.
        if (total > sizeLimit)
            throw LibraryFileTooLargeError(total);
        file.commit();
    }, error);
    if (written && writtenBytes)
        *writtenBytes = total;
    return written;
}

// Counts what it is given: the size of a text that is never held.
struct ByteCount {
    qint64 bytes = 0;
    json::StreamWriter writer{64 * 1024, [this](const char*, qsizetype size) { bytes += size; }};
    qint64 finish()
    {
        writer.finish();
        return bytes;
    }
};

} // namespace

QList<LocationBookmark> LocationStorage::decodeBookmarks(const QByteArray& data, Clock* clock)
{
    std::function<QDateTime()> now;
    if (clock)
        now = [clock] { return clock->currentDateTime().toUTC(); };
    return readTopLevelArray<LocationBookmark>(data, 200, [&now](json::PullReader& in) { return readBookmark(in, now); });
}

QList<Route> LocationStorage::decodeRoutes(const QByteArray& data)
{
    qsizetype repeatedIds = 0;
    qsizetype legsDropped = 0;
    QList<Route> routes = readTopLevelArray<Route>(
        data, 4096, [&](json::PullReader& in) { return readRoute(in, repeatedIds, legsDropped); });
    // Said once for the file, not once a point.
    if (repeatedIds > 0)
        LogPanelRelay::warn(lcGeneral(), QStringLiteral("%1 有 %2 個點與同一路線前面的點識別碼相同，已各給新的識別碼")
                                             .arg(routesFileName)
                                             .arg(repeatedIds));
    if (legsDropped > 0)
        LogPanelRelay::warn(lcGeneral(), droppedLegsMessage(routesFileName, legsDropped));
    return routes;
}

QByteArray LocationStorage::encodeBookmarks(const QList<LocationBookmark>& bookmarks)
{
    return compactArray(bookmarks, bookmarks.size() * 400, writeBookmark);
}

QByteArray LocationStorage::encodeRoutes(const QList<Route>& routes)
{
    qsizetype coordinates = 0;
    for (const Route& route : routes)
        for (const NavigationSegment& segment : route.navigationSegments)
            coordinates += segment.coordinates.size();
    // About 45 bytes a road point; reserving up front spares the big list most of its reallocations.
    return compactArray(routes, routes.size() * 1024 + coordinates * 48, writeRoute);
}

bool LocationStorage::writeAtomically(const QByteArray& data, const QString& targetPath, int* error)
{
    return replaceThroughNewFile(targetPath, [&data](const QString& path) { writeFileAtomically(path, data); }, error);
}

bool LocationStorage::writeBookmarksFile(const QList<LocationBookmark>& bookmarks, const QString& targetPath, int* error,
                                         qint64 sizeLimit, qint64* writtenBytes)
{
    return writeArrayFile(bookmarks, targetPath, writeBookmark, error, sizeLimit, writtenBytes);
}

bool LocationStorage::writeRoutesFile(const QList<Route>& routes, const QString& targetPath, int* error,
                                      qint64 sizeLimit, qint64* writtenBytes)
{
    return writeArrayFile(routes, targetPath, writeRoute, error, sizeLimit, writtenBytes);
}

qint64 LocationStorage::storedRouteBytes(const Route& route)
{
    ByteCount count;
    writeRoute(count.writer, route);
    if (!route.navigationSegments.isEmpty() || route.waypoints.size() < 2)
        return count.finish();
    // Its legs come once it is stored, each a straight line at the least: counted one by one, never all held. The
    // count does not care where in the text they go.
    const QList<Waypoint>& points = route.waypoints;
    const bool returnLeg = route.isReturnToStart && points.back().id != points.front().id;
    const qsizetype legs = points.size() - 1 + (returnLeg ? 1 : 0);
    // A leg's identifier is as long as any other the app makes.
    const QString legId(26, QLatin1Char('0'));
    NavigationSegment leg{legId, {}, {}, {{}, {}}};
    for (qsizetype i = 0; i < legs; ++i) {
        const Waypoint& from = points[i];
        const Waypoint& to = i + 1 < points.size() ? points[i + 1] : points.front();
        leg.fromWaypointId = from.id;
        leg.toWaypointId = to.id;
        leg.coordinates[0] = from.coordinate;
        leg.coordinates[1] = to.coordinate;
        if (i > 0)
            count.writer.raw(',');
        writeSegment(count.writer, leg);
    }
    return count.finish();
}

} // namespace orvex
