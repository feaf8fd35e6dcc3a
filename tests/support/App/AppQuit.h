// The app's quit as a test meets it: the question about the route editor's unsaved changes, and the event loop run
// until the app quits. Header-only.
#pragma once

#include "tests/support/TaskRunner.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace orvex::test {

// The quit's question about the open route editor's unsaved changes, while it is shown.
inline QMessageBox* unsavedEditsAlert()
{
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == QStringLiteral("unsavedRouteEditsAlert") && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// Runs the event loop until the app quits (true) or `ms` pass (false).
inline bool quitsWithin(int ms)
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    bound.start(ms * realTimeScale());
    const bool quit = QCoreApplication::exec() == 0;
    // The windows closing at a quit post another; left queued, it would end the next test's loops at once.
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    return quit;
}

} // namespace orvex::test
