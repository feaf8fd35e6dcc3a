#include "Orvex/ShareSheets/ShareRouteViewModel.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/ShareSheets/ShareFormSupport.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/PendingShares.h"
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
    : ShareFormModel(std::move(mode), categoryService, sharingService, parent), m_name(route.name),
      m_route(std::move(route)), m_renderer(std::move(renderer))
{
    // A route's listing starts from its name; its description, tags and category are the listing's own.
    m_title = m_route.name;
}

QCoro::Task<> ShareRouteViewModel::loadDetail()
{
    std::function<QCoro::Task<SharedRouteDetailDto>(SharingService&, QString)> fetch =
        [](SharingService& service, QString id) { return service.fetchOwnedRoute(std::move(id)); };
    std::function<void(const SharedRouteDetailDto&)> fillRest = [this](const SharedRouteDetailDto& detail) {
        m_name = detail.name;
    };
    auto load = runDetailLoad(std::move(fetch), std::move(fillRest));
    co_await load;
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

bool ShareRouteViewModel::canSubmit() const
{
    if (!listingIsComplete() || shareform::trimSpacesAndTabs(m_name).isEmpty())
        return false;
    // A new route is listed with its map picture; an edit may keep the one already published.
    return m_mode.isEdit() || m_coverImageBase64.has_value();
}

QCoro::Task<bool> ShareRouteViewModel::submit()
{
    if (!canSubmit())
        co_return false;
    const bool edit = m_mode.isEdit();
    if (!edit && !m_coverImageBase64) {
        m_submitError = u"封面截圖尚未產生"_s;
        emit changed();
        co_return false;
    }
    // The geometry always comes from the local route: an edit re-sends the current waypoints and segments.
    UpdateSharedRouteInput fields;
    fields.name = shareform::trimSpacesAndTabs(m_name);
    fields.movementMode = sharedMovementMode(m_route.movementMode);
    fields.speed = m_route.speed;
    fields.isLooping = m_route.isLooping;
    fields.isReversed = m_route.isReversed;
    fields.isReturnToStart = m_route.isReturnToStart;
    fields.waypoints = sharedWaypoints(m_route);
    fields.navigationSegments = sharedSegments(m_route);
    fields.title = submittedTitle();
    fields.description = submittedDescription();
    fields.categoryId = m_categoryId;
    fields.subcategoryId = m_subcategoryId;
    fields.coverImage = m_coverImageBase64;  // none on an edit without a new render: the service keeps its cover
    fields.tags = submittedTags();
    fields.visibility = toRaw(m_visibility);

    std::function<QCoro::Task<SharedRouteResponse>(SharingService&)> send;
    if (edit) {
        send = [fields, cloudId = *m_mode.editCloudId](SharingService& service) {
            return service.updateRoute(cloudId, fields);
        };
    } else {
        CreateSharedRouteInput input;
        input.localId = m_route.id;
        input.name = fields.name;
        input.movementMode = fields.movementMode;
        input.speed = fields.speed;
        input.isLooping = fields.isLooping;
        input.isReversed = fields.isReversed;
        input.isReturnToStart = fields.isReturnToStart;
        input.waypoints = fields.waypoints;
        input.navigationSegments = fields.navigationSegments;
        input.title = fields.title;
        input.description = fields.description;
        input.categoryId = fields.categoryId;
        input.subcategoryId = fields.subcategoryId;
        input.coverImage = *m_coverImageBase64;
        input.tags = fields.tags;
        input.visibility = fields.visibility;
        // The same id on every try from this sheet: a try whose reply was lost and the next one name one share.
        send = [input, cloudId = m_newCloudId](SharingService& service) {
            return PendingShares::publishRoute(service, input, cloudId);
        };
    }
    std::function<void(const SharedRouteResponse&)> keep = [this](const SharedRouteResponse& response) {
        m_submittedResponse = response;
    };
    auto sending = runSubmit(std::move(send), edit ? u"updateRoute"_s : u"publishRoute"_s, std::move(keep));
    const bool sent = co_await sending;
    co_return sent;
}

QCoro::Task<bool> ShareRouteViewModel::unshare()
{
    std::function<QCoro::Task<>(SharingService&, QString)> remove = [](SharingService& service, QString id) {
        return service.deleteRoute(std::move(id));
    };
    auto withdrawal = runUnshare(std::move(remove), u"deleteRoute"_s);
    const bool gone = co_await withdrawal;
    co_return gone;
}

std::optional<ShareRouteSheetResult> ShareRouteViewModel::result() const
{
    if (!m_submittedResponse)
        return std::nullopt;
    return ShareRouteSheetResult{toSheetResponse(*m_submittedResponse),
                                 shareform::trimSpacesAndTabs(m_name),
                                 submittedTitle(),
                                 submittedDescription(),
                                 m_categoryId,
                                 m_subcategoryId,
                                 m_existingCoverUrl};
}

} // namespace orvex
