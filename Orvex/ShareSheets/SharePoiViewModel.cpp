#include "Orvex/ShareSheets/SharePoiViewModel.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/ShareSheets/ShareFormSupport.h"
#include "Orvex/ShareSheets/ShareRouteViewModel.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/SharingService.h"

using namespace Qt::StringLiterals;

namespace orvex {

SharePoiViewModel::SharePoiViewModel(LocationBookmark bookmark, SharePoiSheetMode mode,
                                     CategoryService* categoryService, SharingService* sharingService,
                                     QObject* parent)
    : QObject(parent), m_title(bookmark.title), m_description(bookmark.description),
      m_symbolName(bookmark.symbolName), m_categoryId(bookmark.categoryId), m_subcategoryId(bookmark.subcategoryId),
      m_existingCoverUrl(bookmark.coverImageUrl), m_bookmark(std::move(bookmark)), m_mode(std::move(mode)),
      m_categoryService(categoryService), m_sharingService(sharingService)
{
}

QCoro::Task<> SharePoiViewModel::loadDetail()
{
    if (!m_mode.isEdit())
        co_return;
    QPointer<SharePoiViewModel> self = this;
    m_isLoadingDetail = true;
    m_loadDetailError.reset();
    emit changed();
    std::optional<QString> failure;
    std::optional<SharedPoiDetailDto> detail;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        detail = co_await m_sharingService->fetchOwnedPoi(*m_mode.editCloudId);
    } catch (const SharingService::Error& error) {
        failure = error.userMessage();
    } catch (const std::exception& error) {
        failure = u"載入雲端資料失敗："_s + shareform::describe(error);
    }
    if (!self)
        co_return;
    std::optional<QUrl> download;
    if (detail) {
        m_title = detail->title;
        m_description = detail->description;
        m_symbolName = detail->symbolName;
        m_categoryId = detail->categoryId;
        m_subcategoryId = detail->subcategoryId;
        m_tagsRaw = detail->tags.join(u", "_s);
        m_visibility = detail->visibility == u"unlisted"_s ? SharedVisibility::unlisted : SharedVisibility::public_;
        m_existingCoverUrl = detail->coverImageUrl;
        if (detail->coverImageUrl) {
            QString trimmed = shareform::trimSpacesAndTabs(*detail->coverImageUrl);
            if (!trimmed.isEmpty())
                download = shareform::resolveCoverURL(trimmed);
        }
    }
    m_loadDetailError = failure;
    m_isLoadingDetail = false;
    emit changed();
    if (download)
        detachTask(downloadCoverPreview(*download), "封面預覽下載");
}

QCoro::Task<> SharePoiViewModel::downloadCoverPreview(QUrl url)
{
    QPointer<SharePoiViewModel> self = this;
    HttpSession* session = m_previewSession ? m_previewSession.data() : &AuthEndpoints::sharedSession();
    auto image = co_await shareform::downloadCoverPreview(*session, std::move(url));
    if (self && image)
        applyDownloadedPreview(*image);
}

void SharePoiViewModel::applyDownloadedPreview(const QImage& image)
{
    if (m_coverImageBase64)
        return;
    m_coverImagePreview = image;
    emit changed();
}

QCoro::Task<> SharePoiViewModel::loadCategories(bool forceRefresh)
{
    QPointer<SharePoiViewModel> self = this;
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
        failure = error.kind() == CategoryService::Error::Kind::offline ? u"無法連線取得分類"_s : u"載入分類失敗"_s;
    } catch (const std::exception&) {
        failure = u"載入分類失敗"_s;
    }
    if (!self)
        co_return;
    if (loaded) {
        m_categories = *loaded;
        // A place may carry a category the service has since retired; it must be chosen again.
        if (m_categoryId && !shareform::containsTopLevel(m_categories, *m_categoryId)) {
            m_categoryId.reset();
            m_subcategoryId.reset();
        }
    }
    m_categoryLoadError = failure;
    m_isLoadingCategories = false;
    emit changed();
}

bool SharePoiViewModel::requiresSubcategory(const QString& categoryId) const
{
    return shareform::requiresSubcategory(m_categories, categoryId);
}

bool SharePoiViewModel::canSubmit() const
{
    if (m_isSubmitting || m_isLoadingDetail)
        return false;
    if (shareform::trimSpacesAndTabs(m_title).isEmpty())
        return false;
    if (!m_categoryId)
        return false;
    return !requiresSubcategory(*m_categoryId) || m_subcategoryId.has_value();
}

QCoro::Task<bool> SharePoiViewModel::submit()
{
    if (!canSubmit())
        co_return false;
    QPointer<SharePoiViewModel> self = this;
    m_isSubmitting = true;
    m_submitError.reset();
    emit changed();

    const QString title = shareform::trimSpacesAndTabs(m_title);
    const QString description = shareform::trimSpacesTabsAndLineBreaks(m_description);
    const QStringList tags = parseTags(m_tagsRaw);
    const GeoCoordinateDto coordinate{m_bookmark.coordinate.latitude, m_bookmark.coordinate.longitude};
    const bool edit = m_mode.isEdit();

    std::optional<SharedPoiResponse> response;
    std::optional<QString> failure;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        if (edit) {
            UpdateSharedPoiInput input;
            input.title = title;
            input.description = description;
            input.coordinate = coordinate;
            input.categoryId = *m_categoryId;
            input.subcategoryId = m_subcategoryId;
            input.symbolName = m_symbolName;
            input.countryCode = m_bookmark.countryCode;
            input.nearbyPoiName = m_bookmark.nearbyPOIName;
            input.coverImageUrl = m_existingCoverUrl;
            input.coverImage = m_coverImageBase64;
            input.tags = tags;
            input.visibility = toRaw(m_visibility);
            response = co_await m_sharingService->updatePoi(*m_mode.editCloudId, std::move(input));
        } else {
            CreateSharedPoiInput input;
            input.localId = m_bookmark.id;
            input.title = title;
            input.description = description;
            input.coordinate = coordinate;
            input.categoryId = *m_categoryId;
            input.subcategoryId = m_subcategoryId;
            input.symbolName = m_symbolName;
            input.countryCode = m_bookmark.countryCode;
            input.nearbyPoiName = m_bookmark.nearbyPOIName;
            input.coverImage = m_coverImageBase64;
            input.tags = tags;
            input.visibility = toRaw(m_visibility);
            response = co_await m_sharingService->publishPoi(std::move(input));
        }
    } catch (const SharingService::Error& error) {
        failure = error.userMessage();
    } catch (const std::exception& error) {
        failure = u"未知錯誤："_s + shareform::describe(error);
    }
    if (!self)
        co_return response.has_value();
    if (response) {
        qCInfo(lcSharing).noquote() << (edit ? u"updatePoi 成功，cloudId=%1"_s : u"publishPoi 成功，cloudId=%1"_s)
                                           .arg(response->id);
        m_submittedResponse = response;
    }
    m_submitError = failure;
    m_isSubmitting = false;
    emit changed();
    co_return response.has_value();
}

QCoro::Task<bool> SharePoiViewModel::unshare()
{
    if (!m_mode.isEdit()) {
        m_unshareError = u"目前不在編輯模式，無法取消分享。"_s;
        emit changed();
        co_return false;
    }
    QPointer<SharePoiViewModel> self = this;
    const QString cloudId = *m_mode.editCloudId;
    m_isUnsharing = true;
    m_unshareError.reset();
    emit changed();
    bool gone = false;
    std::optional<QString> failure;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        co_await m_sharingService->deletePoi(cloudId);
        qCInfo(lcSharing).noquote() << u"deletePoi 成功，cloudId=%1"_s.arg(cloudId);
        gone = true;
    } catch (const SharingService::Error& error) {
        if (error.kind() == SharingService::Error::Kind::notFound) {
            qCInfo(lcSharing).noquote() << u"deletePoi 收到 404（已不存在），視為已取消"_s;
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

std::optional<SharePoiSheetResult> SharePoiViewModel::result() const
{
    if (!m_submittedResponse)
        return std::nullopt;
    return SharePoiSheetResult{toSheetResponse(*m_submittedResponse),
                               shareform::trimSpacesAndTabs(m_title),
                               shareform::trimSpacesTabsAndLineBreaks(m_description),
                               m_symbolName,
                               m_categoryId,
                               m_subcategoryId,
                               m_existingCoverUrl};
}

QCoro::Task<> SharePoiViewModel::pickCover()
{
    Producer producer = m_picker ? m_picker : Producer([]() { return PoiCoverImagePicker::pick(nullptr); });
    co_await produceCover(std::move(producer), true);
}

QCoro::Task<> SharePoiViewModel::loadCoverFromFile(QUrl url)
{
    Producer producer = [url]() { return PoiCoverImagePicker::loadFromURL(url); };
    co_await produceCover(std::move(producer), false);
}

QCoro::Task<> SharePoiViewModel::loadCoverFromImage(QImage image)
{
    Producer producer = [image]() { return PoiCoverImagePicker::loadFromImage(image); };
    co_await produceCover(std::move(producer), false);
}

QCoro::Task<> SharePoiViewModel::produceCover(Producer producer, bool fromPanel)
{
    // One cover at a time: a second drop while the first is compressed would race it for the fields.
    if (m_isPickingCover)
        co_return;
    QPointer<SharePoiViewModel> self = this;
    m_isPickingCover = true;
    m_coverError.reset();
    emit changed();
    std::optional<PoiCoverImagePicker::Result> produced;
    std::optional<QString> failure;
    try {
        produced = co_await producer();
    } catch (const PoiCoverImagePicker::Error& error) {
        switch (error.kind()) {
        case PoiCoverImagePicker::Error::Kind::userCancelled: break;
        case PoiCoverImagePicker::Error::Kind::unsupportedFormat:
            failure = u"不支援的圖檔格式（僅支援 jpg / png / webp）"_s;
            break;
        case PoiCoverImagePicker::Error::Kind::decodeFailed: failure = u"無法讀取此圖檔"_s; break;
        case PoiCoverImagePicker::Error::Kind::encodeFailed: failure = u"封面壓縮失敗"_s; break;
        }
    } catch (const std::exception& error) {
        failure = (fromPanel ? u"選圖失敗："_s : u"載入失敗："_s) + shareform::describe(error);
    }
    if (!self)
        co_return;
    if (produced) {
        m_coverImageBase64 = produced->base64;
        m_coverImagePreview = produced->preview;
    }
    m_coverError = failure;
    m_isPickingCover = false;
    emit changed();
}

void SharePoiViewModel::clearCover()
{
    if (!m_coverImageBase64 && !m_coverImagePreview && !m_coverError)
        return;
    m_coverImageBase64.reset();
    m_coverImagePreview.reset();
    m_coverError.reset();
    emit changed();
}

} // namespace orvex
