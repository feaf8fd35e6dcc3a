// RemoteXPC connection against a real libnghttp2 server, nghttpd, and a scripted in-memory stream.
#include "Orvex/DeviceServices/RemoteServiceDiscovery.h"
#include "Orvex/DeviceServices/RemoteXPCConnection.h"
#include "Orvex/DeviceServices/RemoteXPCMessage.h"
#include "Orvex/DeviceServices/XPCCodec.h"
#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/SocketByteStream.h"
#include "Orvex/Platform/SystemLog.h"
#include "tests/support/Http2TestPeer.h"
#include "tests/support/MemoryByteStream.h"
#include "tests/support/TaskRunner.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

using namespace orvex;
using namespace orvex::test;

namespace {

XPCDictionary peerInfo()
{
    XPCDictionary services;
    services.subscriptSet("com.apple.instruments.dtservicehub",
                          XPCValue(XPCDictionary{{"Port", XPCValue("49152")}, {"Properties", XPCValue(XPCDictionary{})}}));
    services.subscriptSet("com.apple.mobile.lockdown.remote.trusted", XPCValue(XPCDictionary{{"Port", XPCValue::uint64(62078)}}));
    services.subscriptSet("com.apple.no.port", XPCValue(XPCDictionary{{"Port", XPCValue("abc")}}));
    return XPCDictionary{
        {"MessageType", XPCValue("Handshake")},
        {"Properties", XPCValue(XPCDictionary{{"UniqueDeviceID", XPCValue("00008110-000A1B2C3D4E5F60")},
                                              {"ProductType", XPCValue("iPhone15,2")},
                                              {"OSVersion", XPCValue("17.4")},
                                              {"DeviceName", XPCValue("Lab iPhone")}})},
        {"Services", XPCValue(services)},
        // Large enough that the message spans several DATA frames of 16 KiB.
        {"Blob", XPCValue::data(QByteArray(40000, 'z'))},
    };
}

QByteArray wrapped(const XPCDictionary& dictionary, quint32 flags = remotexpc::flagsData, quint64 id = 0)
{
    return writeRemoteXPCWrapper(flags, id, encodeXPCDictionaryBody(dictionary));
}

QString http2Failure(QCoro::Task<XPCDictionary> task, int ms = 5000)
{
    try {
        runTask(std::move(task), ms);
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::http2ConnectionFailed);
        return error.payload();
    }
    return QStringLiteral("<no error>");
}

QByteArray frame(quint8 type, quint8 flags, quint32 stream, const QByteArray& payload = {})
{
    return RemoteXPCFrame::encode(type, flags, stream, payload);
}

// A connection opened through the tunnel path over an in-memory stream, with the device's SETTINGS answered.
struct Scripted {
    VirtualClock clock;
    std::shared_ptr<MemoryByteStream> stream = std::make_shared<MemoryByteStream>(clock);
    RemoteXPCConnection connection{"fd00::1", 58783, clock};

    Scripted()
    {
        stream->feed(RemoteXPCFrame::settingsFrame({}, false));
        runTask(connection.connectThroughTunnel(stream));
        stream->writes.clear();
    }
    void deliver(const QByteArray& bytes)
    {
        stream->feed(bytes);
        processEvents();
    }
};

} // namespace

TEST(RemoteXPCConnection, TunnelDiscoveryAgainstLibnghttp2)
{
    Http2TestPeer peer;
    peer.onData = [](Http2TestPeer& p, qint32 stream, const QByteArray& data, bool endStream) {
        if (endStream)
            p.respond(stream, wrapped(peerInfo()));
        Q_UNUSED(data);
    };
    SystemLogCapture log;
    const auto result = runTask(RemoteServiceDiscovery::discoverThroughTunnel("127.0.0.1", peer.port(), 5.0));
    EXPECT_EQ(result.udid, "00008110-000A1B2C3D4E5F60");
    EXPECT_EQ(result.productType, "iPhone15,2");
    EXPECT_EQ(result.osVersion, "17.4");
    EXPECT_EQ(result.deviceName, "Lab iPhone");
    EXPECT_EQ(result.servicePorts(), (QMap<QString, quint16>{{"com.apple.instruments.dtservicehub", 49152},
                                                             {"com.apple.mobile.lockdown.remote.trusted", 62078}}));
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "跳過無 Port 的服務：com.apple.no.port"));

    // The background close ends with a GOAWAY naming the last stream.
    ASSERT_TRUE(waitUntil([&] { return peer.received.endsWith(RemoteXPCFrame::goawayFrame(1, 0)); }));
    // What the real HTTP/2 stack saw: our SETTINGS, the request on stream 1, and flow credit for its reply.
    const auto& settings = peer.frames.first();
    EXPECT_EQ(settings.type, NGHTTP2_SETTINGS);
    EXPECT_EQ(settings.settings, (QList<QPair<int, quint32>>{{4, 65535}, {5, 16384}, {3, 100}}));
    const auto& request = peer.headers.value(1);
    ASSERT_EQ(request.size(), 4);
    EXPECT_EQ(request[0], (QPair<QByteArray, QByteArray>{":method", "POST"}));
    EXPECT_EQ(request[3].first, "content-length");
    EXPECT_EQ(request[3].second.toInt(), peer.streamData.value(1).size());
    EXPECT_EQ(peer.streamData.value(1),
              encodeXPCMessage({{"mangledTypeName", XPCValue("DTXMessage")}, {"type", XPCValue("RSD")}}));
    qint64 credited = 0;
    for (const auto& f : peer.frames)
        if (f.type == NGHTTP2_WINDOW_UPDATE && f.streamID == 0)
            credited += f.windowIncrement;
    EXPECT_EQ(credited, wrapped(peerInfo()).size());
}

TEST(RemoteXPCConnection, UsbHandshakeBytesAndPeerInfoAgainstLibnghttp2)
{
    Http2TestPeer peer;
    peer.onData = [](Http2TestPeer& p, qint32 stream, const QByteArray&, bool) {
        // The device answers once stream 3 is opened, on the ROOT stream.
        if (stream == 3 && !p.headers.contains(-1)) {
            p.headers[-1] = {};
            p.respond(1, wrapped(XPCDictionary{}), false);
            p.sendData(1, wrapped(peerInfo(), remotexpc::flagsData, 41), false);
        }
    };
    auto [result, connection] = runTask(RemoteServiceDiscovery::discoverOverUSB("127.0.0.1", peer.port()));
    EXPECT_EQ(result.udid, "00008110-000A1B2C3D4E5F60");
    EXPECT_EQ(result.services.size(), 2);
    EXPECT_TRUE(connection->isConnected());
    EXPECT_EQ(connection->nextStreamID(), 5u);
    EXPECT_EQ(connection->rootChannelMessageId(), 42);

    const QByteArray expected = QByteArray::fromHex(
        "505249202a20485454502f322e300d0a0d0a534d0d0a0d0a"
        "00000c040000000000000300000064000400100000"
        "000004080000000000000f0001"
        "000000010400000001"
        "00002c000000000001"
        "920bb029010000001400000000000000" "0000000000000000"
        "4237134205000000" "00f0000004000000" "00000000"
        "000018000000000001" "920bb02901020000" "00000000000000000000000000000000"
        "000000010400000003"
        "000018000000000003" "920bb02901004000" "00000000000000000000000000000000");
    EXPECT_EQ(peer.received.left(expected.size()).toHex(), expected.toHex());
    EXPECT_EQ(peer.frameCount(NGHTTP2_GOAWAY), 0) << "nghttp2 accepted every frame";
    runTask(connection->close());
    EXPECT_FALSE(connection->isConnected());
}

TEST(RemoteXPCConnection, PeerInfoSentWithTheSettingsIsKeptOnTheTunnelPath)
{
    Http2TestPeer peer;
    peer.onHeaders = [](Http2TestPeer& p, qint32 stream) {
        if (stream == 1)
            p.respond(1, wrapped(peerInfo()), false);
    };
    auto stream = runTask(SocketByteStream::connect("127.0.0.1", peer.port(), 5.0));
    RemoteXPCConnection connection("127.0.0.1", peer.port());
    runTask(connection.connectThroughTunnel(stream));
    const XPCDictionary info = runTask(connection.waitForNonEmptyResponse(5.0));
    EXPECT_EQ(RemoteServiceDiscovery::parsePeerInfo(info).productType, "iPhone15,2");
    EXPECT_EQ(http2Failure(connection.sendAndReceive({}, 1.0)), "連線尚未建立") << "no direct channel";
    runTask(connection.close());
}

TEST(RemoteXPCConnection, GoawayClosesAndFailsWaiters)
{
    Http2TestPeer peer;
    peer.onData = [](Http2TestPeer& p, qint32, const QByteArray&, bool endStream) {
        if (endStream)
            p.goAway(NGHTTP2_FLOW_CONTROL_ERROR);
    };
    SystemLogCapture log;
    RemoteXPCConnection connection("127.0.0.1", peer.port());
    runTask(connection.connectHTTP2());
    EXPECT_EQ(http2Failure(connection.sendAndReceive({{"a", XPCValue(1)}}, 5.0)), "連線已關閉");
    EXPECT_TRUE(log.contains("com.kestrand.Orvex.Device", "收到 GOAWAY：lastStream=1, error=FLOW_CONTROL_ERROR"));
    EXPECT_FALSE(connection.isConnected());
}

TEST(RemoteXPCConnection, NghttpdResetsTheBareStream)
{
    const QString nghttpd = QStandardPaths::findExecutable("nghttpd");
    if (nghttpd.isEmpty())
        GTEST_SKIP() << "nghttpd (package nghttp2-server) is not installed";
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir dir;
    QProcess server;
    server.start(nghttpd, {"--no-tls", "-a", "127.0.0.1", "-d", dir.path(), QString::number(port)});
    ASSERT_TRUE(server.waitForStarted(5000));
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            p.kill();
            p.waitForFinished(3000);
        }
    } stop{server};

    RemoteXPCConnection connection("127.0.0.1", port);
    bool connected = false;
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        try {
            runTask(connection.connectHTTP2(2.0));
            connected = true;
        } catch (const iOSDeviceError&) {
            waitUntil([] { return false; }, 50);
        }
    }
    ASSERT_TRUE(connected) << "nghttpd did not come up";
    // Our request has no :scheme/:authority: nghttpd answers RST_STREAM PROTOCOL_ERROR on stream 1.
    EXPECT_EQ(http2Failure(connection.sendAndReceive({{"type", XPCValue("RSD")}}, 5.0)), "Stream 1 被重置 (PROTOCOL_ERROR)");
    EXPECT_TRUE(connection.rootChannelClosed());
    EXPECT_TRUE(connection.isConnected());
    runTask(connection.close());
}

TEST(RemoteXPCConnection, DirectOpeningFailures)
{
    RemoteXPCConnection bad("fe80::zz", 1);
    try {
        runTask(bad.connectHTTP2());
        ADD_FAILURE() << "accepted a malformed address";
    } catch (const iOSDeviceError& error) {
        EXPECT_TRUE(error.payload().startsWith("TCP 連線失敗：")) << error.payload().toStdString();
    }
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    RemoteXPCConnection refused("127.0.0.1", port);
    try {
        runTask(refused.connect());
        ADD_FAILURE() << "connected to a closed port";
    } catch (const iOSDeviceError& error) {
        EXPECT_TRUE(error.payload().startsWith("USB RSD 連線失敗：")) << error.payload().toStdString();
    }
    EXPECT_EQ(http2Failure(refused.sendAndReceive({}, 1.0)), "連線尚未建立");
    EXPECT_EQ(http2Failure(refused.waitForNonEmptyResponse(1.0)), "連線尚未建立");
    runTask(refused.close()); // GOAWAY fails with "Channel 不存在" and is ignored
}

TEST(RemoteXPCConnection, TunnelHandshakeReading)
{
    VirtualClock clock;
    auto stream = std::make_shared<MemoryByteStream>(clock);
    // SETTINGS, a WINDOW_UPDATE and the first 5 bytes of another frame in one chunk.
    const QByteArray next = frame(6, 0, 0, "12345678");
    stream->feed(RemoteXPCFrame::settingsFrame({}, false) + RemoteXPCFrame::windowUpdateFrame(0, 10) + next.left(5));
    RemoteXPCConnection connection("fd00::1", 58783, clock);
    runTask(connection.connectThroughTunnel(stream));
    EXPECT_EQ(stream->writes.size(), 8);
    EXPECT_EQ(stream->writes.last().toHex(' '), "00 00 00 04 01 00 00 00 00");
    stream->feed(next.mid(5));
    processEvents();
    EXPECT_EQ(stream->writes.last(), RemoteXPCFrame::pingFrame("12345678", true));

    // A device that never sends SETTINGS: the opening gives up after its time-out.
    auto silent = std::make_shared<MemoryByteStream>(clock);
    RemoteXPCConnection waiting("fd00::1", 58783, clock);
    auto task = waiting.connectThroughTunnel(silent, 10.0);
    advanceAndSettle(clock, 10.5, 1.0);
    try {
        runTask(std::move(task), 1000);
        ADD_FAILURE();
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.payload(), "等待裝置 SETTINGS 逾時（10 秒）");
    }
}

TEST(RemoteXPCConnection, DataReassemblyAndHandOff)
{
    Scripted s;
    const XPCDictionary one{{"k", XPCValue("v")}};
    // 100-byte message split 20/30/50 on stream 3, no waiter: buffered, then kept as unclaimed.
    QByteArray hundred = wrapped(XPCDictionary{{"x", XPCValue::data(QByteArray(44, 'd'))}});
    ASSERT_EQ(hundred.size(), 100);
    s.deliver(frame(0, 0, 3, hundred.left(20)));
    s.deliver(frame(0, 0, 3, hundred.mid(20, 30)));
    EXPECT_EQ(s.connection.bufferedStreamCount(), 1);
    s.deliver(frame(0, 0, 3, hundred.mid(50)));
    EXPECT_EQ(s.connection.bufferedStreamCount(), 0);
    EXPECT_EQ(s.connection.pendingXPCResponseCount(), 1);
    // Flow credit: connection then stream, per DATA frame.
    EXPECT_EQ(s.stream->written.right(26),
              RemoteXPCFrame::windowUpdateFrame(0, 50) + RemoteXPCFrame::windowUpdateFrame(3, 50));

    // Two messages in one DATA frame: both decoded, the second not lost.
    s.deliver(frame(0, 0, 5, wrapped(one) + wrapped(XPCDictionary{{"second", XPCValue(true)}})));
    EXPECT_EQ(s.connection.pendingXPCResponseCount(), 3);

    // Empty DATA and unknown frame types leave the buffers alone and send no credit.
    const int writes = s.stream->writes.size();
    s.deliver(frame(0, 0, 7, {}) + frame(0x0a, 0, 7, "junk"));
    EXPECT_EQ(s.stream->writes.size(), writes);

    EXPECT_EQ(runTask(s.connection.waitForNonEmptyResponse(1)).keys(), QStringList({"x"}));
    EXPECT_EQ(runTask(s.connection.waitForNonEmptyResponse(1)), one);
}

TEST(RemoteXPCConnection, FrameActions)
{
    Scripted s;
    SystemLogCapture log;
    s.deliver(RemoteXPCFrame::settingsFrame({}, false) + RemoteXPCFrame::settingsFrame({}, true));
    EXPECT_EQ(s.stream->writes, QList<QByteArray>{RemoteXPCFrame::settingsFrame({}, true)});
    s.deliver(frame(6, 0, 0, "\x01\x02\x03"));
    EXPECT_EQ(s.stream->writes.last().toHex(' '), "00 00 08 06 01 00 00 00 00 01 02 03 00 00 00 00 00");
    const qint64 window = s.connection.connectionWindowSize();
    s.deliver(frame(8, 0, 0, QByteArray::fromHex("80000100")) + frame(8, 0, 3, QByteArray::fromHex("00000100")));
    EXPECT_EQ(s.connection.connectionWindowSize(), window + 256);
    s.deliver(frame(0, 0, 1, writeRemoteXPCWrapper(remotexpc::flagsData, 41, std::nullopt)));
    EXPECT_EQ(s.connection.rootChannelMessageId(), 42);
    s.deliver(frame(0, 0, 3, writeRemoteXPCWrapper(remotexpc::flagsData, 99, std::nullopt)));
    EXPECT_EQ(s.connection.rootChannelMessageId(), 42);
    EXPECT_EQ(RemoteXPCConnection::rstStreamErrorName(3), "UNKNOWN(3)");
    EXPECT_EQ(RemoteXPCConnection::goawayErrorName(3), "FLOW_CONTROL_ERROR");
    EXPECT_EQ(RemoteXPCConnection::goawayErrorName(8), "UNKNOWN(8)");
}

TEST(RemoteXPCConnection, RootChannelRequestsResetsAndTimeouts)
{
    Scripted s;
    // Reply on stream 1 with message id 7: the request's id is tracked from there.
    auto request = s.connection.sendOnRootChannel({{"request", XPCValue("x")}}, 10);
    processEvents();
    ASSERT_EQ(s.stream->writes.size(), 1);
    EXPECT_EQ(s.stream->writes[0].mid(9 + 16, 8).toHex(), "0100000000000000") << "first ROOT message id is 1";
    s.deliver(frame(0, 0, 1, wrapped({{"reply", XPCValue(true)}}, remotexpc::flagsData, 7)));
    EXPECT_EQ(runTask(std::move(request)).keys(), QStringList({"reply"}));
    EXPECT_EQ(s.connection.rootChannelMessageId(), 8);

    // The device resets stream 1: the next request reopens it with HEADERS before its DATA.
    auto reset = s.connection.sendOnRootChannel({}, 10);
    processEvents();
    s.deliver(frame(3, 0, 1, QByteArray::fromHex("00000008")));
    EXPECT_EQ(http2Failure(std::move(reset)), "Stream 1 被重置 (CANCEL)");
    EXPECT_TRUE(s.connection.rootChannelClosed());
    s.stream->writes.clear();
    auto reopened = s.connection.sendOnRootChannel({}, 10);
    processEvents();
    ASSERT_EQ(s.stream->writes.size(), 2);
    EXPECT_EQ(s.stream->writes[0].toHex(' '), "00 00 00 01 04 00 00 00 01");
    EXPECT_EQ(quint8(s.stream->writes[1][3]), 0);
    EXPECT_FALSE(s.connection.rootChannelClosed());
    advanceAndSettle(s.clock, 10.5, 1.0);
    EXPECT_EQ(http2Failure(std::move(reopened)), "ROOT channel 回應逾時");

    // A late reply nobody waits for is kept; an empty one is dropped.
    s.deliver(frame(0, 0, 1, wrapped({})) + frame(0, 0, 1, wrapped({{"late", XPCValue(1)}})));
    EXPECT_EQ(s.connection.pendingXPCResponseCount(), 1);
}

TEST(RemoteXPCConnection, PeerInfoWait)
{
    Scripted s;
    auto wait = s.connection.waitForNonEmptyResponse(10.9);
    processEvents();
    s.deliver(frame(0, 0, 1, wrapped({})));        // skipped
    s.deliver(frame(0, 0, 1, QByteArray(8, 'x'))); // undecodable: skipped while waiting
    EXPECT_FALSE(wait.isReady());
    advanceAndSettle(s.clock, 11, 1.0);
    EXPECT_EQ(http2Failure(std::move(wait)), "等待 peer info 逾時（10 秒）");

    auto second = s.connection.waitForNonEmptyResponse(10);
    processEvents();
    s.deliver(frame(0, 0, 3, wrapped({{"Services", XPCValue(XPCDictionary{})}})));
    EXPECT_EQ(runTask(std::move(second)).keys(), QStringList({"Services"}));
    EXPECT_EQ(s.connection.pendingXPCResponseCount(), 0);
}

TEST(RemoteXPCConnection, UnclaimedRepliesAreCapped)
{
    Scripted s;
    for (int i = 0; i < RemoteXPCConnection::maxPendingXPCResponses + 10; ++i)
        s.deliver(frame(0, 0, 3, wrapped({{"n", XPCValue(i)}})));
    EXPECT_EQ(s.connection.pendingXPCResponseCount(), RemoteXPCConnection::maxPendingXPCResponses);
    EXPECT_EQ(runTask(s.connection.waitForNonEmptyResponse(1)).subscriptGet("n"), XPCValue(10));

    // A message that announces more than the cap is refused instead of buffered.
    QByteArray huge = writeRemoteXPCWrapper(remotexpc::flagsData, 0, std::nullopt);
    qToLittleEndian(quint64(RemoteXPCConnection::maxMessageSize + 1), huge.data() + 8);
    s.deliver(frame(0, 0, 9, huge));
    EXPECT_EQ(s.connection.bufferedStreamCount(), 0);

    // Partial messages on ever more streams: only so many are held.
    const QByteArray partial = wrapped({{"k", XPCValue::data(QByteArray(100, 'p'))}}).left(40);
    for (quint32 stream = 11; stream < 11 + 2 * 40; stream += 2)
        s.deliver(frame(0, 0, stream, partial));
    EXPECT_EQ(s.connection.bufferedStreamCount(), RemoteXPCConnection::maxBufferingStreams);
}

TEST(RemoteXPCConnection, DestructionEndsEveryWait)
{
    VirtualClock clock;
    auto stream = std::make_shared<MemoryByteStream>(clock);
    stream->feed(RemoteXPCFrame::settingsFrame({}, false));
    auto connection = std::make_unique<RemoteXPCConnection>("fd00::1", 58783, clock);
    runTask(connection->connectThroughTunnel(stream));
    auto peerInfo = connection->waitForNonEmptyResponse(10);
    auto root = connection->sendOnRootChannel({}, 10);
    processEvents();
    connection.reset();
    EXPECT_EQ(http2Failure(std::move(peerInfo), 1000), "連線已關閉");
    EXPECT_EQ(http2Failure(std::move(root), 1000), "連線已關閉");
    EXPECT_FALSE(stream->isOpen());
}
