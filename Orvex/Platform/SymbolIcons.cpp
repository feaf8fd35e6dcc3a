// Symbol names to Material Icons glyphs.
#include "Orvex/Platform/SymbolIcons.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>

namespace orvex {

namespace {

const QString kFontFile =
    QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
const QString kFontFamily = QStringLiteral("Material Icons");

const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> result;
        QFile file(QStringLiteral(":/SymbolIcons.json"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString glyph = it.value().toString();
            // Ligature names are lower-case ASCII words; anything else in the table would be drawn as letters.
            const bool plain = !glyph.isEmpty() && std::all_of(glyph.begin(), glyph.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
            });
            if (plain)
                result.insert(it.key(), glyph);
        }
        return result;
    }();
    return names;
}

// The family the font registered under, or empty when neither the file nor fontconfig has it. Fonts can only be
// loaded once a QGuiApplication exists, so this is asked lazily and remembered per process.
QString loadedFamily()
{
    static QMutex mutex;
    static bool tried = false;
    static QString family;
    QMutexLocker lock(&mutex);
    if (tried || !qGuiApp)
        return family;
    tried = true;
    const int id = QFile::exists(kFontFile) ? QFontDatabase::addApplicationFont(kFontFile) : -1;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) {
        family = families.first();
    } else if (QFontDatabase::families().contains(kFontFamily)) {
        family = kFontFamily;
    }
    return family;
}

// A ligature the font lacks would shape into one glyph per letter: only a single glyph is an icon.
bool drawsAsOneGlyph(const QString& glyph)
{
    static QMutex mutex;
    static QHash<QString, bool> known;
    QMutexLocker lock(&mutex);
    const auto found = known.constFind(glyph);
    if (found != known.constEnd())
        return *found;
    QTextLayout layout(glyph, SymbolIcons::font(32));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        glyphs += run.glyphIndexes().size();
    const bool one = glyphs == 1;
    known.insert(glyph, one);
    return one;
}

QColor tinted(QColor color, QIcon::Mode mode)
{
    if (!color.isValid())
        color = QGuiApplication::palette().color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                                 mode == QIcon::Selected ? QPalette::HighlightedText
                                                                         : QPalette::WindowText);
    else if (mode == QIcon::Disabled)
        color.setAlphaF(color.alphaF() * 0.35f);
    else if (mode == QIcon::Selected)
        color = QGuiApplication::palette().color(QPalette::HighlightedText);
    return color;
}

// Draws at the size asked, so an icon stays sharp in a toolbar, a list row and a high-density screen alike.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, QColor color, int size)
        : m_symbol(std::move(symbol)), m_color(color), m_size(size) { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        SymbolIcons::draw(*painter, rect, m_symbol, tinted(m_color, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    // The natural size, so a view that asks what sizes the icon has gets the one it was made for.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(m_size, m_size)}; }
    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_color, m_size); }
    QString key() const override { return QStringLiteral("orvex-symbol"); }
    QString iconName() override { return m_symbol; }

private:
    QString m_symbol;
    QColor m_color;
    int m_size;
};

} // namespace

QString SymbolIcons::glyphName(const QString& symbolName)
{
    return table().value(symbolName);
}

QStringList SymbolIcons::symbolNames()
{
    QStringList names = table().keys();
    names.sort();
    return names;
}

bool SymbolIcons::fontAvailable()
{
    return !loadedFamily().isEmpty();
}

QFont SymbolIcons::font(int pixelSize)
{
    const QString family = loadedFamily();
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPixelSize(std::max(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

bool SymbolIcons::canDraw(const QString& symbolName)
{
    const QString glyph = glyphName(symbolName);
    return !glyph.isEmpty() && fontAvailable() && drawsAsOneGlyph(glyph);
}

QIcon SymbolIcons::icon(const QString& symbolName, const QColor& color, int size)
{
    if (!canDraw(symbolName))
        return {};
    return QIcon(new SymbolIconEngine(symbolName, color, std::max(1, size)));
}

QPixmap SymbolIcons::pixmap(const QString& symbolName, const QColor& color, int size, qreal devicePixelRatio)
{
    if (!canDraw(symbolName) || size <= 0)
        return {};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int pixels = qRound(size * ratio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        draw(painter, QRectF(0, 0, pixels, pixels), symbolName, color.isValid() ? color : tinted(color, QIcon::Normal));
    }
    result.setDevicePixelRatio(ratio);
    return result;
}

bool SymbolIcons::draw(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color)
{
    if (!canDraw(symbolName) || rect.isEmpty())
        return false;
    const qreal side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(std::max(1, int(side))));
    painter.setPen(color.isValid() ? color : tinted(color, QIcon::Normal));
    painter.drawText(rect, Qt::AlignCenter, glyphName(symbolName));
    painter.restore();
    return true;
}

} // namespace orvex
