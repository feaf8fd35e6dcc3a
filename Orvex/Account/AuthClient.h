// The account endpoints of the web service: start a device-code sign-in, poll for its tokens, refresh a token
// pair, sign a session out. A plain value with no state, built wherever it is needed; the mapping of failed
// replies to AuthClient::Error is what every authenticated service relies on.
#pragma once

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/OrvexError.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace orvex {

class HttpSession;
struct HttpResponse;

struct AuthClient {
    struct TokenResponse {
        QString accessToken;
        QString refreshToken;
        qint64 expiresIn = 0;
        QString tokenType;

        bool operator==(const TokenResponse&) const = default;
    };

    struct DeviceStartResponse {
        QString deviceCode;
        QString userCode;
        std::optional<QUrl> verificationUri;
        QUrl verificationUriComplete;
        qint64 expiresIn = 0;
        qint64 interval = 0;

        bool operator==(const DeviceStartResponse&) const = default;
    };

    struct ProblemDetails {
        std::optional<qint64> status;
        std::optional<QString> code;
        std::optional<QString> detail;
    };

    class Error : public OrvexError {
    public:
        enum class Kind { http, sessionRevoked, expiredToken, authorizationPending };
        static Error http(int status, std::optional<QString> code = {}, std::optional<QString> detail = {});
        explicit Error(Kind kind) : m_kind(kind) {}

        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        const std::optional<QString>& code() const { return m_code; }
        const std::optional<QString>& detail() const { return m_detail; }
        bool operator==(const Error& other) const
        {
            return m_kind == other.m_kind &&
                   (m_kind != Kind::http ||
                    (m_status == other.m_status && m_code == other.m_code && m_detail == other.m_detail));
        }
        QString userMessage() const override;

    private:
        Kind m_kind;
        int m_status = 0;
        std::optional<QString> m_code;
        std::optional<QString> m_detail;
    };

    QPointer<HttpSession> session;
    QUrl baseURL;
    QString clientIdentifier;

    // On the shared session, the API base address and the client identifier.
    static AuthClient makeDefault();

    // Every operation but logout throws HttpTransportError, Error, or JsonDecodeError for a reply that does not
    // decode. Cancelling `token` cancels the request in flight.
    QCoro::Task<DeviceStartResponse> startDeviceFlow(CancellationToken token = {}) const;
    // None while the user has not confirmed (HTTP 428).
    QCoro::Task<std::optional<TokenResponse>> pollToken(QString deviceCode, CancellationToken token = {}) const;
    QCoro::Task<TokenResponse> refresh(QString refreshToken, CancellationToken token = {}) const;
    // Never fails. True once the service has taken the sign-out: a 2xx answer, or 401 (the token is dead already);
    // false when it could not be reached or answered with a server error, so the sign-out has to be sent again.
    QCoro::Task<bool> logout(QString accessToken) const;

    // Throws the Error a reply outside 200-299 stands for; passes any other.
    static void checkStatus(const HttpResponse& response);
    static TokenResponse tokenResponseFromJson(const QByteArray& data);
    static DeviceStartResponse deviceStartResponseFromJson(const QByteArray& data);
    // None when the body is not a problem object of the right member types.
    static std::optional<ProblemDetails> problemDetailsFromJson(const QByteArray& data);

    // The computer's name as the device label of a sign-in, "Orvex App" when the system gives none.
    static QString deviceLabel();
};

} // namespace orvex
