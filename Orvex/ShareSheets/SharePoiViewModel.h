// The form behind the place share sheet: publishes a saved place as a shared place, edits one published before and
// withdraws it. The cover is an optional picture the user picks or drops. It never touches the local place.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Sharing/PoiCoverImagePicker.h"
#include "Orvex/Sharing/SharedCategory.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class CategoryService;

class SharingService;

class SharePoiViewModel : public QObject {
    Q_OBJECT
public:
    using Producer = std::function<QCoro::Task<PoiCoverImagePicker::Result>()>;

    SharePoiViewModel(LocationBookmark bookmark, SharePoiSheetMode mode, CategoryService* categoryService,
                      SharingService* sharingService, QObject* parent = nullptr);

    const QString& title() const { return m_title; }
    void setTitle(const QString& value) { assign(m_title, value); }
    const QString& description() const { return m_description; }
    void setDescription(const QString& value) { assign(m_description, value); }
    const std::optional<QString>& symbolName() const { return m_symbolName; }
    void setSymbolName(const std::optional<QString>& value) { assign(m_symbolName, value); }
    const std::optional<QString>& categoryId() const { return m_categoryId; }
    void setCategoryId(const std::optional<QString>& value) { assign(m_categoryId, value); }
    const std::optional<QString>& subcategoryId() const { return m_subcategoryId; }
    void setSubcategoryId(const std::optional<QString>& value) { assign(m_subcategoryId, value); }
    SharedVisibility visibility() const { return m_visibility; }
    void setVisibility(SharedVisibility value) { assign(m_visibility, value); }
    const QString& tagsRaw() const { return m_tagsRaw; }
    void setTagsRaw(const QString& value) { assign(m_tagsRaw, value); }

    const std::optional<QString>& coverImageBase64() const { return m_coverImageBase64; }
    const std::optional<QImage>& coverImagePreview() const { return m_coverImagePreview; }
    const std::optional<QString>& existingCoverUrl() const { return m_existingCoverUrl; }
    bool isPickingCover() const { return m_isPickingCover; }
    const std::optional<QString>& coverError() const { return m_coverError; }
    const QList<SharedCategory>& categories() const { return m_categories; }
    bool isLoadingCategories() const { return m_isLoadingCategories; }
    const std::optional<QString>& categoryLoadError() const { return m_categoryLoadError; }
    bool isLoadingDetail() const { return m_isLoadingDetail; }
    const std::optional<QString>& loadDetailError() const { return m_loadDetailError; }
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<QString>& submitError() const { return m_submitError; }
    const std::optional<SharedPoiResponse>& submittedResponse() const { return m_submittedResponse; }
    bool isUnsharing() const { return m_isUnsharing; }
    const std::optional<QString>& unshareError() const { return m_unshareError; }

    const LocationBookmark& bookmark() const { return m_bookmark; }
    const SharePoiSheetMode& mode() const { return m_mode; }

    void setPreviewSession(HttpSession* session) { m_previewSession = session; }
    // The open panel; PoiCoverImagePicker::pick unless a sheet or a test gives another.
    void setPicker(Producer picker) { m_picker = std::move(picker); }

    QCoro::Task<> loadDetail();
    QCoro::Task<> loadCategories(bool forceRefresh);
    bool canSubmit() const;
    bool requiresSubcategory(const QString& categoryId) const;
    QCoro::Task<bool> submit();
    QCoro::Task<bool> unshare();
    std::optional<SharePoiSheetResult> result() const;

    QCoro::Task<> pickCover();
    QCoro::Task<> loadCoverFromFile(QUrl url);
    QCoro::Task<> loadCoverFromImage(QImage image);
    void clearCover();

    QCoro::Task<> downloadCoverPreview(QUrl url);
    void applyDownloadedPreview(const QImage& image);

signals:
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
    QCoro::Task<> produceCover(Producer producer, bool fromPanel);

    QString m_title;
    QString m_description;
    std::optional<QString> m_symbolName;
    std::optional<QString> m_categoryId;
    std::optional<QString> m_subcategoryId;
    SharedVisibility m_visibility = SharedVisibility::public_;
    QString m_tagsRaw;
    std::optional<QString> m_coverImageBase64;
    std::optional<QImage> m_coverImagePreview;
    std::optional<QString> m_existingCoverUrl;
    bool m_isPickingCover = false;
    std::optional<QString> m_coverError;
    QList<SharedCategory> m_categories;
    bool m_isLoadingCategories = false;
    std::optional<QString> m_categoryLoadError;
    bool m_isLoadingDetail = false;
    std::optional<QString> m_loadDetailError;
    bool m_isSubmitting = false;
    std::optional<QString> m_submitError;
    std::optional<SharedPoiResponse> m_submittedResponse;
    LocationBookmark m_bookmark;
    SharePoiSheetMode m_mode;
    QPointer<CategoryService> m_categoryService;
    QPointer<SharingService> m_sharingService;
    QPointer<HttpSession> m_previewSession;
    Producer m_picker;
    bool m_isUnsharing = false;
    std::optional<QString> m_unshareError;
};

} // namespace orvex
