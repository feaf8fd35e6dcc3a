// The helper-app update check: https only (redirects too), the digest checked before anything is stored, and
// the package and its sidecar replaced together so the cache never pairs a package with another's sidecar.
#include "Orvex/Targets/TovrinUpdateService.h"

#include "Orvex/Platform/AppPaths.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace orvex {

namespace {

const QString kCacheFolder = u"tovrin-cache"_s;
const QString kLatestPackage = u"latest.apk"_s;
const QString kLatestSidecar = u"latest.apk.json"_s;
// Named in the failure texts the user reads (HTTP 404（最新版本資訊）).
const QString kReleaseEndpoint = u"最新版本資訊"_s;
constexpr int kRequestTimeoutMs = 60000;
constexpr double kTransferLimitSeconds = 120;

// The release host could not be reached at all (no network, no route, nothing listening): an everyday state of a
// computer that is told in one quiet line, not reported as a failure of the app.
class ReleaseHostUnreachable : public OrvexError {
public:
    using OrvexError::OrvexError;
};

// A plain Chinese sentence for a request that got no answer; Qt's own English text follows it as the detail.
QString unreachableText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return u"無法連上伺服器"_s;
    case QNetworkReply::HostNotFoundError: return u"找不到伺服器"_s;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return u"目前沒有網路連線"_s;
    case QNetworkReply::SslHandshakeFailedError: return u"無法建立安全連線"_s;
    default: return u"網路連線失敗"_s;
    }
}

bool isUnreachable(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError
           || error == QNetworkReply::TemporaryNetworkFailureError
           || error == QNetworkReply::NetworkSessionFailedError;
}

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QString plainDescription(const std::exception& error)
{
    if (const auto* update = dynamic_cast<const TovrinUpdateService::UpdateError*>(&error))
        return update->debugDescription();
    return errorText(error);
}

// Writes `data` next to `target` as a hidden temporary file, synced to disk; returns its path.
QString writeTemporary(const QString& target, const QByteArray& data)
{
    const QString temporary = target + u".download"_s;
    const QByteArray native = QFile::encodeName(temporary);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw OrvexError(u"無法寫入 %1：%2"_s.arg(temporary, QString::fromLocal8Bit(std::strerror(errno))));
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(native.constData());
            throw OrvexError(u"無法寫入 %1：%2"_s.arg(temporary, QString::fromLocal8Bit(std::strerror(saved))));
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(native.constData());
        throw OrvexError(u"無法寫入 %1：%2"_s.arg(temporary, QString::fromLocal8Bit(std::strerror(saved))));
    }
    return temporary;
}

void renameInto(const QString& temporary, const QString& target)
{
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        const int saved = errno;
        ::unlink(QFile::encodeName(temporary).constData());
        throw OrvexError(u"無法寫入 %1：%2"_s.arg(target, QString::fromLocal8Bit(std::strerror(saved))));
    }
}

} // namespace

// ---- CheckResult / UpdateError ----

QString TovrinUpdateService::CheckResult::message() const
{
    switch (m_kind) {
    case Kind::upToDate: return u"已是最新版本（"_s + m_payload + u"）"_s;
    case Kind::downloaded: return u"已更新至 "_s + m_payload;
    case Kind::skipped: return u"已跳過："_s + m_payload;
    case Kind::failed: return u"檢查失敗："_s + m_payload;
    }
    return {};
}

TovrinUpdateService::UpdateError TovrinUpdateService::UpdateError::httpStatus(QString endpoint, int code)
{
    return {Case::httpStatus, std::move(endpoint), {}, code};
}

TovrinUpdateService::UpdateError TovrinUpdateService::UpdateError::sha256Mismatch(QString expected, QString actual)
{
    return {Case::sha256Mismatch, std::move(expected), std::move(actual), 0};
}

TovrinUpdateService::UpdateError TovrinUpdateService::UpdateError::insecureURL(QString endpoint, QUrl url)
{
    return {Case::insecureURL, std::move(endpoint), url.toDisplayString(), 0};
}

QString TovrinUpdateService::UpdateError::errorDescription() const
{
    switch (m_case) {
    case Case::httpStatus:
        return u"HTTP "_s + QString::number(m_code) + u"（"_s + m_first + u"）"_s;
    case Case::sha256Mismatch:
        return u"APK SHA-256 不符（期望 "_s + m_first.left(12) + u"…，實算 "_s
            + m_second.left(12) + u"…）"_s;
    case Case::insecureURL:
        return u"拒絕非 https 的位址（"_s + m_first + u"）："_s + m_second;
    }
    return {};
}

QString TovrinUpdateService::UpdateError::debugDescription() const
{
    switch (m_case) {
    case Case::httpStatus:
        return u"httpStatus(endpoint: \"%1\", code: %2)"_s.arg(m_first, QString::number(m_code));
    case Case::sha256Mismatch:
        return u"sha256Mismatch(expected: \"%1\", actual: \"%2\")"_s.arg(m_first, m_second);
    case Case::insecureURL:
        return u"insecureURL(endpoint: \"%1\", url: \"%2\")"_s.arg(m_first, m_second);
    }
    return {};
}

// ---- service ----

QString TovrinUpdateService::defaultReleaseURL()
{
    return u"https://api.github.com/repos/kestrand/orvex-tovrin/releases/latest"_s;
}

TovrinUpdateService::TovrinUpdateService(UserDefaults& defaults, Clock& clock, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_clock(clock), m_network(new QNetworkAccessManager(this))
{
    // Nothing of these requests is kept: no cache, and cookies only in memory for the life of the process.
    m_network->setCache(nullptr);
    cacheDirectory();
}

TovrinUpdateService::~TovrinUpdateService() = default;

QString TovrinUpdateService::cacheDirectory()
{
    return AppPaths::subdirectory(kCacheFolder);
}

std::optional<QString> TovrinUpdateService::cachedAPKPath()
{
    const QString path = cacheDirectory() + u'/' + kLatestPackage;
    if (QFileInfo(path).isFile())
        return path;
    return std::nullopt;
}

QUrl TovrinUpdateService::releaseURL() const
{
    const auto stored = m_defaults.stringValue(QString::fromLatin1(releaseURLKey));
    return QUrl(stored && !stored->isEmpty() ? *stored : defaultReleaseURL());
}

double TovrinUpdateService::nowSince1970() const
{
    return static_cast<double>(m_clock.currentDateTime().toMSecsSinceEpoch()) / 1000.0;
}

void TovrinUpdateService::setChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    Q_EMIT isCheckingChanged(checking);
}

void TovrinUpdateService::setLastResult(CheckResult result)
{
    if (m_lastResult == result)
        return;
    m_lastResult = std::move(result);
    Q_EMIT lastResultChanged();
}

void TovrinUpdateService::checkOnLaunch()
{
    QPointer<TovrinUpdateService> self(this);
    detachTask([](QPointer<TovrinUpdateService> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        co_await self->checkForUpdate(false);
    }(self), "TovrinUpdateService.checkOnLaunch");
}

QCoro::Task<TovrinUpdateService::CheckResult> TovrinUpdateService::checkForUpdate(bool force)
{
    if (m_isChecking)
        co_return CheckResult::skipped(u"已有檢查進行中"_s);
    if (!force) {
        const double stored = m_defaults.doubleValue(QString::fromLatin1(lastCheckKey)).value_or(0);
        const double elapsed = nowSince1970() - stored;
        // A time in the future (a clock set back, a copied settings file) must not silence checks for
        // longer than the cool-down: it counts as expired.
        if (elapsed >= 0 && elapsed < cooldownSeconds) {
            const auto remaining = static_cast<qint64>(std::trunc(cooldownSeconds - elapsed));
            qCDebug(lcDevice).noquote() << u"Tovrin 更新檢查冷卻中（剩 %1 秒）"_s.arg(remaining);
            co_return CheckResult::skipped(u"冷卻中（剩 "_s + QString::number(remaining)
                                           + u" 秒）"_s);
        }
    }

    setChecking(true);
    QPointer<TovrinUpdateService> self(this);
    std::optional<CheckResult> result;
    QString failure;
    try {
        ReleaseInfo release = co_await fetchLatestRelease();
        if (!self)
            co_return CheckResult::failed(u"已取消"_s);
        result = co_await processRelease(std::move(release));
    } catch (const CancelledError&) {
        // The service went away mid-check (the app is quitting): nothing to report.
        co_return CheckResult::failed(u"已取消"_s);
    } catch (const ReleaseHostUnreachable& error) {
        qCInfo(lcDevice).noquote() << u"暫時無法檢查 Tovrin 更新：%1"_s.arg(errorText(error));
        failure = errorText(error);
    } catch (const std::exception& error) {
        qCCritical(lcDevice).noquote() << u"Tovrin 更新檢查失敗：%1"_s.arg(plainDescription(error));
        failure = errorText(error);
    }
    if (!self)
        co_return result ? *result : CheckResult::failed(failure);
    if (result) {
        m_defaults.setDouble(QString::fromLatin1(lastCheckKey), nowSince1970());
        setLastResult(*result);
        setChecking(false);
        co_return *result;
    }
    const CheckResult failed = CheckResult::failed(failure);
    setLastResult(failed);
    setChecking(false);
    co_return failed;
}

std::optional<TovrinUpdateService::ReleaseInfo> TovrinUpdateService::decodeReleaseInfo(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue tag = object.value(u"tag_name"_s);
    const QJsonValue assets = object.value(u"assets"_s);
    if (!tag.isString() || !assets.isArray())
        return std::nullopt;
    ReleaseInfo release{tag.toString(), {}};
    for (const QJsonValue& entry : assets.toArray()) {
        const QJsonObject asset = entry.toObject();
        const QJsonValue name = asset.value(u"name"_s);
        const QJsonValue url = asset.value(u"browser_download_url"_s);
        if (!entry.isObject() || !name.isString() || !url.isString())
            return std::nullopt;
        const QUrl parsed(url.toString(), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.isEmpty())
            return std::nullopt;
        release.assets << ReleaseAsset{name.toString(), parsed};
    }
    return release;
}

QCoro::Task<TovrinUpdateService::ReleaseInfo> TovrinUpdateService::fetchLatestRelease()
{
    const QUrl url = releaseURL();
    const QString endpoint = kReleaseEndpoint;
    const QByteArray body = co_await get(url, endpoint, true);
    auto release = decodeReleaseInfo(body);
    if (!release)
        throw OrvexError(u"版本資料格式不正確（"_s + kReleaseEndpoint + u"）"_s);
    co_return *release;
}

QCoro::Task<QByteArray> TovrinUpdateService::downloadAsset(ReleaseAsset asset)
{
    const QUrl url = asset.browserDownloadURL;
    const QString endpoint = asset.name;
    const QByteArray body = co_await get(url, endpoint, false);
    co_return body;
}

QCoro::Task<TovrinUpdateService::CheckResult> TovrinUpdateService::processRelease(ReleaseInfo release)
{
    const ReleaseAsset* sidecarAsset = nullptr;
    const ReleaseAsset* packageAsset = nullptr;
    for (const ReleaseAsset& asset : release.assets) {
        if (!sidecarAsset && asset.name.endsWith(u".apk.json"_s))
            sidecarAsset = &asset;
        if (!packageAsset && asset.name.endsWith(u".apk"_s) && !asset.name.contains(u"unsigned"_s))
            packageAsset = &asset;
    }
    if (!sidecarAsset)
        co_return CheckResult::failed(u"release "_s + release.tagName + u" 無 sidecar JSON"_s);
    if (!packageAsset)
        co_return CheckResult::failed(u"release "_s + release.tagName + u" 無 signed APK"_s);
    const ReleaseAsset sidecarCopy = *sidecarAsset;
    const ReleaseAsset packageCopy = *packageAsset;

    QPointer<TovrinUpdateService> self(this);
    const QByteArray sidecarBytes = co_await downloadAsset(sidecarCopy);
    if (!self)
        throw CancelledError();
    const auto sidecar = tovrinSidecarFromJson(sidecarBytes, true);
    if (!sidecar)
        throw OrvexError(u"sidecar 資料格式不正確（"_s + sidecarCopy.name + u"）"_s);

    if (const auto local = localVersionCode(); local && sidecar->versionCode <= *local) {
        qCInfo(lcDevice).noquote()
            << u"Tovrin 已是最新（local=%1, release=%2）"_s.arg(*local).arg(sidecar->versionCode);
        co_return CheckResult::upToDate(sidecar->versionName);
    }

    qCInfo(lcDevice).noquote() << u"下載 Tovrin APK：%1"_s.arg(release.tagName);
    const QByteArray package = co_await downloadAsset(packageCopy);
    if (!self)
        throw CancelledError();
    const QString actual = hexDigest(sha256Digest(package));
    if (actual != sidecar->sha256->toLower())
        throw UpdateError::sha256Mismatch(*sidecar->sha256, actual);

    storeCache(package, sidecarBytes);
    qCInfo(lcDevice).noquote() << u"Tovrin 更新完成：%1"_s.arg(sidecar->versionName);
    co_return CheckResult::downloaded(sidecar->versionName);
}

void TovrinUpdateService::storeCache(const QByteArray& package, const QByteArray& sidecar) const
{
    const QString dir = cacheDirectory();
    const QString packagePath = dir + u'/' + kLatestPackage;
    const QString sidecarPath = dir + u'/' + kLatestSidecar;
    // Both files reach the disk before either replaces its old copy, so a failed write leaves the old pair.
    const QString packageTemp = writeTemporary(packagePath, package);
    QString sidecarTemp;
    try {
        sidecarTemp = writeTemporary(sidecarPath, sidecar);
    } catch (...) {
        ::unlink(QFile::encodeName(packageTemp).constData());
        throw;
    }
    try {
        renameInto(packageTemp, packagePath);
    } catch (...) {
        ::unlink(QFile::encodeName(sidecarTemp).constData());
        throw;
    }
    try {
        renameInto(sidecarTemp, sidecarPath);
    } catch (...) {
        // The old sidecar would describe the new package wrongly (version and digest): drop both.
        QFile::remove(packagePath);
        QFile::remove(sidecarPath);
        throw;
    }
}

std::optional<qint64> TovrinUpdateService::localVersionCode() const
{
    QStringList packages;
    // A cached sidecar whose package is gone describes nothing: counting it would report "up to date" while
    // no package is at hand, forever.
    if (const auto cached = cachedAPKPath())
        packages << *cached;
    if (const auto bundled = bundledTovrinPackagePath())
        packages << *bundled;
    std::optional<qint64> best;
    for (const QString& package : packages) {
        if (const auto sidecar = readTovrinSidecar(package, true); sidecar && (!best || sidecar->versionCode > *best))
            best = sidecar->versionCode;
    }
    return best;
}

QCoro::Task<QByteArray> TovrinUpdateService::get(QUrl url, QString endpoint, bool acceptReleaseJson)
{
    if (url.scheme() != u"https"_s)
        throw UpdateError::insecureURL(endpoint, url);

    QNetworkRequest request(url);
    if (acceptReleaseJson)
        request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("User-Agent", "Orvex-macOS");
    request.setTransferTimeout(kRequestTimeoutMs);
    // Every hop must stay on https; the policy lets each redirect be judged before it is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    QNetworkReply* reply = m_network->get(request);
    QPointer<QNetworkReply> guard(reply);
    auto refusedRedirect = std::make_shared<std::optional<QUrl>>();
    AsyncPromise<void> finished;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refusedRedirect](const QUrl& target) {
        const QUrl resolved = reply->url().resolved(target);
        if (resolved.scheme() == u"https"_s) {
            Q_EMIT reply->redirectAllowed();
        } else {
            *refusedRedirect = resolved;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.resolve(); });
    // The service going away takes its network manager and this reply with it, without a finished signal: the
    // wait must end then too, or the check's frame is never freed.
    QObject::connect(reply, &QObject::destroyed, [finished]() mutable { finished.resolve(); });
    auto transferLimit = m_clock.schedule(kTransferLimitSeconds, [guard] {
        if (guard)
            guard->abort();
    });
    struct Cleanup {
        ScheduledCallHandle timer;
        QPointer<QNetworkReply> reply;
        ~Cleanup()
        {
            timer->cancel();
            if (reply)
                reply->deleteLater();
        }
    } cleanup{transferLimit, guard};

    co_await finished.future();
    if (!guard)
        throw CancelledError();
    if (*refusedRedirect)
        throw UpdateError::insecureURL(endpoint, **refusedRedirect);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code > 299)
            throw UpdateError::httpStatus(endpoint, code);
        QByteArray body = reply->readAll();
        // A status line followed by part of the body is a connection lost, never a release description to read.
        if (const auto failure = HttpTransportError::ofFinishedReply(*reply, body.size()))
            throw OrvexError(failure->cause() + u"（"_s + failure->underlying() + u"；"_s + endpoint + u"）"_s);
        co_return body;
    }
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::UnknownContentError:
        // The peer was reached but gave no HTTP answer (garbage, or closed without one).
        throw UpdateError::httpStatus(endpoint, -1);
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // Only the time bounds abort a request here (a refused redirect was reported above).
        throw TimeoutError(u"連線逾時（"_s + endpoint + u"）"_s);
    default: {
        const QString text = unreachableText(reply->error()) + u"（"_s + reply->errorString() + u"；"_s + endpoint + u"）"_s;
        if (isUnreachable(reply->error()))
            throw ReleaseHostUnreachable(text);
        throw OrvexError(text);
    }
    }
}

} // namespace orvex
