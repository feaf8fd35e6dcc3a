#include "Orvex/Sharing/CategoryService.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvex {

namespace {
QPointer<CategoryService> g_shared;
}

QString CategoryService::Error::userMessage() const
{
    switch (m_kind) {
    case Kind::offline:
        return m_transport ? u"無法連線取得分類（%1）"_s.arg(m_transport->cause()) : u"無法連線取得分類"_s;
    case Kind::decode:
        return u"分類資料無法解析"_s;
    case Kind::http:
        return u"載入分類失敗（HTTP %1）"_s.arg(m_status);
    }
    return {};
}

CategoryService::CategoryService(QPointer<HttpSession> session, QUrl baseURL, Clock& clock, QObject* parent)
    : QObject(parent), m_session(session ? session : QPointer<HttpSession>(&AuthEndpoints::sharedSession())),
      m_baseURL(std::move(baseURL)), m_clock(clock)
{
}

CategoryService::CategoryService(QObject* parent)
    : CategoryService(&AuthEndpoints::sharedSession(), AuthEndpoints::apiBaseURL(), Clock::system(), parent)
{
}

CategoryService::~CategoryService() = default;

CategoryService* CategoryService::shared()
{
    return g_shared.data();
}

void CategoryService::setShared(CategoryService* service)
{
    g_shared = service;
}

QCoro::Task<QList<SharedCategory>> CategoryService::categories(bool forceRefresh)
{
    // A time ahead of now (never on a steady clock, but harmless) counts as fresh.
    if (!forceRefresh && m_cached && m_cachedAt && m_clock.now() - *m_cachedAt < kCacheTTL)
        co_return QList<SharedCategory>(*m_cached);  // a prvalue: QCoro moves from an lvalue it is given
    co_return co_await fetchCategories();
}

QCoro::Task<QList<SharedCategory>> CategoryService::fetchCategories()
{
    QPointer<CategoryService> self(this);
    if (!m_session)
        throw Error(Error::Kind::offline);
    HttpRequest request;
    request.url = AuthEndpoints::appending(m_baseURL, u"categories"_s);
    request.setHeader("Accept", "application/json");
    request.setHeader("X-Client", AuthEndpoints::clientIdentifier().toUtf8());
    request.timeoutSeconds = kRequestTimeoutSeconds;
    HttpResponse response;
    try {
        response = co_await m_session->send(std::move(request));
    } catch (const HttpTransportError& error) {
        qCCritical(lcSharing, "/categories 連線失敗：%s", qUtf8Printable(error.summary()));
        throw Error(error);
    }
    if (!response.isSuccess()) {
        const auto problem = decodeProblemDetails(response.body);
        throw Error(Error::Kind::http, response.status, problem ? problem->detail : std::nullopt);
    }
    SharedCategoriesResponse decoded;
    try {
        decoded = sharedCategoriesResponseFromJson(AccountJson::object(response.body, "SharedCategoriesResponse"));
    } catch (const JsonDecodeError& error) {
        qCCritical(lcSharing, "/categories 解析失敗：%s", qUtf8Printable(error.description()));
        throw Error(Error::Kind::decode);
    }
    QList<SharedCategory> active;
    for (SharedCategory& category : decoded.categories)
        if (category.isActive)
            active.append(std::move(category));
    std::stable_sort(active.begin(), active.end(),
                     [](const SharedCategory& a, const SharedCategory& b) { return a.sortOrder < b.sortOrder; });
    if (self) {
        m_cached = active;
        m_cachedAt = m_clock.now();
    }
    co_return active;
}

} // namespace orvex
