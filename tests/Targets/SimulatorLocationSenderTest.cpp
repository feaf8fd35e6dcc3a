// The Simulator's location notification: the exact user info of a position and of a clear, and the D-Bus form
// of a post as a listener on a private session bus receives it.
#include "Orvex/Targets/SimulatorLocationSender.h"

#include "tests/support/PrivateDBusSession.h"
#include "tests/support/RecordingNotificationCenter.h"
#include "tests/support/TaskRunner.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace orvex;
using orvex::test::runTask;

TEST(SimulatorLocationSenderTest, PositionAndClearCarryExactlyTheirKeys)
{
    orvex::test::RecordingNotificationCenter center;
    SimulatorLocationSender sender(center);
    runTask(sender.sendLocation(25.033, 121.565, {"UDID-1"}));
    runTask(sender.clearLocation({"UDID-1", "UDID-2"}));
    ASSERT_EQ(center.posts.size(), 2);

    const auto& position = center.posts[0];
    EXPECT_EQ(position.name, "com.apple.iphonesimulator.simulateLocation");
    EXPECT_EQ(position.userInfo.keys(), (QStringList{"simulateLocationDevices", "simulateLocationLatitude",
                                                     "simulateLocationLongitude"}));
    EXPECT_EQ(position.userInfo.value("simulateLocationLatitude").typeId(), QMetaType::Double);
    EXPECT_EQ(position.userInfo.value("simulateLocationLatitude").toDouble(), 25.033);
    EXPECT_EQ(position.userInfo.value("simulateLocationLongitude").toDouble(), 121.565);
    EXPECT_EQ(position.userInfo.value("simulateLocationDevices").toStringList(), QStringList{"UDID-1"});

    const auto& clear = center.posts[1];
    EXPECT_EQ(clear.userInfo.size(), 4);
    EXPECT_EQ(clear.userInfo.value("simulateLocationLatitude").toDouble(), 0.0);
    EXPECT_EQ(clear.userInfo.value("simulateLocationLongitude").toDouble(), 0.0);
    EXPECT_EQ(clear.userInfo.value("simulateLocationDevices").toStringList(), (QStringList{"UDID-1", "UDID-2"}));
    EXPECT_EQ(clear.userInfo.value("simulateLocationClear").typeId(), QMetaType::Bool);
    EXPECT_TRUE(clear.userInfo.value("simulateLocationClear").toBool());
}

TEST(SimulatorLocationSenderTest, PostsKeepTheirOrder)
{
    orvex::test::RecordingNotificationCenter center;
    SimulatorLocationSender sender(center);
    std::vector<QCoro::Task<>> posts;
    for (int i = 0; i < 5; ++i)
        posts.push_back(sender.sendLocation(i, i, {"U"}));
    for (auto& post : posts)
        runTask(std::move(post));
    ASSERT_EQ(center.posts.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(center.posts[i].userInfo.value("simulateLocationLatitude").toDouble(), i);
}

namespace {
class SignalListener : public QObject {
    Q_OBJECT
public:
    QList<QDBusMessage> received;
public Q_SLOTS:
    void onPosted(const QDBusMessage& message) { received.append(message); }
};
} // namespace

TEST(SimulatorLocationSenderTest, SessionBusSignalCarriesTheUserInfo)
{
    orvex::test::PrivateDBusSession bus;
    if (!bus.isRunning())
        GTEST_SKIP() << bus.whyNot().toStdString();
    QDBusConnection listenerBus = bus.connect("listener");
    SignalListener listener;
    ASSERT_TRUE(listenerBus.connect(QString(), DBusDistributedNotificationCenter::objectPath,
                                    DBusDistributedNotificationCenter::interfaceName,
                                    DBusDistributedNotificationCenter::signalName, &listener,
                                    SLOT(onPosted(QDBusMessage))));
    DBusDistributedNotificationCenter center(bus.connect("poster"));
    SimulatorLocationSender sender(center);
    runTask(sender.sendLocation(25.033, 121.565, {"UDID-1"}));
    ASSERT_TRUE(orvex::test::waitUntil([&] { return !listener.received.isEmpty(); }));

    const QDBusMessage& message = listener.received.first();
    EXPECT_EQ(message.signature(), "sa{sv}");
    EXPECT_EQ(message.arguments().value(0).toString(), "com.apple.iphonesimulator.simulateLocation");
    QVariantMap info;
    message.arguments().value(1).value<QDBusArgument>() >> info;
    EXPECT_EQ(info.value("simulateLocationLatitude").typeId(), QMetaType::Double);
    EXPECT_EQ(info.value("simulateLocationLatitude").toDouble(), 25.033);
    EXPECT_EQ(info.value("simulateLocationDevices").toStringList(), QStringList{"UDID-1"});
}

TEST(SimulatorLocationSenderTest, PostingWithoutABusReturns)
{
    DBusDistributedNotificationCenter center(QDBusConnection(QStringLiteral("not-connected")));
    SimulatorLocationSender sender(center);
    runTask(sender.clearLocation({"U"}));
}

#include "SimulatorLocationSenderTest.moc"
