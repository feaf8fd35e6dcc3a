// The log panel: which rows it shows and how it keeps them while lines arrive, the list following the newest
// row, the header's controls and the drag that resizes it.
#include "Orvex/Data/LogStore.h"
#include "Orvex/MainWindow/DebugAreaView.h"
#include "Orvex/MainWindow/LogListView.h"
#include "Orvex/MainWindow/LogPanelModel.h"
#include "Orvex/Platform/UserDefaults.h"
#include "tests/support/TaskRunner.h"

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;

namespace {

struct Fixture {
    QTemporaryDir temp;
    UserDefaults defaults{temp.path() + QStringLiteral("/defaults.json")};
    LogStore store{defaults, std::make_unique<LogFileManager>(temp.path() + QStringLiteral("/logs")),
                   LogStore::AppVersion{QStringLiteral("1.0"), QStringLiteral("1")}};

    Fixture()
    {
        defaults.setBool(QStringLiteral("verboseLogging"), true);
        store.setEntries({}); // the start banner
    }
};

QStringList rowsOf(const LogPanelModel& model)
{
    QStringList rows;
    for (qsizetype row = 0; row < model.rowCount(); ++row)
        rows.append(model.entryAt(row).plainText());
    return rows;
}

// Waits out the list's coalesced refresh.
void settle()
{
    QTest::qWait(40);
    processEvents();
}

} // namespace

TEST(LogPanelModelTest, FiltersByLevelAndTextAndKeepsUpWithAppendsAndClears)
{
    Fixture f;
    f.store.append(LogEntry::make(LogLevel::debug, {{"trace", LogSegmentRole::plain}}));
    f.store.info(QStringLiteral("Tunnel up"));
    f.store.append(LogEntry::make(LogLevel::warn, {{"[", LogSegmentRole::plain},
                                                   {"iPhone", LogSegmentRole::name},
                                                   {"] 逾時", LogSegmentRole::plain}}));
    LogPanelModel model(f.store);
    EXPECT_EQ(rowsOf(model), (QStringList{"Tunnel up", "[iPhone] 逾時"})) << "debug lines are never shown";

    QSignalSpy appended(&model, &LogPanelModel::rowsAppended);
    QSignalSpy reset(&model, &LogPanelModel::rowsReset);
    f.store.error(QStringLiteral("TUNNEL down"));
    f.store.append(LogEntry::make(LogLevel::debug, {{"tunnel trace", LogSegmentRole::plain}}));
    EXPECT_EQ(appended.count(), 1) << "one row for the shown line, none for the debug one";
    EXPECT_EQ(reset.count(), 0) << "an append never rebuilds the rows";

    struct Row {
        std::optional<LogLevel> level;
        QString search;
        QStringList rows;
    };
    const Row rows[] = {
        {std::nullopt, "tunnel", {"Tunnel up", "TUNNEL down"}},
        {std::nullopt, "TUNNEL D", {"TUNNEL down"}},
        {std::nullopt, "up[iphone", {}}, // the end of one line and the start of the next are not one text
        {std::nullopt, "逾", {"[iPhone] 逾時"}},
        {std::nullopt, "n", {"Tunnel up", "[iPhone] 逾時", "TUNNEL down"}}, // several hits in a line, one row
        {LogLevel::warn, "", {"[iPhone] 逾時"}},
        {LogLevel::debug, "", {"trace", "tunnel trace"}},
        {LogLevel::info, "phone", {}},
        {std::nullopt, "", {"Tunnel up", "[iPhone] 逾時", "TUNNEL down"}},
    };
    for (const Row& row : rows) {
        f.store.setFilterLevel(row.level);
        f.store.setSearchText(row.search);
        EXPECT_EQ(rowsOf(model), row.rows) << row.search.toStdString();
        EXPECT_EQ(f.store.filteredEntries().size(), row.rows.size()) << "the same rows as the store's own filter";
    }

    // Narrowing the search keystroke by keystroke, then a line arriving that matches.
    f.store.setSearchText(QStringLiteral("t"));
    f.store.setSearchText(QStringLiteral("tu"));
    f.store.setSearchText(QStringLiteral("tun"));
    EXPECT_EQ(rowsOf(model), (QStringList{"Tunnel up", "TUNNEL down"}));
    f.store.warn(QStringLiteral("tunnel again"));
    EXPECT_EQ(rowsOf(model).back(), QStringLiteral("tunnel again"));
    f.store.setSearchText(QStringLiteral("tu"));
    EXPECT_EQ(rowsOf(model).size(), 3) << "widening the search looks at the whole log again";

    // Clearing with a level chosen drops everything, the filter stays.
    f.store.setFilterLevel(LogLevel::error);
    f.store.setEntries({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(f.store.filterLevel(), LogLevel::error);
    f.store.error(QStringLiteral("tunnel after clear"));
    EXPECT_EQ(rowsOf(model), QStringList{"tunnel after clear"});
}

TEST(DebugAreaViewTest, HeaderControlsDriveTheStoreAndTheListFollowsTheNewestRow)
{
    Fixture f;
    DebugAreaView panel(f.store, f.defaults);
    panel.resize(600, 150);
    panel.setExpanded(true);
    panel.show();
    EXPECT_EQ(panel.height(), 150);

    for (int i = 0; i < 200; ++i)
        f.store.info(QStringLiteral("第 %1 行 ").arg(i) + QString(i % 7 == 0 ? 300 : 10, QLatin1Char('x')));
    settle();
    LogListView* list = panel.list();
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->lastVisibleRow(), 199) << "the newest row stands at the bottom";
    EXPECT_GT(list->contentHeight(), 200 * list->fontMetrics().height()) << "long lines wrap and take more room";
    // Row 196 is a long one near the bottom: its wrapped lines stack below each other instead of over the first.
    const qint64 longRow = list->rowTop(197) - list->rowTop(196);
    const qint64 shortRow = list->rowTop(198) - list->rowTop(197);
    EXPECT_GE(longRow, shortRow + 2 * list->fontMetrics().height());

    // Scrolled up, a new line brings the list back down.
    list->verticalScrollBar()->setValue(0);
    f.store.warn(QStringLiteral("new line"));
    settle();
    EXPECT_EQ(list->lastVisibleRow(), 200);

    // A click highlights the row under the pointer.
    const int y = int(list->rowTop(198) - list->verticalScrollBar()->value() + 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, y));
    EXPECT_EQ(list->selectedEntryID(), f.store.entries()[198].id);

    panel.levelMenu()->setCurrentIndex(panel.levelMenu()->findData(int(LogLevel::warn)));
    Q_EMIT panel.levelMenu()->activated(panel.levelMenu()->currentIndex());
    EXPECT_EQ(f.store.filterLevel(), LogLevel::warn);
    EXPECT_FALSE(panel.clearSearchButton()->isVisible());
    QTest::keyClicks(panel.searchField(), QStringLiteral("new"));
    EXPECT_EQ(f.store.searchText(), QStringLiteral("new"));
    EXPECT_TRUE(panel.clearSearchButton()->isVisible());
    QTest::mouseClick(panel.clearSearchButton(), Qt::LeftButton);
    EXPECT_EQ(f.store.searchText(), QString());
    EXPECT_TRUE(panel.searchField()->text().isEmpty());

    QTest::mouseClick(panel.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(f.store.entries().isEmpty());
    EXPECT_EQ(f.store.filterLevel(), LogLevel::warn);
    QSignalSpy collapse(&panel, &DebugAreaView::collapseRequested);
    QTest::mouseClick(panel.collapseButton(), Qt::LeftButton);
    EXPECT_EQ(collapse.count(), 1);
}

// A few wrapped rows that fit the panel's width without a scroll bar but not beside one: the list must settle
// instead of showing and hiding its scroll bar and measuring every row again on each turn of the event loop.
TEST(DebugAreaViewTest, AnIdlePanelStopsLayingOutAndPainting)
{
    Fixture f;
    DebugAreaView panel(f.store, f.defaults);
    panel.resize(600, 150);
    panel.setExpanded(true);
    panel.show();
    LogListView* list = panel.list();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    list->viewport()->installEventFilter(&counter);

    // Each added row moves the content's height past another point; one of them lands between the rows' height
    // at the full width and at the width beside the scroll bar, whatever the font.
    for (int rows = 1; rows <= 6; ++rows) {
        f.store.info(QStringLiteral("第 %1 行 ").arg(rows) + QString(140 + 13 * rows, QLatin1Char('x')));
        settle();
        QTest::qWait(60);
        const qint64 layoutsBefore = list->layoutPasses();
        const int paintsBefore = counter.paints;
        QTest::qWait(300);
        processEvents();
        EXPECT_EQ(list->layoutPasses(), layoutsBefore) << rows << " rows: the idle list keeps laying out rows";
        EXPECT_LE(counter.paints - paintsBefore, 1) << rows << " rows: the idle list keeps painting";
    }
}

TEST(DebugAreaViewTest, DraggingTheHeaderResizesWithinItsBoundsAndIsRemembered)
{
    EXPECT_EQ(DebugAreaView::resizedHeight(150, -1000, 80, 400), 400);
    EXPECT_EQ(DebugAreaView::resizedHeight(150, 1000, 80, 400), 80);
    EXPECT_EQ(DebugAreaView::resizedHeight(150, -30, 80, 400), 180);

    Fixture f;
    DebugAreaView panel(f.store, f.defaults);
    panel.setExpanded(true);
    panel.resize(600, 150);
    panel.show();
    QWidget* handle = panel.resizeArea();
    const QPoint start(handle->width() - 5, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QMouseEvent up(QEvent::MouseMove, QPointF(start) + QPointF(0, -30), handle->mapToGlobal(QPointF(start) + QPointF(0, -30)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &up);
    EXPECT_EQ(panel.height(), 180) << "dragging up makes the panel taller";
    QMouseEvent far(QEvent::MouseMove, QPointF(start) + QPointF(0, -2000),
                    handle->mapToGlobal(QPointF(start) + QPointF(0, -2000)), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &far);
    EXPECT_EQ(panel.height(), 400);
    QMouseEvent down(QEvent::MouseMove, QPointF(start) + QPointF(0, 3000),
                     handle->mapToGlobal(QPointF(start) + QPointF(0, 3000)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &down);
    EXPECT_EQ(panel.height(), 80);
    QTest::mouseRelease(handle, Qt::LeftButton);
    EXPECT_EQ(f.defaults.doubleValue(QStringLiteral("debugArea.panelHeight")), 80.0);

    panel.setExpanded(false);
    EXPECT_FALSE(panel.isVisible()) << "collapsed, the panel takes no room";
}
