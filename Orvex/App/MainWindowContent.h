// The main window's content over the container's services: the window model (on the stand-in map model until the
// map screen exists) and the window view, kept for the life of the window.
#pragma once

#include <QObject>
#include <QPointer>

#include "Orvex/Inspector/InspectorPanel.h"
#include "Orvex/MainWindow/MainSceneView.h"

#include <memory>

class QWidget;

namespace orvex {

class AppContainer;
class InspectorPanel;
class MainScene;
class MainSceneView;
class StandInMapModel;

class MainWindowContent : public QObject {
    Q_OBJECT
public:
    MainWindowContent(AppContainer& container, QWidget* window);
    ~MainWindowContent() override;

    // The view to set as the window's central widget (the window owns it once set).
    MainSceneView* view() const { return m_view; }
    MainScene& scene() const { return *m_scene; }
    InspectorPanel& inspectorPanel() const { return *m_panel; }

private:
    static InspectorPanel::Host inspectorHost(MainScene& scene);
    void connectInspector();

    std::unique_ptr<StandInMapModel> m_map;
    std::unique_ptr<MainScene> m_scene;
    std::unique_ptr<InspectorPanel> m_panel;
    QPointer<MainSceneView> m_view;
};

} // namespace orvex
