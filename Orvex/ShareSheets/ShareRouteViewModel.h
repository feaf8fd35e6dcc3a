// The form behind the route share sheet: publishes a local route as a shared route, edits one published before and
// withdraws it. It never touches the local route; the owner of the sheet writes the result back.
#pragma once

#include "Orvex/Data/Route.h"
#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/Platform/HttpSession.h"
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

class CategoryService;

class SharingService;

class ShareRouteViewModel : public QObject {
    Q_OBJECT
public:
    using Renderer = std::function<QCoro::Task<RouteSnapshotRenderer::Result>(Route, QSize)>;
    static constexpr QSize kCoverSize{1024, 640};

    // `renderer` draws the cover (the map snapshot of the route); the services outlive the view model.
    ShareRouteViewModel(Route route, ShareRouteSheetMode mode, CategoryService* categoryService,
                        SharingService* sharingService, Renderer renderer, QObject* parent = nullptr);

    // The form.
    const QString& name() const { return m_name; }
    void setName(const QString& value) { assign(m_name, value); }
    const QString& title() const { return m_title; }
    void setTitle(const QString& value) { assign(m_title, value); }
    const QString& description() const { return m_description; }
    void setDescription(const QString& value) { assign(m_description, value); }
    const std::optional<QString>& categoryId() const { return m_categoryId; }
    void setCategoryId(const std::optional<QString>& value) { assign(m_categoryId, value); }
    const std::optional<QString>& subcategoryId() const { return m_subcategoryId; }
    void setSubcategoryId(const std::optional<QString>& value) { assign(m_subcategoryId, value); }
    SharedVisibility visibility() const { return m_visibility; }
    void setVisibility(SharedVisibility value) { assign(m_visibility, value); }
    const QString& tagsRaw() const { return m_tagsRaw; }
    void setTagsRaw(const QString& value) { assign(m_tagsRaw, value); }

    // The cover and the loads.
    const std::optional<QString>& coverImageBase64() const { return m_coverImageBase64; }
    const std::optional<QImage>& coverImagePreview() const { return m_coverImagePreview; }
    bool isRenderingCover() const { return m_isRenderingCover; }
    const std::optional<QString>& coverError() const { return m_coverError; }
    const std::optional<QString>& existingCoverUrl() const { return m_existingCoverUrl; }
    const QList<SharedCategory>& categories() const { return m_categories; }
    bool isLoadingCategories() const { return m_isLoadingCategories; }
    const std::optional<QString>& categoryLoadError() const { return m_categoryLoadError; }
    bool isLoadingDetail() const { return m_isLoadingDetail; }
    const std::optional<QString>& loadDetailError() const { return m_loadDetailError; }
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<QString>& submitError() const { return m_submitError; }
    const std::optional<SharedRouteResponse>& submittedResponse() const { return m_submittedResponse; }
    bool isUnsharing() const { return m_isUnsharing; }
    const std::optional<QString>& unshareError() const { return m_unshareError; }

    const Route& route() const { return m_route; }
    const ShareRouteSheetMode& mode() const { return m_mode; }

    // The session the stored cover is fetched with; the app's shared one unless a test sets another.
    void setPreviewSession(HttpSession* session) { m_previewSession = session; }

    QCoro::Task<> loadDetail();
    QCoro::Task<> loadCategories(bool forceRefresh);
    QCoro::Task<> renderCover();
    bool canSubmit() const;
    bool requiresSubcategory(const QString& categoryId) const;
    QCoro::Task<bool> submit();
    QCoro::Task<bool> unshare();
    std::optional<ShareRouteSheetResult> result() const;

    QCoro::Task<> downloadCoverPreview(QUrl url);
    void applyDownloadedPreview(const QImage& image);

signals:
    // Any field of the form or of the loads changed.
    void changed();

private:
    template<class T>
    void assign(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    QString m_name;
    QString m_title;
    QString m_description;
    std::optional<QString> m_categoryId;
    std::optional<QString> m_subcategoryId;
    SharedVisibility m_visibility = SharedVisibility::public_;
    QString m_tagsRaw;
    std::optional<QString> m_coverImageBase64;
    std::optional<QImage> m_coverImagePreview;
    bool m_isRenderingCover = false;
    std::optional<QString> m_coverError;
    std::optional<QString> m_existingCoverUrl;
    QList<SharedCategory> m_categories;
    bool m_isLoadingCategories = false;
    std::optional<QString> m_categoryLoadError;
    bool m_isLoadingDetail = false;
    std::optional<QString> m_loadDetailError;
    bool m_isSubmitting = false;
    std::optional<QString> m_submitError;
    std::optional<SharedRouteResponse> m_submittedResponse;
    Route m_route;
    ShareRouteSheetMode m_mode;
    QPointer<CategoryService> m_categoryService;
    QPointer<SharingService> m_sharingService;
    Renderer m_renderer;
    QPointer<HttpSession> m_previewSession;
    bool m_isUnsharing = false;
    std::optional<QString> m_unshareError;
};

// The waypoints and segments of a local route as the service takes them.
QList<WaypointDto> sharedWaypoints(const Route& route);
QList<NavigationSegmentDto> sharedSegments(const Route& route);
// The service's lower-case movement mode ("walk", "car", "direct"); the route file stores other spellings.
QString sharedMovementMode(MovementMode mode);
// The panel's copy of a confirmation.
ShareSheetResponse toSheetResponse(const SharedRouteResponse& response);

} // namespace orvex
