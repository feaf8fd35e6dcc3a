// A day's drive recorded as GPX, as the route panel imports it: one route whose every point is a named waypoint,
// walking north-east from Taiwan's coast in 0.11 m steps. 473,000 points make a 31 MB file, 62,000 points 4 MB.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace orvex::bench {

inline QString writeDriveGPX(const QString& path, int points)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>)" "\n"
               R"(<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1"><rte><name>Drive</name>)"
               "\n");
    QByteArray chunk;
    for (int i = 0; i < points; ++i) {
        chunk += QStringLiteral("  <rtept lat=\"%1\" lon=\"%2\"><name>P%3</name></rtept>\n")
                     .arg(25.0 + i * 1e-6, 0, 'f', 6)
                     .arg(121.0 + i * 1e-6, 0, 'f', 6)
                     .arg(i)
                     .toUtf8();
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    file.write("</rte></gpx>\n");
    return path;
}

// Where the drive passes at its middle point: a place on the route to look at closely.
inline void driveMiddle(int points, double& latitude, double& longitude)
{
    latitude = 25.0 + (points / 2) * 1e-6;
    longitude = 121.0 + (points / 2) * 1e-6;
}

} // namespace orvex::bench
