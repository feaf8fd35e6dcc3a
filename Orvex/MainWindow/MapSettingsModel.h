// What the map settings tab binds to: the checkbox tree of the built-in place categories (eight groups, 37
// categories) and of the cloud's two-level category tree, with its check states, counts, expansion and the cloud
// tree's loading. Every click writes the changed selection to the preferences at once.
#pragma once

#include "Orvex/Data/POICategoryGroup.h"
#include "Orvex/MainWindow/SettingsCategorySource.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace orvex {

class UserPreferences;

class MapSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSet<QString> expandedNodes READ expandedNodes NOTIFY expandedNodesChanged)
    Q_PROPERTY(bool isLoadingCloud READ isLoadingCloud NOTIFY cloudStateChanged)

public:
    // What the cloud part of the tree shows, the first that applies.
    enum class CloudSection { loading, error, empty, list };

    static inline const QString offlineErrorText = QStringLiteral("無法連線取得雲端分類");
    static inline const QString failedErrorText = QStringLiteral("載入雲端分類失敗");

    // Without a source the cloud part stays empty.
    MapSettingsModel(UserPreferences& preferences, std::shared_ptr<SettingsCategorySource> source,
                     QObject* parent = nullptr);
    ~MapSettingsModel() override;

    static QString builtInNodeId();                             // "builtin"
    static QString groupNodeId(POICategoryGroup group);         // "builtin:餐飲"
    static QString cloudNodeId(const QString& categoryId);      // "cloud:<id>"
    // The 37 identifier texts of every group.
    static QSet<QString> builtInIdentifiers();
    // The children a top-level category lists: the active ones by sort order (stable for equal orders).
    static QList<SettingsCloudCategory> activeChildren(const SettingsCloudCategory& category);

    // Check states. A group or the root is on when any of its categories is; a cloud parent only when all of its
    // children (listed or not) are.
    bool isBuiltInRootOn() const;
    bool isGroupOn(POICategoryGroup group) const;
    bool isCategoryOn(PointOfInterestCategory category) const;
    bool isCloudCategoryOn(const SettingsCloudCategory& category) const;
    bool isCloudChildOn(const QString& childId) const;

    // Clicks: each sets the opposite of the state shown.
    void toggleBuiltInRoot();
    void toggleGroup(POICategoryGroup group);
    void toggleCategory(PointOfInterestCategory category);
    void toggleCloudCategory(const SettingsCloudCategory& category);
    void toggleCloudChild(const QString& childId);

    // "x/y" counts; a cloud parent shows one only when it lists a child.
    QString builtInRootCount() const;
    QString groupCount(POICategoryGroup group) const;
    std::optional<QString> cloudCategoryCount(const SettingsCloudCategory& category) const;

    // Header buttons.
    void expandAll();
    void collapseAll();
    void selectAllBuiltIn();
    void clearSelection();

    QSet<QString> expandedNodes() const { return m_expandedNodes; }
    bool isExpanded(const QString& nodeId) const { return m_expandedNodes.contains(nodeId); }
    void toggleExpanded(const QString& nodeId);
    void setExpanded(const QString& nodeId, bool expanded);

    QList<SettingsCloudCategory> cloudCategories() const { return m_cloudCategories; }
    bool isLoadingCloud() const { return !m_runningLoads.isEmpty(); }
    std::optional<QString> cloudLoadError() const { return m_cloudLoadError; }
    CloudSection cloudSection() const;

    // Loads the cloud tree. Loads may overlap (the one on showing and a retry): the result of the newest load
    // that has finished stands, and an older load finishing later is dropped, so a stale failure never hides a
    // fresh tree.
    QCoro::Task<> loadCloudCategories(bool forceRefresh);
    // The tab went away: running loads end without touching the state.
    void cancelCloudLoads();

Q_SIGNALS:
    void expandedNodesChanged();
    // The selection sets changed (from here or from any other writer of the preferences).
    void selectionChanged();
    // Loading, error or the loaded categories changed.
    void cloudStateChanged();

private:
    QSet<QString> visible() const;
    QSet<QString> selected() const;
    void setVisible(const QSet<QString>& value);
    void setSelected(const QSet<QString>& value);
    void setExpandedNodes(const QSet<QString>& value);

    UserPreferences& m_preferences;
    std::shared_ptr<SettingsCategorySource> m_source;
    QSet<QString> m_expandedNodes;
    QList<SettingsCloudCategory> m_cloudCategories;
    std::optional<QString> m_cloudLoadError;
    quint64 m_loadsStarted = 0;
    quint64 m_newestApplied = 0;
    QSet<quint64> m_runningLoads;
};

} // namespace orvex
