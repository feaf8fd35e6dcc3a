// What the log panel would show: the lines units below the log store relay to it.
#pragma once

#include "Orvex/Platform/LogPanelRelay.h"

#include <QObject>
#include <QStringList>

namespace orvex::test {

// Attached for its lifetime, like the app's log store.
class PanelLines : public QObject {
public:
    PanelLines() { LogPanelRelay::attach(this, [this](const QString& line) { lines.append(line); }); }
    ~PanelLines() override { LogPanelRelay::detach(this); }

    qsizetype count(const QString& words) const { return lines.filter(words).size(); }

    QStringList lines;
};

} // namespace orvex::test
