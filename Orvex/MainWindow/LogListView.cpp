#include "Orvex/MainWindow/LogListView.h"

#include "Orvex/Data/LogEntry.h"
#include "Orvex/MainWindow/LogEntryView.h"
#include "Orvex/MainWindow/LogPanelModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace orvex {

namespace {
constexpr int kListMargin = 4;   // empty space above the first row and below the last
constexpr int kRowSpacing = 1;
constexpr int kRefreshMs = 16;   // one redraw per screen frame at most, however fast lines arrive
}

LogListView::LogListView(LogPanelModel& model, QWidget* parent) : QAbstractScrollArea(parent), m_model(&model)
{
    setObjectName(QStringLiteral("logList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont small = font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
    setFont(small);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LogListView::refresh);
    connect(&model, &LogPanelModel::rowsAppended, this, &LogListView::handleAppended);
    connect(&model, &LogPanelModel::rowsReset, this, &LogListView::handleReset);
    connect(&model, &LogPanelModel::rowCountChanged, this, [this] {
        m_followBottom = true;
        scheduleRefresh();
    });
    handleReset();
}

int LogListView::defaultHeight() const
{
    return fontMetrics().height() + 2 + kRowSpacing;
}

int LogListView::rowHeight(qsizetype row) const
{
    const int h = m_heights[size_t(row)];
    return h > 0 ? h : defaultHeight();
}

qint64 LogListView::prefix(qsizetype count) const
{
    qint64 sum = 0;
    for (qsizetype i = count; i > 0; i -= i & -i)
        sum += m_tree[size_t(i)];
    return sum;
}

void LogListView::rebuildTree()
{
    const size_t n = m_heights.size();
    m_tree.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        m_tree[i] += rowHeight(qsizetype(i - 1));
        const size_t parent = i + (i & -i);
        if (parent <= n)
            m_tree[parent] += m_tree[i];
    }
}

void LogListView::setHeight(qsizetype row, int height)
{
    const int delta = height - rowHeight(row);
    m_heights[size_t(row)] = height;
    if (delta == 0)
        return;
    for (size_t i = size_t(row) + 1; i < m_tree.size(); i += i & -i)
        m_tree[i] += delta;
}

qint64 LogListView::rowTop(qsizetype row) const
{
    return kListMargin + prefix(row);
}

qint64 LogListView::contentHeight() const
{
    return 2 * kListMargin + prefix(qsizetype(m_heights.size()));
}

qsizetype LogListView::rowAt(int viewportY) const
{
    const qint64 y = qint64(verticalScrollBar()->value()) + viewportY - kListMargin;
    const qsizetype n = qsizetype(m_heights.size());
    if (y < 0 || n == 0 || y >= prefix(n))
        return -1;
    // Fenwick descent: the largest count whose prefix stays at or below y.
    qsizetype position = 0;
    qint64 remaining = y;
    qsizetype mask = 1;
    while (mask * 2 <= n)
        mask *= 2;
    for (; mask > 0; mask /= 2) {
        const qsizetype next = position + mask;
        if (next <= n && m_tree[size_t(next)] <= remaining) {
            position = next;
            remaining -= m_tree[size_t(next)];
        }
    }
    return position;
}

qsizetype LogListView::lastVisibleRow() const
{
    return rowAt(viewport()->height() - 1 - kListMargin);
}

void LogListView::handleAppended(qsizetype first, qsizetype last)
{
    for (qsizetype row = first; row <= last; ++row) {
        m_heights.push_back(0);
        // Appending to a Fenwick tree: the new node covers the rows since its lowest set bit.
        const size_t i = m_heights.size();
        m_tree.push_back(0);
        const size_t lowbit = i & -i;
        m_tree[i] = rowHeight(qsizetype(i - 1)) + (prefix(qsizetype(i - 1)) - prefix(qsizetype(i - lowbit)));
    }
    scheduleRefresh();
}

void LogListView::handleReset()
{
    dropLayouts();
    m_heights.assign(size_t(m_model ? m_model->rowCount() : 0), 0);
    rebuildTree();
    scheduleRefresh();
}

void LogListView::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void LogListView::refresh()
{
    if (m_followBottom) {
        m_followBottom = false;
        scrollToBottom();
    } else {
        updateScrollBar();
    }
    viewport()->update();
}

void LogListView::updateScrollBar()
{
    const qint64 overflow = std::max<qint64>(0, contentHeight() - viewport()->height());
    verticalScrollBar()->setRange(0, int(std::min<qint64>(overflow, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(defaultHeight());
}

void LogListView::scrollToBottom()
{
    const qsizetype n = qsizetype(m_heights.size());
    if (n == 0) {
        updateScrollBar();
        return;
    }
    // Measure the rows that will be on screen first, so the last row really ends at the bottom edge.
    int covered = 0;
    for (qsizetype row = n - 1; row >= 0 && covered < viewport()->height(); --row)
        covered += measure(row);
    updateScrollBar();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Rows wrap as if the scroll bar were always there. Were they to use the width it leaves, its coming and going would
// change the rows' heights, which decide whether it is needed: a few wrapped rows that fit the full width but not
// the narrower one would show and hide it, and measure every row again, on every event-loop turn for ever.
int LogListView::wrapWidth() const
{
    const QScrollBar* bar = verticalScrollBar();
    const bool overlay = style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar);
    return contentsRect().width() - (overlay ? 0 : bar->sizeHint().width());
}

int LogListView::messageLeft() const
{
    return LogEntryView::messageOffset(fontMetrics());
}

void LogListView::layoutMessage(QTextLayout& layout, const LogEntry& entry, int width) const
{
    LogEntryView::layoutMessage(layout, entry, font(), palette());
    layout.beginLayout();
    // Each wrapped line goes below the one before: left at 0 they would all be drawn over the first.
    qreal y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(width, 20));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
}

QTextLayout& LogListView::rowLayout(qsizetype row)
{
    auto found = m_layouts.find(row);
    if (found != m_layouts.end())
        return *found->second;
    // Only the rows around the view are ever laid out; the cache starts over long before it grows large.
    if (m_layouts.size() > 512)
        m_layouts.clear();
    auto layout = std::make_unique<QTextLayout>();
    ++m_layoutPasses;
    layoutMessage(*layout, m_model->entryAt(row), wrapWidth() - 2 * LogEntryView::horizontalMargin - messageLeft());
    return *m_layouts.emplace(row, std::move(layout)).first->second;
}

void LogListView::dropLayouts()
{
    m_layouts.clear();
}

int LogListView::measure(qsizetype row)
{
    if (m_heights[size_t(row)] > 0)
        return m_heights[size_t(row)];
    const QTextLayout& layout = rowLayout(row);
    const int textHeight = std::max(int(std::ceil(layout.boundingRect().height())), fontMetrics().height());
    const int height = textHeight + 2 * LogEntryView::verticalMargin + kRowSpacing;
    setHeight(row, height);
    return height;
}

void LogListView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (!m_model)
        return;
    const qsizetype n = qsizetype(m_heights.size());
    qsizetype row = std::max<qsizetype>(rowAt(0), 0);
    if (rowAt(0) < 0 && verticalScrollBar()->value() > kListMargin)
        row = n; // scrolled past the end
    const int width = viewport()->width();
    bool heightsChanged = false;
    for (; row < n; ++row) {
        const int before = rowHeight(row);
        const int height = measure(row);
        heightsChanged |= height != before;
        const qint64 top = rowTop(row) - verticalScrollBar()->value();
        if (top >= viewport()->height())
            break;
        const LogEntry& entry = m_model->entryAt(row);
        const QRect rect(0, int(top), width, height - kRowSpacing);
        if (m_selectedEntryID && entry.id == *m_selectedEntryID) {
            QColor accent = palette().color(QPalette::Highlight);
            accent.setAlphaF(0.2);
            painter.fillRect(rect, accent);
        }
        LogEntryView::paint(painter, rect, entry, rowLayout(row), font(), palette());
    }
    if (heightsChanged)
        QMetaObject::invokeMethod(this, [this] { updateScrollBar(); }, Qt::QueuedConnection);
}

void LogListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (wrapWidth() != m_measuredWidth) {
        // Wrapping depends on the width: every row is measured again when it next shows.
        m_measuredWidth = wrapWidth();
        dropLayouts();
        std::fill(m_heights.begin(), m_heights.end(), 0);
        rebuildTree();
    }
    updateScrollBar();
}

void LogListView::mousePressEvent(QMouseEvent* event)
{
    const qsizetype row = rowAt(int(event->position().y()));
    if (row < 0 || !m_model)
        return;
    const QUuid id = m_model->entryAt(row).id;
    if (m_selectedEntryID == id)
        return;
    m_selectedEntryID = id;
    viewport()->update();
    Q_EMIT selectedEntryIDChanged();
}

void LogListView::scrollContentsBy(int, int)
{
    viewport()->update();
}

} // namespace orvex
