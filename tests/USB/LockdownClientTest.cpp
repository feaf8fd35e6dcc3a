// LockdownClient against the fake device: sessions with TLS as the pair record's host, services inside a session,
// and every way a device can fail it (refusals, missing fields, foreign certificates, silence, hang-ups).
#include "Orvex/USB/LockdownClient.h"

#include "LockdownTestSupport.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvex;
using namespace orvex::test;

namespace {

LockdownError expectLockdownError(std::function<QCoro::Task<>(LockdownClient&)> operation,
                                  const FakeLockdownDevice::Config& config)
{
    FakeLockdownDevice device(config);
    LockdownClient client(device.connectClient(), config.udid);
    try {
        runTask(operation(client));
    } catch (const LockdownError& error) {
        return error;
    }
    ADD_FAILURE() << "no LockdownError";
    return LockdownError::eof();
}

} // namespace

TEST(LockdownClientTest, SessionSwitchesToTlsAndStartsServicesInsideIt)
{
    FakeLockdownDevice device(deviceConfig());
    LockdownClient client(device.connectClient(), "00008101-000A11112222001E");

    EXPECT_EQ(runTask(client.queryType()), "com.apple.mobile.lockdown");
    runTask(client.startSession(hostPairRecord()));
    EXPECT_TRUE(client.isSessionActive());
    EXPECT_TRUE(client.isTLSActive());
    EXPECT_EQ(client.sessionID(), "FAKE-SESSION-0001");
    EXPECT_TRUE(waitUntil([&] { return device.tlsSessionsEstablished() == 1; }));
    EXPECT_EQ(device.clientCertificatesRejected(), 0);

    // Inside the TLS session now.
    EXPECT_EQ(runTask(client.getValue(std::nullopt, QString("DeviceName"))).toString(), "Test iPhone");
    try {
        runTask(client.getValue(QString("com.apple.disk_usage"), QString("Nope")));
        FAIL() << "a missing value was not reported";
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), LockdownError::Case::lockdownErrorResponse);
        EXPECT_TRUE(error.text().contains("MissingValue"));
    }

    const LockdownServiceInfo info =
        runTask(client.startService("com.apple.internal.devicecompute.CoreDeviceProxy", QByteArray("bag")));
    EXPECT_EQ(info.service, "com.apple.internal.devicecompute.CoreDeviceProxy");
    EXPECT_EQ(info.port, 50123);
    EXPECT_TRUE(info.enableServiceSSL);
    EXPECT_EQ(info.escrowBag, std::nullopt);

    const auto requests = device.requests();
    ASSERT_GE(requests.size(), 4);
    EXPECT_EQ(requests[1].value("HostID").toString(), hostPairRecord().hostID);
    EXPECT_EQ(requests[1].value("SystemBUID").toString(), hostPairRecord().systemBUID);
    EXPECT_EQ(requests.last().value("EscrowBag").toData(), QByteArray("bag"));
    EXPECT_EQ(requests.last().value("Label").toString(), "Orvex");

    client.close();
    client.close(); // idempotent
    EXPECT_THROW(runTask(client.queryType()), LockdownError);
}

TEST(LockdownClientTest, SessionWithoutTlsStaysInTheClear)
{
    auto config = deviceConfig();
    config.enableSessionSSL = false;
    FakeLockdownDevice device(config);
    LockdownClient client(device.connectClient(), config.udid);
    runTask(client.startSession(hostPairRecord()));
    EXPECT_TRUE(client.isSessionActive());
    EXPECT_FALSE(client.isTLSActive());
    EXPECT_EQ(runTask(client.startService("com.apple.internal.devicecompute.CoreDeviceProxy")).port, 50123);
    EXPECT_EQ(device.tlsSessionsEstablished(), 0);
}

TEST(LockdownClientTest, DeviceFailuresBecomeLockdownErrors)
{
    const auto& pki = LockdownTestPki::shared();
    using Case = LockdownError::Case;
    auto session = [](LockdownClient& c) -> QCoro::Task<> { co_await c.startSession(hostPairRecord()); };
    struct Row {
        const char* name;
        std::function<void(FakeLockdownDevice::Config&)> configure;
        std::function<QCoro::Task<>(LockdownClient&)> operation;
        Case expected;
        const char* textPart;
    } rows[] = {
        {"QueryType without Type", [](auto& c) { c.omitType = true; },
         [](LockdownClient& c) -> QCoro::Task<> { co_await c.queryType(); }, Case::lockdownProtocolError,
         "QueryType 回應缺 Type 欄位"},
        {"StartSession refused", [](auto& c) { c.startSessionError = "InvalidHostID"; }, session,
         Case::lockdownErrorResponse, "InvalidHostID"},
        {"unknown HostID", [](auto& c) { c.knownHostIDs = {"SOMEONE-ELSE"}; }, session, Case::lockdownErrorResponse,
         "InvalidHostID"},
        {"StartSession without SessionID", [](auto& c) { c.omitSessionID = true; }, session,
         Case::lockdownProtocolError, "SessionID"},
        {"device certificate from a foreign root",
         [&](auto& c) {
             c.tlsCertificate = pki.foreignDeviceCert;
             c.tlsKey = pki.foreignDeviceKey;
         },
         session, Case::tlsHandshakeFailed, "OSStatus="},
        {"StartService outside a session", [](auto&) {},
         [](LockdownClient& c) -> QCoro::Task<> { co_await c.startService("com.apple.x"); },
         Case::lockdownProtocolError, "StartService 必須在 session 內呼叫"},
        {"StartService of an unknown service", [](auto&) {},
         [](LockdownClient& c) -> QCoro::Task<> {
             co_await c.startSession(hostPairRecord());
             co_await c.startService("com.apple.nosuch");
         },
         Case::lockdownErrorResponse, "InvalidService"},
        {"StartService without Port",
         [](auto& c) { c.services.insert("com.apple.noport", {0, false}); },
         [](LockdownClient& c) -> QCoro::Task<> {
             co_await c.startSession(hostPairRecord());
             co_await c.startService("com.apple.noport");
         },
         Case::lockdownProtocolError, "Port"},
        {"StartService refused", [](auto& c) { c.startServiceError = "PasswordProtected"; },
         [](LockdownClient& c) -> QCoro::Task<> {
             co_await c.startSession(hostPairRecord());
             co_await c.startService("com.apple.internal.devicecompute.CoreDeviceProxy");
         },
         Case::lockdownErrorResponse, "PasswordProtected"},
    };
    for (const Row& row : rows) {
        auto config = deviceConfig();
        row.configure(config);
        const LockdownError error = expectLockdownError(row.operation, config);
        EXPECT_EQ(error.errorCase(), row.expected) << row.name << ": " << error.userMessage().toStdString();
        EXPECT_TRUE(error.userMessage().contains(QString::fromUtf8(row.textPart)))
            << row.name << ": " << error.userMessage().toStdString();
    }
}

TEST(LockdownClientTest, DeviceThatDistrustsTheHostCertificateEndsTheSession)
{
    auto config = deviceConfig();
    config.trustedHostRoot = LockdownTestPki::shared().foreignRootCert;
    FakeLockdownDevice device(config);
    LockdownClient client(device.connectClient(), config.udid);
    // The device refuses the host certificate after the handshake and hangs up: the session is not usable.
    try {
        runTask(client.startSession(hostPairRecord()));
        runTask(client.getValue(std::nullopt, QString("DeviceName")));
        FAIL() << "a session survived a refused host certificate";
    } catch (const LockdownError& error) {
        EXPECT_TRUE(error.errorCase() == LockdownError::Case::eof
                    || error.errorCase() == LockdownError::Case::tlsHandshakeFailed
                    || error.errorCase() == LockdownError::Case::tlsIOFailed)
            << error.userMessage().toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return device.clientCertificatesRejected() == 1; }));
}

TEST(LockdownClientTest, SilentDeviceTimesOutAndHangUpIsEof)
{
    {
        auto config = deviceConfig();
        config.silent = true;
        FakeLockdownDevice device(config);
        VirtualClock clock;
        LockdownClient client(device.connectClient(), config.udid, clock);
        std::optional<LockdownError> error;
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await client.queryType(4);
            } catch (const LockdownError& e) {
                error = e;
            }
        };
        auto task = body();
        ASSERT_TRUE(waitUntil([&] { return device.requests().size() == 1; }));
        advanceAndSettle(clock, 3.9);
        EXPECT_FALSE(error);
        advanceAndSettle(clock, 0.2);
        ASSERT_TRUE(waitUntil([&] { return error.has_value(); }, 2000));
        EXPECT_EQ(error->errorCase(), LockdownError::Case::timeout);
        EXPECT_TRUE(error->userMessage().startsWith("Lockdown 等待設備回應逾時：QueryType"));
    }
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ::shutdown(fds[1], SHUT_WR); // the device end closes its side at once
        LockdownClient client(fds[0], "UDID");
        try {
            runTask(client.queryType());
            FAIL();
        } catch (const LockdownError& error) {
            EXPECT_EQ(error.errorCase(), LockdownError::Case::eof);
            EXPECT_TRUE(error.userMessage().startsWith("Lockdown 連線被對方關閉"));
        }
        ::close(fds[1]);
    }
}

TEST(LockdownClientTest, OversizedReplyIsRefusedBeforeAllocation)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const unsigned char huge[4] = {0x7f, 0xff, 0xff, 0xff};
    ASSERT_EQ(::send(fds[1], huge, 4, 0), 4);
    LockdownClient client(fds[0], "UDID");
    try {
        runTask(client.queryType());
        FAIL();
    } catch (const LockdownError& error) {
        EXPECT_EQ(error.errorCase(), LockdownError::Case::lockdownProtocolError);
    }
    ::close(fds[1]);
}
