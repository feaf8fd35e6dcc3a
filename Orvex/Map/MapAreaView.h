// The map area on screen: the tile map filling the area, with the compass, the marketplace notice and the
// Shift-click hint laid over it (the notice and the hint let clicks through to the map). It draws and forwards:
// `MapScene` decides what the map shows and what a click means; this only pops up the menus it builds.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
#include <QMenu>

namespace orvex {

class MapCanvas;
class MapScene;
class TileStore;

// The map's compass: shown only while the map is turned away from north, a click turns it back.
class CompassButton : public QWidget {
    Q_OBJECT
public:
    explicit CompassButton(QWidget* parent = nullptr);
    void setHeading(double degrees);
    double heading() const { return m_heading; }

Q_SIGNALS:
    void resetRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double m_heading = 0;
};

class MapAreaView : public QWidget {
    Q_OBJECT
public:
    // Builds the map widget; `makeScene` is handed the map to build the scene over (the view owns both).
    MapAreaView(TileStore& tiles, const std::function<MapScene*(MapCanvas&, QObject* owner)>& makeScene,
                QWidget* parent = nullptr);
    ~MapAreaView() override;

    MapCanvas* canvas() const { return m_canvas; }
    MapScene* scene() const { return m_scene; }
    CompassButton* compass() const { return m_compass; }
    QLabel* shiftClickHint() const { return m_hint; }
    QLabel* cloudNotice() const { return m_cloudNotice; }
    // The menu popped up last, while it is open.
    QMenu* openMenu() const { return m_menu; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshLayers();
    void placeLayers();
    // The map less the bands at its top and bottom that floating panels cover, its own and those laid over it.
    QRectF clearArea() const;

    MapCanvas* m_canvas;
    MapScene* m_scene = nullptr;
    CompassButton* m_compass;
    QLabel* m_hint;
    QLabel* m_cloudNotice;
    QPointer<QMenu> m_menu;
    bool m_appeared = false;
};

} // namespace orvex
