// The settings window's "地圖" tab: the checkbox tree of the place categories the map shows, built-in groups
// first, then the cloud's categories with their loading, error and empty states.
#pragma once

#include "Orvex/MainWindow/SettingsCategorySource.h"

#include "Orvex/MainWindow/SettingsTab.h"

#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace orvex {

class MapSettingsModel;
class UserPreferences;

class MapSettingsView : public SettingsTab {
    Q_OBJECT
public:
    static constexpr QSize contentSize{460, 540};

    MapSettingsView(UserPreferences& preferences, std::shared_ptr<SettingsCategorySource> categorySource,
                    QWidget* parent = nullptr);
    ~MapSettingsView() override;

    MapSettingsModel& model() const { return *m_model; }
    QTreeWidget* tree() const { return m_tree; }

protected:
    // Each showing loads the cloud tree (a recent cached tree answers at once); hiding drops a load still running.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Node { builtInRoot, group, category, cloudCategory, cloudChild, status };

    void buildBuiltInTree();
    void rebuildCloudSection();
    void refreshChecks();
    void refreshExpansion();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onExpansionChanged(QTreeWidgetItem* item, bool expanded);
    QTreeWidgetItem* addStatusRow(QWidget* content);

    MapSettingsModel* m_model;
    QTreeWidget* m_tree;
    bool m_updating = false;
};

} // namespace orvex
