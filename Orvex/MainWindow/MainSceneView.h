// The main window's content: the toolbar, the map area with the playback display and the direction pad over it,
// the resizable right-hand panel, the log panel and the status bar, with the toast and the environment badge on
// top. It draws what MainScene holds and forwards every input to it. The map area, the panel, the account
// controls, the search bar and the badge are slots that their own subsystems fill; until then plain stand-ins
// hold their place.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QToolBar;
class QToolButton;

namespace orvex {

class DebugAreaView;
class DeviceManager;
class DirectionPad;
class MainScene;
class PlaybackHUD;
class StatusBarView;
class UserDefaults;

class MainSceneView : public QWidget {
    Q_OBJECT
public:
    MainSceneView(MainScene& scene, DeviceManager* deviceManager, UserDefaults& defaults, QWidget* parent = nullptr);
    ~MainSceneView() override;

    // Slots for the views of other subsystems; each replaces the stand-in (the view takes ownership).
    void setMapArea(QWidget* map);
    void setInspector(QWidget* inspector);
    // The toast's own banner in place of the plain label: handed each message (none hides it), kept at the top
    // centre of the window.
    void setToastBanner(QWidget* banner, std::function<void(const std::optional<QString>&)> showMessage);
    void setSearchBar(QWidget* searchBar);
    void setAccountControls(QWidget* alertIndicator, QWidget* accountMenu);
    void setEnvironmentBadge(QWidget* badge);
    // Builds the sign-in sheet's content when the scene asks for it; `close` ends it.
    void setLoginSheetFactory(std::function<QWidget*(std::function<void()> close)> factory);

    // Shows `content` in a sheet over the window; `onClosed` runs once however it closes.
    void presentSheet(QWidget* content, std::function<void()> onClosed = {});
    // An alert over the window; `onChosen` gets the index of the button chosen (-1 when closed otherwise).
    void presentAlert(const QString& message, const QString& informative, const QStringList& buttons, bool critical,
                      std::function<void(int)> onChosen);

    QToolBar* toolbar() const { return m_toolbar; }
    QToolButton* teleportButton() const { return m_teleport; }
    QToolButton* clearMapButton() const { return m_clearMap; }
    QToolButton* debugToggle() const { return m_debugToggle; }
    QToolButton* inspectorToggle() const { return m_inspectorToggle; }
    QWidget* separator() const { return m_separator; }
    QWidget* inspectorHost() const { return m_inspectorHost; }
    DebugAreaView* debugArea() const { return m_debugArea; }
    // Absent without a device manager (some tests build the window without one).
    StatusBarView* statusBar() const { return m_statusBar; }
    PlaybackHUD* playbackHUD() const { return m_hud; }
    DirectionPad* directionPad() const { return m_pad; }
    // The lost-device notice above the pad; its close button is named "closeLostDeviceNotice".
    QWidget* lostDeviceBanner() const { return m_lostDeviceBanner; }
    QLabel* toast() const { return m_toast; }
    QListWidget* routeList() const { return m_routeList; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshRoutes();
    void placeOverlays();
    // Keeps the window from shrinking below what its bars and the controls over the map need.
    void updateMinimumSize();
    void replaceChild(QWidget*& slot, QWidget* replacement);

    QPointer<MainScene> m_scene;
    QPointer<DeviceManager> m_deviceManager;
    std::function<QWidget*(std::function<void()>)> m_loginSheetFactory;
    QPointer<QWidget> m_loginSheet;

    QToolBar* m_toolbar;
    QWidget* m_alertSlot;
    QWidget* m_accountSlot;
    QWidget* m_searchSlot;
    QToolButton* m_teleport;
    QToolButton* m_clearMap;
    QToolButton* m_debugToggle;
    QToolButton* m_inspectorToggle;
    QWidget* m_mapHost;
    QWidget* m_map;
    QWidget* m_separator;
    QWidget* m_inspectorHost;
    QWidget* m_inspector;
    QListWidget* m_routeList = nullptr;
    DebugAreaView* m_debugArea;
    StatusBarView* m_statusBar = nullptr;
    PlaybackHUD* m_hud;
    DirectionPad* m_pad;
    QWidget* m_lostDeviceBanner;
    QLabel* m_lostDeviceText;
    QLabel* m_toast;
    QPointer<QWidget> m_toastBanner;
    std::function<void(const std::optional<QString>&)> m_showToast;
    QWidget* m_badge = nullptr;
    std::optional<double> m_dragLastX;
};

} // namespace orvex
