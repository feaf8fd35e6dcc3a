// The simulation settings tab's state and the permission question.
#include "Orvex/MainWindow/SimulationSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"

#include <algorithm>
#include <cmath>

namespace orvex {

SimulationSettingsModel::SimulationSettingsModel(UserPreferences& preferences,
                                                 std::function<void()> requestNotificationPermission, QObject* parent)
    : QObject(parent), m_preferences(preferences),
      m_requestNotificationPermission(std::move(requestNotificationPermission))
{
    connect(&m_preferences, &UserPreferences::updateIntervalChanged, this, &SimulationSettingsModel::intervalChanged);
    // The preferences signal only real changes, so an unchanged write or the tab's first showing asks nothing.
    connect(&m_preferences, &UserPreferences::notifyOnArrivalChanged, this,
            [this] { onNotificationSwitchChanged(m_preferences.notifyOnArrival()); });
    connect(&m_preferences, &UserPreferences::notifyOnDeviceLostChanged, this,
            [this] { onNotificationSwitchChanged(m_preferences.notifyOnDeviceLost()); });
}

int SimulationSettingsModel::intervalSeconds() const
{
    return static_cast<int>(std::trunc(m_preferences.updateInterval()));
}

QString SimulationSettingsModel::intervalLabel(int seconds)
{
    return QString::number(seconds) + QStringLiteral(" 秒");
}

void SimulationSettingsModel::setIntervalSeconds(int seconds)
{
    m_preferences.setUpdateInterval(std::clamp(seconds, minimumIntervalSeconds, maximumIntervalSeconds));
}

void SimulationSettingsModel::stepInterval(int steps)
{
    const double next = m_preferences.updateInterval() + steps;
    if (next < minimumIntervalSeconds || next > maximumIntervalSeconds)
        return;
    m_preferences.setUpdateInterval(next);
}

void SimulationSettingsModel::onNotificationSwitchChanged(bool isOn)
{
    if (isOn && m_requestNotificationPermission)
        m_requestNotificationPermission();
}

} // namespace orvex
