// Text stand-ins for the symbol names the playback widgets use, for a system without the icon font.
#pragma once

#include <QHash>
#include <QString>

namespace orvex {

inline QString symbolGlyph(const QString& symbolName)
{
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("play.fill"), QStringLiteral("▶")},
        {QStringLiteral("pause.fill"), QStringLiteral("⏸")},
        {QStringLiteral("stop.fill"), QStringLiteral("■")},
        {QStringLiteral("repeat"), QStringLiteral("⟳")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("⇄")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("⤓")},
        {QStringLiteral("arrow.up"), QStringLiteral("↑")},
        {QStringLiteral("arrow.down"), QStringLiteral("↓")},
        {QStringLiteral("arrow.left"), QStringLiteral("←")},
        {QStringLiteral("arrow.right"), QStringLiteral("→")},
        {QStringLiteral("figure.walk"), QStringLiteral("🚶")},
        {QStringLiteral("car.fill"), QStringLiteral("🚗")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("⟋")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("⚠")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("✕")},
    };
    return glyphs.value(symbolName, symbolName);
}

} // namespace orvex
