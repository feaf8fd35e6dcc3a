// What the parts of InspectorPanel share in-house: how names and ids read in the log.
// Not part of the panel's interface.
#pragma once

#include <QList>
#include <QString>

namespace orvex::inspectorpanel {

using namespace Qt::StringLiterals;

inline QString quoted(const QString& name)
{
    return u"「"_s + name + u"」"_s;
}

// A name read from a file may hold line breaks; one log entry stays one line.
inline QString singleLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85))
            c = u' ';
    }
    return text;
}

inline QString firstCharacters(const QString& text, int count)
{
    // Characters, not UTF-16 units: a surrogate pair is never split.
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= count)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), count);
}

} // namespace orvex::inspectorpanel
