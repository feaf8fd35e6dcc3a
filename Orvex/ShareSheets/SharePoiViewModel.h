// The form behind the place share sheet: publishes a saved place as a shared place, edits one published before and
// withdraws it. The cover is an optional picture the user picks or drops. It never touches the local place.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Inspector/ShareSheetRequests.h"
#include "Orvex/ShareSheets/ShareFormModel.h"
#include "Orvex/Sharing/PendingShares.h"
#include "Orvex/Sharing/PoiCoverImagePicker.h"

#include <QImage>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace orvex {

class SharePoiViewModel : public ShareFormModel {
    Q_OBJECT
public:
    using Producer = std::function<QCoro::Task<PoiCoverImagePicker::Result>()>;

    SharePoiViewModel(LocationBookmark bookmark, SharePoiSheetMode mode, CategoryService* categoryService,
                      SharingService* sharingService, QObject* parent = nullptr);

    const std::optional<QString>& symbolName() const { return m_symbolName; }
    void setSymbolName(const std::optional<QString>& value) { assign(m_symbolName, value); }

    bool isPickingCover() const { return m_isPickingCover; }
    const std::optional<SharedPoiResponse>& submittedResponse() const { return m_submittedResponse; }
    const LocationBookmark& bookmark() const { return m_bookmark; }

    // The open panel; PoiCoverImagePicker::pick unless a sheet or a test gives another.
    void setPicker(Producer picker) { m_picker = std::move(picker); }

    QCoro::Task<> loadDetail() override;
    bool canSubmit() const override;
    QCoro::Task<bool> submit();
    QCoro::Task<bool> unshare() override;
    std::optional<SharePoiSheetResult> result() const;

    QCoro::Task<> pickCover();
    QCoro::Task<> loadCoverFromFile(QUrl url);
    QCoro::Task<> loadCoverFromImage(QImage image);
    void clearCover();

private:
    QCoro::Task<> produceCover(Producer producer, bool fromPanel);

    std::optional<QString> m_symbolName;
    bool m_isPickingCover = false;
    std::optional<SharedPoiResponse> m_submittedResponse;
    // The cloud id a new share is sent with, chosen at the first try.
    PendingShares::ChosenId m_newCloudId = std::make_shared<std::optional<QString>>();
    LocationBookmark m_bookmark;
    Producer m_picker;
};

} // namespace orvex
