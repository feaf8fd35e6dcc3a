// The user's nineteen settings, each published and written to the user defaults under its own name the moment
// it is assigned. The store is read once at creation; a stored value of the wrong type (or out of range) reads
// as the setting's default.
#pragma once

#include "Orvex/Data/CoordinateFormat.h"
#include "Orvex/Data/MapTypeOption.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace orvex {

class UserDefaults;

// The user-defaults keys; also read directly by the parts that consult a setting without this object.
namespace PreferenceKey {
inline const QString defaultMapType = QStringLiteral("defaultMapType");
inline const QString coordinateFormat = QStringLiteral("coordinateFormat");
inline const QString restoreLastLocation = QStringLiteral("restoreLastLocation");
inline const QString rememberLayout = QStringLiteral("rememberLayout");
inline const QString visiblePOICategories = QStringLiteral("visiblePOICategories");
inline const QString selectedCloudCategoryIds = QStringLiteral("selectedCloudCategoryIds");
inline const QString lastMapCenterLat = QStringLiteral("lastMapCenterLat");
inline const QString lastMapCenterLng = QStringLiteral("lastMapCenterLng");
inline const QString lastMapSpanLat = QStringLiteral("lastMapSpanLat");
inline const QString lastMapSpanLng = QStringLiteral("lastMapSpanLng");
inline const QString updateInterval = QStringLiteral("updateInterval");
inline const QString notifyOnArrival = QStringLiteral("notifyOnArrival");
inline const QString notifyOnDeviceLost = QStringLiteral("notifyOnDeviceLost");
inline const QString autoDetectSimulators = QStringLiteral("autoDetectSimulators");
inline const QString autoDetectPhysicalDevices = QStringLiteral("autoDetectPhysicalDevices");
inline const QString verboseLogging = QStringLiteral("verboseLogging");
inline const QString logRetentionDays = QStringLiteral("logRetentionDays");
inline const QString developerMode = QStringLiteral("developerMode");
inline const QString autoUpgradeTovrin = QStringLiteral("autoUpgradeTovrin");
inline const QString hasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
} // namespace PreferenceKey

class UserPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(orvex::MapTypeOption defaultMapType READ defaultMapType WRITE setDefaultMapType NOTIFY defaultMapTypeChanged)
    Q_PROPERTY(orvex::CoordinateFormat coordinateFormat READ coordinateFormat WRITE setCoordinateFormat NOTIFY
                   coordinateFormatChanged)
    Q_PROPERTY(bool restoreLastLocation READ restoreLastLocation WRITE setRestoreLastLocation NOTIFY
                   restoreLastLocationChanged)
    Q_PROPERTY(bool rememberLayout READ rememberLayout WRITE setRememberLayout NOTIFY rememberLayoutChanged)
    Q_PROPERTY(QSet<QString> visiblePOICategories READ visiblePOICategories WRITE setVisiblePOICategories NOTIFY
                   visiblePOICategoriesChanged)
    Q_PROPERTY(QSet<QString> selectedCloudCategoryIds READ selectedCloudCategoryIds WRITE setSelectedCloudCategoryIds
                   NOTIFY selectedCloudCategoryIdsChanged)
    Q_PROPERTY(std::optional<double> lastMapCenterLat READ lastMapCenterLat WRITE setLastMapCenterLat NOTIFY
                   lastMapCenterLatChanged)
    Q_PROPERTY(std::optional<double> lastMapCenterLng READ lastMapCenterLng WRITE setLastMapCenterLng NOTIFY
                   lastMapCenterLngChanged)
    Q_PROPERTY(std::optional<double> lastMapSpanLat READ lastMapSpanLat WRITE setLastMapSpanLat NOTIFY
                   lastMapSpanLatChanged)
    Q_PROPERTY(std::optional<double> lastMapSpanLng READ lastMapSpanLng WRITE setLastMapSpanLng NOTIFY
                   lastMapSpanLngChanged)
    Q_PROPERTY(double updateInterval READ updateInterval WRITE setUpdateInterval NOTIFY updateIntervalChanged)
    Q_PROPERTY(bool notifyOnArrival READ notifyOnArrival WRITE setNotifyOnArrival NOTIFY notifyOnArrivalChanged)
    Q_PROPERTY(bool notifyOnDeviceLost READ notifyOnDeviceLost WRITE setNotifyOnDeviceLost NOTIFY
                   notifyOnDeviceLostChanged)
    Q_PROPERTY(bool autoDetectSimulators READ autoDetectSimulators WRITE setAutoDetectSimulators NOTIFY
                   autoDetectSimulatorsChanged)
    Q_PROPERTY(bool autoDetectPhysicalDevices READ autoDetectPhysicalDevices WRITE setAutoDetectPhysicalDevices
                   NOTIFY autoDetectPhysicalDevicesChanged)
    Q_PROPERTY(bool verboseLogging READ verboseLogging WRITE setVerboseLogging NOTIFY verboseLoggingChanged)
    Q_PROPERTY(qint64 logRetentionDays READ logRetentionDays WRITE setLogRetentionDays NOTIFY logRetentionDaysChanged)
    Q_PROPERTY(bool developerMode READ developerMode WRITE setDeveloperMode NOTIFY developerModeChanged)
    Q_PROPERTY(bool autoUpgradeTovrin READ autoUpgradeTovrin WRITE setAutoUpgradeTovrin NOTIFY
                   autoUpgradeTovrinChanged)

public:
    // Reads every setting from `defaults` (the app's standard store unless a test gives its own); writes nothing.
    explicit UserPreferences(UserDefaults& defaults, QObject* parent = nullptr);
    explicit UserPreferences(QObject* parent = nullptr);

    // The send interval the settings offer, in seconds; a stored value outside it reads as the default.
    static constexpr double minimumUpdateInterval = 1.0;
    static constexpr double maximumUpdateInterval = 10.0;

    MapTypeOption defaultMapType() const { return m_defaultMapType; }
    CoordinateFormat coordinateFormat() const { return m_coordinateFormat; }
    bool restoreLastLocation() const { return m_restoreLastLocation; }
    bool rememberLayout() const { return m_rememberLayout; }
    QSet<QString> visiblePOICategories() const { return m_visiblePOICategories; }
    QSet<QString> selectedCloudCategoryIds() const { return m_selectedCloudCategoryIds; }
    std::optional<double> lastMapCenterLat() const { return m_lastMapCenterLat; }
    std::optional<double> lastMapCenterLng() const { return m_lastMapCenterLng; }
    std::optional<double> lastMapSpanLat() const { return m_lastMapSpanLat; }
    std::optional<double> lastMapSpanLng() const { return m_lastMapSpanLng; }
    double updateInterval() const { return m_updateInterval; }
    bool notifyOnArrival() const { return m_notifyOnArrival; }
    bool notifyOnDeviceLost() const { return m_notifyOnDeviceLost; }
    bool autoDetectSimulators() const { return m_autoDetectSimulators; }
    bool autoDetectPhysicalDevices() const { return m_autoDetectPhysicalDevices; }
    bool verboseLogging() const { return m_verboseLogging; }
    qint64 logRetentionDays() const { return m_logRetentionDays; }
    bool developerMode() const { return m_developerMode; }
    bool autoUpgradeTovrin() const { return m_autoUpgradeTovrin; }

    // Each setter writes the store every time, also with an unchanged value; the signal fires on a real change.
    void setDefaultMapType(MapTypeOption value);
    void setCoordinateFormat(CoordinateFormat value);
    void setRestoreLastLocation(bool value);
    void setRememberLayout(bool value);
    void setVisiblePOICategories(const QSet<QString>& value);
    void setSelectedCloudCategoryIds(const QSet<QString>& value);
    // none removes the key.
    void setLastMapCenterLat(std::optional<double> value);
    void setLastMapCenterLng(std::optional<double> value);
    void setLastMapSpanLat(std::optional<double> value);
    void setLastMapSpanLng(std::optional<double> value);
    void setUpdateInterval(double value);
    void setNotifyOnArrival(bool value);
    void setNotifyOnDeviceLost(bool value);
    void setAutoDetectSimulators(bool value);
    void setAutoDetectPhysicalDevices(bool value);
    void setVerboseLogging(bool value);
    void setLogRetentionDays(qint64 value);
    void setDeveloperMode(bool value);
    void setAutoUpgradeTovrin(bool value);

    // Every setting but the remembered map region back to its default, then "hasCompletedOnboarding" = false
    // so the onboarding shows again.
    void resetToDefaults();

Q_SIGNALS:
    void defaultMapTypeChanged();
    void coordinateFormatChanged();
    void restoreLastLocationChanged();
    void rememberLayoutChanged();
    void visiblePOICategoriesChanged();
    void selectedCloudCategoryIdsChanged();
    void lastMapCenterLatChanged();
    void lastMapCenterLngChanged();
    void lastMapSpanLatChanged();
    void lastMapSpanLngChanged();
    void updateIntervalChanged();
    void notifyOnArrivalChanged();
    void notifyOnDeviceLostChanged();
    void autoDetectSimulatorsChanged();
    void autoDetectPhysicalDevicesChanged();
    void verboseLoggingChanged();
    void logRetentionDaysChanged();
    void developerModeChanged();
    void autoUpgradeTovrinChanged();

private:
    void assignBool(bool& field, bool value, const QString& key, void (UserPreferences::*changed)());
    void assignStringSet(QSet<QString>& field, const QSet<QString>& value, const QString& key,
                         void (UserPreferences::*changed)());
    void assignOptionalDouble(std::optional<double>& field, std::optional<double> value, const QString& key,
                              void (UserPreferences::*changed)());

    UserDefaults& m_defaults;
    MapTypeOption m_defaultMapType = MapTypeOption::standard;
    CoordinateFormat m_coordinateFormat = CoordinateFormat::decimal;
    bool m_restoreLastLocation = true;
    bool m_rememberLayout = true;
    QSet<QString> m_visiblePOICategories;
    QSet<QString> m_selectedCloudCategoryIds;
    std::optional<double> m_lastMapCenterLat;
    std::optional<double> m_lastMapCenterLng;
    std::optional<double> m_lastMapSpanLat;
    std::optional<double> m_lastMapSpanLng;
    double m_updateInterval = 1.0;
    bool m_notifyOnArrival = false;
    bool m_notifyOnDeviceLost = true;
    bool m_autoDetectSimulators = true;
    bool m_autoDetectPhysicalDevices = true;
    bool m_verboseLogging = false;
    qint64 m_logRetentionDays = 7;
    bool m_developerMode = false;
    bool m_autoUpgradeTovrin = true;
};

} // namespace orvex
