// Whether a newer Orvex is out: asks the web service for the latest version of this platform at launch and again a
// day after the last check, and publishes an offer (`pendingUpdate`) that the main window turns into the update
// sheet (optional) or the forced-update alert (mandatory).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class Clock;
class LogStore;
class ScheduledCall;
class UserDefaults;

class AppUpdateService : public QObject {
    Q_OBJECT
public:
    struct LatestVersion {
        QString platform;
        QString version;
        std::optional<QString> minRequiredVersion;
        QUrl downloadUrl;
        std::optional<QString> releaseNotes;
        bool operator==(const LatestVersion&) const = default;
    };

    struct PendingUpdate {
        enum class Kind { optional, mandatory };
        Kind kind = Kind::optional;
        LatestVersion latest;
        bool operator==(const PendingUpdate&) const = default;
        static PendingUpdate optional(LatestVersion v) { return {Kind::optional, std::move(v)}; }
        static PendingUpdate mandatory(LatestVersion v) { return {Kind::mandatory, std::move(v)}; }
    };

    // The platform this build asks about.
    static inline const QString platform = QStringLiteral("linux");
    static inline const QString skippedVersionKey = QStringLiteral("AppUpdate.skippedVersion");
    static inline const QString lastCheckKey = QStringLiteral("AppUpdate.lastCheckAt");
    static constexpr double recheckIntervalSeconds = 86400;
    static constexpr double minimumRecheckDelaySeconds = 60;
    static constexpr double requestTimeoutSeconds = 15;

    // One HTTP GET as the app's web client makes it: the answer's status and body, or an OrvexError thrown when no
    // answer came. The composition root routes it through the shared network session of the web service.
    struct HttpAnswer {
        int status = 0;
        QByteArray body;
    };
    using Fetch = std::function<QCoro::Task<HttpAnswer>(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                                        double timeoutSeconds)>;

    struct Dependencies {
        Fetch fetch;
        QUrl apiBaseURL;
        QString currentVersion;
        QString clientIdentifier;
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        LogStore* logStore = nullptr;
        // Opens a download address in the user's browser; QDesktopServices unless a test gives its own.
        std::function<bool(const QUrl&)> openURL;
    };

    explicit AppUpdateService(Dependencies dependencies, QObject* parent = nullptr);
    ~AppUpdateService() override;

    const std::optional<PendingUpdate>& pendingUpdate() const { return m_pendingUpdate; }
    // The main window writes it: an absent value when the sheet goes away.
    void setPendingUpdate(std::optional<PendingUpdate> update);

    // The short version of this build, "1.0.0" when it has none.
    const QString& currentVersion() const { return m_currentVersion; }

    // Remembers the offered version as skipped, clears the offer and logs the skip.
    void skipVersion();

    // The launch check, then one re-check a day after the last one (never sooner than a minute from now).
    void checkOnLaunch();
    // One check now; never fails (a failure is logged and leaves the offer as it was).
    QCoro::Task<> checkForUpdate();

    // Opens the version's download address when it may be opened (https; http only to the user's own machine).
    bool openDownload(const LatestVersion& latest);

    // Dotted numeric versions: <0, 0, >0 like strcmp; missing parts count as 0 ("1.2" == "1.2.0").
    static int compareVersions(const QString& a, const QString& b);
    static bool isVersion(const QString& text);
    // The answer of the latest-version request, when it is complete and for `expectedPlatform`.
    static std::optional<LatestVersion> latestVersionFromJson(const QJsonObject& json,
                                                              const QString& expectedPlatform);
    static bool isOpenableDownloadURL(const QUrl& url);
    // The address of the latest-version request under `apiBaseURL`.
    static QUrl latestVersionURL(const QUrl& apiBaseURL);
    // Seconds until the next check: a day after the last one, at least a minute from now, at most a day (a stored
    // time in the future means the clock was set back).
    static double recheckDelaySeconds(std::optional<double> lastCheckEpochSeconds, double nowEpochSeconds);
    // What an answer means for this build: mandatory, optional, or nothing to offer.
    static std::optional<PendingUpdate> evaluate(const LatestVersion& latest, const QString& currentVersion,
                                                 const std::optional<QString>& skippedVersion);

Q_SIGNALS:
    void pendingUpdateChanged();
    // A check finished (whatever its outcome).
    void checkFinished();

private:
    void scheduleRecheck();
    void logInfo(const QString& text);
    void logWarn(const QString& text);

    Dependencies m_deps;
    QString m_currentVersion;
    std::optional<PendingUpdate> m_pendingUpdate;
    std::shared_ptr<ScheduledCall> m_recheck;
    bool m_checking = false;
};

} // namespace orvex
