// The settings window's "一般" tab: map type, coordinate format, start-up and layout choices, logging, developer
// mode, emptying the cache and resetting every setting.
#pragma once

#include "Orvex/Data/MapTypeOption.h"
#include "Orvex/MainWindow/SettingsTab.h"

#include <functional>

namespace orvex {

class GeneralSettingsModel;
class UserPreferences;

class GeneralSettingsView : public SettingsTab {
    Q_OBJECT
public:
    static constexpr QSize contentSize{480, 380};

    // `hasTileSource` tells which map types the map can draw (none: all of them); the others are offered disabled.
    explicit GeneralSettingsView(UserPreferences& preferences,
                                 std::function<bool(MapTypeOption)> hasTileSource = {}, QWidget* parent = nullptr);

    GeneralSettingsModel& model() const { return *m_model; }

private:
    void showResetAlert();

    GeneralSettingsModel* m_model;
};

} // namespace orvex
