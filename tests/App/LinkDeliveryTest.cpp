// Opened links: only the app's own scheme is taken, links wait while the app is not ready and then go to the one
// handler in order, one per turn of the event loop.
#include "Orvex/App/LinkDelivery.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace orvex;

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

    EXPECT_EQ(LinkDelivery::linksInArguments({QStringLiteral("-style"), QStringLiteral("vantrel-orvex://a"),
                                              QStringLiteral("file.gpx"), QStringLiteral("vantrel-orvex://b")}),
              (QStringList{QStringLiteral("vantrel-orvex://a"), QStringLiteral("vantrel-orvex://b")}));
}

TEST(LinkDelivery, QueuesUntilEveryHoldIsReleasedThenDeliversInOrderOnePerTurn)
{
    LinkDelivery delivery;
    QStringList handled;
    delivery.setHandler([&](const QUrl& link) { handled << link.toString(); });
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
    int handled = 0;
    delivery.setHandler([&](const QUrl&) { ++handled; });
    delivery.hold(QStringLiteral("window"));
    for (int i = 0; i < LinkDelivery::maxQueued + 100; ++i)
        delivery.enqueue(QStringLiteral("vantrel-orvex://route/import?rid=%1").arg(i));
    EXPECT_EQ(delivery.queuedCount(), LinkDelivery::maxQueued);
    delivery.release(QStringLiteral("window"));
    for (int i = 0; i < LinkDelivery::maxQueued * 2 && delivery.queuedCount() > 0; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(handled, LinkDelivery::maxQueued);
}
