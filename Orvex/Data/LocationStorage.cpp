// Loading, saving and the one-time identifier write-back of the place and route files.
#include "Orvex/Data/LocationStorage.h"

#include "Orvex/Data/JSONCoding.h"
#include "Orvex/Data/JSONPullReader.h"
#include "Orvex/Data/JSONStreamWriter.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/AtomicFile.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/DataFile.h"
#include "Orvex/Platform/LogPanelRelay.h"
#include "Orvex/Platform/SerialFileWriter.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSignalBlocker>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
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
                                .arg(QString::fromUtf8(key.data(), qsizetype(key.size())), QLatin1String(problem)));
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
    bool first = true;
    std::string_view key;
    while (in.nextMember(first, key)) {
        if (key == "coordinates")
            coordinates = readCoordinates(in, "coordinates");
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
        QList<NavigationSegment> segments;
        for (qsizetype i = 0; i < paths.size() && i < waypoints.size() - 1; ++i) {
            NavigationSegment segment;
            segment.id = generateULID();
            segment.fromWaypointId = waypoints[i].id;
            segment.toWaypointId = waypoints[i + 1].id;
            segment.coordinates = std::move(paths[i]);
            segments.append(std::move(segment));
        }
        return segments;
    } catch (const JSONDecodingError&) {
    }
    return {};
}

Route readRoute(json::PullReader& in)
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
        const NavigationSegment& segment = route.navigationSegments[i];
        if (i > 0)
            out.raw(',');
        out.raw("{\"coordinates\":[");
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
bool replaceThroughNewFile(const QString& targetPath, const std::function<void(const QString&)>& writeFile)
{
    const QString temporaryPath = targetPath + QStringLiteral(".new");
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
    } catch (const AtomicWriteError&) {
    }
    bool written = false;
    try {
        writeFile(targetPath);
        written = true;
    } catch (const AtomicWriteError&) {
    }
    QFile::remove(temporaryPath);
    return written;
}

template<typename T, typename Write>
bool writeArrayFile(const QList<T>& records, const QString& targetPath, Write write)
{
    return replaceThroughNewFile(targetPath, [&records, write](const QString& path) {
        AtomicFileWriter file(path);
        // Small enough to stay in the cache, large enough that a library of a million points takes few writes.
        constexpr qsizetype blockBytes = 1024 * 1024;
        json::StreamWriter out(blockBytes, [&file](const char* data, qsizetype size) { file.write(data, size); });
        writeArray(out, records, write);
        out.finish();
        file.commit();
    });
}

// `reason` completes "<name> …，原檔已保留為 …" in the log: why the file could not be used.
bool setAside(const QString& directory, const QString& fileName, const QString& reason, const QDateTime& now)
{
    const QString source = QDir(directory).filePath(fileName);
    struct stat status {};
    if (::lstat(QFile::encodeName(source).constData(), &status) != 0)
        return true;  // gone already: nothing left to protect
    const QString target = setDataFileAside(source, now);
    if (target.isEmpty()) {
        LogPanelRelay::warn(lcGeneral(), QStringLiteral("無法將 %1 移開，在移開之前不會覆寫它").arg(fileName));
        return false;
    }
    LogPanelRelay::warn(lcGeneral(), QStringLiteral("%1 %2，原檔已保留為 %3").arg(fileName, reason, target));
    return true;
}

// A kill between writing "<name>.new" and renaming it over the file leaves the newest list there: adopt it when it
// decodes and is newer than the file, else set it aside like a damaged file. One log line either way.
template<typename Decode>
void recoverInterruptedSave(const QString& directory, const QString& fileName, const QDateTime& now, Decode decode)
{
    const QString newName = fileName + QStringLiteral(".new");
    const QString newPath = QDir(directory).filePath(newName);
    const QString path = QDir(directory).filePath(fileName);
    struct stat newStatus {};
    if (::lstat(QFile::encodeName(newPath).constData(), &newStatus) != 0)
        return;
    const DataFileContents contents = readDataFile(newPath, kLibraryFileSizeLimit);
    QString problem = contents.problem;
    // Our writer makes the sibling under a name of its own and renames it: one with another name is not ours, and
    // adopted it would make that other file the user's list.
    if (contents.status == DataFileContents::Status::read && contents.linkCount > 1) {
        problem = QStringLiteral("另有其他名稱（硬連結，共 %1 個），不予採用").arg(contents.linkCount);
    } else if (contents.status == DataFileContents::Status::read) {
        try {
            decode(contents.bytes);
            struct stat status {};
            const bool targetExists = ::lstat(QFile::encodeName(path).constData(), &status) == 0;
            // The save writes the sibling whole before its rename, so a sibling at least as recent as the file is
            // the list the user saved last.
            const bool newer = !targetExists || newStatus.st_mtim.tv_sec > status.st_mtim.tv_sec
                               || (newStatus.st_mtim.tv_sec == status.st_mtim.tv_sec
                                   && newStatus.st_mtim.tv_nsec >= status.st_mtim.tv_nsec);
            if (newer) {
                if (std::rename(QFile::encodeName(newPath).constData(), QFile::encodeName(path).constData()) == 0) {
                    LogPanelRelay::warn(lcGeneral(),
                                        QStringLiteral("上次儲存 %1 時中斷，已採用完整且較新的 %2").arg(fileName, newName));
                    return;
                }
                problem = QStringLiteral("無法改名為 %1（%2）").arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
            } else {
                problem = QStringLiteral("比 %1 舊").arg(fileName);
            }
        } catch (const JSONDecodingError& error) {
            problem = QStringLiteral("無法解碼（%1）").arg(error.userMessage());
        }
    }
    // Left where it is, the next save would replace it unseen; set aside, the user can still look at it.
    const QString target = setDataFileAside(newPath, now);
    if (target.isEmpty()) {
        LogPanelRelay::warn(lcGeneral(),
                            QStringLiteral("上次儲存 %1 時中斷，留下的 %2 %3，且無法移開").arg(fileName, newName, problem));
        return;
    }
    LogPanelRelay::warn(lcGeneral(), QStringLiteral("上次儲存 %1 時中斷，留下的 %2 %3，已保留為 %4")
                                         .arg(fileName, newName, problem, target));
}

// What loading one file gave: the list, and why the file must not be replaced when it did not decode and could not
// be moved aside.
template<typename List>
struct LoadedFile {
    List list;
    std::optional<QString> unsafeToReplace;
};

// Touches nothing but the folder, so it runs on the GUI thread or on the background pool alike.
template<typename List, typename Decode>
LoadedFile<List> loadFile(const QString& directory, const QString& fileName, const QDateTime& now, Decode decode)
{
    recoverInterruptedSave(directory, fileName, now, decode);
    const QString path = QDir(directory).filePath(fileName);
    // Capped and never following a link: a FIFO, a device or a huge file at the name would hang or exhaust the start.
    const DataFileContents contents = readDataFile(path, kLibraryFileSizeLimit);
    if (contents.status == DataFileContents::Status::missing)
        return {};
    QString problem = contents.problem;
    QString reason = problem;
    if (contents.status == DataFileContents::Status::read) {
        // Files of older versions may be readable by others; they reveal where the user goes.
        restrictDataFileToOwner(path);
        try {
            return {decode(contents.bytes), std::nullopt};
        } catch (const JSONDecodingError& error) {
            problem = error.userMessage();
            reason = QStringLiteral("無法解碼");
        }
    }
    // The list loads empty, but the user's file must survive the next save of that list.
    qCWarning(lcGeneral).noquote() << QStringLiteral("無法載入 %1：%2").arg(fileName, problem);
    if (!setAside(directory, fileName, reason, now))
        return {{}, reason};
    return {};
}

// Whether the route file (or the sibling an interrupted save left, which the load may adopt) is large enough to be
// read off the GUI thread. Anything but a regular file of a size the reader accepts is refused at once, as before.
bool readsRoutesInBackground(const QString& directory)
{
    for (const QString& name : {LocationStorage::routesFileName, LocationStorage::routesFileName + QStringLiteral(".new")}) {
        struct stat status {};
        if (::lstat(QFile::encodeName(QDir(directory).filePath(name)).constData(), &status) == 0 && S_ISREG(status.st_mode)
            && status.st_size > LocationStorage::kBackgroundRoutesFileBytes && status.st_size <= kLibraryFileSizeLimit)
            return true;
    }
    return false;
}

// The stored list keeps its order and comes first; routes set while it was read follow. One in both (the user saved
// it again meanwhile) keeps the version in memory, which is the newer.
QList<Route> mergedRoutes(QList<Route> stored, const QList<Route>& meanwhile)
{
    if (meanwhile.isEmpty())
        return stored;
    QHash<QString, qsizetype> storedAt;
    for (qsizetype i = 0; i < stored.size(); ++i)
        storedAt.insert(stored[i].id, i);
    for (const Route& route : meanwhile) {
        const auto at = storedAt.constFind(route.id);
        if (at != storedAt.constEnd())
            stored[*at] = route;
        else
            stored.append(route);
    }
    return stored;
}

// Tests hold background route loads before they read anything.
std::mutex g_routesLoadsHeldMutex;
std::condition_variable g_routesLoadsHeldChanged;
bool g_routesLoadsHeld = false;

void waitWhileRoutesLoadsHeld()
{
    std::unique_lock lock(g_routesLoadsHeldMutex);
    g_routesLoadsHeldChanged.wait(lock, [] { return !g_routesLoadsHeld; });
}

} // namespace

// The outcome of a background read of the routes, handed from the pool to the GUI thread, which may also wait
// for it at quit.
struct LocationStorage::RoutesLoad {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
    LoadedFile<QList<Route>> loaded;
};

LocationStorage::LocationStorage(QObject* parent)
    : LocationStorage(AppPaths::applicationSupportDirectory(), UserDefaults::standard(), Clock::system(), parent)
{
}

LocationStorage::LocationStorage(QString storageDirectory, UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_storageDirectory(std::move(storageDirectory))
    , m_defaults(defaults)
    , m_clock(clock)
{
    // A folder that cannot be made leaves both lists empty and every save failing; nothing else to do here.
    AppPaths::ensurePrivateDirectory(m_storageDirectory);
    // Another instance over the same folder (a test, a second window) may still be writing: read what it wrote.
    m_bookmarksWriter = SerialFileWriter::forPath(bookmarksFilePath());
    m_routesWriter = SerialFileWriter::forPath(routesFilePath());
    m_bookmarksWriter->flush();
    m_routesWriter->flush();
    // Each kill during a save leaves a hidden temporary file as large as the list; nothing else writes them now.
    removeStaleTemporaryFiles(m_storageDirectory, {bookmarksFileName, routesFileName});
    auto bookmarks = loadFile<QList<LocationBookmark>>(
        m_storageDirectory, bookmarksFileName, m_clock.currentDateTime(),
        [this](const QByteArray& data) { return decodeBookmarks(data, &m_clock); });
    m_bookmarks = std::move(bookmarks.list);
    if (bookmarks.unsafeToReplace)
        m_unsafeToReplace.insert(bookmarksFileName, *bookmarks.unsafeToReplace);
    if (readsRoutesInBackground(m_storageDirectory)) {
        m_routesLoad = std::make_shared<RoutesLoad>();
        readRoutesInBackground();
    } else {
        auto routes = loadFile<QList<Route>>(m_storageDirectory, routesFileName, m_clock.currentDateTime(),
                                             [](const QByteArray& data) { return decodeRoutes(data); });
        m_routes = std::move(routes.list);
        if (routes.unsafeToReplace)
            m_unsafeToReplace.insert(routesFileName, *routes.unsafeToReplace);
    }
    migrateToULIDIfNeeded();
    // SIGTERM ends the event loop too, so this also covers a session that logs out.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LocationStorage::flushWrites);
}

LocationStorage::~LocationStorage()
{
    // Routes landing now reach the file, but nobody is left to be told.
    const QSignalBlocker quiet(this);
    flushWrites();
    // The load did not land: those saves wrote nothing.
    for (const auto& promise : std::exchange(m_routesSavesWaiting, {})) {
        promise->addResult(false);
        promise->finish();
    }
}

void LocationStorage::readRoutesInBackground()
{
    const std::shared_ptr<RoutesLoad> load = m_routesLoad;
    // Owned by the storage: when the storage goes first, the outcome reaches nobody.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load] {
        watcher->deleteLater();
        // A quit may have waited for the list and landed it already.
        if (m_routesLoad == load)
            landRoutes();
    });
    watcher->setFuture(QtConcurrent::run(backgroundPool(), [load, directory = m_storageDirectory,
                                                            now = m_clock.currentDateTime()] {
        yieldToTheWindow();
        waitWhileRoutesLoadsHeld();
        LoadedFile<QList<Route>> loaded;
        try {
            loaded = loadFile<QList<Route>>(directory, routesFileName, now,
                                            [](const QByteArray& data) { return decodeRoutes(data); });
        } catch (const std::exception& error) {
            // Out of memory, say: the file may be whole, so no save may replace it with a list that lacks it.
            qCWarning(lcGeneral).noquote()
                << QStringLiteral("無法載入 %1：%2").arg(routesFileName, QString::fromLocal8Bit(error.what()));
            loaded = {{}, QStringLiteral("無法載入")};
        }
        {
            std::lock_guard lock(load->mutex);
            load->loaded = std::move(loaded);
            load->finished = true;
        }
        load->finishedChanged.notify_all();
    }));
}

bool LocationStorage::waitForRoutesLoad(double seconds) const
{
    RoutesLoad& load = *m_routesLoad;
    std::unique_lock lock(load.mutex);
    return load.finishedChanged.wait_for(lock, std::chrono::duration<double>(seconds), [&load] { return load.finished; });
}

void LocationStorage::landRoutes()
{
    const std::shared_ptr<RoutesLoad> load = std::exchange(m_routesLoad, nullptr);
    LoadedFile<QList<Route>> loaded;
    {
        std::lock_guard lock(load->mutex);
        loaded = std::move(load->loaded);
    }
    if (loaded.unsafeToReplace)
        m_unsafeToReplace.insert(routesFileName, *loaded.unsafeToReplace);
    QList<Route> routes = mergedRoutes(std::move(loaded.list), m_routes);
    const bool changed = routes != m_routes;
    m_routes = std::move(routes);
    // The saves asked for meanwhile write the whole list now; their callers learn the outcome of that write.
    if (!m_routesSavesWaiting.isEmpty()) {
        saveRoutes().then([waiting = std::exchange(m_routesSavesWaiting, {})](bool written) {
            for (const auto& promise : waiting) {
                promise->addResult(written);
                promise->finish();
            }
        });
    }
    migrateToULIDIfNeeded();
    if (changed)
        Q_EMIT routesChanged();
    Q_EMIT isLoadingRoutesChanged();
}

bool LocationStorage::flushWrites()
{
    bool routesLanded = true;
    if (m_routesLoad) {
        if (waitForRoutesLoad(m_routesLoadWaitSeconds)) {
            landRoutes();
        } else {
            // Writing now would drop the stored routes; the file stays as it is.
            routesLanded = false;
            QString message =
                QStringLiteral("%1 在 %2 秒內未能讀完，檔案保持原樣").arg(routesFileName).arg(m_routesLoadWaitSeconds);
            if (!m_routesSavesWaiting.isEmpty())
                message += QStringLiteral("，讀取期間變更的路線未儲存");
            LogPanelRelay::warn(lcGeneral(), message);
        }
    }
    const bool bookmarksWritten = m_bookmarksWriter->flush();
    const bool routesWritten = m_routesWriter->flush();
    return bookmarksWritten && routesWritten && routesLanded;
}

void LocationStorage::setWritesHeldForTesting(bool held)
{
    m_bookmarksWriter->setHeldForTesting(held);
    m_routesWriter->setHeldForTesting(held);
}

void LocationStorage::setRoutesLoadsHeldForTesting(bool held)
{
    {
        std::lock_guard lock(g_routesLoadsHeldMutex);
        g_routesLoadsHeld = held;
    }
    g_routesLoadsHeldChanged.notify_all();
}

void LocationStorage::setBookmarks(QList<LocationBookmark> bookmarks)
{
    if (bookmarks == m_bookmarks)
        return;
    m_bookmarks = std::move(bookmarks);
    Q_EMIT bookmarksChanged();
}

void LocationStorage::setRoutes(QList<Route> routes)
{
    if (routes == m_routes)
        return;
    m_routes = std::move(routes);
    Q_EMIT routesChanged();
}

QString LocationStorage::bookmarksFilePath() const
{
    return QDir(m_storageDirectory).filePath(bookmarksFileName);
}

QString LocationStorage::routesFilePath() const
{
    return QDir(m_storageDirectory).filePath(routesFileName);
}

QList<LocationBookmark> LocationStorage::decodeBookmarks(const QByteArray& data, Clock* clock)
{
    std::function<QDateTime()> now;
    if (clock)
        now = [clock] { return clock->currentDateTime().toUTC(); };
    return readTopLevelArray<LocationBookmark>(data, 200, [&now](json::PullReader& in) { return readBookmark(in, now); });
}

QList<Route> LocationStorage::decodeRoutes(const QByteArray& data)
{
    return readTopLevelArray<Route>(data, 4096, [](json::PullReader& in) { return readRoute(in); });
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

QFuture<bool> LocationStorage::saveBookmarks()
{
    return writeList(bookmarksFileName, m_bookmarksWriter, m_bookmarks, &LocationStorage::writeBookmarksFile);
}

QFuture<bool> LocationStorage::saveRoutes()
{
    if (m_routesLoad) {
        // Written now, the file would lack the stored routes still being read: the save follows their landing.
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        m_routesSavesWaiting.append(promise);
        return promise->future();
    }
    return writeList(routesFileName, m_routesWriter, m_routes, &LocationStorage::writeRoutesFile);
}

template<typename List, typename Write>
QFuture<bool> LocationStorage::writeList(const QString& fileName, const SerialFileWriterHandle& writer, List snapshot,
                                         Write write)
{
    if (m_unsafeToReplace.contains(fileName)) {
        // Renaming is cheap, and it must happen before any write of this file can replace the user's damaged one.
        writer->flush();
        if (!setAside(m_storageDirectory, fileName, m_unsafeToReplace.value(fileName), m_clock.currentDateTime()))
            return QtFuture::makeReadyFuture(false);
        m_unsafeToReplace.remove(fileName);
    }
    // The list is implicitly shared: the writer keeps this state while the GUI thread changes its own copy.
    const QString path = QDir(m_storageDirectory).filePath(fileName);
    return writer->submit([fileName, path, snapshot = std::move(snapshot), write]() {
        bool written = false;
        try {
            // Encoded as it is written: a list of a million points never sits in memory twice.
            written = write(snapshot, path);
        } catch (const JSONEncodingError& error) {
            // Nothing was put in place: the half-written temporary file went with the error.
            qCWarning(lcGeneral).noquote() << QStringLiteral("未儲存 %1：%2").arg(fileName, error.userMessage());
            return false;
        }
        if (!written)
            qCWarning(lcGeneral).noquote() << QStringLiteral("無法寫入 %1").arg(fileName);
        return written;
    });
}

void LocationStorage::migrateToULIDIfNeeded()
{
    // Run now, the write-back would find only part of the routes; it runs when they land.
    if (m_routesLoad)
        return;
    if (m_defaults.boolValue(didMigrateToULIDKey).value_or(false))
        return;
    if (!m_bookmarks.isEmpty())
        saveBookmarks();
    if (!m_routes.isEmpty())
        saveRoutes();
    // Set even when nothing was written, so the write-back runs at most once per account.
    m_defaults.setBool(didMigrateToULIDKey, true);
}

bool LocationStorage::writeAtomically(const QByteArray& data, const QString& targetPath)
{
    return replaceThroughNewFile(targetPath, [&data](const QString& path) { writeFileAtomically(path, data); });
}

bool LocationStorage::writeBookmarksFile(const QList<LocationBookmark>& bookmarks, const QString& targetPath)
{
    return writeArrayFile(bookmarks, targetPath, writeBookmark);
}

bool LocationStorage::writeRoutesFile(const QList<Route>& routes, const QString& targetPath)
{
    return writeArrayFile(routes, targetPath, writeRoute);
}

} // namespace orvex
