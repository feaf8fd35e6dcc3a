// Line-by-line GPX writer with the simulation extension.
#include "Orvex/Data/GPXDocument.h"

#include "Orvex/Platform/CLocale.h"

#include <QStringList>

#include <cmath>

namespace orvex {

namespace {

bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

QString escape(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            result.append(c);
            result.append(text[++i]);
            continue;
        }
        // A lone surrogate or a control character would make the file unreadable to every XML parser.
        if (c.isSurrogate() || !isXmlCharacter(c.unicode()))
            continue;
        switch (c.unicode()) {
        case u'&':
            result.append(QLatin1String("&amp;"));
            break;
        case u'<':
            result.append(QLatin1String("&lt;"));
            break;
        case u'>':
            result.append(QLatin1String("&gt;"));
            break;
        case u'"':
            result.append(QLatin1String("&quot;"));
            break;
        case u'\'':
            result.append(QLatin1String("&apos;"));
            break;
        default:
            result.append(c);
        }
    }
    return result;
}

// Whole numbers keep one decimal (60 -> "60.0"); others get at most six significant digits.
QString formatNumber(double value)
{
    if (std::isfinite(value) && std::trunc(value) == value)
        return cFormat("%.1f", value);
    return cFormat("%g", value);
}

QString formatBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString makeGPXDocument(const Route& route)
{
    const QString name = escape(route.name);
    QStringList lines;
    lines.reserve(22 + route.waypoints.size() * 6);
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
          << QStringLiteral("<gpx version=\"1.1\" creator=\"Orvex\"")
          << QStringLiteral("     xmlns=\"%1\"").arg(gpxNamespace)
          << QStringLiteral("     xmlns:orvex=\"%1\">").arg(gpxExtensionNamespace)
          << QStringLiteral("  <metadata>")
          << QStringLiteral("    <name>%1</name>").arg(name)
          << QStringLiteral("    <time>%1</time>").arg(route.updatedAt.toUTC().toString(Qt::ISODate))
          << QStringLiteral("    <extensions>")
          << QStringLiteral("      <orvex:simulation>")
          << QStringLiteral("        <orvex:movementMode>%1</orvex:movementMode>").arg(toRaw(route.movementMode))
          << QStringLiteral("        <orvex:speed>%1</orvex:speed>").arg(formatNumber(route.speed))
          << QStringLiteral("        <orvex:isLooping>%1</orvex:isLooping>").arg(formatBool(route.isLooping))
          << QStringLiteral("        <orvex:isReversed>%1</orvex:isReversed>").arg(formatBool(route.isReversed))
          << QStringLiteral("        <orvex:isReturnToStart>%1</orvex:isReturnToStart>").arg(formatBool(route.isReturnToStart))
          << QStringLiteral("        <orvex:totalDistanceMeters>%1</orvex:totalDistanceMeters>")
                 .arg(formatNumber(route.totalDistanceMeters))
          << QStringLiteral("      </orvex:simulation>")
          << QStringLiteral("    </extensions>")
          << QStringLiteral("  </metadata>")
          << QStringLiteral("  <rte>")
          << QStringLiteral("    <name>%1</name>").arg(name);
    for (qsizetype i = 0; i < route.waypoints.size(); ++i) {
        const Waypoint& waypoint = route.waypoints[i];
        const QString waypointName = waypoint.name.isEmpty() ? QString::number(i + 1) : escape(waypoint.name);
        lines << QStringLiteral("    <rtept lat=\"%1\" lon=\"%2\">")
                     .arg(formatFixed(waypoint.coordinate.latitude, 6), formatFixed(waypoint.coordinate.longitude, 6))
              << QStringLiteral("      <name>%1</name>").arg(waypointName)
              << QStringLiteral("      <extensions>")
              << QStringLiteral("        <orvex:type>%1</orvex:type>").arg(toRaw(waypoint.type))
              << QStringLiteral("      </extensions>")
              << QStringLiteral("    </rtept>");
    }
    lines << QStringLiteral("  </rte>") << QStringLiteral("</gpx>");
    return lines.join(QLatin1Char('\n'));
}

} // namespace orvex
