// The app's own update check.
#include "Orvex/App/AppUpdateService.h"

#include "Orvex/Data/LogStore.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/Clock.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Platform/UserDefaults.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

namespace orvex {

namespace {

std::optional<QString> optionalString(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (value.isString() && !value.toString().trimmed().isEmpty())
        return value.toString();
    return std::nullopt;
}

} // namespace

AppUpdateService::AppUpdateService(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    m_currentVersion = m_deps.currentVersion.trimmed().isEmpty() ? QStringLiteral("1.0.0") : m_deps.currentVersion;
    if (!m_deps.clock)
        m_deps.clock = &Clock::system();
    if (!m_deps.defaults)
        m_deps.defaults = &UserDefaults::standard();
    if (!m_deps.openURL)
        m_deps.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

AppUpdateService::~AppUpdateService()
{
    if (m_recheck)
        m_recheck->cancel();
}

void AppUpdateService::setPendingUpdate(std::optional<PendingUpdate> update)
{
    if (m_pendingUpdate == update)
        return;
    m_pendingUpdate = std::move(update);
    Q_EMIT pendingUpdateChanged();
}

void AppUpdateService::skipVersion()
{
    if (!m_pendingUpdate)
        return;
    const QString version = m_pendingUpdate->latest.version;
    m_deps.defaults->setString(skippedVersionKey, version);
    setPendingUpdate(std::nullopt);
    logInfo(QStringLiteral("已略過 Orvex %1 更新").arg(version));
}

int AppUpdateService::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.trimmed().split(u'.');
    const QStringList right = b.trimmed().split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Parts compare as numbers ("1.10" is after "1.9"); leading zeros and absent parts mean nothing.
        const qulonglong l = i < left.size() ? left[i].toULongLong() : 0;
        const qulonglong r = i < right.size() ? right[i].toULongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool AppUpdateService::isVersion(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,5}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

bool AppUpdateService::isOpenableDownloadURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    // Plain http only for a developer's service on this machine.
    const QString host = url.host().toLower();
    const QHostAddress address(host);
    return url.scheme() == QStringLiteral("http") &&
           (host == QStringLiteral("localhost") || (!address.isNull() && address.isLoopback()));
}

QUrl AppUpdateService::latestVersionURL(const QUrl& apiBaseURL)
{
    QUrl url = apiBaseURL;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("app/latest"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("platform"), platform);
    url.setQuery(query);
    return url;
}

std::optional<AppUpdateService::LatestVersion> AppUpdateService::latestVersionFromJson(const QJsonObject& json,
                                                                                       const QString& expectedPlatform)
{
    LatestVersion latest;
    const auto platformText = optionalString(json, QStringLiteral("platform"));
    const auto version = optionalString(json, QStringLiteral("version"));
    const auto download = optionalString(json, QStringLiteral("downloadUrl"));
    if (!platformText || !version || !download)
        return std::nullopt;
    if (platformText->compare(expectedPlatform, Qt::CaseInsensitive) != 0 || !isVersion(*version))
        return std::nullopt;
    latest.platform = *platformText;
    latest.version = version->trimmed();
    latest.downloadUrl = QUrl(*download, QUrl::StrictMode);
    if (!isOpenableDownloadURL(latest.downloadUrl))
        return std::nullopt;
    latest.minRequiredVersion = optionalString(json, QStringLiteral("minRequiredVersion"));
    if (latest.minRequiredVersion) {
        if (!isVersion(*latest.minRequiredVersion))
            return std::nullopt;
        latest.minRequiredVersion = latest.minRequiredVersion->trimmed();
    }
    latest.releaseNotes = optionalString(json, QStringLiteral("releaseNotes"));
    return latest;
}

std::optional<AppUpdateService::PendingUpdate> AppUpdateService::evaluate(const LatestVersion& latest,
                                                                          const QString& currentVersion,
                                                                          const std::optional<QString>& skippedVersion)
{
    if (latest.minRequiredVersion && compareVersions(*latest.minRequiredVersion, currentVersion) > 0)
        return PendingUpdate::mandatory(latest);
    if (compareVersions(latest.version, currentVersion) <= 0)
        return std::nullopt;
    if (skippedVersion && compareVersions(*skippedVersion, latest.version) == 0)
        return std::nullopt;
    return PendingUpdate::optional(latest);
}

void AppUpdateService::checkOnLaunch()
{
    // Without a way to reach the web service there is nothing to check, and nothing worth a warning each start.
    if (!m_deps.fetch || !m_deps.apiBaseURL.isValid())
        return;
    detachTask(checkForUpdate(), "app update check at launch");
}

QCoro::Task<> AppUpdateService::checkForUpdate()
{
    if (m_checking)
        co_return;
    m_checking = true;
    QPointer<AppUpdateService> self(this);
    const auto finished = [self] {
        if (!self)
            return;
        self->m_checking = false;
        self->m_deps.defaults->setDouble(lastCheckKey,
                                         double(self->m_deps.clock->currentDateTime().toSecsSinceEpoch()));
        self->scheduleRecheck();
        Q_EMIT self->checkFinished();
    };

    QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "application/json"}};
    if (!m_deps.clientIdentifier.isEmpty())
        headers.append({"X-Client", m_deps.clientIdentifier.toUtf8()});
    const QUrl url = latestVersionURL(m_deps.apiBaseURL);

    std::optional<HttpAnswer> response;
    QString failure;
    bool unreachable = false;
    if (!m_deps.fetch) {
        failure = QStringLiteral("沒有網路連線設定");
    } else {
        try {
            response = co_await m_deps.fetch(url, headers, requestTimeoutSeconds);
        } catch (const HttpTransportError& error) {
            // No network, or a server out of reach, is an everyday state of a computer rather than a fault: the
            // check says so in one quiet line instead of a warning with causes and remedies at every start.
            unreachable = true;
            failure = error.summary();
        } catch (const OrvexError& error) {
            failure = error.userMessage();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    if (!self)
        co_return;

    if (!response && unreachable) {
        logInfo(QStringLiteral("暫時無法檢查 Orvex 更新：") + failure);
    } else if (!response) {
        logWarn(QStringLiteral("檢查 Orvex 更新失敗：") + failure);
    } else if (response->status < 200 || response->status > 299) {
        logWarn(QStringLiteral("檢查 Orvex 更新失敗：HTTP %1").arg(response->status));
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(response->body);
        const auto latest = document.isObject() ? latestVersionFromJson(document.object(), platform) : std::nullopt;
        if (!latest) {
            logWarn(QStringLiteral("檢查 Orvex 更新：伺服器回應格式不正確，已忽略"));
        } else {
            const auto offer = evaluate(*latest, m_currentVersion, m_deps.defaults->stringValue(skippedVersionKey));
            if (offer) {
                logInfo(QStringLiteral("發現 Orvex 新版本 %1（目前 %2）").arg(latest->version, m_currentVersion));
                // A forced update stays forced: a later optional answer never softens it.
                if (!(m_pendingUpdate && m_pendingUpdate->kind == PendingUpdate::Kind::mandatory))
                    setPendingUpdate(offer);
            }
        }
    }
    finished();
}

void AppUpdateService::scheduleRecheck()
{
    if (m_recheck)
        m_recheck->cancel();
    const double delay = recheckDelaySeconds(m_deps.defaults->doubleValue(lastCheckKey),
                                             double(m_deps.clock->currentDateTime().toSecsSinceEpoch()));
    QPointer<AppUpdateService> self(this);
    m_recheck = m_deps.clock->schedule(delay, [self] {
        if (self)
            detachTask(self->checkForUpdate(), "app update re-check");
    });
}

double AppUpdateService::recheckDelaySeconds(std::optional<double> lastCheckEpochSeconds, double nowEpochSeconds)
{
    if (!lastCheckEpochSeconds || *lastCheckEpochSeconds > nowEpochSeconds)
        return recheckIntervalSeconds;
    const double due = recheckIntervalSeconds - (nowEpochSeconds - *lastCheckEpochSeconds);
    return std::clamp(due, minimumRecheckDelaySeconds, recheckIntervalSeconds);
}

bool AppUpdateService::openDownload(const LatestVersion& latest)
{
    if (!isOpenableDownloadURL(latest.downloadUrl)) {
        logWarn(QStringLiteral("下載位址不安全，未開啟：") + latest.downloadUrl.toString());
        return false;
    }
    return m_deps.openURL(latest.downloadUrl);
}

void AppUpdateService::logInfo(const QString& text)
{
    qCInfo(lcGeneral, "%s", qUtf8Printable(text));
    if (m_deps.logStore)
        m_deps.logStore->info(text);
}

void AppUpdateService::logWarn(const QString& text)
{
    qCWarning(lcGeneral, "%s", qUtf8Printable(text));
    if (m_deps.logStore)
        m_deps.logStore->warn(text);
}

} // namespace orvex
