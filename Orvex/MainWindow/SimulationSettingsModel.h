// What the simulation settings tab binds to: the send interval in whole seconds (1 to 10) and the two
// notification switches, where turning either one on asks for the permission to notify.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace orvex {

class UserPreferences;

class SimulationSettingsModel : public QObject {
    Q_OBJECT

public:
    static constexpr int minimumIntervalSeconds = 1;
    static constexpr int maximumIntervalSeconds = 10;

    // `requestNotificationPermission` starts the permission question and returns at once; the tab does nothing
    // with its answer. It runs each time either switch goes from off to on while the tab exists.
    SimulationSettingsModel(UserPreferences& preferences, std::function<void()> requestNotificationPermission,
                            QObject* parent = nullptr);

    UserPreferences& preferences() const { return m_preferences; }

    // The stored interval without its fraction.
    int intervalSeconds() const;
    // "1 秒".
    static QString intervalLabel(int seconds);
    // Writes the interval kept within 1 to 10 seconds.
    void setIntervalSeconds(int seconds);
    // One step up or down; a step beyond either end changes nothing.
    void stepInterval(int steps);

Q_SIGNALS:
    void intervalChanged();

private:
    void onNotificationSwitchChanged(bool isOn);

    UserPreferences& m_preferences;
    std::function<void()> m_requestNotificationPermission;
};

} // namespace orvex
