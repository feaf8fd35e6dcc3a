// Lays the two editing panels over the map area: the route panel while the window builds or edits a route, the
// place panel while the map places or edits a place, each in the top-right corner 16 points in. It reads the
// window's and the map model's state and hands the panels' actions back to them.
#pragma once

#include "Orvex/Inspector/BookmarkEditHUDView.h"
#include "Orvex/Inspector/RouteEditHUDView.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

class QWidget;

namespace orvex {

class MainScene;
class MapViewModel;

class MapEditOverlays : public QObject {
    Q_OBJECT
public:
    MapEditOverlays(MainScene& scene, MapViewModel& map, QWidget* mapArea);
    ~MapEditOverlays() override;

    RouteEditHUDView* routePanel() const { return m_routePanel; }
    BookmarkEditHUDView* bookmarkPanel() const { return m_bookmarkPanel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void place();

    QPointer<MainScene> m_scene;
    QPointer<MapViewModel> m_map;
    QPointer<QWidget> m_area;
    QPointer<RouteEditHUDView> m_routePanel;
    QPointer<BookmarkEditHUDView> m_bookmarkPanel;
    QString m_lastModelTitle;
    QSize m_areaMinimum;
    bool m_refreshQueued = false;
};

} // namespace orvex
