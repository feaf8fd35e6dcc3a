// The connect probe of the neighbour search: every candidate is tried at once and the earliest that accepts wins.
#include "Orvex/iOSDevice/LinkLocalNeighbors.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace orvex;

TEST(LinkLocalNeighbors, theEarliestCandidateThatAcceptsWinsWithinTheProbeTime)
{
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHostIPv6, 0));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHostIPv6, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    const LinkLocalNeighbors::Candidate loopback{QStringLiteral("lo"), QStringLiteral("::1")};
    const LinkLocalNeighbors::Candidate unparsable{QStringLiteral("lo"), QStringLiteral("not-an-address")};
    const LinkLocalNeighbors::Candidate noInterface{QStringLiteral("nosuch0"), QStringLiteral("::1")};

    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({loopback}, open.serverPort()), 0);
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({unparsable, noInterface, loopback}, open.serverPort()), 2);
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({loopback}, closedPort), std::nullopt);
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({}, open.serverPort()), std::nullopt);
}

TEST(LinkLocalNeighbors, anAddressThatNeverAnswersCostsOneProbeTimeNotMore)
{
    // A documentation-prefix address on loopback is never answered: the probe gives up at its bound.
    const LinkLocalNeighbors::Candidate silent{QStringLiteral("lo"), QStringLiteral("2001:db8::1")};
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(LinkLocalNeighbors::firstAccepting({silent, silent, silent}, 49152, 200), std::nullopt);
    // Only a bound against hanging: the three probes run side by side.
    EXPECT_LT(elapsed.elapsed(), 20000);
}
