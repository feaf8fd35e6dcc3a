// The app names its symbols the way its designs do ("mappin", "car.fill"); this draws them with the Material Icons
// font from the system (one glyph per ligature name), through the one name table in Resources/SymbolIcons.json.
// A name the table does not know, or a glyph the installed font lacks, gives nothing: never a file, never letters.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace orvex {

class SymbolIcons {
public:
    // The Material Icons ligature for a symbol name, or an empty text when the table has no such name.
    static QString glyphName(const QString& symbolName);
    // Every symbol name of the table, sorted.
    static QStringList symbolNames();

    // The icon font is installed and loaded (needs a QGuiApplication).
    static bool fontAvailable();
    // The icon font at a pixel size; the plain application font when the icon font is missing.
    static QFont font(int pixelSize);
    // The symbol can be drawn: the table knows it and the font draws it as one glyph.
    static bool canDraw(const QString& symbolName);

    // An icon drawn afresh at whatever size a widget asks for; disabled and selected modes are tinted. `color`
    // invalid means the palette's text colour at paint time. Null when the symbol cannot be drawn.
    static QIcon icon(const QString& symbolName, const QColor& color = QColor(), int size = 16);
    // A pixmap of `size` logical pixels (times `devicePixelRatio` real ones). Null when the symbol cannot be drawn.
    static QPixmap pixmap(const QString& symbolName, const QColor& color, int size, qreal devicePixelRatio = 1.0);
    // Paints the glyph centred in `rect`, as large as the shorter side. Returns false (and paints nothing) when the
    // symbol cannot be drawn.
    static bool draw(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color);
};

} // namespace orvex
