#include "Orvex/Account/AuthEndpoints.h"

#include "Orvex/Platform/BundleInfo.h"
#include "Orvex/Platform/HttpSession.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

std::optional<QUrl> configuredAddress(const QString& key)
{
    const auto value = BundleInfo::value(key);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return AuthEndpoints::usableAddress(value->toString());
}

} // namespace

QString toRaw(AuthEndpoints::Environment environment)
{
    switch (environment) {
    case AuthEndpoints::Environment::dev:
        return u"dev"_s;
    case AuthEndpoints::Environment::staging:
        return u"staging"_s;
    case AuthEndpoints::Environment::prod:
        break;
    }
    return u"prod"_s;
}

std::optional<AuthEndpoints::Environment> authEnvironmentFromRaw(const QString& raw)
{
    for (auto environment :
         {AuthEndpoints::Environment::dev, AuthEndpoints::Environment::staging, AuthEndpoints::Environment::prod}) {
        if (toRaw(environment) == raw)
            return environment;
    }
    return std::nullopt;
}

QUrl AuthEndpoints::defaultWebBaseURL()
{
    return QUrl(u"https://orvex.kestrand.com"_s);
}

std::optional<QUrl> AuthEndpoints::usableAddress(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    // A plain-http service elsewhere than this machine would carry tokens in the clear.
    if (!HttpSession::isSecureOrLoopback(url))
        return std::nullopt;
    return url;
}

QUrl AuthEndpoints::webBaseURL()
{
    return configuredAddress(u"OrvexWebBaseURL"_s).value_or(defaultWebBaseURL());
}

QUrl AuthEndpoints::apiBaseURL()
{
    if (auto configured = configuredAddress(u"OrvexWebApiBaseURL"_s))
        return *configured;
    return appending(webBaseURL(), u"api"_s);
}

QUrl AuthEndpoints::appending(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString combined = base.path();
    if (!combined.endsWith(u'/'))
        combined += u'/';
    combined += path;
    url.setPath(combined);
    return url;
}

HttpSession& AuthEndpoints::sharedSession()
{
    static QMutex mutex;
    static HttpSession* session = nullptr;
    QMutexLocker lock(&mutex);
    if (!session) {
        HttpSession::Configuration configuration;
        configuration.requestTimeoutSeconds = 60;
        configuration.resourceTimeoutSeconds = 120;
        // Lives as long as the process, as the session it stands for is never invalidated.
        session = new HttpSession(configuration);
    }
    return *session;
}

AuthEndpoints::Environment AuthEndpoints::environmentForHost(const QString& rawHost)
{
    if (rawHost.isEmpty())
        return Environment::prod;
    const QString host = rawHost.toLower();
    if (host == u"localhost"_s || host == u"127.0.0.1"_s)
        return Environment::dev;
    if (host.startsWith(u"192.168."_s) || host.startsWith(u"10."_s))
        return Environment::dev;
    if (host.startsWith(u"172."_s)) {
        // Only 172.16.0.0/12 is private.
        const QStringList pieces = host.split(u'.', Qt::SkipEmptyParts);
        bool isNumber = false;
        const int second = pieces.size() >= 2 ? pieces[1].toInt(&isNumber, 10) : 0;
        if (isNumber && second >= 16 && second <= 31)
            return Environment::dev;
    }
    if (host.startsWith(u"staging."_s))
        return Environment::staging;
    if (host.startsWith(u"dev."_s))
        return Environment::dev;
    if (host.startsWith(u"test."_s))
        return Environment::staging;
    return Environment::prod;
}

AuthEndpoints::Environment AuthEndpoints::environment()
{
    return environmentForHost(webBaseURL().host());
}

QString AuthEndpoints::shortVersion()
{
    const auto value = BundleInfo::value(BundleInfo::shortVersionKey);
    if (value && value->typeId() == QMetaType::QString)
        return value->toString();
    return u"1.0.0"_s;
}

QString AuthEndpoints::clientIdentifier()
{
    return u"orvex-mac/"_s + shortVersion();
}

QCoro::Task<> AuthEndpoints::prewarm()
{
    HttpRequest request;
    request.method = "GET";
    request.url = appending(apiBaseURL(), u"marketplace/featured"_s);
    request.timeoutSeconds = 60;
    request.setHeader("Accept", "application/json");
    request.setHeader("X-Client", clientIdentifier().toUtf8());
    try {
        co_await sharedSession().send(std::move(request));
    } catch (...) {
        // The warm-up only opens the connection early; whatever happened is of no interest.
    }
}

} // namespace orvex
