// The log panel at the bottom of the main window: a header with the title, the level menu, the search field, clear
// and collapse, over the list of log rows. Its height is the user's, dragged on the header and kept across
// restarts.
#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QToolButton;

namespace orvex {

class LogListView;
class LogPanelModel;
class LogStore;
class UserDefaults;

class DebugAreaView : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultHeight = 150;

    DebugAreaView(LogStore& store, UserDefaults& defaults, double minHeight = 80, double maxHeight = 400,
                  QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    double panelHeight() const;
    // The height after a drag of the header by `translation` points (up is negative: the panel grows).
    static double resizedHeight(double current, double translation, double minHeight, double maxHeight);
    void resizeBy(double translation);

    LogPanelModel* model() const { return m_model; }
    LogListView* list() const { return m_list; }
    QComboBox* levelMenu() const { return m_levelMenu; }
    QLineEdit* searchField() const { return m_searchField; }
    QToolButton* clearSearchButton() const { return m_clearSearch; }
    QToolButton* clearButton() const { return m_clear; }
    QToolButton* collapseButton() const { return m_collapse; }
    QWidget* resizeArea() const { return m_resizeArea; }

Q_SIGNALS:
    void collapseRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHeight();
    void syncFromStore();

    QPointer<LogStore> m_store;
    UserDefaults& m_defaults;
    double m_minHeight;
    double m_maxHeight;
    bool m_expanded = false;
    LogPanelModel* m_model;
    LogListView* m_list;
    QWidget* m_resizeArea;
    QComboBox* m_levelMenu;
    QLineEdit* m_searchField;
    QToolButton* m_clearSearch;
    QToolButton* m_clear;
    QToolButton* m_collapse;
    std::optional<double> m_dragLastY;
};

} // namespace orvex
