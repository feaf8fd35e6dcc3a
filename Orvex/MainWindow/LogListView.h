// The scrolling list of log rows. Rows wrap, so their heights differ: each row is measured only when it comes into
// view, and a running sum over the row heights (a Fenwick tree) places any row and finds the row at any offset
// in logarithmic time. Appends cost a few steps whatever the length of the log; redraws are coalesced to the
// screen's pace.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QTextLayout>

namespace orvex {

class LogPanelModel;
struct LogEntry;

class LogListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogListView(LogPanelModel& model, QWidget* parent = nullptr);

    std::optional<QUuid> selectedEntryID() const { return m_selectedEntryID; }
    qsizetype rowAt(int viewportY) const;
    // Top of a row in content coordinates (the list's 4-point top margin included).
    qint64 rowTop(qsizetype row) const;
    qint64 contentHeight() const;
    // The row whose bottom is at the bottom of the view, when the list is scrolled to its end.
    qsizetype lastVisibleRow() const;
    // How many row messages were laid out since the list was made: an idle list lays out none.
    qint64 layoutPasses() const { return m_layoutPasses; }

Q_SIGNALS:
    void selectedEntryIDChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void handleAppended(qsizetype first, qsizetype last);
    void handleReset();
    void scheduleRefresh();
    void refresh();
    void updateScrollBar();
    void scrollToBottom();
    int measure(qsizetype row);
    int defaultHeight() const;
    int rowHeight(qsizetype row) const;
    void setHeight(qsizetype row, int height);
    void rebuildTree();
    qint64 prefix(qsizetype count) const;
    void layoutMessage(QTextLayout& layout, const LogEntry& entry, int width) const;
    // The laid-out message of a row at the current width, made once and kept while the row is near the view.
    QTextLayout& rowLayout(qsizetype row);
    void dropLayouts();
    int messageLeft() const;
    int wrapWidth() const;

    QPointer<LogPanelModel> m_model;
    std::vector<int> m_heights;  // 0 = not measured yet
    std::vector<qint64> m_tree;  // 1-based Fenwick tree over the effective heights
    std::optional<QUuid> m_selectedEntryID;
    QTimer m_refreshTimer;
    bool m_followBottom = false;
    int m_measuredWidth = -1;
    qint64 m_layoutPasses = 0;
    std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_layouts;
};

} // namespace orvex
