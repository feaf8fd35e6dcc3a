// Shows a marketplace detail sheet over the window while the map model presents a marketplace place or route: a
// new sheet for every new id, closed when the value goes, and the value cleared when the sheet is done.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace orvex {

class MapViewModel;
class MarketplaceDetailPresenter;

class MarketplaceSheetHost : public QObject {
    Q_OBJECT
public:
    // Sheets open window-modal over `window`'s window.
    MarketplaceSheetHost(MapViewModel& map, MarketplaceDetailPresenter& presenter, QWidget* window);
    ~MarketplaceSheetHost() override;

    QWidget* poiSheet() const { return m_poi.sheet; }
    QWidget* routeSheet() const { return m_route.sheet; }

private:
    struct Shown {
        QPointer<QWidget> sheet;
        QString id;
    };
    enum class Kind { poi, route };

    void follow(Kind kind);
    void clear(Kind kind, const QString& id);
    static void dismiss(Shown& shown);

    MapViewModel& m_map;
    MarketplaceDetailPresenter& m_presenter;
    QPointer<QWidget> m_window;
    Shown m_poi;
    Shown m_route;
};

} // namespace orvex
