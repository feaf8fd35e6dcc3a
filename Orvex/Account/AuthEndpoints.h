// Where the web service is and who is calling it: the web and API base addresses from the information
// dictionary, the environment they point at, the client identifier sent as "X-Client", the one shared network
// session, and the warm-up request at launch. No client of the service keeps an address of its own.
#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class HttpSession;

class AuthEndpoints {
public:
    enum class Environment { dev, staging, prod };

    AuthEndpoints() = delete;

    // The maker's web site, used when the dictionary names no usable web base address.
    static QUrl defaultWebBaseURL();

    static QUrl webBaseURL();
    static QUrl apiBaseURL();
    // Created on first use (on the GUI thread) and kept for the whole process: 60 s for more data, 120 s per
    // transfer.
    static HttpSession& sharedSession();
    static Environment environment();
    // "orvex-mac/" and the app's short version.
    static QString clientIdentifier();
    // The app's short version, "1.0.0" when the dictionary has none.
    static QString shortVersion();
    // One GET of "marketplace/featured"; its outcome is dropped unread.
    static QCoro::Task<> prewarm();

    // The environment a web base host names (a developer's machine or private network, staging, production).
    static Environment environmentForHost(const QString& host);
    // `base` with `path` appended as path components ("auth/device/start" under ".../api").
    static QUrl appending(const QUrl& base, const QString& path);
    // A configured address the app may use: an absolute http(s) address with a host, plain http only for a
    // loopback host (a developer's own service); anything else counts as not configured.
    static std::optional<QUrl> usableAddress(const QString& text);
};

QString toRaw(AuthEndpoints::Environment environment);
std::optional<AuthEndpoints::Environment> authEnvironmentFromRaw(const QString& raw);

} // namespace orvex
