// The usbmuxd client against Debian's real daemon (private mount namespace) for what it answers without a device,
// and against a fake for devices, events and silence.
#include "Orvex/USB/UsbmuxdClient.h"
#include "Orvex/USB/UsbmuxdProtocol.h"

#include "tests/support/FakeUsbmuxd.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/UsbmuxdPeer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

template<class T>
UsbmuxdClient::Error expectUsbmuxdError(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const UsbmuxdClient::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no usbmuxd error";
    return UsbmuxdClient::Error(UsbmuxdClient::Error::Kind::protocolError, {});
}

} // namespace

TEST(UsbmuxdClientTest, RealDaemonAnswersWithoutDevices)
{
    const QString why = UsbmuxdPeer::skipReason();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    UsbmuxdPeer daemon;
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    UsbmuxdClient client(daemon.socketPath());

    EXPECT_TRUE(runTask(client.listDevices()).isEmpty());
    const QString buid = runTask(client.readBUID());
    EXPECT_EQ(buid.size(), 36) << buid.toStdString();
    EXPECT_EQ(runTask(client.readPairRecord("00008101-000A11112222001E")), std::nullopt);

    const auto refused = expectUsbmuxdError(client.connect(5, 62078));
    EXPECT_EQ(refused.kind(), UsbmuxdClient::Error::Kind::resultError);
    EXPECT_EQ(refused.number(), 2);
    EXPECT_TRUE(refused.userMessage().contains("可能原因：")) << refused.userMessage().toStdString();

    const auto missing = expectUsbmuxdError(client.connectToUDID("00008101-000A11112222001E", 62078));
    EXPECT_EQ(missing.kind(), UsbmuxdClient::Error::Kind::deviceNotFound);

    std::unique_ptr<UsbmuxdListener> listener = runTask(client.listen());
    ASSERT_TRUE(listener);
    processEvents();
    EXPECT_TRUE(listener->isOpen());
    bool disconnected = false;
    QObject::connect(listener.get(), &UsbmuxdListener::disconnected, [&] { disconnected = true; });
    daemon.stop();
    EXPECT_TRUE(waitUntil([&] { return disconnected; }, 3000)) << "listener did not notice the daemon going away";
}

TEST(UsbmuxdClientTest, ListsDevicesAndPrefersTheUsbEntryOfAUdid)
{
    FakeUsbmuxd fake;
    ASSERT_TRUE(fake.isListening());
    fake.attach({7, "00008101-000A11112222001E", "Network"});
    fake.attach({9, "00008101-000A11112222001E", "USB"});
    fake.attach({11, "other", "USB"});
    UsbmuxdClient client(fake.socketPath());

    const QList<UsbmuxdDevice> devices = runTask(client.listDevices());
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[1].deviceID, 9u);
    EXPECT_EQ(devices[1].serialNumber, "00008101-000A11112222001E");
    EXPECT_TRUE(devices[1].isUSB());
    EXPECT_EQ(devices[1].productID, 0x12a8u);

    // Same device written without dashes and in lower case.
    const auto found = runTask(client.findDevice("00008101000a11112222001e"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->deviceID, 9u);
    EXPECT_EQ(runTask(client.findDevice("nosuch")), std::nullopt);
    EXPECT_EQ(runTask(client.readBUID()), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");

    const auto requests = fake.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests[0].value("ClientVersionString").toString(), "Orvex");
    EXPECT_EQ(requests[0].value("ProgName").toString(), "Orvex");
}

TEST(UsbmuxdClientTest, ConnectSendsThePortInNetworkOrderAndYieldsAPipe)
{
    FakeUsbmuxd fake;
    fake.attach({3, "UDID-ONE", "USB"});
    fake.addEchoPort(62078);
    UsbmuxdClient client(fake.socketPath());

    const int fd = runTask(client.connectToUDID("UDID-ONE", 62078));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fake.connectPortNumbers(), QList<qint64>{0x7ef2}); // 62078 = 0xf27e, bytes swapped
    // The descriptor is now the device port: bytes come back from the echo.
    ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
    char buffer[5];
    ASSERT_EQ(::recv(fd, buffer, 5, MSG_WAITALL), 5);
    EXPECT_EQ(QByteArray(buffer, 5), "hello");
    ::close(fd);

    const auto refused = expectUsbmuxdError(client.connectToUDID("UDID-ONE", 1234));
    EXPECT_EQ(refused.kind(), UsbmuxdClient::Error::Kind::resultError);
    EXPECT_EQ(refused.number(), 3);
}

TEST(UsbmuxdClientTest, ListenReportsAttachAndDetach)
{
    FakeUsbmuxd fake;
    fake.attach({1, "FIRST", "USB"});
    UsbmuxdClient client(fake.socketPath());
    std::unique_ptr<UsbmuxdListener> listener = runTask(client.listen());
    QStringList attached;
    QList<quint32> detached;
    QObject::connect(listener.get(), &UsbmuxdListener::deviceAttached,
                     [&](const UsbmuxdDevice& d) { attached << d.serialNumber; });
    QObject::connect(listener.get(), &UsbmuxdListener::deviceDetached, [&](quint32 id) { detached << id; });
    ASSERT_TRUE(waitUntil([&] { return attached.size() == 1; }));
    fake.attach({2, "SECOND", "USB"});
    fake.detach(1);
    ASSERT_TRUE(waitUntil([&] { return attached.size() == 2 && detached.size() == 1; }));
    EXPECT_EQ(attached, (QStringList{"FIRST", "SECOND"}));
    EXPECT_EQ(detached, QList<quint32>{1});
    listener->close();
    EXPECT_FALSE(listener->isOpen());
}

TEST(UsbmuxdClientTest, FailuresAreTypedErrors)
{
    {
        UsbmuxdClient client("/nonexistent/usbmuxd");
        const auto error = expectUsbmuxdError(client.listDevices());
        EXPECT_EQ(error.kind(), UsbmuxdClient::Error::Kind::socketUnavailable);
        EXPECT_TRUE(error.userMessage().contains("usbmuxd")) << error.userMessage().toStdString();
    }
    {
        // A daemon that accepts and never answers: the time-out runs on virtual time.
        FakeUsbmuxd fake;
        fake.setSilent(true);
        VirtualClock clock;
        UsbmuxdClient client(fake.socketPath(), clock);
        std::optional<UsbmuxdClient::Error> error;
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await client.readBUID(3);
            } catch (const UsbmuxdClient::Error& e) {
                error = e;
            }
        };
        auto task = body();
        ASSERT_TRUE(waitUntil([&] { return !fake.requests().isEmpty(); }));
        advanceAndSettle(clock, 2.9);
        EXPECT_FALSE(error);
        advanceAndSettle(clock, 0.2);
        ASSERT_TRUE(waitUntil([&] { return error.has_value(); }, 2000));
        EXPECT_EQ(error->kind(), UsbmuxdClient::Error::Kind::timeout);
    }
}

TEST(UsbmuxdProtocolTest, HeaderIsFourLittleEndianWords)
{
    const QByteArray message = UsbmuxdProtocol::encodeMessage(PlistDictionary{{"MessageType", PlistValue("ListDevices")}}, 0x01020304);
    const auto header = UsbmuxdProtocol::decodeHeader(message.left(16));
    EXPECT_EQ(header.length, quint32(message.size()));
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.message, 8u);
    EXPECT_EQ(header.tag, 0x01020304u);
    EXPECT_EQ(message.mid(12, 4), QByteArray::fromHex("04030201"));
    EXPECT_TRUE(message.mid(16).startsWith("<?xml"));
    EXPECT_EQ(PlistValue::fromXml(message.mid(16))["MessageType"].toString(), "ListDevices");
    EXPECT_EQ(UsbmuxdProtocol::portInNetworkOrder(62078), 0x7ef2);
    EXPECT_EQ(UsbmuxdProtocol::portInNetworkOrder(49152), 0x00c0);
}
