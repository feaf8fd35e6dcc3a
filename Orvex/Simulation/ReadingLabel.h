// Number readings of the playback widgets (times, distances, speeds): labels sized for the widest reading the widgets
// can meet, and a reading past that shown shortened with the whole text in its tool tip, never cut at an edge.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace orvex {

// The widest readings sized for: distances of routes up to 99,999 km (more than twice round the Earth), the time
// such a route takes at the slowest speed the slider allows (1 km/h), and speeds up to 99,999 km/h (faster than
// anything that carries a phone).
inline const QStringList& widestReadings()
{
    static const QStringList readings{QStringLiteral("88888.88 km"), QStringLiteral("88888:88:88"),
                                      QStringLiteral("-- km")};
    return readings;
}
inline const QString& widestSpeedReading()
{
    static const QString reading = QStringLiteral("88888 km/h");
    return reading;
}

// A fixed width of at least `minimum` that holds each of `samples` in the label's own font.
inline void sizeForReadings(QLabel* label, const QStringList& samples, int minimum)
{
    const QFontMetrics metrics(label->font());
    int width = minimum;
    for (const QString& sample : samples)
        width = std::max(width, metrics.horizontalAdvance(sample) + 2 + 2 * label->margin());
    label->setFixedWidth(width);
}

inline void showReading(QLabel* label, const QString& text)
{
    const QFontMetrics metrics(label->font());
    const int room = label->width() - 2 - 2 * label->margin();
    if (metrics.horizontalAdvance(text) <= room) {
        label->setText(text);
        label->setToolTip(QString());
        return;
    }
    label->setText(metrics.elidedText(text, Qt::ElideRight, room));
    label->setToolTip(text);
}

} // namespace orvex
