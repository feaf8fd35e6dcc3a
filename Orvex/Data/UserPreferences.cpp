#include "Orvex/Data/UserPreferences.h"

#include "Orvex/Platform/UserDefaults.h"

#include <QStringList>

namespace orvex {

namespace {
QStringList sortedList(const QSet<QString>& set)
{
    // Stored in no particular order; sorting only keeps the file stable between writes.
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}
} // namespace

UserPreferences::UserPreferences(QObject* parent) : UserPreferences(UserDefaults::standard(), parent) {}

UserPreferences::UserPreferences(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    namespace K = PreferenceKey;
    if (auto raw = defaults.stringValue(K::defaultMapType))
        m_defaultMapType = mapTypeOptionFromRaw(*raw).value_or(MapTypeOption::standard);
    if (auto raw = defaults.stringValue(K::coordinateFormat))
        m_coordinateFormat = coordinateFormatFromRaw(*raw).value_or(CoordinateFormat::decimal);
    m_restoreLastLocation = defaults.boolValue(K::restoreLastLocation).value_or(true);
    m_rememberLayout = defaults.boolValue(K::rememberLayout).value_or(true);
    if (auto list = defaults.stringListValue(K::visiblePOICategories))
        m_visiblePOICategories = QSet<QString>(list->begin(), list->end());
    if (auto list = defaults.stringListValue(K::selectedCloudCategoryIds))
        m_selectedCloudCategoryIds = QSet<QString>(list->begin(), list->end());
    m_lastMapCenterLat = defaults.doubleValue(K::lastMapCenterLat);
    m_lastMapCenterLng = defaults.doubleValue(K::lastMapCenterLng);
    m_lastMapSpanLat = defaults.doubleValue(K::lastMapSpanLat);
    m_lastMapSpanLng = defaults.doubleValue(K::lastMapSpanLng);
    const double interval = defaults.doubleValue(K::updateInterval).value_or(1.0);
    m_updateInterval = (interval < minimumUpdateInterval || interval > maximumUpdateInterval) ? 1.0 : interval;
    m_notifyOnArrival = defaults.boolValue(K::notifyOnArrival).value_or(false);
    m_notifyOnDeviceLost = defaults.boolValue(K::notifyOnDeviceLost).value_or(true);
    m_autoDetectSimulators = defaults.boolValue(K::autoDetectSimulators).value_or(true);
    m_autoDetectPhysicalDevices = defaults.boolValue(K::autoDetectPhysicalDevices).value_or(true);
    m_verboseLogging = defaults.boolValue(K::verboseLogging).value_or(false);
    m_logRetentionDays = defaults.integerValue(K::logRetentionDays).value_or(7);
    m_developerMode = defaults.boolValue(K::developerMode).value_or(false);
    m_autoUpgradeTovrin = defaults.boolValue(K::autoUpgradeTovrin).value_or(true);
}

// The store is written before observers hear of the change, so one that reads the key directly sees the new
// value.
void UserPreferences::assignBool(bool& field, bool value, const QString& key, void (UserPreferences::*changed)())
{
    const bool differs = field != value;
    field = value;
    m_defaults.setBool(key, value);
    if (differs)
        Q_EMIT(this->*changed)();
}

void UserPreferences::assignStringSet(QSet<QString>& field, const QSet<QString>& value, const QString& key,
                                      void (UserPreferences::*changed)())
{
    const bool differs = field != value;
    field = value;
    m_defaults.setStringList(key, sortedList(value));
    if (differs)
        Q_EMIT(this->*changed)();
}

void UserPreferences::assignOptionalDouble(std::optional<double>& field, std::optional<double> value,
                                           const QString& key, void (UserPreferences::*changed)())
{
    const bool differs = field != value;
    field = value;
    if (value)
        m_defaults.setDouble(key, *value);
    else
        m_defaults.remove(key);
    if (differs)
        Q_EMIT(this->*changed)();
}

void UserPreferences::setDefaultMapType(MapTypeOption value)
{
    const bool differs = m_defaultMapType != value;
    m_defaultMapType = value;
    m_defaults.setString(PreferenceKey::defaultMapType, toRaw(value));
    if (differs)
        Q_EMIT defaultMapTypeChanged();
}

void UserPreferences::setCoordinateFormat(CoordinateFormat value)
{
    const bool differs = m_coordinateFormat != value;
    m_coordinateFormat = value;
    m_defaults.setString(PreferenceKey::coordinateFormat, toRaw(value));
    if (differs)
        Q_EMIT coordinateFormatChanged();
}

void UserPreferences::setRestoreLastLocation(bool value)
{
    assignBool(m_restoreLastLocation, value, PreferenceKey::restoreLastLocation,
               &UserPreferences::restoreLastLocationChanged);
}

void UserPreferences::setRememberLayout(bool value)
{
    assignBool(m_rememberLayout, value, PreferenceKey::rememberLayout, &UserPreferences::rememberLayoutChanged);
}

void UserPreferences::setVisiblePOICategories(const QSet<QString>& value)
{
    assignStringSet(m_visiblePOICategories, value, PreferenceKey::visiblePOICategories,
                    &UserPreferences::visiblePOICategoriesChanged);
}

void UserPreferences::setSelectedCloudCategoryIds(const QSet<QString>& value)
{
    assignStringSet(m_selectedCloudCategoryIds, value, PreferenceKey::selectedCloudCategoryIds,
                    &UserPreferences::selectedCloudCategoryIdsChanged);
}

void UserPreferences::setLastMapCenterLat(std::optional<double> value)
{
    assignOptionalDouble(m_lastMapCenterLat, value, PreferenceKey::lastMapCenterLat,
                         &UserPreferences::lastMapCenterLatChanged);
}

void UserPreferences::setLastMapCenterLng(std::optional<double> value)
{
    assignOptionalDouble(m_lastMapCenterLng, value, PreferenceKey::lastMapCenterLng,
                         &UserPreferences::lastMapCenterLngChanged);
}

void UserPreferences::setLastMapSpanLat(std::optional<double> value)
{
    assignOptionalDouble(m_lastMapSpanLat, value, PreferenceKey::lastMapSpanLat,
                         &UserPreferences::lastMapSpanLatChanged);
}

void UserPreferences::setLastMapSpanLng(std::optional<double> value)
{
    assignOptionalDouble(m_lastMapSpanLng, value, PreferenceKey::lastMapSpanLng,
                         &UserPreferences::lastMapSpanLngChanged);
}

void UserPreferences::setUpdateInterval(double value)
{
    const bool differs = m_updateInterval != value;
    m_updateInterval = value;
    m_defaults.setDouble(PreferenceKey::updateInterval, value);
    if (differs)
        Q_EMIT updateIntervalChanged();
}

void UserPreferences::setNotifyOnArrival(bool value)
{
    assignBool(m_notifyOnArrival, value, PreferenceKey::notifyOnArrival, &UserPreferences::notifyOnArrivalChanged);
}

void UserPreferences::setNotifyOnDeviceLost(bool value)
{
    assignBool(m_notifyOnDeviceLost, value, PreferenceKey::notifyOnDeviceLost,
               &UserPreferences::notifyOnDeviceLostChanged);
}

void UserPreferences::setAutoDetectSimulators(bool value)
{
    assignBool(m_autoDetectSimulators, value, PreferenceKey::autoDetectSimulators,
               &UserPreferences::autoDetectSimulatorsChanged);
}

void UserPreferences::setAutoDetectPhysicalDevices(bool value)
{
    assignBool(m_autoDetectPhysicalDevices, value, PreferenceKey::autoDetectPhysicalDevices,
               &UserPreferences::autoDetectPhysicalDevicesChanged);
}

void UserPreferences::setVerboseLogging(bool value)
{
    assignBool(m_verboseLogging, value, PreferenceKey::verboseLogging, &UserPreferences::verboseLoggingChanged);
}

void UserPreferences::setLogRetentionDays(qint64 value)
{
    const bool differs = m_logRetentionDays != value;
    m_logRetentionDays = value;
    m_defaults.setInteger(PreferenceKey::logRetentionDays, value);
    if (differs)
        Q_EMIT logRetentionDaysChanged();
}

void UserPreferences::setDeveloperMode(bool value)
{
    assignBool(m_developerMode, value, PreferenceKey::developerMode, &UserPreferences::developerModeChanged);
}

void UserPreferences::setAutoUpgradeTovrin(bool value)
{
    assignBool(m_autoUpgradeTovrin, value, PreferenceKey::autoUpgradeTovrin,
               &UserPreferences::autoUpgradeTovrinChanged);
}

void UserPreferences::resetToDefaults()
{
    setDefaultMapType(MapTypeOption::standard);
    setCoordinateFormat(CoordinateFormat::decimal);
    setRestoreLastLocation(true);
    setRememberLayout(true);
    setVisiblePOICategories({});
    setSelectedCloudCategoryIds({});
    setUpdateInterval(1.0);
    setNotifyOnArrival(false);
    setNotifyOnDeviceLost(true);
    setAutoDetectSimulators(true);
    setAutoDetectPhysicalDevices(true);
    setVerboseLogging(false);
    setLogRetentionDays(7);
    setDeveloperMode(false);
    setAutoUpgradeTovrin(true);
    m_defaults.setBool(PreferenceKey::hasCompletedOnboarding, false);
}

} // namespace orvex
