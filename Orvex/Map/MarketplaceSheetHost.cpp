#include "Orvex/Map/MarketplaceSheetHost.h"

#include "Orvex/Map/MapViewModel.h"
#include "Orvex/Map/MarketplaceDetailPresenter.h"

namespace orvex {

MarketplaceSheetHost::MarketplaceSheetHost(MapViewModel& map, MarketplaceDetailPresenter& presenter, QWidget* window)
    : QObject(window), m_map(map), m_presenter(presenter), m_window(window)
{
    connect(&map, &MapViewModel::presentedMarketplacePoiChanged, this, [this] { follow(Kind::poi); });
    connect(&map, &MapViewModel::presentedMarketplaceRouteChanged, this, [this] { follow(Kind::route); });
    follow(Kind::poi);
    follow(Kind::route);
}

MarketplaceSheetHost::~MarketplaceSheetHost()
{
    dismiss(m_poi);
    dismiss(m_route);
}

void MarketplaceSheetHost::dismiss(Shown& shown)
{
    if (QWidget* sheet = shown.sheet) {
        shown.sheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
    shown.id.clear();
}

void MarketplaceSheetHost::follow(Kind kind)
{
    Shown& shown = kind == Kind::poi ? m_poi : m_route;
    const std::optional<QString> wanted =
        kind == Kind::poi ? m_map.presentedMarketplacePoi() : m_map.presentedMarketplaceRoute();
    if (wanted && shown.sheet && shown.id == *wanted)
        return;
    // The id names the sheet: another id, or none, ends the one shown.
    dismiss(shown);
    if (!wanted)
        return;
    const QString id = *wanted;
    QPointer<MarketplaceSheetHost> self(this);
    auto done = [self, kind, id] {
        if (self)
            self->clear(kind, id);
    };
    QWidget* sheet = kind == Kind::poi ? m_presenter.makePoiDetailSheet(id, done, done)
                                       : m_presenter.makeRouteDetailSheet(id, done, done);
    if (!sheet)
        return;
    shown.sheet = sheet;
    shown.id = id;
    if (m_window) {
        QWidget* top = m_window->window();
        sheet->setParent(top, Qt::Dialog);
        // Over the middle of the window, as a sheet would be, also where no window manager places dialogs.
        sheet->adjustSize();
        sheet->move(top->geometry().center() - QPoint(sheet->width() / 2, sheet->height() / 2));
    } else {
        sheet->setWindowFlag(Qt::Dialog);
    }
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void MarketplaceSheetHost::clear(Kind kind, const QString& id)
{
    // Only the sheet of the value still presented may clear it (a late callback of a replaced sheet may not).
    if (kind == Kind::poi) {
        if (m_map.presentedMarketplacePoi() == id)
            m_map.setPresentedMarketplacePoi(std::nullopt);
    } else if (m_map.presentedMarketplaceRoute() == id) {
        m_map.setPresentedMarketplaceRoute(std::nullopt);
    }
}

} // namespace orvex
