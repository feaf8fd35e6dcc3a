#include "Orvex/ShareSheets/ShareSheetsPresenter.h"

#include "Orvex/ShareSheets/SharePoiSheet.h"
#include "Orvex/ShareSheets/ShareRouteSheet.h"

#include <QPointer>

namespace orvex {

namespace {

// Runs the owner's callback, then closes the window: the owner never sees the sheet itself.
template<class Result>
ShareSheetPresenter::Callbacks<Result> closingAfter(ShareSheetPresenter::Callbacks<Result> callbacks,
                                                   std::shared_ptr<QPointer<QWidget>> sheet)
{
    auto close = [sheet] {
        if (*sheet) {
            (*sheet)->close();
            (*sheet)->deleteLater();
        }
    };
    ShareSheetPresenter::Callbacks<Result> wrapped;
    wrapped.onPublished = [inner = callbacks.onPublished, close](const Result& result) {
        if (inner)
            inner(result);
        close();
    };
    wrapped.onUnshared = [inner = callbacks.onUnshared, close] {
        if (inner)
            inner();
        close();
    };
    wrapped.onClose = [inner = callbacks.onClose, close] {
        if (inner)
            inner();
        close();
    };
    return wrapped;
}

void showSheet(QWidget* sheet)
{
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

} // namespace

void ShareSheetsPresenter::presentPoiShareSheet(const LocationBookmark& bookmark, const SharePoiSheetMode& mode,
                                                Callbacks<SharePoiSheetResult> callbacks, QWidget* parent)
{
    auto handle = std::make_shared<QPointer<QWidget>>();
    auto sheet = new SharePoiSheet(bookmark, mode, closingAfter(std::move(callbacks), handle), parent);
    sheet->setWindowFlag(Qt::Dialog);
    *handle = sheet;
    showSheet(sheet);
}

void ShareSheetsPresenter::presentRouteShareSheet(const Route& route, const ShareRouteSheetMode& mode,
                                                  Callbacks<ShareRouteSheetResult> callbacks, QWidget* parent)
{
    auto handle = std::make_shared<QPointer<QWidget>>();
    auto sheet = new ShareRouteSheet(route, mode, m_renderer, closingAfter(std::move(callbacks), handle), parent);
    sheet->setWindowFlag(Qt::Dialog);
    *handle = sheet;
    showSheet(sheet);
}

} // namespace orvex
