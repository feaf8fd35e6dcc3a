// The pairing-service search on the local link: the text rules it applies, the answer without an mDNS daemon, and
// two phones announced by a real avahi-daemon in a private network namespace, browsed by another daemon across a
// veth link.
#include "Orvex/Pairing/DNSSDCLIBrowser.h"
#include "Orvex/Pairing/ManualPairingBrowser.h"
#include "Orvex/Pairing/RemotePairingBrowser.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/Bonjour.h"
#include "Orvex/Platform/SystemLog.h"

#include "tests/support/AvahiNetnsPair.h"
#include "tests/support/TaskRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace orvex;
using namespace orvex::test;

namespace {

template<class T>
iOSDeviceError expectDeviceError(QCoro::Task<T> task, int timeoutMs = 20000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const iOSDeviceError& error) {
        return error;
    }
    ADD_FAILURE() << "no iOSDeviceError was thrown";
    return iOSDeviceError(iOSDeviceError::Case::deviceLocked);
}

} // namespace

TEST(DNSSDText, HostNamesCompareWithoutCaseLocalSuffixOrTrailingDashes)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Kais-iPhone.local.", "kais-iphone"}, {"Kais-iPhone.local", "kais-iphone"}, {"iPhone-2-.local", "iphone-2"},
        {"iPhone--", "iphone"},                {"host.local.local", "host.local"},  {".local.", ""},
        {"PEER.LOCAL.", "peer"},               {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeHostName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(DNSSDText, ExcerptCutsAt300CharactersAndShowsLineBreaks)
{
    EXPECT_EQ(DNSSDCLIBrowser::outputExcerpt(QStringLiteral("a\nb\n")), QStringLiteral("a | b | "));
    const QString longOutput = QString(299, QLatin1Char('x')) + QStringLiteral("\nyyyy");
    EXPECT_EQ(DNSSDCLIBrowser::outputExcerpt(longOutput), QString(299, QLatin1Char('x')) + QStringLiteral(" | "));
}

TEST(DNSSDText, EveryTxtItemIsItsOwnEntry)
{
    // A record of several items must not collapse into one value (the other items polluting it).
    const auto entries = DNSSDCLIBrowser::txtEntries(
        {"identifier=ABC", "model=iPhone15,2", "flag", "=novalue", "empty=", "url=a=b", "model=later"});
    const QMap<QString, QString> expected{
        {QStringLiteral("identifier"), QStringLiteral("ABC")},
        {QStringLiteral("model"), QStringLiteral("later")},
        {QStringLiteral("url"), QStringLiteral("a=b")},
    };
    EXPECT_EQ(entries, expected);
}

// No mDNS daemon: every query answers "nothing found" at once, with a line in the log saying why.
TEST(DNSSDNoDaemon, WithoutASystemBusTheSearchEndsAtOnceWithNothingFound)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvex-no-bus", 1);
    SystemLogCapture log;
    QElapsedTimer timer;
    timer.start();
    RemotePairingBrowser browser;
    const iOSDeviceError error = expectDeviceError(browser.findDevice(QStringLiteral("eth0")), 10000);
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::mdnsDiscoveryFailed);
    EXPECT_TRUE(error.payload().startsWith(QStringLiteral("dns-sd -B 無 Add 行（output: "))) << error.payload().toStdString();
    EXPECT_TRUE(error.payload().contains(QStringLiteral("avahi-daemon 無法使用"))) << error.payload().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("avahi-daemon 無法使用")));
    // Not a time-out of the browse window: the daemon's absence is known before any waiting starts.
    EXPECT_LT(timer.elapsed(), 1400);

    const iOSDeviceError lookup = expectDeviceError(
        DNSSDCLIBrowser::lookupInstance(QStringLiteral("iPhone"), QStringLiteral("_remotepairing._tcp")), 10000);
    EXPECT_TRUE(lookup.payload().startsWith(QStringLiteral("dns-sd -L 無 'can be reached at' 行（output: ")));
    const iOSDeviceError resolve = expectDeviceError(DNSSDCLIBrowser::resolveIPv6(QStringLiteral("x.local")), 10000);
    EXPECT_TRUE(resolve.payload().startsWith(QStringLiteral("dns-sd -G v6 無 Add 行（output: ")));
}

TEST(DNSSDNoDaemon, ABusWithoutTheDaemonFailsTheLiveBrowserAtOnce)
{
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (dbus.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("bus"));
    QProcess bus;
    bus.start(dbus, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                     QStringLiteral("--address=unix:path=") + socket});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, 10000));
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).toUtf8().constData(), 1);

    BonjourBrowser browser(QStringLiteral("_remotepairing-manual-pairing._tcp"));
    browser.start();
    ASSERT_TRUE(waitUntil([&] { return browser.state() != BonjourBrowser::State::setup; }, 10000));
    EXPECT_EQ(browser.state(), BonjourBrowser::State::failed);
    EXPECT_EQ(browser.errorText(), QStringLiteral("Daemon not running"));

    QList<BonjourServiceResult> none;
    EXPECT_THROW(none = runTask(browseBonjourInstances(QStringLiteral("_remotepairing._tcp"), QStringLiteral("local"),
                                                       1.5, 0.3)),
                 BonjourError);

    // The manual-pairing scan ends at once with nothing, long before its 5 s, and says why.
    SystemLogCapture log;
    QElapsedTimer timer;
    timer.start();
    ManualPairingBrowser manual;
    const auto found = runTask(manual.discover({}, 5.0), 10000);
    EXPECT_TRUE(found.isEmpty());
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_TRUE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"),
                             QStringLiteral("manual-pairing browser 失敗：Daemon not running")));
    EXPECT_FALSE(log.contains(QStringLiteral("com.kestrand.Orvex.Device"), QStringLiteral("manual-pairing 掃描完成")));
    bus.terminate();
    bus.waitForFinished(5000);
}

class DNSSDOnALink : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = AvahiNetnsPair::skipReason();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(m_link.up()) << m_link.error().toStdString();
        // Two phones on side A: one on the daemon's own host name, one on a host name of its own.
        ASSERT_TRUE(m_link.publishOnA({QStringLiteral("-s"), QStringLiteral("iPhone (2)"), QStringLiteral("_remotepairing._tcp"),
                                       QStringLiteral("49152"), QStringLiteral("identifier=AAAA-1111"),
                                       QStringLiteral("model=iPhone15,2")}))
            << m_link.error().toStdString();
        ASSERT_TRUE(m_link.publishOnA({QStringLiteral("-a"), QStringLiteral("-R"), QStringLiteral("phone-two.local"),
                                       QStringLiteral("fe80::beef")}))
            << m_link.error().toStdString();
        ASSERT_TRUE(m_link.publishOnA({QStringLiteral("-s"), QStringLiteral("-H"), QStringLiteral("phone-two.local"),
                                       QStringLiteral("Other Phone"), QStringLiteral("_remotepairing._tcp"),
                                       QStringLiteral("49153"), QStringLiteral("identifier=BBBB-2222")}))
            << m_link.error().toStdString();
        ASSERT_TRUE(m_link.enterB()) << m_link.error().toStdString();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_link.busAddress('b').toUtf8().constData(), 1);
        ASSERT_TRUE(waitForInstances(QStringLiteral("_remotepairing._tcp"), 2));
    }

    // The announcements cross the link within a second or two; waits until side B has seen them.
    static bool waitForInstances(const QString& type, qsizetype count)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            const auto seen = runTask(browseBonjourInstances(type, QStringLiteral("local"), 3.0, 1.0), 20000);
            if (seen.size() == count)
                return true;
        }
        return false;
    }

    AvahiNetnsPair m_link;
};

TEST_F(DNSSDOnALink, FindsTheWantedPhoneByHostNameAndListsWhatItSawWhenItIsAbsent)
{
    const QString scope = QLatin1Char('%') + m_link.interfaceB();

    RemotePairingBrowser first;
    const auto a = runTask(first.findDevice(m_link.interfaceB(), QStringLiteral("PEER-A.local.")), 20000);
    EXPECT_TRUE(a.host.startsWith(QStringLiteral("fe80:"))) << a.host.toStdString();
    EXPECT_TRUE(a.host.endsWith(scope)) << a.host.toStdString();
    EXPECT_EQ(a.port, 49152);
    EXPECT_EQ(a.txt.value(QStringLiteral("identifier")), QStringLiteral("AAAA-1111"));
    EXPECT_EQ(a.txt.value(QStringLiteral("model")), QStringLiteral("iPhone15,2"));

    RemotePairingBrowser second;
    const auto b = runTask(second.findDevice(m_link.interfaceB(), QStringLiteral("phone-two")), 20000);
    EXPECT_EQ(b.host, QStringLiteral("fe80::beef") + scope);
    EXPECT_EQ(b.port, 49153);
    EXPECT_EQ(b.txt, (QMap<QString, QString>{{QStringLiteral("identifier"), QStringLiteral("BBBB-2222")}}));

    // Without a wanted name, one of the two (the first to answer) is taken.
    RemotePairingBrowser any;
    const auto c = runTask(any.findDevice(m_link.interfaceB()), 20000);
    EXPECT_TRUE(c.port == 49152 || c.port == 49153);

    RemotePairingBrowser absent;
    const iOSDeviceError error = expectDeviceError(absent.findDevice(m_link.interfaceB(), QStringLiteral("Nobody.local")));
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::mdnsDiscoveryFailed);
    const QString text = error.payload();
    EXPECT_TRUE(text.startsWith(QStringLiteral("dns-sd 共 2 個 instance 但無 hostname=Nobody.local 的廣播；觀察到 ["))) << text.toStdString();
    // Instance names with spaces stay whole (cut to 8 characters only for the list).
    EXPECT_TRUE(text.contains(QStringLiteral("iPhone (→peer-a"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Other Ph→phone-two"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(" | "))) << text.toStdString();
}

TEST_F(DNSSDOnALink, TheLiveBrowserSeesBothPhonesOnTheLinkInterface)
{
    BonjourBrowser browser(QStringLiteral("_remotepairing._tcp"));
    browser.start();
    ASSERT_TRUE(waitUntil([&] { return browser.results().size() == 2; }, 15000 * realTimeScale()));
    EXPECT_EQ(browser.state(), BonjourBrowser::State::ready);
    QStringList names;
    for (const BonjourServiceResult& r : browser.results()) {
        names << r.name;
        EXPECT_EQ(r.interfaceNames, QList<QString>{m_link.interfaceB()});
        EXPECT_EQ(r.domain, QStringLiteral("local"));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Other Phone"), QStringLiteral("iPhone (2)")}));

    const BonjourServiceResult phone = browser.results().first();
    const auto outcome = runTask(resolveBonjourService(phone.name, phone.type, phone.domain,
                                                       phone.interfaceIndexes.first(), 5.0),
                                 20000);
    ASSERT_TRUE(outcome.service.has_value()) << outcome.failureText.toStdString();
    EXPECT_TRUE(outcome.service->isIPv6);
    EXPECT_EQ(outcome.service->interfaceName, m_link.interfaceB());
    EXPECT_TRUE(outcome.service->scopedAddress().endsWith(QLatin1Char('%') + m_link.interfaceB()));

    browser.cancel();
    EXPECT_EQ(browser.state(), BonjourBrowser::State::cancelled);
}

TEST_F(DNSSDOnALink, TheManualPairingScanResolvesEveryDeviceOnTheAllowedInterfaces)
{
    const QString type = QStringLiteral("_remotepairing-manual-pairing._tcp");
    ASSERT_TRUE(m_link.publishOnA({QStringLiteral("-s"), QStringLiteral("Manual iPhone"), type, QStringLiteral("49200"),
                                   QStringLiteral("identifier=00008110-000A1B2C3D4E5F60"), QStringLiteral("flags=4")}))
        << m_link.error().toStdString();
    ASSERT_TRUE(m_link.publishOnA({QStringLiteral("-s"), QStringLiteral("-H"), QStringLiteral("phone-two.local"),
                                   QStringLiteral("Manual Two"), type, QStringLiteral("49201")}))
        << m_link.error().toStdString();
    ASSERT_TRUE(waitForInstances(type, 2));

    ManualPairingBrowser browser;
    QList<ManualPairingBrowser::Result> found = runTask(browser.discover({}, 3.0), 20000);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.hostname < b.hostname; });
    ASSERT_EQ(found.size(), 2);
    const QString scope = QLatin1Char('%') + m_link.interfaceB();
    EXPECT_EQ(found[0].hostname, QStringLiteral("Manual Two"));
    EXPECT_EQ(found[0].identifier, QStringLiteral("Manual Two")); // no "identifier" in its record
    EXPECT_EQ(found[0].host, QStringLiteral("fe80::beef") + scope);
    EXPECT_EQ(found[0].port, 49201);
    EXPECT_EQ(found[1].hostname, QStringLiteral("Manual iPhone"));
    EXPECT_EQ(found[1].identifier, QStringLiteral("00008110-000A1B2C3D4E5F60"));
    EXPECT_TRUE(found[1].host.startsWith(QStringLiteral("fe80:")) && found[1].host.endsWith(scope))
        << found[1].host.toStdString();
    EXPECT_EQ(found[1].port, 49200);
    EXPECT_EQ(found[1].interfaceName, m_link.interfaceB());

    // Seen only on an excluded interface: left out.
    ManualPairingBrowser excluding;
    EXPECT_TRUE(runTask(excluding.discover({m_link.interfaceB()}, 2.0), 20000).isEmpty());
}
