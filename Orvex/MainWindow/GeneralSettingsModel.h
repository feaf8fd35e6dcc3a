// What the general settings tab binds to: the choices it offers for the stored settings, the reset of every setting
// behind its confirmation, and emptying the cache (the "cache" folder and the map's tile cache).
#pragma once

#include "Orvex/Data/CoordinateFormat.h"
#include "Orvex/Data/MapTypeOption.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace orvex {

class UserPreferences;

class GeneralSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showResetAlert READ showResetAlert NOTIFY showResetAlertChanged)

public:
    static constexpr int minimumLogRetentionDays = 1;
    static constexpr int maximumLogRetentionDays = 30;

    explicit GeneralSettingsModel(UserPreferences& preferences, QObject* parent = nullptr);

    UserPreferences& preferences() const { return m_preferences; }

    // Every map type, in declaration order.
    static QList<MapTypeOption> mapTypeOptions();
    // Decimal degrees and degrees-minutes-seconds only: the map-link notation is no display format.
    static QList<CoordinateFormat> coordinateFormatOptions();
    // "7 天".
    static QString logRetentionLabel(qint64 days);
    // Writes the retention kept within 1 to 30 days.
    void setLogRetentionDays(qint64 days);

    bool showResetAlert() const { return m_showResetAlert; }
    // "重置所有設定": only asks; nothing changes until the answer.
    void requestReset();
    void cancelReset();
    // Every setting back to its default and the onboarding shown again at the next main-window check.
    void confirmReset();

    // Where the "cache" folder lives; the app's Application Support folder unless a test gives its own.
    void setApplicationSupportDirectory(QString directory) { m_applicationSupportDirectory = std::move(directory); }
    // The app's folder under $XDG_CACHE_HOME (map tiles on disk); AppPaths' unless a test gives its own.
    void setCacheDirectory(QString directory) { m_cacheDirectory = std::move(directory); }
    // Empties the map's tile memory once the files are gone; none until the map is there.
    void setTileCacheClearer(std::function<void()> clearer) { m_clearTileCache = std::move(clearer); }

    // Removes the "cache" folder and empties the cache folder off the GUI thread, then the tile memory. Failures are
    // dropped: the user can simply press the button again. Returns whether both are empty.
    QCoro::Task<bool> clearCache();

Q_SIGNALS:
    void showResetAlertChanged();

private:
    void setShowResetAlert(bool value);

    UserPreferences& m_preferences;
    bool m_showResetAlert = false;
    QString m_applicationSupportDirectory;
    QString m_cacheDirectory;
    std::function<void()> m_clearTileCache;
};

} // namespace orvex
