#include "Orvex/ShareSheets/ShareFormModel.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Sharing/CategoryService.h"

using namespace Qt::StringLiterals;

namespace orvex {

ShareFormModel::ShareFormModel(ShareSheetMode mode, CategoryService* categoryService, SharingService* sharingService,
                               QObject* parent)
    : QObject(parent), m_mode(std::move(mode)), m_categoryService(categoryService), m_sharingService(sharingService)
{
}

void ShareFormModel::startCoverPreview(const std::optional<QString>& coverImageUrl)
{
    if (!coverImageUrl)
        return;
    const QString trimmed = shareform::trimSpacesAndTabs(*coverImageUrl);
    if (trimmed.isEmpty())
        return;
    if (auto url = shareform::resolveCoverURL(trimmed))
        detachTask(downloadCoverPreview(*url), "封面預覽下載");  // the form does not wait for the picture
}

QCoro::Task<> ShareFormModel::downloadCoverPreview(QUrl url)
{
    QPointer<ShareFormModel> self = this;
    HttpSession* session = m_previewSession ? m_previewSession.data() : &AuthEndpoints::sharedSession();
    auto image = co_await shareform::downloadCoverPreview(*session, std::move(url));
    if (self && image)
        applyDownloadedPreview(*image);
}

void ShareFormModel::applyDownloadedPreview(const QImage& image)
{
    // A cover chosen or rendered meanwhile is what will be sent, so it stays what the user sees.
    if (m_coverImageBase64)
        return;
    m_coverImagePreview = image;
    emit changed();
}

QCoro::Task<> ShareFormModel::loadCategories(bool forceRefresh)
{
    QPointer<ShareFormModel> self = this;
    m_isLoadingCategories = true;
    m_categoryLoadError.reset();
    emit changed();
    std::optional<QList<SharedCategory>> loaded;
    std::optional<QString> failure;
    try {
        if (!m_categoryService)
            throw CategoryService::Error(CategoryService::Error::Kind::offline);
        loaded = co_await m_categoryService->categories(forceRefresh);
    } catch (const CategoryService::Error& error) {
        failure = error.kind() == CategoryService::Error::Kind::offline ? error.userMessage() : u"載入分類失敗"_s;
    } catch (const std::exception&) {
        failure = u"載入分類失敗"_s;
    }
    if (!self)
        co_return;
    if (loaded) {
        m_categories = *loaded;
        if (m_clearsRetiredCategory && m_categoryId && !shareform::containsTopLevel(m_categories, *m_categoryId)) {
            m_categoryId.reset();
            m_subcategoryId.reset();
        }
    }
    m_categoryLoadError = failure;
    m_isLoadingCategories = false;
    emit changed();
}

bool ShareFormModel::requiresSubcategory(const QString& categoryId) const
{
    return shareform::requiresSubcategory(m_categories, categoryId);
}

bool ShareFormModel::listingIsComplete() const
{
    if (m_isSubmitting || m_isLoadingDetail)
        return false;
    if (shareform::trimSpacesAndTabs(m_title).isEmpty())
        return false;
    if (!m_categoryId)
        return false;
    return !requiresSubcategory(*m_categoryId) || m_subcategoryId.has_value();
}

QCoro::Task<bool> ShareFormModel::runUnshare(std::function<QCoro::Task<>(SharingService&, QString)> remove,
                                             QString operation)
{
    if (!m_mode.isEdit()) {
        m_unshareError = u"目前不在編輯模式，無法取消分享。"_s;
        emit changed();
        co_return false;
    }
    QPointer<ShareFormModel> self = this;
    const QString cloudId = *m_mode.editCloudId;
    m_isUnsharing = true;
    m_unshareError.reset();
    emit changed();
    bool gone = false;
    std::optional<QString> failure;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        co_await remove(*m_sharingService, cloudId);
        qCInfo(lcSharing).noquote() << u"%1 成功，cloudId=%2"_s.arg(operation, cloudId);
        gone = true;
    } catch (const SharingService::Error& error) {
        if (error.kind() == SharingService::Error::Kind::notFound) {
            qCInfo(lcSharing).noquote() << u"%1 收到 404（已不存在），視為已取消"_s.arg(operation);
            gone = true;
        } else {
            failure = error.userMessage();
        }
    } catch (const std::exception& error) {
        failure = u"未知錯誤："_s + shareform::describe(error);
    }
    if (!self)
        co_return gone;
    m_unshareError = failure;
    m_isUnsharing = false;
    emit changed();
    co_return gone;
}

} // namespace orvex
