// What the log panel would show: the lines units below the log store relay to it.
#pragma once

#include "Orvex/Platform/LogPanelRelay.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace orvex::test {

// Attached for its lifetime, like the app's log store.
class PanelLines : public QObject {
public:
    PanelLines()
    {
        LogPanelRelay::attach(this, [this](LogPanelRelay::Level level, const QString& line) {
            lines.append(line);
            levels.append(level);
        });
    }
    ~PanelLines() override { LogPanelRelay::detach(this); }

    qsizetype count(const QString& words) const { return lines.filter(words).size(); }
    // The level of the first line holding `words`.
    LogPanelRelay::Level levelOf(const QString& words) const
    {
        return levels.value(lines.indexOf(lines.filter(words).value(0)));
    }

    QStringList lines;
    QList<LogPanelRelay::Level> levels;
};

} // namespace orvex::test
