// The form behind the route share sheet: publishes a local route as a shared route, edits one published before and
// withdraws it. It never touches the local route; the owner of the sheet writes the result back.
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/ShareFormModel.h"
#include "Orvex/Sharing/PendingShares.h"
#include "Orvex/Sharing/RouteSnapshotRenderer.h"
#include "Orvex/Sharing/SharedCategory.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class ShareRouteViewModel : public ShareFormModel {
    Q_OBJECT
public:
    using Renderer = std::function<QCoro::Task<RouteSnapshotRenderer::Result>(Route, QSize)>;
    static constexpr QSize kCoverSize{1024, 640};

    // `renderer` draws the cover (the map snapshot of the route); the services outlive the view model.
    ShareRouteViewModel(Route route, ShareRouteSheetMode mode, CategoryService* categoryService,
                        SharingService* sharingService, Renderer renderer, QObject* parent = nullptr);

    // The route's own name on the service; the listing title may differ.
    const QString& name() const { return m_name; }
    void setName(const QString& value) { assign(m_name, value); }
    QStringList ownTexts() const override { return {m_name}; }

    bool isRenderingCover() const { return m_isRenderingCover; }
    const std::optional<SharedRouteResponse>& submittedResponse() const { return m_submittedResponse; }
    const Route& route() const { return m_route; }

    QCoro::Task<> loadDetail() override;
    QCoro::Task<> renderCover();
    bool canSubmit() const override;
    QCoro::Task<bool> submit();
    QCoro::Task<bool> unshare() override;
    std::optional<ShareRouteSheetResult> result() const;

private:
    QString m_name;
    bool m_isRenderingCover = false;
    std::optional<SharedRouteResponse> m_submittedResponse;
    // The cloud id a new share is sent with, chosen at the first try.
    PendingShares::ChosenId m_newCloudId = std::make_shared<std::optional<QString>>();
    Route m_route;
    Renderer m_renderer;
};

// The waypoints and segments of a local route as the service takes them.
QList<WaypointDto> sharedWaypoints(const Route& route);
QList<NavigationSegmentDto> sharedSegments(const Route& route);
// The service's lower-case movement mode ("walk", "car", "direct"); the route file stores other spellings.
QString sharedMovementMode(MovementMode mode);
// The panel's copy of a confirmation.
ShareSheetResponse toSheetResponse(const SharedRouteResponse& response);

} // namespace orvex
