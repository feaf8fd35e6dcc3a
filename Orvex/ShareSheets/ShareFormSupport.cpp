#include "Orvex/ShareSheets/ShareFormSupport.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/OrvexError.h"
#include "Orvex/Platform/SystemLog.h"

using namespace Qt::StringLiterals;

namespace orvex::shareform {

namespace {

QString trimmed(const QString& text, bool lineBreaks)
{
    auto strip = [lineBreaks](QChar c) {
        return c == u' ' || c == u'\t' || (lineBreaks && (c == u'\n' || c == u'\r'));
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString trimSpacesAndTabs(const QString& text)
{
    return trimmed(text, false);
}

QString trimSpacesTabsAndLineBreaks(const QString& text)
{
    return trimmed(text, true);
}

std::optional<QUrl> resolveCoverURL(const QString& trimmedText)
{
    return resolveCoverURL(trimmedText, AuthEndpoints::webBaseURL());
}

std::optional<QUrl> resolveCoverURL(const QString& trimmedText, const QUrl& webBase)
{
    QUrl url(trimmedText, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    if (!url.scheme().isEmpty())
        return url;
    QUrl resolved = webBase.resolved(url);
    if (!resolved.isValid() || resolved.scheme().isEmpty())
        return std::nullopt;
    return resolved;
}

bool requiresSubcategory(const QList<SharedCategory>& categories, const QString& categoryId)
{
    for (const auto& category : categories)
        if (category.id == categoryId)
            return category.children.has_value() && !category.children->isEmpty();
    return true;
}

bool containsTopLevel(const QList<SharedCategory>& categories, const QString& categoryId)
{
    for (const auto& category : categories)
        if (category.id == categoryId)
            return true;
    return false;
}

QCoro::Task<std::optional<QImage>> downloadCoverPreview(HttpSession& session, QUrl url)
{
    HttpRequest request;
    request.url = url;
    HttpResponse response;
    try {
        response = co_await session.send(std::move(request));
    } catch (const std::exception& error) {
        qCInfo(lcSharing).noquote() << u"封面預覽下載失敗（不影響主流程）：%1"_s.arg(describe(error));
        co_return std::nullopt;
    }
    QImage image = QImage::fromData(response.body);
    if (image.isNull())
        co_return std::nullopt;
    co_return image;
}

QString describe(const std::exception& error)
{
    if (auto orvexError = dynamic_cast<const OrvexError*>(&error))
        return orvexError->userMessage();
    return QString::fromUtf8(error.what());
}

} // namespace orvex::shareform
