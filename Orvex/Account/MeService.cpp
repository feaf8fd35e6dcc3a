#include "Orvex/Account/MeService.h"

#include "Orvex/Account/AccountJson.h"
#include "Orvex/Account/AccountLog.h"
#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/HttpSession.h"

using namespace Qt::StringLiterals;

namespace orvex {

MeProfile meProfileFromJson(const QByteArray& data)
{
    const QJsonObject object = AccountJson::object(data, "MeProfile");
    MeProfile profile;
    profile.userId = AccountJson::requiredString(object, "userId");
    profile.email = AccountJson::requiredString(object, "email");
    profile.emailVerified = AccountJson::requiredBool(object, "emailVerified");
    profile.displayName = AccountJson::optionalString(object, "displayName");
    profile.avatarUrl = AccountJson::optionalURL(object, "avatarUrl");
    if (const auto created = AccountJson::optionalString(object, "createdAt")) {
        profile.createdAt = AccountJson::parseInternetDate(*created);
        if (!profile.createdAt)
            throw JsonDecodeError(u"無法解析日期字串："_s + *created);
    }
    return profile;
}

QString MeService::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::unauthorized:
        return u"MeService.Error.unauthorized"_s;
    case Kind::decode:
        return u"MeService.Error.decode"_s;
    case Kind::http:
        break;
    }
    return u"MeService.Error.http(status: %1)"_s.arg(m_status);
}

MeService MeService::makeDefault()
{
    return MeService{&AuthEndpoints::sharedSession(), AuthEndpoints::apiBaseURL()};
}

QCoro::Task<MeProfile> MeService::fetchMe(QString accessToken, CancellationToken token) const
{
    if (!session)
        throw HttpTransportError(HttpTransportError::Code::cancelled, {});
    HttpRequest request;
    request.method = "GET";
    request.url = AuthEndpoints::appending(baseURL, u"me"_s);
    request.timeoutSeconds = 60;
    request.setHeader("Accept", "application/json");
    request.bearerToken = accessToken;
    request.setHeader("X-Client", AuthEndpoints::clientIdentifier().toUtf8());
    const HttpResponse response = co_await session->send(std::move(request), token);
    if (response.status == 401)
        throw Error(Error::Kind::unauthorized);
    if (response.status != 200)
        throw Error(Error::Kind::http, response.status);
    try {
        co_return meProfileFromJson(response.body);
    } catch (const JsonDecodeError& error) {
        qCCritical(lcAccount, "%s", qUtf8Printable(u"/me 解析失敗：%1"_s.arg(error.description())));
        throw Error(Error::Kind::decode);
    }
}

} // namespace orvex
