#include "Orvex/Marketplace/MarketplaceInstallService.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <variant>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

QString prefix(MarketplaceItemKind kind)
{
    return kind == MarketplaceItemKind::route ? u"rte_"_s : u"poi_"_s;
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

MarketplaceInstallService::Error invalidId(MarketplaceItemKind kind)
{
    using Kind = MarketplaceInstallService::Error::Kind;
    return MarketplaceInstallService::Error(kind == MarketplaceItemKind::route ? Kind::invalidRouteId
                                                                               : Kind::invalidPoiId);
}

MarketplaceInstallService::Error notFound(MarketplaceItemKind kind)
{
    using Kind = MarketplaceInstallService::Error::Kind;
    return MarketplaceInstallService::Error(kind == MarketplaceItemKind::route ? Kind::routeNotFound
                                                                               : Kind::poiNotFound);
}

} // namespace

QString normalizeMarketplaceId(const QString& id, MarketplaceItemKind kind)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.startsWith(prefix(kind)))
        return trimmed;
    return prefix(kind) + trimmed;
}

QString MarketplaceInstallService::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::http:
        return httpFailureText(u"下載失敗"_s, m_status, m_code, m_detail);
    case Kind::unauthenticated:
        return signInRequiredText(m_notice, u"尚未登入。\n下載市集內容需要先登入帳號。\n請至帳號選單登入後再試。"_s);
    case Kind::routeNotFound:
        return u"找不到這條路線。\n路線可能已被作者下架或刪除。\n請回到網頁市集確認後再試。"_s;
    case Kind::invalidRouteId:
        return u"路線編號格式錯誤。\n連結可能損毀或已過期。\n請從網頁市集重新點擊「在 App 中開啟」。"_s;
    case Kind::poiNotFound:
        return u"找不到這個地點。\n地點可能已被作者下架或刪除。\n請回到網頁市集確認後再試。"_s;
    case Kind::invalidPoiId:
        return u"地點編號格式錯誤。\n連結可能損毀或已過期。\n請從網頁市集重新點擊「在 App 中開啟」。"_s;
    case Kind::offline:
        if (m_transport)
            return transportFailureText(*m_transport);
        return u"無法連線至伺服器。\n網路可能未連線或主機暫時無回應。\n請確認網路連線後再試。"_s;
    case Kind::decode:
        return u"回應格式無法解析。\n伺服器回傳的內容與預期不符。\n請更新到最新版 App 後再試。"_s;
    }
    return {};
}

namespace {

// "marketplace/routes/<id>/install" is logged as "/marketplace/routes/install": the id stays out of the log.
QString operationLabel(const QStringList& segments)
{
    QString label = u"/"_s + segments.value(0) + u"/"_s + segments.value(1);
    if (segments.size() > 3)
        label += u"/"_s + segments.value(3);
    return label;
}

// The table names a route's invalid-id and not-found cases; a place request turns them into its own.
AuthorizedRequestErrors errorTable()
{
    using Kind = MarketplaceInstallService::Error::Kind;
    AuthorizedRequestErrors table = MarketplaceInstallService::Error::errorTable();
    table.mapErrorResponse = [](qint64 status, const QByteArray& body) {
        const SharingProblemDetails problem = decodeProblemDetails(body).value_or(SharingProblemDetails{});
        const std::optional<QString> code = problem.problemCode();
        if (status == 400 && code == u"INVALID_ID"_s)
            return std::make_exception_ptr(invalidId(MarketplaceItemKind::route));
        if (status == 401)
            return std::make_exception_ptr(MarketplaceInstallService::Error(Kind::unauthenticated));
        if (status == 404)
            return std::make_exception_ptr(notFound(MarketplaceItemKind::route));
        return std::make_exception_ptr(MarketplaceInstallService::Error::http(status, code, problem.detail));
    };
    table.invalidIdentifier = [] { return std::make_exception_ptr(invalidId(MarketplaceItemKind::route)); };
    // The marketplace does not retry: a 429 is reported like any other status.
    table.isRateLimited = [](std::exception_ptr) { return false; };
    table.logLabel = [](const QStringList& segments) { return operationLabel(segments); };
    // Only the route install announces its forced refresh.
    table.refreshLogLabel = [](const QStringList& segments) {
        const QString label = operationLabel(segments);
        return label == u"/marketplace/routes/install"_s ? label : QString();
    };
    table.revokedLogLine = u"/marketplace install/detail 收到 SESSION_REVOKED；通知 AuthSession 處理"_s;
    return table;
}

} // namespace

MarketplaceInstallService::MarketplaceInstallService(QUrl baseURL, AuthorizedRequestServices services, QObject* parent)
    : QObject(parent),
      m_core(new AuthorizedRequestCore(std::move(baseURL), errorTable(), &lcSharing, std::move(services), this))
{
}

MarketplaceInstallService::MarketplaceInstallService(QObject* parent)
    : MarketplaceInstallService(AuthEndpoints::apiBaseURL(), {}, parent)
{
}

MarketplaceInstallService::~MarketplaceInstallService() = default;

template<class T, class Reader>
QCoro::Task<T> MarketplaceInstallService::request(MarketplaceItemKind kind, QString id, bool install, Reader reader,
                                                  QString label)
{
    const QString normalized = normalizeMarketplaceId(id, kind);
    if (normalized.isEmpty() || hasControlCharacter(normalized))
        throw invalidId(kind);
    QStringList segments{u"marketplace"_s, kind == MarketplaceItemKind::route ? u"routes"_s : u"pois"_s, normalized};
    if (install)
        segments << u"install"_s;
    QByteArray reply;
    std::optional<Error> failure;
    try {
        auto sending = m_core->perform(install ? "POST" : "GET", segments,
                                       install ? std::optional<QByteArray>(QByteArray()) : std::nullopt);
        reply = co_await std::move(sending);
    } catch (const Error& error) {
        failure = error;
    }
    if (failure) {
        if (kind == MarketplaceItemKind::poi && failure->kind() == Error::Kind::routeNotFound)
            throw notFound(kind);
        if (kind == MarketplaceItemKind::poi && failure->kind() == Error::Kind::invalidRouteId)
            throw invalidId(kind);
        throw *failure;
    }
    // A route reply can hold a hundred thousand points: read it off the GUI thread.
    auto read = [reply, reader]() -> std::variant<T, QString> {
        try {
            return reader(reply);
        } catch (const JsonDecodeError& error) {
            return error.description();
        }
    };
    auto result = co_await runInBackground(std::move(read));
    if (auto* description = std::get_if<QString>(&result)) {
        qCCritical(lcSharing, "%s 解析失敗：%s", qUtf8Printable(label), qUtf8Printable(*description));
        throw Error(Error::Kind::decode);
    }
    co_return std::move(std::get<T>(result));
}

QCoro::Task<MarketplaceRouteDetailDto> MarketplaceInstallService::fetchRouteDetail(QString id)
{
    co_return co_await request<MarketplaceRouteDetailDto>(
        MarketplaceItemKind::route, std::move(id), false,
        [](const QByteArray& body) { return MarketplaceJson::routeDetail(body); }, u"/marketplace/routes"_s);
}

QCoro::Task<MarketplacePoiDetailDto> MarketplaceInstallService::fetchPoiDetail(QString id)
{
    co_return co_await request<MarketplacePoiDetailDto>(
        MarketplaceItemKind::poi, std::move(id), false,
        [](const QByteArray& body) { return MarketplaceJson::poiDetail(body); }, u"/marketplace/pois"_s);
}

QCoro::Task<MarketplaceInstallRouteResponse> MarketplaceInstallService::installRoute(QString id)
{
    co_return co_await request<MarketplaceInstallRouteResponse>(
        MarketplaceItemKind::route, std::move(id), true, &MarketplaceJson::installRouteResponse,
        u"/marketplace/routes/install"_s);
}

QCoro::Task<MarketplaceInstallPoiResponse> MarketplaceInstallService::installPoi(QString id)
{
    co_return co_await request<MarketplaceInstallPoiResponse>(
        MarketplaceItemKind::poi, std::move(id), true, &MarketplaceJson::installPoiResponse,
        u"/marketplace/pois/install"_s);
}

} // namespace orvex
