// The map settings tab's selection logic and cloud loading.
#include "Orvex/MainWindow/MapSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"

#include <QPointer>

#include <algorithm>

namespace orvex {

namespace {

QList<SettingsCloudCategory> allChildren(const SettingsCloudCategory& category)
{
    return category.children.value_or(QList<SettingsCloudCategory>());
}

QString countText(qsizetype part, qsizetype whole)
{
    return QString::number(part) + u'/' + QString::number(whole);
}

qsizetype commonCount(const QSet<QString>& a, const QSet<QString>& b)
{
    return std::count_if(b.begin(), b.end(), [&a](const QString& item) { return a.contains(item); });
}

} // namespace

MapSettingsModel::MapSettingsModel(UserPreferences& preferences, std::shared_ptr<SettingsCategorySource> source,
                                   QObject* parent)
    : QObject(parent), m_preferences(preferences), m_source(std::move(source)), m_expandedNodes({builtInNodeId()})
{
    connect(&m_preferences, &UserPreferences::visiblePOICategoriesChanged, this,
            &MapSettingsModel::selectionChanged);
    connect(&m_preferences, &UserPreferences::selectedCloudCategoryIdsChanged, this,
            &MapSettingsModel::selectionChanged);
}

MapSettingsModel::~MapSettingsModel() = default;

QString MapSettingsModel::builtInNodeId()
{
    return QStringLiteral("builtin");
}

QString MapSettingsModel::groupNodeId(POICategoryGroup group)
{
    return QStringLiteral("builtin:") + toRaw(group);
}

QString MapSettingsModel::cloudNodeId(const QString& categoryId)
{
    return QStringLiteral("cloud:") + categoryId;
}

QSet<QString> MapSettingsModel::builtInIdentifiers()
{
    QSet<QString> all;
    for (POICategoryGroup group : allPOICategoryGroups)
        all.unite(categoryIdentifiers(group));
    return all;
}

QList<SettingsCloudCategory> MapSettingsModel::activeChildren(const SettingsCloudCategory& category)
{
    QList<SettingsCloudCategory> active;
    for (const SettingsCloudCategory& child : allChildren(category)) {
        if (child.isActive)
            active.append(child);
    }
    std::stable_sort(active.begin(), active.end(), [](const SettingsCloudCategory& a, const SettingsCloudCategory& b) {
        return a.sortOrder < b.sortOrder;
    });
    return active;
}

QSet<QString> MapSettingsModel::visible() const
{
    return m_preferences.visiblePOICategories();
}

QSet<QString> MapSettingsModel::selected() const
{
    return m_preferences.selectedCloudCategoryIds();
}

void MapSettingsModel::setVisible(const QSet<QString>& value)
{
    m_preferences.setVisiblePOICategories(value);
}

void MapSettingsModel::setSelected(const QSet<QString>& value)
{
    m_preferences.setSelectedCloudCategoryIds(value);
}

bool MapSettingsModel::isBuiltInRootOn() const
{
    return visible().intersects(builtInIdentifiers());
}

bool MapSettingsModel::isGroupOn(POICategoryGroup group) const
{
    return visible().intersects(categoryIdentifiers(group));
}

bool MapSettingsModel::isCategoryOn(PointOfInterestCategory category) const
{
    return visible().contains(toRaw(category));
}

bool MapSettingsModel::isCloudCategoryOn(const SettingsCloudCategory& category) const
{
    const QList<SettingsCloudCategory> kids = allChildren(category);
    const QSet<QString> chosen = selected();
    if (kids.isEmpty())
        return chosen.contains(category.id);
    return std::all_of(kids.begin(), kids.end(),
                       [&chosen](const SettingsCloudCategory& kid) { return chosen.contains(kid.id); });
}

bool MapSettingsModel::isCloudChildOn(const QString& childId) const
{
    return selected().contains(childId);
}

void MapSettingsModel::toggleBuiltInRoot()
{
    QSet<QString> next = visible();
    if (isBuiltInRootOn())
        next.subtract(builtInIdentifiers());
    else
        next.unite(builtInIdentifiers());
    setVisible(next);
}

void MapSettingsModel::toggleGroup(POICategoryGroup group)
{
    QSet<QString> next = visible();
    if (isGroupOn(group))
        next.subtract(categoryIdentifiers(group));
    else
        next.unite(categoryIdentifiers(group));
    setVisible(next);
}

void MapSettingsModel::toggleCategory(PointOfInterestCategory category)
{
    QSet<QString> next = visible();
    if (isCategoryOn(category))
        next.remove(toRaw(category));
    else
        next.insert(toRaw(category));
    setVisible(next);
}

void MapSettingsModel::toggleCloudCategory(const SettingsCloudCategory& category)
{
    const bool turnOn = !isCloudCategoryOn(category);
    const QList<SettingsCloudCategory> kids = allChildren(category);
    QSet<QString> next = selected();
    if (kids.isEmpty()) {
        if (turnOn)
            next.insert(category.id);
        else
            next.remove(category.id);
        setSelected(next);
        return;
    }
    // Hidden (inactive) children go with their parent both ways; the parent's own id is never kept, only its
    // children's, so the map filters by what can actually be tagged.
    for (const SettingsCloudCategory& kid : kids) {
        if (turnOn)
            next.insert(kid.id);
        else
            next.remove(kid.id);
    }
    setSelected(next);
    next.remove(category.id);
    setSelected(next);
}

void MapSettingsModel::toggleCloudChild(const QString& childId)
{
    QSet<QString> next = selected();
    if (next.contains(childId))
        next.remove(childId);
    else
        next.insert(childId);
    setSelected(next);
}

QString MapSettingsModel::builtInRootCount() const
{
    const QSet<QString> all = builtInIdentifiers();
    return countText(commonCount(visible(), all), all.size());
}

QString MapSettingsModel::groupCount(POICategoryGroup group) const
{
    return countText(commonCount(visible(), categoryIdentifiers(group)), categories(group).size());
}

std::optional<QString> MapSettingsModel::cloudCategoryCount(const SettingsCloudCategory& category) const
{
    const QList<SettingsCloudCategory> listed = activeChildren(category);
    if (listed.isEmpty())
        return std::nullopt;
    // Chosen hidden (inactive) children are not counted: they are not among the listed ones, and counting them
    // would read "4/3".
    const QSet<QString> chosen = selected();
    const qsizetype chosenListed = std::count_if(
        listed.begin(), listed.end(), [&chosen](const SettingsCloudCategory& kid) { return chosen.contains(kid.id); });
    return countText(chosenListed, listed.size());
}

void MapSettingsModel::expandAll()
{
    QSet<QString> all{builtInNodeId()};
    for (POICategoryGroup group : allPOICategoryGroups)
        all.insert(groupNodeId(group));
    for (const SettingsCloudCategory& category : m_cloudCategories)
        all.insert(cloudNodeId(category.id));
    setExpandedNodes(all);
}

void MapSettingsModel::collapseAll()
{
    setExpandedNodes({});
}

void MapSettingsModel::selectAllBuiltIn()
{
    setVisible(builtInIdentifiers());
}

void MapSettingsModel::clearSelection()
{
    setVisible(visible().subtract(builtInIdentifiers()));
    setSelected({});
}

void MapSettingsModel::toggleExpanded(const QString& nodeId)
{
    setExpanded(nodeId, !m_expandedNodes.contains(nodeId));
}

void MapSettingsModel::setExpanded(const QString& nodeId, bool expanded)
{
    QSet<QString> next = m_expandedNodes;
    if (expanded)
        next.insert(nodeId);
    else
        next.remove(nodeId);
    setExpandedNodes(next);
}

void MapSettingsModel::setExpandedNodes(const QSet<QString>& value)
{
    if (m_expandedNodes == value)
        return;
    m_expandedNodes = value;
    Q_EMIT expandedNodesChanged();
}

MapSettingsModel::CloudSection MapSettingsModel::cloudSection() const
{
    if (isLoadingCloud())
        return CloudSection::loading;
    if (m_cloudLoadError)
        return CloudSection::error;
    if (m_cloudCategories.isEmpty())
        return CloudSection::empty;
    return CloudSection::list;
}

QCoro::Task<> MapSettingsModel::loadCloudCategories(bool forceRefresh)
{
    const quint64 ticket = ++m_loadsStarted;
    m_runningLoads.insert(ticket);
    m_cloudLoadError.reset();
    Q_EMIT cloudStateChanged();

    QPointer<MapSettingsModel> self(this);
    std::shared_ptr<SettingsCategorySource> source = m_source;
    std::optional<QList<SettingsCloudCategory>> loaded;
    QString error;
    try {
        if (source)
            loaded = co_await source->categories(forceRefresh);
        else
            loaded.emplace();
    } catch (const SettingsCategoryError& e) {
        error = failedErrorText;
        if (e.kind() == SettingsCategoryError::Kind::offline) {
            const QString cause = e.userMessage();
            error = cause.isEmpty() ? offlineErrorText : offlineErrorText + QStringLiteral("（%1）").arg(cause);
        }
    } catch (const std::exception&) {
        error = failedErrorText;
    }
    if (!self || !self->m_runningLoads.remove(ticket))
        co_return; // the tab went away meanwhile
    if (ticket > m_newestApplied) {
        m_newestApplied = ticket;
        if (loaded)
            m_cloudCategories = *loaded;
        else
            m_cloudLoadError = error;
    }
    Q_EMIT cloudStateChanged();
}

void MapSettingsModel::cancelCloudLoads()
{
    if (m_runningLoads.isEmpty())
        return;
    m_runningLoads.clear();
    Q_EMIT cloudStateChanged();
}

} // namespace orvex
