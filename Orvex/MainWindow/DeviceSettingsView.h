// The settings window's "設備" tab: which devices the launch scan looks for, the helper app's upgrades and update
// check, and the reset of the iOS connection data.
#pragma once

#include "Orvex/MainWindow/SettingsTab.h"

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvex {

class DeviceSettingsModel;
class TovrinUpdateService;
class UserPreferences;
class WiFiHostMap;

class DeviceSettingsView : public SettingsTab {
    Q_OBJECT
public:
    static constexpr QSize contentSize{480, 300};

    DeviceSettingsView(UserPreferences& preferences, std::shared_ptr<WiFiHostMap> wifiHostMap,
                       TovrinUpdateService& tovrinUpdateService, std::function<void()> deletePairRecords,
                       QWidget* parent = nullptr);

    DeviceSettingsModel& model() const { return *m_model; }

private:
    void refreshCheckRow();
    void showResetConfirm();

    DeviceSettingsModel* m_model;
    QPushButton* m_checkButton;
    QProgressBar* m_checkProgress;
    QLabel* m_checkMessage;
    QPushButton* m_resetButton;
};

} // namespace orvex
