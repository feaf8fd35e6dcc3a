// Text stand-ins for the symbol names the playback widgets use, for a system without the icon font. Each is a
// character the Noto CJK or Noto Color Emoji fonts of the install draw, so none shows as an empty box.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace orvex {

inline const QHash<QString, QString>& symbolGlyphTable()
{
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("play.fill"), QStringLiteral("▶")},
        {QStringLiteral("pause.fill"), QStringLiteral("⏸")},
        {QStringLiteral("stop.fill"), QStringLiteral("■")},
        {QStringLiteral("repeat"), QStringLiteral("🔁")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("⇄")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("⬇")},
        {QStringLiteral("arrow.up"), QStringLiteral("↑")},
        {QStringLiteral("arrow.down"), QStringLiteral("↓")},
        {QStringLiteral("arrow.left"), QStringLiteral("←")},
        {QStringLiteral("arrow.right"), QStringLiteral("→")},
        {QStringLiteral("figure.walk"), QStringLiteral("🚶")},
        {QStringLiteral("car.fill"), QStringLiteral("🚗")},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("╱")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("⚠")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("×")},
    };
    return glyphs;
}

inline QString symbolGlyph(const QString& symbolName)
{
    return symbolGlyphTable().value(symbolName, symbolName);
}

// Every symbol name the playback widgets draw, sorted.
inline QStringList symbolGlyphNames()
{
    QStringList names = symbolGlyphTable().keys();
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace orvex
