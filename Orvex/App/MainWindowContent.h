// The main window's content over the container's services: the window model on the app's one map model, the
// window view, and the map area in the view's map slot, kept for the life of the window.
#pragma once

#include <QObject>
#include <QPointer>

#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainSceneView.h"
#include "Orvex/Map/MapAreaView.h"

#include <memory>

class QWidget;

namespace orvex {

class AppContainer;
class AuthSession;
class InspectorPanel;
class MainScene;
class MainSceneView;
class MapAreaView;
class MarketplaceDetailSheets;
class SearchBarModel;
class ShareSheetsPresenter;
class TileStore;

class MainWindowContent : public QObject {
    Q_OBJECT
public:
    MainWindowContent(AppContainer& container, QWidget* window);
    ~MainWindowContent() override;

    // The view to set as the window's central widget (the window owns it once set).
    MainSceneView* view() const { return m_view; }
    MainScene& scene() const { return *m_scene; }
    InspectorPanel& inspectorPanel() const { return *m_panel; }
    MapAreaView* mapArea() const { return m_mapArea; }
    SearchBarModel* searchBar() const { return m_searchBar; }
    TileStore* tiles() const { return m_tiles; }

    static constexpr double accountAvatarDiameter = 14;

private:
    static InspectorPanel::Host inspectorHost(MainScene& scene);
    void connectInspector();
    // The session notice and account menu in the toolbar, the server badge, and the sign-in sheet.
    void installAccountViews(AuthSession& session);

    std::unique_ptr<MainScene> m_scene;
    std::unique_ptr<InspectorPanel> m_panel;
    std::unique_ptr<ShareSheetsPresenter> m_shareSheets;
    TileStore* m_tiles = nullptr;
    QPointer<MainSceneView> m_view;
    QPointer<MapAreaView> m_mapArea;
    SearchBarModel* m_searchBar = nullptr;
    std::unique_ptr<MarketplaceDetailSheets> m_marketplaceSheets;
};

} // namespace orvex
