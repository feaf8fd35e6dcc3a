// The general settings tab's state and actions.
#include "Orvex/MainWindow/GeneralSettingsModel.h"

#include "Orvex/Data/UserPreferences.h"
#include "Orvex/MainWindow/SettingsCacheFolder.h"
#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"

#include <QPointer>

#include <algorithm>

namespace orvex {

GeneralSettingsModel::GeneralSettingsModel(UserPreferences& preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences)
{
}

QList<MapTypeOption> GeneralSettingsModel::mapTypeOptions()
{
    return QList<MapTypeOption>(allMapTypeOptions.begin(), allMapTypeOptions.end());
}

QList<CoordinateFormat> GeneralSettingsModel::coordinateFormatOptions()
{
    return {CoordinateFormat::decimal, CoordinateFormat::dms};
}

QString GeneralSettingsModel::logRetentionLabel(qint64 days)
{
    return QString::number(days) + QStringLiteral(" 天");
}

void GeneralSettingsModel::setLogRetentionDays(qint64 days)
{
    m_preferences.setLogRetentionDays(
        std::clamp<qint64>(days, minimumLogRetentionDays, maximumLogRetentionDays));
}

void GeneralSettingsModel::requestReset()
{
    setShowResetAlert(true);
}

void GeneralSettingsModel::cancelReset()
{
    setShowResetAlert(false);
}

void GeneralSettingsModel::confirmReset()
{
    setShowResetAlert(false);
    m_preferences.resetToDefaults();
}

void GeneralSettingsModel::setShowResetAlert(bool value)
{
    if (m_showResetAlert == value)
        return;
    m_showResetAlert = value;
    Q_EMIT showResetAlertChanged();
}

QCoro::Task<bool> GeneralSettingsModel::clearCache()
{
    const QString base = m_applicationSupportDirectory.isEmpty() ? AppPaths::applicationSupportDirectory()
                                                                 : m_applicationSupportDirectory;
    const QString cache = m_cacheDirectory.isEmpty() ? AppPaths::cacheDirectory() : m_cacheDirectory;
    QPointer<GeneralSettingsModel> self(this);
    // A large cache takes a while to delete; the window must stay responsive meanwhile.
    auto removeFolder = [base, cache] {
        const bool folderRemoved = SettingsCacheFolder::remove(base);
        return SettingsCacheFolder::empty(cache) && folderRemoved;
    };
    const bool removed = co_await runInBackground(removeFolder);
    if (self && self->m_clearTileCache)
        self->m_clearTileCache();
    co_return removed;
}

} // namespace orvex
