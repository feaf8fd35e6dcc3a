#include "Orvex/Marketplace/MarketplaceMapClient.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Marketplace/MarketplaceTypes.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QHash>
#include <QPointer>

#include <memory>
#include <variant>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {

const QString kLabel = u"/marketplace/map"_s;

AuthorizedRequestErrors errorTable()
{
    using Kind = MarketplaceMapError::Kind;
    AuthorizedRequestErrors table;
    table.mapErrorResponse = [](qint64 status, const QByteArray& body) {
        const SharingProblemDetails problem = decodeProblemDetails(body).value_or(SharingProblemDetails{});
        const std::optional<QString> code = problem.problemCode();
        if (status == 400 && code == u"INVALID_PARAMETER"_s) {
            // The service names its size limit in the detail; anything else about the box is just invalid.
            const bool tooLarge = problem.detail && problem.detail->contains(u"50"_s);
            return std::make_exception_ptr(MarketplaceMapError(tooLarge ? Kind::bboxTooLarge : Kind::bboxInvalid));
        }
        if (status == 401)
            return std::make_exception_ptr(MarketplaceMapError(Kind::unauthenticated));
        return std::make_exception_ptr(MarketplaceMapHttpError(status, code, problem.detail));
    };
    table.unauthenticated = [](const std::optional<QString>& notice) {
        return std::make_exception_ptr(MarketplaceMapError(Kind::unauthenticated, notice.value_or(QString())));
    };
    table.offline = [](const HttpTransportError& cause) {
        return std::make_exception_ptr(MarketplaceMapError(Kind::offline, cause.summary()));
    };
    table.invalidIdentifier = [] { return std::make_exception_ptr(MarketplaceMapError(Kind::bboxInvalid)); };
    table.isRateLimited = [](std::exception_ptr) { return false; };
    table.logLabel = [](const QStringList&) { return kLabel; };
    table.refreshLogLabel = [](const QStringList&) { return kLabel; };
    table.revokedLogLine = u"/marketplace/map 收到 SESSION_REVOKED；通知 AuthSession 處理"_s;
    return table;
}

} // namespace

MarketplaceMapClient::MarketplaceMapClient(QUrl baseURL, AuthorizedRequestServices services, QObject* parent)
    : QObject(parent),
      m_core(new AuthorizedRequestCore(std::move(baseURL), errorTable(), &lcSharing, std::move(services), this))
{
}

MarketplaceMapClient::MarketplaceMapClient(QObject* parent) : MarketplaceMapClient(AuthEndpoints::apiBaseURL(), {}, parent)
{
}

MarketplaceMapClient::~MarketplaceMapClient() = default;

QCoro::Task<MarketplaceMapService::MapItems> MarketplaceMapClient::fetchMapPage(QString bbox, CategoryFilter filter,
                                                                                  int limit, CancellationToken cancel)
{
    // Built by hand so that every value is percent-encoded whole ("&", "=", "+" included) and the items keep
    // their order.
    QByteArray query = "bbox=" + QUrl::toPercentEncoding(bbox, ",") + "&categoryId=" +
                       QUrl::toPercentEncoding(filter.categoryId) + "&limit=" + QByteArray::number(limit);
    if (filter.subcategoryId)
        query += "&subcategoryId=" + QUrl::toPercentEncoding(*filter.subcategoryId);
    auto sending = m_core->perform("GET", {u"marketplace"_s, u"map"_s}, std::nullopt, cancel, query);
    const QByteArray reply = co_await std::move(sending);

    // A full page of a thousand pins is read off the GUI thread.
    auto read = [reply]() -> std::variant<MarketplaceMapResponse, QString> {
        try {
            return MarketplaceJson::mapResponse(reply);
        } catch (const JsonDecodeError& error) {
            return error.description();
        }
    };
    auto result = co_await runInBackground(std::move(read));
    if (auto* description = std::get_if<QString>(&result)) {
        qCCritical(lcSharing, "/marketplace/map 解析失敗：%s", qUtf8Printable(*description));
        throw MarketplaceMapError(MarketplaceMapError::Kind::decode);
    }
    auto& page = std::get<MarketplaceMapResponse>(result);
    co_return MapItems{std::move(page.pois), page.routes.value_or(QList<MarketplaceMapRoute>())};
}

QCoro::Task<MarketplaceMapService::MapItems> MarketplaceMapClient::fetchMapItems(LocationCoordinate center,
                                                                                   CoordinateSpan span,
                                                                                   QList<CategoryFilter> filters,
                                                                                   int limit)
{
    if (filters.isEmpty())
        co_return MapItems{};
    if (regionDiagonalMeters(center, span) > kMaxDiagonalMeters)
        throw MarketplaceMapError(MarketplaceMapError::Kind::bboxTooLarge);
    const std::optional<QString> bbox =
        formatBoundingBox(center.latitude, center.longitude, span.latitudeDelta, span.longitudeDelta);
    if (!bbox)
        throw MarketplaceMapError(MarketplaceMapError::Kind::bboxInvalid);

    // The pages load side by side; each merges as it finishes, so for an id two pages share the later one wins.
    struct Gathered {
        QHash<QString, MarketplaceMapPoi> pois;
        QHash<QString, MarketplaceMapRoute> routes;
        std::exception_ptr failure;
        CancellationSource cancel;
    };
    auto gathered = std::make_shared<Gathered>();
    auto page = [](QPointer<MarketplaceMapClient> self, std::shared_ptr<Gathered> state, QString box,
                   CategoryFilter filter, int count) -> QCoro::Task<> {
        try {
            if (!self)
                co_return;
            auto loading = self->fetchMapPage(box, filter, count, state->cancel.token());
            MapItems items = co_await std::move(loading);
            if (state->failure)
                co_return;
            for (MarketplaceMapPoi& poi : items.pois)
                state->pois.insert(poi.id, std::move(poi));
            for (MarketplaceMapRoute& route : items.routes)
                state->routes.insert(route.id, std::move(route));
        } catch (...) {
            if (!state->failure) {
                state->failure = std::current_exception();
                state->cancel.cancel();
            }
        }
    };
    std::vector<QCoro::Task<>> pages;
    pages.reserve(filters.size());
    for (const CategoryFilter& filter : filters)
        pages.push_back(page(QPointer<MarketplaceMapClient>(this), gathered, *bbox, filter, limit));
    for (QCoro::Task<>& task : pages)
        co_await std::move(task);
    if (gathered->failure)
        std::rethrow_exception(gathered->failure);
    co_return MapItems{gathered->pois.values(), gathered->routes.values()};
}

} // namespace orvex
