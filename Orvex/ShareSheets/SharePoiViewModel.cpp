#include "Orvex/ShareSheets/SharePoiViewModel.h"

#include "Orvex/Platform/Async.h"
#include "Orvex/Platform/SystemLog.h"
#include "Orvex/ShareSheets/ShareFormSupport.h"
#include "Orvex/ShareSheets/ShareRouteViewModel.h"
#include "Orvex/Sharing/CategoryService.h"
#include "Orvex/Sharing/PendingShares.h"
#include "Orvex/Sharing/SharingService.h"

using namespace Qt::StringLiterals;

namespace orvex {

SharePoiViewModel::SharePoiViewModel(LocationBookmark bookmark, SharePoiSheetMode mode,
                                     CategoryService* categoryService, SharingService* sharingService,
                                     QObject* parent)
    : ShareFormModel(std::move(mode), categoryService, sharingService, parent), m_symbolName(bookmark.symbolName),
      m_bookmark(std::move(bookmark))
{
    // A place's listing starts from the place itself, also when it is shared for the first time.
    m_title = m_bookmark.title;
    m_description = m_bookmark.description;
    m_categoryId = m_bookmark.categoryId;
    m_subcategoryId = m_bookmark.subcategoryId;
    m_existingCoverUrl = m_bookmark.coverImageUrl;
    m_clearsRetiredCategory = true;
}

QCoro::Task<> SharePoiViewModel::loadDetail()
{
    std::function<QCoro::Task<SharedPoiDetailDto>(SharingService&, QString)> fetch =
        [](SharingService& service, QString id) { return service.fetchOwnedPoi(std::move(id)); };
    // The place's own coordinate and place details are what gets sent, never the cloud copy's.
    std::function<void(const SharedPoiDetailDto&)> fillRest = [this](const SharedPoiDetailDto& detail) {
        m_symbolName = detail.symbolName;
    };
    auto load = runDetailLoad(std::move(fetch), std::move(fillRest));
    co_await load;
}

bool SharePoiViewModel::canSubmit() const
{
    // A cover is never required for a place.
    return listingIsComplete();
}

QCoro::Task<bool> SharePoiViewModel::submit()
{
    if (!canSubmit())
        co_return false;
    const bool edit = m_mode.isEdit();
    UpdateSharedPoiInput fields;
    fields.title = submittedTitle();
    fields.description = submittedDescription();
    fields.coordinate = GeoCoordinateDto{m_bookmark.coordinate.latitude, m_bookmark.coordinate.longitude};
    fields.categoryId = *m_categoryId;
    fields.subcategoryId = m_subcategoryId;
    fields.symbolName = m_symbolName;
    fields.countryCode = m_bookmark.countryCode;
    fields.nearbyPoiName = m_bookmark.nearbyPOIName;
    // An update always names the cover it knows, so dropping a new picture never removes the published one.
    fields.coverImageUrl = m_existingCoverUrl;
    fields.coverImage = m_coverImageBase64;
    fields.tags = submittedTags();
    fields.visibility = toRaw(m_visibility);

    std::function<QCoro::Task<SharedPoiResponse>(SharingService&)> send;
    if (edit) {
        send = [fields, cloudId = *m_mode.editCloudId](SharingService& service) {
            return service.updatePoi(cloudId, fields);
        };
    } else {
        CreateSharedPoiInput input;
        input.localId = m_bookmark.id;
        input.title = fields.title;
        input.description = fields.description;
        input.coordinate = *fields.coordinate;
        input.categoryId = fields.categoryId;
        input.subcategoryId = fields.subcategoryId;
        input.symbolName = fields.symbolName;
        input.countryCode = fields.countryCode;
        input.nearbyPoiName = fields.nearbyPoiName;
        input.coverImage = fields.coverImage;
        input.tags = fields.tags;
        input.visibility = fields.visibility;
        // The same id on every try from this sheet: a try whose reply was lost and the next one name one share.
        send = [input, cloudId = m_newCloudId](SharingService& service) {
            return PendingShares::publishPoi(service, input, cloudId);
        };
    }
    std::function<void(const SharedPoiResponse&)> keep = [this](const SharedPoiResponse& response) {
        m_submittedResponse = response;
    };
    auto sending = runSubmit(std::move(send), edit ? u"updatePoi"_s : u"publishPoi"_s, std::move(keep));
    const bool sent = co_await sending;
    co_return sent;
}

QCoro::Task<bool> SharePoiViewModel::unshare()
{
    std::function<QCoro::Task<>(SharingService&, QString)> remove = [](SharingService& service, QString id) {
        return service.deletePoi(std::move(id));
    };
    auto withdrawal = runUnshare(std::move(remove), u"deletePoi"_s);
    const bool gone = co_await withdrawal;
    co_return gone;
}

std::optional<SharePoiSheetResult> SharePoiViewModel::result() const
{
    if (!m_submittedResponse)
        return std::nullopt;
    return SharePoiSheetResult{toSheetResponse(*m_submittedResponse),
                               submittedTitle(),
                               submittedDescription(),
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
