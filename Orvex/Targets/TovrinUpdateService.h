// Keeps the Android helper package current: reads the helper app's latest release from its listing, and when
// it is newer than every local package downloads the package and its sidecar over https, checks the digest and
// stores both in "tovrin-cache", where the Android platform takes it first.
#pragma once

#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/UserDefaults.h"
#include "Orvex/Targets/TovrinPackage.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

class TovrinUpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(QString lastResultMessage READ lastResultMessage NOTIFY lastResultChanged)

public:
    class CheckResult {
    public:
        enum class Kind { upToDate, downloaded, skipped, failed };

        static CheckResult upToDate(QString version) { return {Kind::upToDate, std::move(version)}; }
        static CheckResult downloaded(QString version) { return {Kind::downloaded, std::move(version)}; }
        static CheckResult skipped(QString reason) { return {Kind::skipped, std::move(reason)}; }
        static CheckResult failed(QString message) { return {Kind::failed, std::move(message)}; }

        Kind kind() const { return m_kind; }
        QString payload() const { return m_payload; }
        // The text the settings window shows.
        QString message() const;
        bool operator==(const CheckResult&) const = default;

    private:
        CheckResult(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
        Kind m_kind;
        QString m_payload;
    };

    class UpdateError : public OrvexError {
    public:
        enum class Case {
            httpStatus,
            sha256Mismatch,
            // A listing or download address, or a redirect, that is not https.
            insecureURL,
        };
        static UpdateError httpStatus(QString endpoint, int code);
        static UpdateError sha256Mismatch(QString expected, QString actual);
        static UpdateError insecureURL(QString endpoint, QUrl url);

        Case errorCase() const { return m_case; }
        int code() const { return m_code; }
        QString errorDescription() const;
        QString userMessage() const override { return errorDescription(); }
        QString debugDescription() const;

    private:
        UpdateError(Case errorCase, QString first, QString second, int code)
            : m_case(errorCase), m_first(std::move(first)), m_second(std::move(second)), m_code(code)
        {
        }
        Case m_case;
        QString m_first;
        QString m_second;
        int m_code = 0;
    };

    struct ReleaseAsset {
        QString name;
        QUrl browserDownloadURL;
        bool operator==(const ReleaseAsset&) const = default;
    };
    struct ReleaseInfo {
        QString tagName;
        QList<ReleaseAsset> assets;
        bool operator==(const ReleaseInfo&) const = default;
    };
    // The release's sidecar: all three keys required.
    using Sidecar = TovrinSidecar;

    static constexpr const char* lastCheckKey = "TovrinUpdate.lastCheckTimestamp";
    // The latest-release address of the helper app's listing; a setting so that it can be moved.
    static constexpr const char* releaseURLKey = "TovrinUpdate.releaseURL";
    static constexpr double cooldownSeconds = 3600;
    static QString defaultReleaseURL();

    explicit TovrinUpdateService(UserDefaults& defaults = UserDefaults::standard(), Clock& clock = Clock::system(),
                                 QObject* parent = nullptr);
    ~TovrinUpdateService() override;

    // The start-up check: unforced, result dropped; nothing happens when the service is gone by then.
    void checkOnLaunch();
    // Never throws: every outcome is a CheckResult.
    QCoro::Task<CheckResult> checkForUpdate(bool force);

    bool isChecking() const { return m_isChecking; }
    std::optional<CheckResult> lastResult() const { return m_lastResult; }
    QString lastResultMessage() const { return m_lastResult ? m_lastResult->message() : QString(); }

    QUrl releaseURL() const;
    QString cacheDir() const { return cacheDirectory(); }

    // "tovrin-cache" in the Application Support folder, created when missing.
    static QString cacheDirectory();
    // The cached "latest.apk" when it exists.
    static std::optional<QString> cachedAPKPath();

    static std::optional<ReleaseInfo> decodeReleaseInfo(const QByteArray& json);

Q_SIGNALS:
    void isCheckingChanged(bool isChecking);
    void lastResultChanged();

private:
    QCoro::Task<ReleaseInfo> fetchLatestRelease();
    QCoro::Task<CheckResult> processRelease(ReleaseInfo release);
    QCoro::Task<QByteArray> downloadAsset(ReleaseAsset asset);
    QCoro::Task<QByteArray> get(QUrl url, QString endpoint, bool acceptReleaseJson);
    std::optional<qint64> localVersionCode() const;
    void storeCache(const QByteArray& package, const QByteArray& sidecar) const;
    void setChecking(bool checking);
    void setLastResult(CheckResult result);
    double nowSince1970() const;

    UserDefaults& m_defaults;
    Clock& m_clock;
    QNetworkAccessManager* m_network;
    bool m_isChecking = false;
    std::optional<CheckResult> m_lastResult;
};

} // namespace orvex
