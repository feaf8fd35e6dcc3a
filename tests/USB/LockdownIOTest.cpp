// The blocking byte helpers an I/O thread uses (plain socket and TLS session), the message framing, and the user
// messages of every LockdownError case.
#include "Orvex/Platform/TlsSession.h"
#include "Orvex/USB/LockdownError.h"
#include "Orvex/USB/LockdownIO.h"

#include "tests/support/FakeLockdownDevice.h"
#include "tests/support/LockdownTestPki.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {
struct SocketPair {
    int host = -1;
    int device = -1;
    SocketPair()
    {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        host = fds[0];
        device = fds[1];
    }
    ~SocketPair()
    {
        if (host >= 0)
            ::close(host);
        if (device >= 0)
            ::close(device);
    }
};

template<class F>
LockdownError::Case caseOf(F f)
{
    try {
        f();
    } catch (const LockdownError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no LockdownError";
    return LockdownError::Case::selfPairFailed;
}
} // namespace

TEST(LockdownIOTest, PlainHelpersMoveExactCountsAndReportTheEnd)
{
    SocketPair pair;
    std::thread writer([&] {
        // The device answers in small pieces; readExact still returns the whole count.
        for (const char* piece : {"ab", "cde", "f"})
            ::send(pair.device, piece, strlen(piece), 0);
    });
    EXPECT_EQ(readExact(6, pair.host, 5.0), QByteArray("abcdef"));
    writer.join();

    writeAll("hello device", pair.host);
    char buffer[12];
    ASSERT_EQ(::recv(pair.device, buffer, sizeof buffer, MSG_WAITALL), 12);

    EXPECT_EQ(caseOf([&] { readExact(4, pair.host, 0.05); }), LockdownError::Case::timeout);
    ::send(pair.device, "xy", 2, 0);
    ::shutdown(pair.device, SHUT_WR);
    EXPECT_EQ(caseOf([&] { readExact(4, pair.host, 1.0); }), LockdownError::Case::eof);

    ::close(pair.device);
    pair.device = -1;
    try {
        writeAll(QByteArray(8, 'z'), pair.host);
        FAIL();
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), LockdownError::Case::lockdownProtocolError);
        EXPECT_TRUE(error.text().startsWith("writeAll 短寫 -")) << error.text().toStdString();
        EXPECT_TRUE(error.text().endsWith("/8")) << error.text().toStdString();
    }
}

TEST(LockdownIOTest, TlsHelpersOverABlockingSession)
{
    const auto& pki = LockdownTestPki::shared();
    FakeLockdownDevice::Config config;
    config.tlsCertificate = pki.deviceCert;
    config.tlsKey = pki.deviceKey;
    config.trustedHostRoot = pki.rootCert;
    FakeLockdownDevice device(config);
    const int fd = device.connectClient();

    // StartSession in the clear, then the device switches to TLS and keeps answering lockdown messages.
    PlistDictionary start;
    start.insert("Request", "StartSession");
    start.insert("HostID", "H");
    start.insert("SystemBUID", "B");
    writeAll(encodeLockdownMessage(start), fd, 5.0);
    const QByteArray length = readExact(4, fd, 5.0);
    readExact(qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(length.constData())), fd, 5.0);

    TlsClientConfig tlsConfig;
    tlsConfig.certificatePem = pki.hostCert;
    tlsConfig.privateKeyPem = pki.hostKey;
    tlsConfig.trustedRootPem = pki.rootCert;
    TlsSession session(fd, tlsConfig);
    session.handshakeBlocking(10);

    PlistDictionary query;
    query.insert("Request", "QueryType");
    sslWriteAll(encodeLockdownMessage(query), session, 5.0);
    const QByteArray replyLength = sslReadExact(4, session, 5.0);
    const quint32 n = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(replyLength.constData()));
    const PlistValue reply = PlistValue::fromXml(sslReadExact(n, session, 5.0));
    EXPECT_EQ(reply["Type"].toString(), "com.apple.mobile.lockdown");

    EXPECT_EQ(caseOf([&] { sslReadExact(4, session, 0.05); }), LockdownError::Case::timeout);
    ::shutdown(fd, SHUT_RDWR);
    const auto ended = caseOf([&] { sslReadExact(4, session, 1.0); });
    EXPECT_TRUE(ended == LockdownError::Case::eof || ended == LockdownError::Case::tlsIOFailed);
    ::close(fd);
}

TEST(LockdownIOTest, FramingIsABigEndianLengthAndAnXmlPlist)
{
    PlistDictionary message;
    message.insert("Request", "QueryType");
    const QByteArray framed = encodeLockdownMessage(message);
    EXPECT_EQ(qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(framed.constData())), quint32(framed.size() - 4));
    EXPECT_TRUE(framed.mid(4).startsWith("<?xml"));
    EXPECT_EQ(PlistValue::fromXml(framed.mid(4))["Request"].toString(), "QueryType");
}

TEST(LockdownErrorTest, EveryCaseSaysWhatHappenedWhyAndWhatToDo)
{
    struct Row {
        LockdownError error;
        const char* beginning;
    } rows[] = {
        {LockdownError::lockdownProtocolError("x"), "Lockdown 協議錯誤：x"},
        {LockdownError::lockdownErrorResponse("InvalidHostID"), "Lockdown 設備回應錯誤：InvalidHostID"},
        {LockdownError::tlsHandshakeFailed(-9806), "Lockdown TLS handshake 失敗 OSStatus=-9806"},
        {LockdownError::tlsIOFailed(-9805), "Lockdown TLS I/O 失敗 OSStatus=-9805"},
        {LockdownError::coreDeviceProxyHandshakeFailed("response JSON 解析失敗"),
         "CoreDeviceProxy handshake 失敗：response JSON 解析失敗"},
        {LockdownError::eof(), "Lockdown 連線被對方關閉"},
        {LockdownError::timeout("QueryType"), "Lockdown 等待設備回應逾時：QueryType"},
        {LockdownError::selfPairUserDeclined(), "iPhone 上拒絕了「信任這部電腦」"},
        {LockdownError::selfPairTimedOut(), "等待 iPhone 上的「信任這部電腦」逾時"},
        {LockdownError::selfPairDeviceLocked(), "iPhone 已上鎖，無法完成 USB 配對"},
        {LockdownError::selfPairFailed("y"), "USB 配對失敗：y"},
        {LockdownError::pairRecordStoreFailed("z"), "無法儲存 lockdown pair record：z"},
        {LockdownError::invalidUDID("../x"), "UDID 格式不正確：../x"},
    };
    for (const Row& row : rows) {
        const QStringList lines = row.error.userMessage().split('\n');
        ASSERT_EQ(lines.size(), 3) << row.beginning;
        EXPECT_EQ(lines[0], QString::fromUtf8(row.beginning));
        EXPECT_TRUE(lines[1].startsWith("可能原因：") && lines[1].size() > 6) << row.beginning;
        EXPECT_TRUE(lines[2].startsWith("解決方式：") && lines[2].size() > 6) << row.beginning;
        EXPECT_EQ(QString::fromUtf8(row.error.what()), row.error.userMessage());
    }
    // The cause follows the device's words.
    EXPECT_TRUE(LockdownError::lockdownErrorResponse("InvalidHostID").userMessage().contains("不再信任"));
    EXPECT_TRUE(LockdownError::tlsHandshakeFailed(-348).userMessage().contains("不屬於這份配對記錄"));
}
