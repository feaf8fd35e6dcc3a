#include "Orvex/Sharing/SharingService.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/RouteBodyCodec.h"

#include <variant>

using namespace Qt::StringLiterals;

namespace orvex {

QString SharingService::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::http:
        return httpFailureText(u"分享失敗"_s, m_status, m_code, m_detail);
    case Kind::unauthenticated:
        return signInRequiredText(m_notice, u"尚未登入。\n請至帳號選單登入後再試。"_s);
    case Kind::alreadyPublished:
        return u"此項目已分享過。\n同一筆資料只能對應一筆雲端分享。\n如需更新，請至雲端管理頁編輯，或先取消後重新分享。"_s;
    case Kind::invalidCategory:
        return u"分類設定有誤。\n所選主分類在伺服器上不存在或已停用。\n請重新整理分類後選擇有效分類。"_s;
    case Kind::subcategoryMismatch:
        return u"子分類與主分類不符。\n所選子分類不屬於目前的主分類。\n請重新選擇子分類。"_s;
    case Kind::invalidVisibility:
        return u"可見性設定無效。\n僅支援「公開」或「不公開列表」。\n請重新選擇後再試。"_s;
    case Kind::invalidMovementMode:
        return u"移動模式不支援。\n伺服器僅接受步行 / 汽車 / 直線。\n請編輯路線後選擇受支援的模式。"_s;
    case Kind::invalidCoverImage:
        return u"封面截圖無法上傳。\n截圖檔案可能過大或格式錯誤。\n請按「重新生成截圖」後再試。"_s;
    case Kind::coverImageRequired:
        return u"封面圖未提供。\n路線分享時封面為必填、且須為合法 base64 圖檔。\n請按「重新生成截圖」（路線）或重選封面（POI）。"_s;
    case Kind::coverImageTooLarge:
        return u"封面圖過大。\n圖檔解碼後超過 2 MB。\nApp 已自動壓縮，若仍出現此訊息請選較小的圖。"_s;
    case Kind::coverImageInvalidFormat:
        return u"封面圖格式不支援。\n伺服器只接受 JPG / PNG / WebP。\n請選擇合法格式的圖檔重新上傳。"_s;
    case Kind::invalidPayload:
        return u"輸入資料不完整。\n標題、分類等必填欄位可能為空。\n請檢查表單後再送出。"_s;
    case Kind::notFound:
        return u"找不到雲端資料。\n此分享可能已被取消或已下架。\n請重新整理列表後再試。"_s;
    case Kind::preconditionFailed:
        return u"雲端資料已被其它裝置更新。\n本機版本與雲端不一致。\n請關閉編輯視窗後重試。"_s;
    case Kind::rateLimited:
        return u"請求過於頻繁。\n伺服器要求稍後再試。\nApp 會自動重試；若持續失敗請稍後手動重試。"_s;
    case Kind::batchTooLarge:
        return u"批次同步資料過多。\n單批最多 500 筆。\nApp 會自動拆批；若持續失敗請聯絡客服。"_s;
    case Kind::offline:
        if (m_transport)
            return transportFailureText(*m_transport);
        return u"無法連線至伺服器。\n網路可能未連線或主機暫時無回應。\n請確認網路連線後再試。"_s;
    case Kind::decode:
        return u"回應格式無法解析。\n伺服器回傳的內容與預期不符。\n請更新到最新版 App 後再試。"_s;
    }
    return {};
}

SharingService::Error SharingService::mapErrorResponse(qint64 status, const QByteArray& body)
{
    const SharingProblemDetails problem = decodeProblemDetails(body).value_or(SharingProblemDetails{});
    const std::optional<QString> code = problem.problemCode();
    switch (status) {
    case 400: {
        static const QList<std::pair<QString, Error::Kind>> codes{
            {u"INVALID_CATEGORY"_s, Error::Kind::invalidCategory},
            {u"SUBCATEGORY_MISMATCH"_s, Error::Kind::subcategoryMismatch},
            {u"INVALID_VISIBILITY"_s, Error::Kind::invalidVisibility},
            {u"INVALID_MOVEMENT_MODE"_s, Error::Kind::invalidMovementMode},
            {u"COVER_IMAGE_REQUIRED"_s, Error::Kind::coverImageRequired},
            {u"COVER_IMAGE_TOO_LARGE"_s, Error::Kind::coverImageTooLarge},
            {u"COVER_IMAGE_INVALID_FORMAT"_s, Error::Kind::coverImageInvalidFormat},
            {u"INVALID_COVER_IMAGE"_s, Error::Kind::invalidCoverImage},
        };
        for (const auto& [name, kind] : codes)
            if (code == name)
                return Error(kind);
        return Error(Error::Kind::invalidPayload);
    }
    case 401:
        return Error(Error::Kind::unauthenticated);
    case 404:
        return Error(Error::Kind::notFound);
    case 409:
        return Error(Error::Kind::alreadyPublished);
    case 412:
        return Error(Error::Kind::preconditionFailed);
    case 413:
        return Error(Error::Kind::batchTooLarge);
    case 429:
        return Error(Error::Kind::rateLimited);
    default:
        return Error::http(status, code, problem.detail);
    }
}

AuthorizedRequestErrors SharingService::errorTable()
{
    AuthorizedRequestErrors table = Error::errorTable();
    table.mapErrorResponse = [](qint64 status, const QByteArray& body) {
        return std::make_exception_ptr(mapErrorResponse(status, body));
    };
    // No shared item has such an id: the request could only reach another resource. Not notFound: a withdrawal
    // takes that for "already gone" and would report success while the cloud copy stays online.
    table.invalidIdentifier = [] { return std::make_exception_ptr(Error(Error::Kind::invalidPayload)); };
    table.isRateLimited = [](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Error& error) {
            return error.kind() == Error::Kind::rateLimited;
        } catch (...) {
            return false;
        }
    };
    return table;
}

SharingService::SharingService(QUrl baseURL, AuthorizedRequestServices services, QObject* parent)
    : QObject(parent),
      m_core(new AuthorizedRequestCore(std::move(baseURL), errorTable(), &lcSharing, std::move(services), this))
{
}

SharingService::SharingService(QObject* parent) : SharingService(AuthEndpoints::apiBaseURL(), {}, parent)
{
}

SharingService::~SharingService() = default;

template<class T, class Reader>
QCoro::Task<T> SharingService::request(QByteArray method, QStringList segments, std::optional<QByteArray> body,
                                       Reader reader, QString operation, CancellationToken cancel)
{
    const QByteArray reply = co_await m_core->perform(std::move(method), std::move(segments), std::move(body), cancel);
    try {
        co_return reader(AccountJson::object(reply, "reply"));
    } catch (const JsonDecodeError& error) {
        qCCritical(lcSharing, "%s 解析失敗：%s", qUtf8Printable(operation), qUtf8Printable(error.description()));
    }
    throw Error(Error::Kind::decode);
}

template<class T, class BodyReader>
QCoro::Task<T> SharingService::requestLarge(QByteArray method, QStringList segments, std::optional<QByteArray> body,
                                            BodyReader reader, QString operation, CancellationToken cancel)
{
    const QByteArray reply = co_await m_core->perform(std::move(method), std::move(segments), std::move(body), cancel);
    // A route reply holds every road point: it is read off the GUI thread.
    auto read = [reply, reader]() -> std::variant<T, QString> {
        try {
            return reader(reply);
        } catch (const JsonDecodeError& error) {
            return error.description();
        }
    };
    std::variant<T, QString> outcome = co_await runInBackground(std::move(read));
    if (outcome.index() == 0)
        co_return std::get<0>(std::move(outcome));
    qCCritical(lcSharing, "%s 解析失敗：%s", qUtf8Printable(operation), qUtf8Printable(std::get<1>(outcome)));
    throw Error(Error::Kind::decode);
}

QCoro::Task<SharedPoiResponse> SharingService::publishPoi(CreateSharedPoiInput input, CancellationToken cancel)
{
    QByteArray body = jsonBody(toJson(input));
    QStringList path{u"shared"_s, u"pois"_s};
    co_return co_await request<SharedPoiResponse>(QByteArray("POST"), path, std::move(body),
                                                  sharedPoiResponseFromJson, u"publishPoi"_s, cancel);
}

QCoro::Task<SharedPoiDetailDto> SharingService::fetchOwnedPoi(QString id, CancellationToken cancel)
{
    QStringList path{u"shared"_s, u"pois"_s, id};
    co_return co_await request<SharedPoiDetailDto>(QByteArray("GET"), path, std::nullopt,
                                                   sharedPoiDetailDtoFromJson, u"fetchOwnedPoi"_s, cancel);
}

QCoro::Task<SharedPoiResponse> SharingService::updatePoi(QString id, UpdateSharedPoiInput input,
                                                         CancellationToken cancel)
{
    QByteArray body = jsonBody(toJson(input));
    QStringList path{u"shared"_s, u"pois"_s, id};
    co_return co_await request<SharedPoiResponse>(QByteArray("PUT"), path, std::move(body),
                                                  sharedPoiResponseFromJson, u"updatePoi"_s, cancel);
}

QCoro::Task<SharedRouteDetailDto> SharingService::fetchOwnedRoute(QString id, CancellationToken cancel)
{
    QStringList path{u"shared"_s, u"routes"_s, id};
    co_return co_await requestLarge<SharedRouteDetailDto>(QByteArray("GET"), path, std::nullopt,
                                                          sharedRouteDetailDtoFromBody, u"fetchOwnedRoute"_s, cancel);
}

QCoro::Task<SharedRouteResponse> SharingService::updateRoute(QString id, UpdateSharedRouteInput input,
                                                             CancellationToken cancel)
{
    auto write = [input] { return routeBody(input); };
    QByteArray body = co_await runInBackground(std::move(write));
    QStringList path{u"shared"_s, u"routes"_s, id};
    co_return co_await request<SharedRouteResponse>(QByteArray("PUT"), path, std::move(body),
                                                    sharedRouteResponseFromJson, u"updateRoute"_s, cancel);
}

QCoro::Task<SharedRouteResponse> SharingService::publishRoute(CreateSharedRouteInput input, CancellationToken cancel)
{
    // Every road point of the route goes into the body: it is written off the GUI thread.
    auto write = [input] { return routeBody(input); };
    QByteArray body = co_await runInBackground(std::move(write));
    QStringList path{u"shared"_s, u"routes"_s};
    co_return co_await request<SharedRouteResponse>(QByteArray("POST"), path, std::move(body),
                                                    sharedRouteResponseFromJson, u"publishRoute"_s, cancel);
}

QCoro::Task<> SharingService::deletePoi(QString id, CancellationToken cancel)
{
    QStringList path{u"shared"_s, u"pois"_s, id};
    co_await m_core->perform(QByteArray("DELETE"), path, std::nullopt, cancel);
}

QCoro::Task<> SharingService::deleteRoute(QString id, CancellationToken cancel)
{
    QStringList path{u"shared"_s, u"routes"_s, id};
    co_await m_core->perform(QByteArray("DELETE"), path, std::nullopt, cancel);
}

} // namespace orvex
