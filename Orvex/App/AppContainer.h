// The composition root: builds the app's long-lived services once, in start-up order, and keeps them for the
// life of the process. Each subsystem adds its services here at its place in that order.
#pragma once

#include <QObject>

namespace orvex {

class AppContainer : public QObject {
    Q_OBJECT
public:
    explicit AppContainer(QObject* parent = nullptr);
    ~AppContainer() override;

    // The one container of the running app (created by main before the window).
    static AppContainer& shared();

    // Work that must wait for the event loop (the launch device scan, update checks).
    void startLaunchTasks();
};

} // namespace orvex
