// The content of the settings window: four tabs, one per area of settings, whose controls write the stored
// settings at once (no apply or cancel). The window takes the size of the tab shown.
#pragma once

#include "Orvex/MainWindow/SettingsCategorySource.h"

#include <QWidget>

#include "Orvex/Data/MapTypeOption.h"

#include <functional>
#include <memory>

class QStackedWidget;
class QTabBar;

namespace orvex {

class DeviceSettingsView;
class GeneralSettingsView;
class MapSettingsView;
class SimulationSettingsView;
class TovrinUpdateService;
class UserPreferences;
class WiFiHostMap;

// The shared services the tabs take what they need from; the composition root fills it.
struct SettingsEnvironment {
    UserPreferences* preferences = nullptr;
    // The device hub's host map (the device tab's reset clears it).
    std::shared_ptr<WiFiHostMap> wifiHostMap;
    TovrinUpdateService* tovrinUpdateService = nullptr;
    // The cloud's category tree; none: the map tab shows no cloud categories.
    std::shared_ptr<SettingsCategorySource> categorySource;
    // Empties the map's tile cache; none until the map has one.
    std::function<void()> clearTileCache;
    // Whether a map type has a tile address to draw it from; none: every type has one.
    std::function<bool(MapTypeOption)> hasTileSource;
    // Starts the question for permission to notify; the shared notification service's when none is given.
    std::function<void()> requestNotificationPermission;
    // Removes every remote-pairing record; the pairing store's own when none is given.
    std::function<void()> deletePairRecords;
};

class SettingsScene : public QWidget {
    Q_OBJECT
public:
    // `environment.preferences` and `environment.tovrinUpdateService` are required and must outlive the scene.
    explicit SettingsScene(SettingsEnvironment environment, QWidget* parent = nullptr);
    ~SettingsScene() override;

    QTabBar* tabBar() const { return m_tabBar; }
    int tabCount() const;
    int currentTab() const;
    QWidget* currentTabWidget() const;
    void setCurrentTab(int index);
    void setCurrentTab(QWidget* tab);
    GeneralSettingsView* generalTab() const { return m_general; }
    MapSettingsView* mapTab() const { return m_map; }
    SimulationSettingsView* simulationTab() const { return m_simulation; }
    DeviceSettingsView* deviceTab() const { return m_device; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToCurrentTab();

    QTabBar* m_tabBar;
    QStackedWidget* m_stack;
    GeneralSettingsView* m_general;
    MapSettingsView* m_map;
    SimulationSettingsView* m_simulation;
    DeviceSettingsView* m_device;
};

} // namespace orvex
