// The dialog that asks for the name of a single trip saved as a route: opened over the window and awaited, so the
// flow that asked keeps running on the event loop while it is open.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace orvex {

class RouteNamePrompt {
public:
    // The typed name with spaces and tabs trimmed at both ends; none when cancelled or blank.
    static QCoro::Task<std::optional<QString>> ask(QWidget* parent, QString proposed);
};

} // namespace orvex
