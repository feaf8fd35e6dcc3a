// Opened links: only the app's own scheme is taken, links wait while the app is not ready and then go to the one
// handler in order, one per turn of the event loop.
#include "Orvex/App/LinkDelivery.h"
#include "Orvex/Marketplace/URLSchemeHandler.h"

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
                      QStringLiteral("vantrel-orvex://b"), QStringLiteral("vantrel-orvex://c")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled.isEmpty());
    EXPECT_EQ(delivery.queuedCount(), 3);

    delivery.release(QStringLiteral("window"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled.isEmpty()) << "the session restore still holds them";

    delivery.release(QStringLiteral("session"));
    // Never from inside the call that made the app ready, and never all at once.
    EXPECT_TRUE(handled.isEmpty());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_GE(handled.size(), 1);
    EXPECT_LT(handled.size(), 3);
    for (int i = 0; i < 10 && handled.size() < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(handled, (QStringList{QStringLiteral("vantrel-orvex://a"), QStringLiteral("vantrel-orvex://b"),
                                    QStringLiteral("vantrel-orvex://c")}));

    // Once ready, a new link goes straight through on the next turn.
    delivery.enqueue(QStringLiteral("vantrel-orvex://d"));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled.last(), QStringLiteral("vantrel-orvex://d"));
}

TEST(LinkDelivery, AFloodIsCappedWhileWaiting)
{
    LinkDelivery delivery;
    QStringList handledLinks;
    delivery.setHandler([&](const QUrl& link) { return record(&handledLinks, link); });
    delivery.hold(QStringLiteral("window"));
    for (int i = 0; i < LinkDelivery::maxQueued + 100; ++i)
        delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(i));
    EXPECT_EQ(delivery.queuedCount(), LinkDelivery::maxQueued);
    delivery.release(QStringLiteral("window"));
    for (int i = 0; i < LinkDelivery::maxQueued * 2 && delivery.queuedCount() > 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(handledLinks.size(), LinkDelivery::maxQueued);
}

TEST(LinkDelivery, ABurstGetsOneHandlerAtATimeAndTheRestWaitInTheCappedQueue)
{
    LinkDelivery delivery;
    QAction gate;
    int running = 0;
    int mostAtOnce = 0;
    int handled = 0;
    delivery.setHandler([&](const QUrl&) { return waitAtGate(&gate, &running, &mostAtOnce, &handled); });

    for (int i = 0; i < 10000; ++i)
        delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(i));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(running, 1) << "the first link's dialog is up; every other link waits";
    EXPECT_TRUE(delivery.isHandling());
    EXPECT_EQ(delivery.queuedCount(), LinkDelivery::maxQueued - 1);

    // Answering one dialog brings up the next, never more than one.
    for (int round = 0; round < LinkDelivery::maxQueued * 2 && handled < LinkDelivery::maxQueued; ++round) {
        gate.trigger();
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    EXPECT_EQ(handled, LinkDelivery::maxQueued);
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_FALSE(delivery.isHandling());

    // A link that arrives after the burst is handled at once.
    delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=late"));
    QCoreApplication::processEvents();
    EXPECT_EQ(running, 1);
    gate.trigger();
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(handled, LinkDelivery::maxQueued + 1);
}
