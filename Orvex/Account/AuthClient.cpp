#include "Orvex/Account/AuthClient.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/HttpSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

HttpRequest postRequest(const AuthClient& client, const QString& path, const std::optional<QJsonObject>& body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = AuthEndpoints::appending(client.baseURL, path);
    request.timeoutSeconds = 60;
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.setHeader("X-Client", client.clientIdentifier.toUtf8());
    if (body)
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    return request;
}

HttpSession& sessionOf(const AuthClient& client)
{
    if (!client.session)
        throw HttpTransportError(HttpTransportError::Code::cancelled, {});
    return *client.session;
}

} // namespace

AuthClient::Error AuthClient::Error::http(int status, std::optional<QString> code, std::optional<QString> detail)
{
    Error error(Kind::http);
    error.m_status = status;
    error.m_code = std::move(code);
    error.m_detail = std::move(detail);
    return error;
}

QString AuthClient::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::sessionRevoked:
        return u"AuthClient.Error.sessionRevoked"_s;
    case Kind::expiredToken:
        return u"AuthClient.Error.expiredToken"_s;
    case Kind::authorizationPending:
        return u"AuthClient.Error.authorizationPending"_s;
    case Kind::http:
        break;
    }
    return u"AuthClient.Error.http(status: %1, code: %2, detail: %3)"_s.arg(m_status)
        .arg(m_code.value_or(u"nil"_s), m_detail.value_or(u"nil"_s));
}

AuthClient AuthClient::makeDefault()
{
    return AuthClient{&AuthEndpoints::sharedSession(), AuthEndpoints::apiBaseURL(), AuthEndpoints::clientIdentifier()};
}

QString AuthClient::deviceLabel()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? u"Orvex App"_s : name;
}

std::optional<AuthClient::ProblemDetails> AuthClient::problemDetailsFromJson(const QByteArray& data)
{
    try {
        const QJsonObject object = AccountJson::object(data, "ProblemDetails");
        ProblemDetails problem;
        problem.status = AccountJson::optionalInteger(object, "status");
        problem.code = AccountJson::optionalString(object, "code");
        problem.detail = AccountJson::optionalString(object, "detail");
        return problem;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

void AuthClient::checkStatus(const HttpResponse& response)
{
    if (response.isSuccess())
        return;
    const auto problem = problemDetailsFromJson(response.body);
    if (!problem)
        throw Error::http(response.status);
    if (!problem->code)
        throw Error::http(response.status, std::nullopt, problem->detail);
    // The code decides, whatever the status it came with.
    if (*problem->code == u"SESSION_REVOKED"_s)
        throw Error(Error::Kind::sessionRevoked);
    if (*problem->code == u"EXPIRED_TOKEN"_s)
        throw Error(Error::Kind::expiredToken);
    if (*problem->code == u"AUTHORIZATION_PENDING"_s)
        throw Error(Error::Kind::authorizationPending);
    throw Error::http(response.status, problem->code, problem->detail);
}

AuthClient::TokenResponse AuthClient::tokenResponseFromJson(const QByteArray& data)
{
    const QJsonObject object = AccountJson::object(data, "TokenResponse");
    TokenResponse response;
    response.accessToken = AccountJson::requiredString(object, "accessToken");
    response.refreshToken = AccountJson::requiredString(object, "refreshToken");
    response.expiresIn = AccountJson::requiredInteger(object, "expiresIn");
    response.tokenType = AccountJson::requiredString(object, "tokenType");
    return response;
}

AuthClient::DeviceStartResponse AuthClient::deviceStartResponseFromJson(const QByteArray& data)
{
    const QJsonObject object = AccountJson::object(data, "DeviceStartResponse");
    DeviceStartResponse response;
    response.deviceCode = AccountJson::requiredString(object, "deviceCode");
    response.userCode = AccountJson::requiredString(object, "userCode");
    response.verificationUri = AccountJson::optionalURL(object, "verificationUri");
    response.verificationUriComplete = AccountJson::requiredURL(object, "verificationUriComplete");
    response.expiresIn = AccountJson::requiredInteger(object, "expiresIn");
    response.interval = AccountJson::requiredInteger(object, "interval");
    return response;
}

QCoro::Task<AuthClient::DeviceStartResponse> AuthClient::startDeviceFlow(CancellationToken token) const
{
    const QJsonObject body{{u"client"_s, u"orvex-mac"_s},
                           {u"version"_s, AuthEndpoints::shortVersion()},
                           {u"deviceLabel"_s, deviceLabel()}};
    HttpRequest request = postRequest(*this, u"auth/device/start"_s, body);
    const HttpResponse response = co_await sessionOf(*this).send(std::move(request), token);
    checkStatus(response);
    co_return deviceStartResponseFromJson(response.body);
}

QCoro::Task<std::optional<AuthClient::TokenResponse>> AuthClient::pollToken(QString deviceCode,
                                                                            CancellationToken token) const
{
    HttpRequest request = postRequest(*this, u"auth/device/poll"_s, QJsonObject{{u"deviceCode"_s, deviceCode}});
    const HttpResponse response = co_await sessionOf(*this).send(std::move(request), token);
    if (response.status == 428)
        co_return std::nullopt;
    checkStatus(response);
    co_return tokenResponseFromJson(response.body);
}

QCoro::Task<AuthClient::TokenResponse> AuthClient::refresh(QString refreshToken, CancellationToken token) const
{
    HttpRequest request =
        postRequest(*this, u"auth/token/refresh"_s, QJsonObject{{u"refreshToken"_s, refreshToken}});
    const HttpResponse response = co_await sessionOf(*this).send(std::move(request), token);
    checkStatus(response);
    co_return tokenResponseFromJson(response.body);
}

QCoro::Task<bool> AuthClient::logout(QString accessToken) const
{
    try {
        HttpRequest request = postRequest(*this, u"auth/logout"_s, std::nullopt);
        request.bearerToken = accessToken;
        const HttpResponse response = co_await sessionOf(*this).send(std::move(request));
        co_return response.status < 500;
    } catch (...) {
        // The caller decides whether the sign-out goes on without the service.
    }
    co_return false;
}

} // namespace orvex
