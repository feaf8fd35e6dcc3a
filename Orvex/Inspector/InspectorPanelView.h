// The side panel's widgets: the tab header, the device tree with its sections, the place and route lists with
// their search boxes and footers, and the sheets, file choosers and alerts the panel opens. Lists are item views
// whose delegates paint the row presenters; the view holds no state of the panel's and forwards every input.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace orvex {

class AddWiFiAndroidSheet;
class InspectorPanel;
class ShareSheetPresenter;
enum class InspectorTab;

class InspectorPanelView : public QWidget {
    Q_OBJECT
public:
    // `shareSheets` opens the cloud share sheets; none shows a notice that sharing is unavailable.
    InspectorPanelView(InspectorPanel& panel, ShareSheetPresenter* shareSheets, QWidget* parent = nullptr);
    ~InspectorPanelView() override;

    InspectorPanel& panel() const { return *m_panel; }
    QToolButton* tabButton(InspectorTab tab) const;
    QTreeView* deviceTree() const { return m_deviceTree; }
    QListView* bookmarkList() const { return m_bookmarkList; }
    QListView* routeList() const { return m_routeList; }
    QLineEdit* bookmarkSearchField() const { return m_bookmarkSearch; }
    QLineEdit* routeSearchField() const { return m_routeSearch; }
    QLabel* bookmarkEmptyLabel() const { return m_bookmarkEmpty; }
    QLabel* routeEmptyLabel() const { return m_routeEmpty; }
    QToolButton* createBookmarkButton() const { return m_createBookmark; }
    QToolButton* newRouteButton() const { return m_newRoute; }
    QToolButton* importButton() const { return m_import; }
    QWidget* openSheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class DeviceDelegate;
    class BookmarkDelegate;
    class RouteDelegate;
    class BookmarkModel;
    class RouteModel;

    QWidget* buildHeader();
    QWidget* buildDevicesTab();
    QWidget* buildBookmarksTab();
    QWidget* buildRoutesTab();
    QWidget* buildSearchBox(const QString& placeholder, QLineEdit*& field);
    // A searchable list with its empty text in its place and a footer row below it.
    QWidget* buildListTab(const QString& placeholder, const QString& listName, QLineEdit*& search, QListView*& list,
                          QLabel*& empty, QStackedWidget*& stack, QHBoxLayout*& footer);
    QToolButton* footerButton(QWidget* page, const QString& objectName, const QString& text, const QString& symbol);

    void refreshTab();
    void rebuildDevices();
    void refreshBookmarks();
    void refreshRoutes();
    void syncSheets();
    void startInitialScanIfShown();
    void updateSpinnerTimer();

    bool handleDeviceClick(const QPoint& pos);
    bool handleBookmarkClick(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    bool handleRouteClick(const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void showDeviceMenu(const QPoint& pos);
    void showRouteMenu(const QPoint& pos);
    void beginRouteRename(const QString& routeId);
    void presentRowAlert(const QString& title, const QString& message, const QString& cancel,
                         const QString& confirm, std::function<void(bool)> answer);

    QPointer<InspectorPanel> m_panel;
    ShareSheetPresenter* m_shareSheets;

    QList<QToolButton*> m_tabButtons;
    QStackedWidget* m_pages = nullptr;

    QLabel* m_deviceCount = nullptr;
    QTreeView* m_deviceTree = nullptr;
    QStandardItemModel* m_deviceModel = nullptr;
    DeviceDelegate* m_deviceDelegate = nullptr;
    bool m_rebuildingDevices = false;

    QLineEdit* m_bookmarkSearch = nullptr;
    QListView* m_bookmarkList = nullptr;
    BookmarkModel* m_bookmarkModel = nullptr;
    QLabel* m_bookmarkEmpty = nullptr;
    QStackedWidget* m_bookmarkStack = nullptr;
    QToolButton* m_createBookmark = nullptr;

    QLineEdit* m_routeSearch = nullptr;
    QListView* m_routeList = nullptr;
    RouteModel* m_routeModel = nullptr;
    QLabel* m_routeEmpty = nullptr;
    QStackedWidget* m_routeStack = nullptr;
    QToolButton* m_newRoute = nullptr;
    QToolButton* m_import = nullptr;
    QPointer<QWidget> m_renameField;
    QString m_renamingRouteId;

    QPointer<QWidget> m_detailsSheet;
    QPointer<QWidget> m_wifiSheet;
    QPointer<AddWiFiAndroidSheet> m_wifiModel;
    bool m_shareSheetOpen = false;

    QPoint m_hoverPos;
    QTimer* m_spinnerTimer = nullptr;
    double m_spinnerPhase = 0;
};

} // namespace orvex
