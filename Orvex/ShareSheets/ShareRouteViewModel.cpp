#include "Orvex/ShareSheets/ShareRouteViewModel.h"

#include "Orvex/Account/AuthEndpoints.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/ShareSheets/ShareFormSupport.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/SharingService.h"

using namespace Qt::StringLiterals;

namespace orvex {

QString sharedMovementMode(MovementMode mode)
{
    switch (mode) {
    case MovementMode::walk: return u"walk"_s;
    case MovementMode::car: return u"car"_s;
    case MovementMode::direct: return u"direct"_s;
    }
    return u"walk"_s;
}

QList<WaypointDto> sharedWaypoints(const Route& route)
{
    QList<WaypointDto> result;
    result.reserve(route.waypoints.size());
    for (const auto& waypoint : route.waypoints) {
        WaypointDto dto;
        dto.id = waypoint.id;
        dto.coordinate = {waypoint.coordinate.latitude, waypoint.coordinate.longitude};
        if (!waypoint.name.isEmpty())
            dto.name = waypoint.name;
        dto.type = toRaw(waypoint.type);
        result << dto;
    }
    return result;
}

QList<NavigationSegmentDto> sharedSegments(const Route& route)
{
    QList<NavigationSegmentDto> result;
    result.reserve(route.navigationSegments.size());
    for (const auto& segment : route.navigationSegments) {
        NavigationSegmentDto dto{segment.id, segment.fromWaypointId, segment.toWaypointId, {}};
        dto.coordinates.reserve(segment.coordinates.size());
        for (const auto& coordinate : segment.coordinates)
            dto.coordinates << GeoCoordinateDto{coordinate.latitude, coordinate.longitude};
        result << dto;
    }
    return result;
}

ShareSheetResponse toSheetResponse(const SharedRouteResponse& response)
{
    return {response.id, response.localId, response.title, response.updatedAt};
}

ShareRouteViewModel::ShareRouteViewModel(Route route, ShareRouteSheetMode mode, CategoryService* categoryService,
                                         SharingService* sharingService, Renderer renderer, QObject* parent)
    : QObject(parent), m_name(route.name), m_title(route.name), m_route(std::move(route)), m_mode(std::move(mode)),
      m_categoryService(categoryService), m_sharingService(sharingService), m_renderer(std::move(renderer))
{
}

QCoro::Task<> ShareRouteViewModel::loadDetail()
{
    if (!m_mode.isEdit())
        co_return;
    QPointer<ShareRouteViewModel> self = this;
    m_isLoadingDetail = true;
    m_loadDetailError.reset();
    emit changed();
    std::optional<QString> failure;
    std::optional<SharedRouteDetailDto> detail;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        detail = co_await m_sharingService->fetchOwnedRoute(*m_mode.editCloudId);
    } catch (const SharingService::Error& error) {
        failure = error.userMessage();
    } catch (const std::exception& error) {
        failure = u"載入雲端資料失敗："_s + shareform::describe(error);
    }
    if (!self)
        co_return;
    std::optional<QUrl> download;
    if (detail) {
        m_name = detail->name;
        m_title = detail->title;
        m_description = detail->description;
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
        detachTask(downloadCoverPreview(*download), "封面預覽下載");  // the form does not wait for the picture
}

QCoro::Task<> ShareRouteViewModel::downloadCoverPreview(QUrl url)
{
    QPointer<ShareRouteViewModel> self = this;
    HttpSession* session = m_previewSession ? m_previewSession.data() : &AuthEndpoints::sharedSession();
    auto image = co_await shareform::downloadCoverPreview(*session, std::move(url));
    if (self && image)
        applyDownloadedPreview(*image);
}

void ShareRouteViewModel::applyDownloadedPreview(const QImage& image)
{
    // A cover rendered meanwhile is what will be sent, so it stays what the user sees.
    if (m_coverImageBase64)
        return;
    m_coverImagePreview = image;
    emit changed();
}

QCoro::Task<> ShareRouteViewModel::loadCategories(bool forceRefresh)
{
    QPointer<ShareRouteViewModel> self = this;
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
    if (loaded)
        m_categories = *loaded;
    m_categoryLoadError = failure;
    m_isLoadingCategories = false;
    emit changed();
}

QCoro::Task<> ShareRouteViewModel::renderCover()
{
    if (m_isRenderingCover)
        co_return;
    QPointer<ShareRouteViewModel> self = this;
    m_isRenderingCover = true;
    m_coverError.reset();
    emit changed();
    std::optional<RouteSnapshotRenderer::Result> rendered;
    std::optional<QString> failure;
    try {
        if (!m_renderer)
            throw RouteSnapshotRenderer::Error(RouteSnapshotRenderer::Error::Kind::snapshotFailed, u"unknown"_s);
        rendered = co_await m_renderer(m_route, kCoverSize);
    } catch (const RouteSnapshotRenderer::Error& error) {
        switch (error.kind()) {
        case RouteSnapshotRenderer::Error::Kind::noWaypoints: failure = u"路線缺少必經點，無法產生截圖"_s; break;
        case RouteSnapshotRenderer::Error::Kind::encodeFailed: failure = u"截圖編碼失敗"_s; break;
        case RouteSnapshotRenderer::Error::Kind::snapshotFailed: failure = u"地圖截圖失敗："_s + error.text(); break;
        }
    } catch (const std::exception& error) {
        failure = u"產生截圖時發生未知錯誤："_s + shareform::describe(error);
    }
    if (!self)
        co_return;
    if (rendered) {
        m_coverImageBase64 = rendered->base64;
        m_coverImagePreview = rendered->image;
        qCInfo(lcSharing).noquote() << u"路線截圖完成，base64 長度=%1 bytes"_s.arg(rendered->base64.size());
    }
    m_coverError = failure;
    m_isRenderingCover = false;
    emit changed();
}

bool ShareRouteViewModel::requiresSubcategory(const QString& categoryId) const
{
    return shareform::requiresSubcategory(m_categories, categoryId);
}

bool ShareRouteViewModel::canSubmit() const
{
    if (m_isSubmitting || m_isLoadingDetail)
        return false;
    if (shareform::trimSpacesAndTabs(m_name).isEmpty() || shareform::trimSpacesAndTabs(m_title).isEmpty())
        return false;
    if (!m_categoryId)
        return false;
    if (requiresSubcategory(*m_categoryId) && !m_subcategoryId)
        return false;
    return m_mode.isEdit() || m_coverImageBase64.has_value();
}

QCoro::Task<bool> ShareRouteViewModel::submit()
{
    if (!canSubmit())
        co_return false;
    QPointer<ShareRouteViewModel> self = this;
    m_isSubmitting = true;
    m_submitError.reset();
    emit changed();

    const QString name = shareform::trimSpacesAndTabs(m_name);
    const QString title = shareform::trimSpacesAndTabs(m_title);
    const QString description = shareform::trimSpacesTabsAndLineBreaks(m_description);
    const QStringList tags = parseTags(m_tagsRaw);
    const bool edit = m_mode.isEdit();
    if (!edit && !m_coverImageBase64) {
        m_submitError = u"封面截圖尚未產生"_s;
        m_isSubmitting = false;
        emit changed();
        co_return false;
    }

    std::optional<SharedRouteResponse> response;
    std::optional<QString> failure;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        if (edit) {
            UpdateSharedRouteInput input;
            input.name = name;
            input.movementMode = sharedMovementMode(m_route.movementMode);
            input.speed = m_route.speed;
            input.isLooping = m_route.isLooping;
            input.isReversed = m_route.isReversed;
            input.isReturnToStart = m_route.isReturnToStart;
            input.waypoints = sharedWaypoints(m_route);
            input.navigationSegments = sharedSegments(m_route);
            input.title = title;
            input.description = description;
            input.categoryId = m_categoryId;
            input.subcategoryId = m_subcategoryId;
            input.coverImage = m_coverImageBase64;
            input.tags = tags;
            input.visibility = toRaw(m_visibility);
            response = co_await m_sharingService->updateRoute(*m_mode.editCloudId, std::move(input));
        } else {
            CreateSharedRouteInput input;
            input.localId = m_route.id;
            input.name = name;
            input.movementMode = sharedMovementMode(m_route.movementMode);
            input.speed = m_route.speed;
            input.isLooping = m_route.isLooping;
            input.isReversed = m_route.isReversed;
            input.isReturnToStart = m_route.isReturnToStart;
            input.waypoints = sharedWaypoints(m_route);
            input.navigationSegments = sharedSegments(m_route);
            input.title = title;
            input.description = description;
            input.categoryId = m_categoryId;
            input.subcategoryId = m_subcategoryId;
            input.coverImage = *m_coverImageBase64;
            input.tags = tags;
            input.visibility = toRaw(m_visibility);
            response = co_await m_sharingService->publishRoute(std::move(input));
        }
    } catch (const SharingService::Error& error) {
        failure = error.userMessage();
    } catch (const std::exception& error) {
        failure = u"未知錯誤："_s + shareform::describe(error);
    }
    if (!self)
        co_return response.has_value();
    if (response) {
        qCInfo(lcSharing).noquote() << (edit ? u"updateRoute 成功，cloudId=%1"_s : u"publishRoute 成功，cloudId=%1"_s)
                                           .arg(response->id);
        m_submittedResponse = response;
    }
    m_submitError = failure;
    m_isSubmitting = false;
    emit changed();
    co_return response.has_value();
}

QCoro::Task<bool> ShareRouteViewModel::unshare()
{
    if (!m_mode.isEdit()) {
        m_unshareError = u"目前不在編輯模式，無法取消分享。"_s;
        emit changed();
        co_return false;
    }
    QPointer<ShareRouteViewModel> self = this;
    const QString cloudId = *m_mode.editCloudId;
    m_isUnsharing = true;
    m_unshareError.reset();
    emit changed();
    bool gone = false;
    std::optional<QString> failure;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        co_await m_sharingService->deleteRoute(cloudId);
        qCInfo(lcSharing).noquote() << u"deleteRoute 成功，cloudId=%1"_s.arg(cloudId);
        gone = true;
    } catch (const SharingService::Error& error) {
        if (error.kind() == SharingService::Error::Kind::notFound) {
            qCInfo(lcSharing).noquote() << u"deleteRoute 收到 404（已不存在），視為已取消"_s;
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

std::optional<ShareRouteSheetResult> ShareRouteViewModel::result() const
{
    if (!m_submittedResponse)
        return std::nullopt;
    return ShareRouteSheetResult{toSheetResponse(*m_submittedResponse),
                                 shareform::trimSpacesAndTabs(m_name),
                                 shareform::trimSpacesAndTabs(m_title),
                                 shareform::trimSpacesTabsAndLineBreaks(m_description),
                                 m_categoryId,
                                 m_subcategoryId,
                                 m_existingCoverUrl};
}

} // namespace orvex
