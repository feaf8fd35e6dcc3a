// The emulated iPhone's failure switches, each met by the app's own client code with the user's error text: the
// trust prompt declined or left waiting, a device that forgot the host once or for good, a service that never
// answers, and a location instrument that answers with an NSError.
#include "tests/iOSRoad/UsbRoadFixture.h"

#include <gtest/gtest.h>

using namespace orvex;
using namespace orvex::test;
using Trust = EmulatediPhone::Trust;

namespace {
class DeviceSwitchesTest : public UsbRoadTest {};
} // namespace

TEST_F(DeviceSwitchesTest, TheTrustPromptDecidesAFirstPairing)
{
    struct Case {
        const char* name;
        Trust trust;
        int pending;
        std::optional<LockdownError::Case> failure; // none: the tunnel comes up
        QString summary;
    } cases[] = {
        {"accepted after the user took a while", Trust::accept, 2, std::nullopt, {}},
        {"declined", Trust::decline, 1, LockdownError::Case::selfPairUserDeclined,
         QStringLiteral("iPhone 上拒絕了「信任這部電腦」\n可能原因：在 iPhone 的信任提示中選了「不信任」\n"
                        "解決方式：重新插拔 USB 線，在 iPhone 的提示中按「信任」並輸入密碼")},
        {"never answered", Trust::wait, 0, LockdownError::Case::selfPairTimedOut,
         QStringLiteral("等待 iPhone 上的「信任這部電腦」逾時\n可能原因：iPhone 上的信任提示沒有被回應\n"
                        "解決方式：解鎖 iPhone，在「要信任這部電腦嗎？」的提示中按「信任」後再試一次")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockdownPairRecord::deleteRecord(phone->udid()); // a host the device has never seen
        const int pairsBefore = phone->pairRequests();
        phone->setTrustPrompt(c.trust, c.pending);
        if (!c.failure) {
            establish();
            EXPECT_EQ(phone->pairRequests() - pairsBefore, c.pending + 1);
            EXPECT_TRUE(LockdownPairRecord::load(phone->udid())) << "the new pairing is kept";
            EXPECT_EQ(discoverServices().udid, phone->udid()) << "the device's services answer through the new trust";
            tunnel.info.proxy->stop();
            tunnel = {};
            continue;
        }
        const LockdownError error = lockdownFailureOf(
            Establisher::establish(phone->udid(), *transport, &logStore, establisherOptions()));
        EXPECT_EQ(error.errorCase(), *c.failure);
        EXPECT_EQ(error.userMessage(), c.summary);
        EXPECT_FALSE(LockdownPairRecord::load(phone->udid())) << "no record is kept without the user's trust";
    }
}

TEST_F(DeviceSwitchesTest, ADeviceThatForgotTheHostIsTrustedAgainOnceButNotTwice)
{
    phone->forgetHost(1);
    const auto before = LockdownPairRecord::load(phone->udid());
    ASSERT_TRUE(before);
    establish();
    EXPECT_EQ(phone->pairRequests(), 1);
    const auto after = LockdownPairRecord::load(phone->udid());
    ASSERT_TRUE(after);
    EXPECT_NE(after->hostID, before->hostID) << "the refused record was replaced by a new pairing";
    bool warned = false;
    for (const LogEntry& entry : logStore.entries())
        warned = warned || entry.plainText().contains(QStringLiteral("InvalidHostID"));
    EXPECT_TRUE(warned) << "the user is told to trust the computer again";
    openLocationChannel(discoverServices().servicePorts());
    runTask(client->setLocation(24.1477, 120.6736));
    EXPECT_EQ(phone->positions().size(), 1);
    client.reset();
    tunnel.info.proxy->stop();
    tunnel = {};

    phone->forgetHost(2);
    const LockdownError error =
        lockdownFailureOf(Establisher::establish(phone->udid(), *transport, &logStore, establisherOptions()));
    EXPECT_EQ(error.errorCase(), LockdownError::Case::lockdownErrorResponse);
    EXPECT_EQ(error.userMessage(),
              QStringLiteral("Lockdown 設備回應錯誤：InvalidHostID\n可能原因：iPhone 已不再信任這部電腦（配對記錄已失效）\n"
                             "解決方式：重新連線並在 iPhone 上按「信任這部電腦」"));
    EXPECT_EQ(phone->pairRequests(), 2) << "one more pairing, then the app gives up";
}

TEST_F(DeviceSwitchesTest, SilentServicesFailWithTheirTimeOuts)
{
    // The location instrument takes the position and never answers: the reply wait (5 s) gives up.
    connectAll();
    phone->setLocationReply(EmulatediPhone::LocationReply::silent);
    auto push = client->setLocation(25.0, 121.5);
    ASSERT_TRUE(waitUntil([&] { return phone->positions().size() == 1; }));
    advanceAndSettle(clock, 5.5, 0.5);
    const iOSDeviceError silentInstrument = iOSFailureOf(std::move(push));
    EXPECT_EQ(silentInstrument.errorCase(), iOSDeviceError::Case::dtxChannelFailed);
    EXPECT_EQ(silentInstrument.userMessage(),
              QStringLiteral("DTX Channel 建立失敗：等待 iOS 回應逾時 (5.0s)\n可能原因：Instruments 服務未就緒或 tunnel "
                             "連線中斷\n解決方式：請重新連接設備"));

    // Remote Service Discovery takes the connection and never sends its peer info.
    phone->setRsdSilent(true);
    try {
        discoverServices(1.0);
        ADD_FAILURE() << "a peer info arrived from a silent service";
    } catch (const iOSDeviceError& error) {
        EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::http2ConnectionFailed) << error.userMessage().toStdString();
    }
    client.reset();
    tunnel.info.proxy->stop();
    tunnel = {};

    // Lockdown reads the request and never answers.
    phone->setLockdownSilent(true);
    auto options = establisherOptions();
    options.timeoutSeconds = 1.0;
    const LockdownError silentLockdown =
        lockdownFailureOf(Establisher::establish(phone->udid(), *transport, &logStore, options));
    EXPECT_EQ(silentLockdown.errorCase(), LockdownError::Case::timeout) << silentLockdown.userMessage().toStdString();
}

TEST_F(DeviceSwitchesTest, AnNSErrorReplyRefusesThePosition)
{
    connectAll();
    phone->setLocationReply(EmulatediPhone::LocationReply::withError, QStringLiteral("Location simulation is not allowed"));
    const iOSDeviceError error = iOSFailureOf(client->setLocation(25.0, 121.5));
    EXPECT_EQ(error.errorCase(), iOSDeviceError::Case::locationSimulationFailed);
    EXPECT_EQ(error.userMessage(),
              QStringLiteral("GPS 位置模擬失敗：iOS 拒絕 setLocation：DTXTestErrorDomain (7) Location simulation is not "
                             "allowed\n可能原因：LocationSimulation 服務未啟動\n解決方式：請確認設備已啟用開發者模式，並重新連接設備"));
    EXPECT_FALSE(client->isKeepingAlive()) << "a refused position is not kept alive";

    phone->setLocationReply(EmulatediPhone::LocationReply::empty);
    runTask(client->setLocation(25.1, 121.6));
    EXPECT_EQ(phone->positions().size(), 2) << "the refused position reached the device too";
}
