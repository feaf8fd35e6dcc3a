// The settings window's "一般" tab: map type, coordinate format, start-up and layout choices, logging, developer
// mode, emptying the cache and resetting every setting.
#pragma once

#include "Orvex/MainWindow/SettingsTab.h"

namespace orvex {

class GeneralSettingsModel;
class UserPreferences;

class GeneralSettingsView : public SettingsTab {
    Q_OBJECT
public:
    static constexpr QSize contentSize{480, 380};

    explicit GeneralSettingsView(UserPreferences& preferences, QWidget* parent = nullptr);

    GeneralSettingsModel& model() const { return *m_model; }

private:
    void showResetAlert();

    GeneralSettingsModel* m_model;
};

} // namespace orvex
