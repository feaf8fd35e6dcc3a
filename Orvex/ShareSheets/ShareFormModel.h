// What the place and route share forms hold alike: the listing fields, the cover shown, the category tree, and the
// load, submit and withdraw flows with their busy flags and texts. Each form adds what its kind of item sends.
#pragma once

#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/Platform/HttpSession.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/ShareSheets/ShareFormSupport.h"
#include "Orvex/Sharing/SharedCategory.h"
#include "Orvex/Sharing/SharingService.h"
#include "Orvex/Sharing/SharingTransferTypes.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class CategoryService;

class ShareFormModel : public QObject {
    Q_OBJECT
public:
    // The listing.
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
    const std::optional<QString>& coverError() const { return m_coverError; }
    const std::optional<QString>& existingCoverUrl() const { return m_existingCoverUrl; }
    const QList<SharedCategory>& categories() const { return m_categories; }
    bool isLoadingCategories() const { return m_isLoadingCategories; }
    const std::optional<QString>& categoryLoadError() const { return m_categoryLoadError; }
    bool isLoadingDetail() const { return m_isLoadingDetail; }
    const std::optional<QString>& loadDetailError() const { return m_loadDetailError; }
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<QString>& submitError() const { return m_submitError; }
    bool isUnsharing() const { return m_isUnsharing; }
    const std::optional<QString>& unshareError() const { return m_unshareError; }

    const ShareSheetMode& mode() const { return m_mode; }

    // The texts as the form filled them (from the item, or from its cloud copy once loaded): what differs is what
    // the user typed, which a quit asks about before it drops it.
    void noteUntypedTexts() { m_untyped = {m_title, m_description, m_tagsRaw, ownTexts()}; }
    bool hasTypedText() const { return Texts{m_title, m_description, m_tagsRaw, ownTexts()} != m_untyped; }
    // The texts only this kind of form has (the route's own name).
    virtual QStringList ownTexts() const { return {}; }

    // The session the stored cover is fetched with; the app's shared one unless a test sets another.
    void setPreviewSession(HttpSession* session) { m_previewSession = session; }

    // The cloud copy (edit mode only), whether the form may be sent, and the withdrawal: each kind words its own.
    virtual QCoro::Task<> loadDetail() = 0;
    virtual bool canSubmit() const = 0;
    virtual QCoro::Task<bool> unshare() = 0;

    QCoro::Task<> loadCategories(bool forceRefresh);
    bool requiresSubcategory(const QString& categoryId) const;

    QCoro::Task<> downloadCoverPreview(QUrl url);
    void applyDownloadedPreview(const QImage& image);

signals:
    // Any field of the form or of the loads changed.
    void changed();

protected:
    ShareFormModel(ShareSheetMode mode, CategoryService* categoryService, SharingService* sharingService,
                   QObject* parent);

    template<class T>
    void assign(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }

    // No submit or load running, a title, a category and the subcategory it needs.
    bool listingIsComplete() const;
    // The texts as sent: trimmed, and the tags split.
    QString submittedTitle() const { return shareform::trimSpacesAndTabs(m_title); }
    QString submittedDescription() const { return shareform::trimSpacesTabsAndLineBreaks(m_description); }
    QStringList submittedTags() const { return parseTags(m_tagsRaw); }

    // Fetches the cloud copy in edit mode and fills the listing from it; `fillRest` copies what only this kind has.
    // The stored cover is then fetched for the preview without the form waiting for it.
    template<class Detail>
    QCoro::Task<> runDetailLoad(std::function<QCoro::Task<Detail>(SharingService&, QString)> fetch,
                                std::function<void(const Detail&)> fillRest);
    // Publishes or updates through `send`; `operation` names it in the log ("publishPoi", "updateRoute", ...), and
    // `keep` stores the service's confirmation.
    template<class Response>
    QCoro::Task<bool> runSubmit(std::function<QCoro::Task<Response>(SharingService&)> send, QString operation,
                                std::function<void(const Response&)> keep);
    // Withdraws the cloud copy through `remove`; a copy the service no longer has counts as withdrawn.
    QCoro::Task<bool> runUnshare(std::function<QCoro::Task<>(SharingService&, QString)> remove, QString operation);

    struct Texts {
        QString title;
        QString description;
        QString tags;
        QStringList own;
        bool operator==(const Texts&) const = default;
    };
    Texts m_untyped;
    QString m_title;
    QString m_description;
    std::optional<QString> m_categoryId;
    std::optional<QString> m_subcategoryId;
    SharedVisibility m_visibility = SharedVisibility::public_;
    QString m_tagsRaw;
    std::optional<QString> m_coverImageBase64;
    std::optional<QImage> m_coverImagePreview;
    std::optional<QString> m_coverError;
    std::optional<QString> m_existingCoverUrl;
    QList<SharedCategory> m_categories;
    bool m_isLoadingCategories = false;
    std::optional<QString> m_categoryLoadError;
    bool m_isLoadingDetail = false;
    std::optional<QString> m_loadDetailError;
    bool m_isSubmitting = false;
    std::optional<QString> m_submitError;
    bool m_isUnsharing = false;
    std::optional<QString> m_unshareError;
    ShareSheetMode m_mode;
    QPointer<CategoryService> m_categoryService;
    QPointer<SharingService> m_sharingService;
    QPointer<HttpSession> m_previewSession;
    // A place keeps the category it was saved with: one the service has retired is cleared once the tree loads.
    bool m_clearsRetiredCategory = false;

private:
    void startCoverPreview(const std::optional<QString>& coverImageUrl);
};

template<class Detail>
QCoro::Task<> ShareFormModel::runDetailLoad(std::function<QCoro::Task<Detail>(SharingService&, QString)> fetch,
                                            std::function<void(const Detail&)> fillRest)
{
    using namespace Qt::StringLiterals;
    if (!m_mode.isEdit())
        co_return;
    QPointer<ShareFormModel> self = this;
    m_isLoadingDetail = true;
    m_loadDetailError.reset();
    emit changed();
    std::optional<QString> failure;
    std::optional<Detail> detail;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        detail = co_await fetch(*m_sharingService, *m_mode.editCloudId);
    } catch (const SharingService::Error& error) {
        failure = error.userMessage();
    } catch (const std::exception& error) {
        failure = u"載入雲端資料失敗："_s + shareform::describe(error);
    }
    if (!self)
        co_return;
    if (detail) {
        m_title = detail->title;
        m_description = detail->description;
        m_categoryId = detail->categoryId;
        m_subcategoryId = detail->subcategoryId;
        m_tagsRaw = detail->tags.join(u", "_s);
        m_visibility = detail->visibility == u"unlisted"_s ? SharedVisibility::unlisted : SharedVisibility::public_;
        m_existingCoverUrl = detail->coverImageUrl;
        if (fillRest)
            fillRest(*detail);
        noteUntypedTexts();
    }
    m_loadDetailError = failure;
    m_isLoadingDetail = false;
    emit changed();
    if (detail)
        startCoverPreview(detail->coverImageUrl);
}

template<class Response>
QCoro::Task<bool> ShareFormModel::runSubmit(std::function<QCoro::Task<Response>(SharingService&)> send,
                                            QString operation, std::function<void(const Response&)> keep)
{
    using namespace Qt::StringLiterals;
    QPointer<ShareFormModel> self = this;
    m_isSubmitting = true;
    m_submitError.reset();
    emit changed();
    std::optional<Response> response;
    std::optional<QString> failure;
    try {
        if (!m_sharingService)
            throw SharingService::Error(SharingService::Error::Kind::offline);
        response = co_await send(*m_sharingService);
    } catch (const SharingService::Error& error) {
        failure = error.userMessage();
    } catch (const std::exception& error) {
        failure = u"未知錯誤："_s + shareform::describe(error);
    }
    if (!self)
        co_return response.has_value();
    if (response) {
        qCInfo(lcSharing).noquote() << u"%1 成功，cloudId=%2"_s.arg(operation, response->id);
        keep(*response);
    }
    m_submitError = failure;
    m_isSubmitting = false;
    emit changed();
    co_return response.has_value();
}

} // namespace orvex
