// What the side panel asks of the cloud share sheets and what they report back. The sheets themselves live in a
// higher subsystem; it implements ShareSheetPresenter and the composition root hands it to the panel's view.
#pragma once

#include "Orvex/Data/LocationBookmark.h"
#include "Orvex/Data/Route.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace orvex {

// Create a new share, or edit the share with this cloud id.
struct ShareSheetMode {
    std::optional<QString> editCloudId;

    static ShareSheetMode create() { return {}; }
    static ShareSheetMode edit(QString cloudId) { return {std::move(cloudId)}; }
    bool isEdit() const { return editCloudId.has_value(); }
    bool operator==(const ShareSheetMode&) const = default;
};
using SharePoiSheetMode = ShareSheetMode;
using ShareRouteSheetMode = ShareSheetMode;

// The service's answer to a publish or update, as far as the panel uses it.
struct ShareSheetResponse {
    QString id;  // the cloud id
    QString localId;
    QString title;
    std::optional<QDateTime> updatedAt;

    bool operator==(const ShareSheetResponse&) const = default;
};

struct SharePoiSheetResult {
    ShareSheetResponse response;
    QString title;
    QString description;
    std::optional<QString> symbolName;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> coverImageUrl;
};

struct ShareRouteSheetResult {
    ShareSheetResponse response;
    QString name;
    QString title;
    QString description;
    std::optional<QString> categoryId;
    std::optional<QString> subcategoryId;
    std::optional<QString> coverImageUrl;
};

class ShareSheetPresenter {
public:
    template<class Result>
    struct Callbacks {
        // After a publish or update succeeded at the service; the future tells whether the place or route file
        // came to hold the result.
        std::function<QFuture<bool>(const Result&)> onPublished;
        std::function<void()> onUnshared;                // after a withdrawal succeeded
        std::function<void()> onClose;                   // the user closed the sheet without either
    };

    virtual ~ShareSheetPresenter() = default;
    // Shows the sheet over `parent`; exactly one of the callbacks ends it.
    virtual void presentPoiShareSheet(const LocationBookmark& bookmark, const SharePoiSheetMode& mode,
                                      Callbacks<SharePoiSheetResult> callbacks, QWidget* parent) = 0;
    virtual void presentRouteShareSheet(const Route& route, const ShareRouteSheetMode& mode,
                                        Callbacks<ShareRouteSheetResult> callbacks, QWidget* parent) = 0;
};

} // namespace orvex
