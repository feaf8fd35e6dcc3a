// What the status bar says: who receives locations, and how far the selected device's connection has come. Worked
// out afresh from the device list, the selection and the log whenever one of them changes.
#pragma once

#include "Orvex/Data/LogEntry.h"
#include "Orvex/Devices/Device.h"

#include <QList>
#include <QString>

#include <optional>

namespace orvex {

struct StatusBarSummary {
    enum class Indicator { green, gray, red, spinner };
    enum class TextColor { standard, primary, secondary, red };

    Indicator indicator = Indicator::gray;
    QString text;
    TextColor textColor = TextColor::secondary;

    bool operator==(const StatusBarSummary&) const = default;
};

struct ConnectionPhase {
    double fraction = 0;
    QString message;

    bool operator==(const ConnectionPhase&) const = default;
};

// The bar's share and the text shown while nothing more telling is in the log.
double connectionStageFraction(ConnectionStage stage);
QString connectionStageFallbackText(ConnectionStage stage);

// `connected` holds the devices that are connected or simulating, in list order.
StatusBarSummary statusBarSummary(const QList<Device>& connected, const std::optional<Device>& selected);

// Shown while the selected device is connecting and has a stage: the stage's share, and the newest info or
// warning line of the whole log (whatever the panel filters), else the stage's own text.
std::optional<ConnectionPhase> connectionPhase(const std::optional<Device>& selected, const QList<LogEntry>& entries);

} // namespace orvex
