#include "Orvex/ShareSheets/ShareSheetsPresenter.h"

#include "Orvex/ShareSheets/SharePoiSheet.h"
#include "Orvex/ShareSheets/ShareRouteSheet.h"

#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace orvex {

namespace {

// Runs the owner's callback, then closes the window: the owner never sees the sheet itself.
template<class Result>
ShareSheetPresenter::Callbacks<Result> closingAfter(ShareSheetPresenter::Callbacks<Result> callbacks,
                                                   std::shared_ptr<QPointer<QWidget>> sheet)
{
    // Hidden, not closed: a close is the user's cancel (the title bar's button) and would report once more.
    auto close = [sheet] {
        if (*sheet) {
            (*sheet)->hide();
            (*sheet)->deleteLater();
        }
    };
    ShareSheetPresenter::Callbacks<Result> wrapped;
    wrapped.onPublished = [inner = callbacks.onPublished, close](const Result& result) {
        QFuture<bool> written = inner ? inner(result) : QtFuture::makeReadyFuture(false);
        close();
        return written;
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

void showSheet(QWidget* sheet, QWidget* parent)
{
    sheet->setWindowModality(Qt::WindowModal);
    if (parent) {
        // Over the middle of its window, as a sheet belongs to it, kept on the window's screen.
        const QRect host = parent->window()->frameGeometry();
        QRect place(QPoint(), sheet->size());
        place.moveCenter(host.center());
        if (const QScreen* screen = parent->screen()) {
            const QRect available = screen->availableGeometry();
            const int right = std::max(available.left(), available.right() + 1 - place.width());
            const int bottom = std::max(available.top(), available.bottom() + 1 - place.height());
            place.moveTopLeft(QPoint(std::clamp(place.left(), available.left(), right),
                                     std::clamp(place.top(), available.top(), bottom)));
        }
        sheet->move(place.topLeft());
    }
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
    showSheet(sheet, parent);
}

void ShareSheetsPresenter::presentRouteShareSheet(const Route& route, const ShareRouteSheetMode& mode,
                                                  Callbacks<ShareRouteSheetResult> callbacks, QWidget* parent)
{
    auto handle = std::make_shared<QPointer<QWidget>>();
    auto sheet = new ShareRouteSheet(route, mode, m_renderer, closingAfter(std::move(callbacks), handle), parent);
    sheet->setWindowFlag(Qt::Dialog);
    *handle = sheet;
    showSheet(sheet, parent);
}

} // namespace orvex
