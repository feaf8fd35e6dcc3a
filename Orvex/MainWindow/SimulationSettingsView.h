// The settings window's "模擬" tab: how often a location is sent while a route plays, and the two notices.
#pragma once

#include "Orvex/MainWindow/SettingsTab.h"

#include <functional>

namespace orvex {

class SimulationSettingsModel;
class UserPreferences;

class SimulationSettingsView : public SettingsTab {
    Q_OBJECT
public:
    static constexpr QSize contentSize{400, 200};

    SimulationSettingsView(UserPreferences& preferences, std::function<void()> requestNotificationPermission,
                           QWidget* parent = nullptr);

    SimulationSettingsModel& model() const { return *m_model; }

private:
    SimulationSettingsModel* m_model;
};

} // namespace orvex
