// Namespace-aware GPX route reader over QXmlStreamReader.
#include "Orvex/Data/GPXRouteImporter.h"

#include "Orvex/Data/GPXDocument.h"
#include "Orvex/Data/ULID.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/SystemLog.h"

#include <QBuffer>
#include <QDateTime>
#include <QXmlStreamReader>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace orvex {

namespace {

// A name read from the file as one line: line breaks of every kind would let it forge lines in the system log.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x2028) || c == QChar(0x2029)
            || c == QChar(0x85))
            c = u' ';
    }
    return text;
}

} // namespace

std::optional<double> GPXRouteImporter::parseNumber(QStringView text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    std::optional<double> value;
    // Coordinates are short ASCII texts: convert them on the stack, without the general path's copies.
    char ascii[64];
    bool isShortAscii = text.size() < qsizetype(sizeof ascii);
    for (qsizetype i = 0; isShortAscii && i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        isShortAscii = c > 0 && c < 0x80;
        ascii[i] = static_cast<char>(c);
    }
    if (isShortAscii) {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        ascii[text.size()] = '\0';
        char* end = nullptr;
        const double parsed = strtod_l(ascii, &end, cLocale);
        if (end == ascii + text.size())
            value = parsed;
    } else {
        value = parseCDouble(text);
    }
    // A NaN or infinity would reach the route file, which cannot hold it.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

Route GPXRouteImporter::importRoute(const QByteArray& data)
{
    return importRoute(data, {});
}

Route GPXRouteImporter::importRoute(const QByteArray& data, const std::function<bool(double)>& progress)
{
    // Read through a device, the text is decoded a few kilobytes at a time: handed the bytes whole, the reader
    // would keep a decoded copy of all of them, twice the file's size, for as long as it reads.
    QBuffer device;
    device.setData(data);
    device.open(QIODevice::ReadOnly);
    return importRoute(device, progress);
}

Route GPXRouteImporter::importRoute(QIODevice& device, const std::function<bool(double)>& progress)
{
    GPXRouteImporter importer;
    // The reader counts characters, not bytes; close enough for a progress bar, and capped at the end.
    const double total = double(qMax<qint64>(1, device.size()));
    int sinceReport = 0;
    QXmlStreamReader reader(&device);
    reader.setNamespaceProcessing(true);
    bool sawRoot = false;
    int depth = 0;
    bool tooDeep = false;
    while (!reader.atEnd()) {
        if (progress && ++sinceReport == 4096) {
            sinceReport = 0;
            if (!progress(qMin(1.0, double(reader.characterOffset()) / total)))
                throw CancelledError();
        }
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            sawRoot = true;
            // No GPX nests deeper than a handful of levels (gpx, rte, rtept, extensions and what they hold); a file
            // of millions of nested elements is refused at once rather than read for a minute into gigabytes.
            if (++depth > kMaxElementDepth) {
                tooDeep = true;
                reader.raiseError(QStringLiteral("元素巢狀超過 %1 層").arg(kMaxElementDepth));
                break;
            }
            importer.didStartElement(reader.name(), reader.namespaceUri() == gpxExtensionNamespace,
                                     reader.attributes());
            break;
        case QXmlStreamReader::Characters:
            // Leading white space is trimmed away at the element's end anyway; skipping it saves a copy
            // per indentation run.
            if (!importer.charBuffer.isEmpty() || !reader.isWhitespace())
                importer.foundCharacters(reader.text());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            importer.didEndElement(reader.namespaceUri() == gpxExtensionNamespace);
            break;
        default:
            // Entity references left unresolved (external entities) and DTDs contribute nothing.
            break;
        }
    }
    if (reader.hasError() || !sawRoot) {
        QString description = reader.hasError() ? reader.errorString() : QStringLiteral("文件內沒有任何元素");
        if (description.isEmpty())
            description = QStringLiteral("未知錯誤");
        if (reader.hasError())
            description += QStringLiteral("（第 %1 行，第 %2 欄）").arg(reader.lineNumber()).arg(reader.columnNumber());
        if (tooDeep) {
            const QString where = QStringLiteral("%1 層，第 %2 行，第 %3 欄")
                                      .arg(kMaxElementDepth)
                                      .arg(reader.lineNumber())
                                      .arg(reader.columnNumber());
            qCCritical(lcGeneral).noquote() << QStringLiteral("GPX 元素巢狀過深，不予讀取（超過 %1）").arg(where);
            throw GPXImportError::nestedTooDeep(where);
        }
        qCCritical(lcGeneral).noquote() << QStringLiteral("GPX XMLParser 解析失敗：%1").arg(description);
        throw GPXImportError::invalidXML(description);
    }
    if (importer.waypointCount == 0) {
        // A name in the metadata says nothing about a route being there: a file of tracks is told it has no
        // route rather than sent to check a file that is whole.
        if (!importer.sawRoute)
            throw GPXImportError::missingRoute();
        throw GPXImportError::noWaypoints();
    }
    Route route = importer.makeRoute();
    qCInfo(lcGeneral).noquote() << QStringLiteral(
                                       "GPX 匯入成功：name=%1 waypoints=%2 movementMode=%3 speed=%4 isLooping=%5 "
                                       "isReversed=%6 isReturnToStart=%7")
                                       .arg(oneLine(route.name))
                                       .arg(route.waypoints.size())
                                       .arg(toRaw(route.movementMode), cFormat("%f", route.speed),
                                            route.isLooping ? QStringLiteral("true") : QStringLiteral("false"),
                                            route.isReversed ? QStringLiteral("true") : QStringLiteral("false"),
                                            route.isReturnToStart ? QStringLiteral("true") : QStringLiteral("false"));
    return route;
}

namespace {

// The element names the rules look at, shared so that the path stack copies no text for them.
QString internedName(QStringView localName)
{
    static const QString names[] = {
        QStringLiteral("gpx"),         QStringLiteral("metadata"),     QStringLiteral("rte"),
        QStringLiteral("rtept"),       QStringLiteral("name"),         QStringLiteral("extensions"),
        QStringLiteral("simulation"),  QStringLiteral("movementMode"), QStringLiteral("speed"),
        QStringLiteral("isLooping"),   QStringLiteral("isReversed"),   QStringLiteral("isReturnToStart"),
        QStringLiteral("totalDistanceMeters"), QStringLiteral("type"), QStringLiteral("time"),
    };
    for (const QString& name : names) {
        if (localName == name)
            return name;
    }
    return localName.toString();
}

} // namespace

void GPXRouteImporter::didStartElement(QStringView localName, bool inExtension, const QXmlStreamAttributes& attributes)
{
    charBuffer.resize(0);   // keeps the buffer's capacity for the next element
    pathStack.append(internedName(localName));
    if (!inExtension && localName == u"rte")
        sawRoute = true;
    if (inExtension || localName != u"rtept")
        return;
    const auto lat = attributes.hasAttribute(QLatin1String("lat")) ? parseNumber(attributes.value(QLatin1String("lat")))
                                                                   : std::nullopt;
    const auto lon = attributes.hasAttribute(QLatin1String("lon")) ? parseNumber(attributes.value(QLatin1String("lon")))
                                                                   : std::nullopt;
    if (lat && lon)
        currentWaypoint = Waypoint{QString(), CodableCoordinate{*lat, *lon}, QString(), WaypointType::waypoint};
    else
        currentWaypoint.reset();  // the point and its name are skipped
}

void GPXRouteImporter::foundCharacters(QStringView text)
{
    charBuffer.append(text);
}

void GPXRouteImporter::didEndElement(bool inExtension)
{
    const QStringView text = QStringView(charBuffer).trimmed();
    const QString localName = pathStack.isEmpty() ? QString() : pathStack.last();
    if (inExtension)
        applyExtension(localName, text);
    else
        applyStructure(localName, text);
    charBuffer.resize(0);
    if (!pathStack.isEmpty())
        pathStack.removeLast();
}

QString GPXRouteImporter::parentName() const
{
    return pathStack.size() >= 2 ? pathStack[pathStack.size() - 2] : QString();
}

void GPXRouteImporter::applyExtension(const QString& localName, QStringView text)
{
    const auto flag = [&text] { return text.compare(u"true", Qt::CaseInsensitive) == 0 || text == u"1"; };
    if (parentName() == u"simulation") {
        if (localName == u"movementMode") {
            if (const auto mode = movementModeFromRaw(text))
                movementMode = *mode;
            return;
        }
        if (localName == u"speed") {
            speed = parseNumber(text);
            return;
        }
        if (localName == u"isLooping") {
            isLooping = flag();
            return;
        }
        if (localName == u"isReversed") {
            isReversed = flag();
            return;
        }
        if (localName == u"isReturnToStart") {
            isReturnToStart = flag();
            return;
        }
        if (localName == u"totalDistanceMeters") {
            totalDistance = parseNumber(text).value_or(0);
            return;
        }
    }
    if (localName == u"type" && currentWaypoint && pathStack.contains(QLatin1String("rtept"))) {
        // A return anchor comes back as an ordinary waypoint: the route is rebuilt from its primary points.
        if (text == u"waypoint")
            currentWaypoint->type = WaypointType::waypoint;
        else if (text == u"stopover")
            currentWaypoint->type = WaypointType::stopover;
    }
}

void GPXRouteImporter::applyStructure(const QString& localName, QStringView text)
{
    if (localName == u"name") {
        const QString parent = parentName();
        if (parent == u"rtept") {
            if (currentWaypoint)
                currentWaypoint->name = text.toString();
        } else if (parent == u"rte") {
            routeName = text.toString();
        } else if (parent == u"metadata") {
            if (!routeName)
                routeName = text.toString();
        }
        return;
    }
    if (localName == u"rtept" && currentWaypoint) {
        if (waypointCount >= maxPoints)
            throw GPXImportError::tooLarge(QStringLiteral("%1 個點").arg(maxPoints));
        if (waypointBlocks.isEmpty() || waypointBlocks.constLast().size() == kWaypointBlock) {
            waypointBlocks.emplaceBack();
            waypointBlocks.last().reserve(kWaypointBlock);
        }
        waypointBlocks.last().append(std::move(*currentWaypoint));
        ++waypointCount;
        currentWaypoint.reset();
    }
}

Route GPXRouteImporter::makeRoute()
{
    Route route;
    route.id = generateULID();
    const QString name = routeName.value_or(QString()).trimmed();
    route.name = name.isEmpty() ? QStringLiteral("未命名路線") : name;
    // Identifiers are drawn a block at a time: a list of half a million of them would be held beside the points.
    route.waypoints.reserve(waypointCount);
    for (QList<Waypoint>& block : waypointBlocks) {
        const QStringList identifiers = generateULIDs(block.size());
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i].id = identifiers[i];
            route.waypoints.append(std::move(block[i]));
        }
        block = {};
    }
    waypointBlocks = {};
    route.movementMode = movementMode;
    route.speed = speed.value_or(movementMode == MovementMode::walk ? 5.0 : 60.0);
    route.isLooping = isLooping;
    route.isReversed = isReversed;
    route.isReturnToStart = isReturnToStart;
    route.createdAt = QDateTime::currentDateTimeUtc();
    route.updatedAt = QDateTime::currentDateTimeUtc();
    route.navigationSegments = {};
    route.totalDistanceMeters = totalDistance;
    route.isShared = false;
    route.cloudId.reset();
    route.isTransient = false;
    return route;
}

} // namespace orvex
