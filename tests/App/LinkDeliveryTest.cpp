// Opened links: only the app's own scheme is taken, links wait while the app is not ready and then go to the one
// handler in order, one per turn of the event loop.
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/Marketplace/URLSchemeHandler.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QAction>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

using namespace orvex;

namespace {

QCoro::Task<> record(QStringList* handled, QUrl link)
{
    handled->append(link.toString());
    co_return;
}

// A handler whose work lasts until `gate` is triggered, the way a link's confirmation dialog lasts until it is answered.
QCoro::Task<> waitAtGate(QAction* gate, int* running, int* mostAtOnce, int* handled)
{
    ++*running;
    *mostAtOnce = std::max(*mostAtOnce, *running);
    co_await qCoro(gate, &QAction::triggered);
    --*running;
    ++*handled;
}

// The log lines that count dropped links.
QStringList droppedLines(const SystemLogCapture& log)
{
    QStringList lines;
    for (const SystemLogCapture::Line& line : log.lines()) {
        if (line.message.contains(QStringLiteral("已略過")))
            lines.append(line.message);
    }
    return lines;
}

} // namespace

TEST(LinkDelivery, TakesOnlyLinksOfTheAppsScheme)
{
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"vantrel-orvex://install/route/01HZX", true},
        {"VANTREL-ORVEX://route/import?rid=7", true},
        {"vantrel-orvex://poi/import?pid=%E5%8F%B0", true},
        {"  vantrel-orvex://route/import?rid=7  ", true},
        {"https://example.com/vantrel-orvex://x", false},
        {"vantrel-orvexx://route/import", false},
        {"javascript:alert(1)", false},
        {"/home/user/vantrel-orvex", false},
        {"--platform", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkDelivery::parseLink(QString::fromUtf8(c.text)).has_value(), c.accepted) << c.text;

    // A link of ours that Qt cannot read still reaches the handler, which tells the user it is malformed.
    for (const char* text : {"vantrel-orvex://install/route/%zz", "Vantrel-Orvex://route/import?rid=a b"}) {
        const auto link = LinkDelivery::parseLink(QString::fromUtf8(text));
        ASSERT_TRUE(link.has_value()) << text;
        EXPECT_FALSE(link->isValid());
        EXPECT_EQ(URLSchemeHandler::parse(*link),
                  (URLSchemeHandler::Command{URLSchemeHandler::Command::Kind::invalid, QStringLiteral("URL 格式錯誤")}));
    }
    EXPECT_EQ(LinkDelivery::linksInArguments({QStringLiteral("vantrel-orvex://install/poi/%zz")}).size(), 1);

    EXPECT_EQ(LinkDelivery::linksInArguments({QStringLiteral("-style"), QStringLiteral("vantrel-orvex://a"),
                                              QStringLiteral("file.gpx"), QStringLiteral("vantrel-orvex://b")}),
              (QStringList{QStringLiteral("vantrel-orvex://a"), QStringLiteral("vantrel-orvex://b")}));
}

TEST(LinkDelivery, QueuesUntilEveryHoldIsReleasedThenDeliversInOrderOnePerTurn)
{
    LinkDelivery delivery;
    QStringList handled;
    delivery.setHandler([&](const QUrl& link) { return record(&handled, link); });
    delivery.hold(QStringLiteral("window"));
    delivery.hold(QStringLiteral("session"));

    delivery.enqueue({QStringLiteral("vantrel-orvex://a"), QStringLiteral("http://not-ours"),
                      QStringLiteral("vantrel-orvex://b")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled.isEmpty());
    EXPECT_EQ(delivery.queuedCount(), 2);

    delivery.release(QStringLiteral("window"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled.isEmpty()) << "the session restore still holds them";

    delivery.release(QStringLiteral("session"));
    // Never from inside the call that made the app ready, and never all at once.
    EXPECT_TRUE(handled.isEmpty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(handled.size(), 1);
    for (int i = 0; i < 10 && handled.size() < 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(handled, (QStringList{QStringLiteral("vantrel-orvex://a"), QStringLiteral("vantrel-orvex://b")}));

    // Once ready, a new link goes straight through on the next turn.
    delivery.enqueue(QStringLiteral("vantrel-orvex://d"));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled.last(), QStringLiteral("vantrel-orvex://d"));
}

TEST(LinkDelivery, AFloodWhileNotReadyKeepsTheFirstAndTheNewest)
{
    LinkDelivery delivery;
    QStringList handledLinks;
    delivery.setHandler([&](const QUrl& link) { return record(&handledLinks, link); });
    delivery.hold(QStringLiteral("window"));
    SystemLogCapture log;
    for (int i = 0; i < 1000; ++i)
        delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(i));
    EXPECT_EQ(delivery.queuedCount(), 1 + LinkDelivery::maxWaiting);
    delivery.release(QStringLiteral("window"));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(handledLinks, (QStringList{QStringLiteral("vantrel-orvex://route/import?rid=0"),
                                         QStringLiteral("vantrel-orvex://route/import?rid=999")}));
    EXPECT_EQ(droppedLines(log), QStringList{QStringLiteral("同時開啟的連結過多，已略過 998 個，只處理最新的一個")});
}

TEST(LinkDelivery, ABurstLeavesOneDialogShownOneWaitingAndTheLinkAfterItIsHandled)
{
    LinkDelivery delivery;
    QAction gate;
    int running = 0;
    int mostAtOnce = 0;
    int handled = 0;
    QStringList delivered;
    QObject::connect(&delivery, &LinkDelivery::delivered, [&](const QUrl& link) { delivered.append(link.toString()); });
    delivery.setHandler([&](const QUrl&) { return waitAtGate(&gate, &running, &mostAtOnce, &handled); });

    SystemLogCapture log;
    delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=first"));
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(running, 1);
    // The burst arrives in pieces over many turns, as from many later starts, while the first dialog is up.
    for (int piece = 0; piece < 100; ++piece) {
        for (int i = 0; i < 100; ++i)
            delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(piece * 100 + i));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(running, 1) << "the first link's dialog is up; every other link waits";
    EXPECT_EQ(delivery.queuedCount(), LinkDelivery::maxWaiting);
    // The real link the user sends after the burst takes the waiting place.
    delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=real"));

    // Two answers end it all: the one shown and the one waiting.
    for (int round = 0; round < 2; ++round) {
        gate.trigger();
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_FALSE(delivery.isHandling());
    EXPECT_EQ(delivery.queuedCount(), 0);
    EXPECT_EQ(delivered, (QStringList{QStringLiteral("vantrel-orvex://route/import?rid=first"),
                                      QStringLiteral("vantrel-orvex://route/import?rid=real")}));
    EXPECT_EQ(droppedLines(log), QStringList{QStringLiteral("同時開啟的連結過多，已略過 10000 個，只處理最新的一個")});

    // Later links go through as before, and a later burst gets a line of its own once its count is known.
    delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=late"));
    QCoreApplication::processEvents();
    EXPECT_EQ(running, 1);
    for (int i = 0; i < 5; ++i)
        delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=again%1").arg(i));
    EXPECT_TRUE(test::waitUntil([&] { return droppedLines(log).size() == 2; }, 5000));
    EXPECT_EQ(droppedLines(log).last(), QStringLiteral("同時開啟的連結過多，已略過 4 個，只處理最新的一個"));
    gate.trigger();
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    gate.trigger();
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(delivered.last(), QStringLiteral("vantrel-orvex://route/import?rid=again4"));
    EXPECT_EQ(handled, 4);
}

// A second link is told as waiting its turn once, whether it came after the first link's dialog was up or within the
// same turn of the event loop as the first (two openers at once), before that one was handed over.
TEST(LinkDelivery, ALinkBehindAnotherIsToldAsWaitingWhicheverTurnItCameIn)
{
    for (const bool sameTurn : {false, true}) {
        SCOPED_TRACE(sameTurn ? "same turn" : "later turn");
        LinkDelivery delivery;
        QAction gate;
        int running = 0;
        int mostAtOnce = 0;
        int handled = 0;
        delivery.setHandler([&](const QUrl&) { return waitAtGate(&gate, &running, &mostAtOnce, &handled); });
        SystemLogCapture log;
        delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=first"));
        if (!sameTurn) {
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
        }
        delivery.enqueue(QStringLiteral("vantrel-orvex://poi/import?pid=second"));
        delivery.enqueue(QStringLiteral("vantrel-orvex://poi/import?pid=third"));
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        QStringList waiting;
        for (const SystemLogCapture::Line& line : log.lines()) {
            if (line.message.contains(QStringLiteral("連結已排入佇列")))
                waiting.append(line.message);
        }
        EXPECT_EQ(waiting, QStringList{QStringLiteral(
                               "連結已排入佇列，待前一個連結處理完成：vantrel-orvex://poi/import?pid=second")});
        EXPECT_EQ(running, 1);
        gate.trigger();
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        gate.trigger();
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
}
