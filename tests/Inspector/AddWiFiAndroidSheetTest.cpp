// The Wi-Fi Android sheet against a fake adb installed where the adb search finds it ($ANDROID_HOME).
#include "Orvex/Inspector/AddWiFiAndroidSheet.h"

#include "Orvex/Targets/AndroidPlatformError.h"
#include "tests/support/FakeAndroidSdk.h"
#include "tests/support/TaskRunner.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace orvex {
namespace {

using Mode = AddWiFiAndroidSheet::Mode;
using androidtest::FakeAndroidSdk;
using androidtest::S;
using test::runTask;

TEST(AddWiFiAndroidSheetTest, WholeNumbersAreSignedDecimalsWithoutSpacesWithin64Bits)
{
    struct Case {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {
        {"5555", 5555}, {"+5555", 5555}, {"-1", -1}, {"007", 7}, {"0", 0},
        {" 5555", std::nullopt}, {"5555 ", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"55.5", std::nullopt}, {"0x10", std::nullopt}, {"５５５５", std::nullopt},
        {"9223372036854775807", std::numeric_limits<qint64>::max()}, {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddWiFiAndroidSheet::wholeNumber(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(AddWiFiAndroidSheetTest, FreshSheetAndTheInputRulesThatEnableThePrimaryButton)
{
    AddWiFiAndroidSheet fresh({}, {});
    EXPECT_EQ(fresh.mode(), Mode::firstTimePair);
    EXPECT_EQ(fresh.connectPort(), QStringLiteral("5555"));
    EXPECT_TRUE(fresh.host().isEmpty() && fresh.pairPort().isEmpty() && fresh.pairCode().isEmpty());
    EXPECT_EQ(fresh.primaryButtonTitle(), QStringLiteral("配對並連線"));
    EXPECT_FALSE(fresh.isPrimaryButtonEnabled());
    EXPECT_FALSE(fresh.errorMessage());

    struct Case {
        const char* what;
        Mode mode;
        const char* host;
        const char* pairPort;
        const char* code;
        const char* connectPort;
        bool enabled;
    } cases[] = {
        {"complete pairing input", Mode::firstTimePair, "192.168.0.10", "37251", "123456", "5555", true},
        {"reconnect needs no pairing fields", Mode::reconnect, "192.168.0.10", "", "", "5555", true},
        {"pairing mode checks them again", Mode::firstTimePair, "192.168.0.10", "", "", "5555", false},
        {"reconnect ignores stale pairing fields", Mode::reconnect, "pixel.local", "x", "1", "5555", true},
        {"spaces around the host", Mode::reconnect, "  10.0.0.5\t", "", "", "5555", true},
        {"host of spaces", Mode::reconnect, "   ", "", "", "5555", false},
        {"host read as an option", Mode::reconnect, "-s", "", "", "5555", false},
        {"space inside the host", Mode::reconnect, "10.0.0.5 -s", "", "", "5555", false},
        {"line break inside the host", Mode::reconnect, "10.0.0.5\n", "", "", "5555", false},
        {"port 0", Mode::reconnect, "10.0.0.5", "", "", "0", false},
        {"port above 65535", Mode::reconnect, "10.0.0.5", "", "", "65536", false},
        {"port 65535", Mode::reconnect, "10.0.0.5", "", "", "65535", true},
        {"port with a leading space", Mode::reconnect, "10.0.0.5", "", "", " 5555", false},
        {"port with a plus sign", Mode::reconnect, "10.0.0.5", "", "", "+5555", true},
        {"pairing port out of range", Mode::firstTimePair, "10.0.0.5", "70000", "123456", "5555", false},
        {"five-digit code", Mode::firstTimePair, "10.0.0.5", "37251", "12345", "5555", false},
        {"seven-digit code", Mode::firstTimePair, "10.0.0.5", "37251", "1234567", "5555", false},
        {"code with letters", Mode::firstTimePair, "10.0.0.5", "37251", "12a456", "5555", false},
    };
    for (const Case& c : cases) {
        AddWiFiAndroidSheet sheet({}, {});
        sheet.setMode(c.mode);
        sheet.setHost(QString::fromUtf8(c.host));
        sheet.setPairPort(QString::fromUtf8(c.pairPort));
        sheet.setPairCode(QString::fromUtf8(c.code));
        sheet.setConnectPort(QString::fromUtf8(c.connectPort));
        EXPECT_EQ(sheet.isPrimaryButtonEnabled(), c.enabled) << c.what;
        EXPECT_EQ(sheet.showsPairingFields(), c.mode == Mode::firstTimePair);
    }

    AddWiFiAndroidSheet sheet({}, {});
    sheet.setMode(Mode::reconnect);
    EXPECT_EQ(sheet.primaryButtonTitle(), QStringLiteral("連線"));
    EXPECT_TRUE(sheet.helpTexts().last().contains(QStringLiteral("`adb tcpip 5555`")));
}

struct SheetHarness {
    QStringList events;
    int closes = 0;
    AddWiFiAndroidSheet* sheet = new AddWiFiAndroidSheet(
        [this] {
            ++closes;
            events << QStringLiteral("close");
        },
        [this]() -> QCoro::Task<void> {
            events << QStringLiteral("success started");
            // A real owner refreshes the device list here; the sheet must wait for it.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(30);
            co_await timer;
            events << QStringLiteral("success finished");
        });
    ~SheetHarness() { delete sheet; }

    void fillPairing(const QString& host = QStringLiteral("192.168.0.10"))
    {
        sheet->setHost(host);
        sheet->setPairPort(QStringLiteral("37251"));
        sheet->setPairCode(QStringLiteral("123456"));
        sheet->setConnectPort(QStringLiteral("5555"));
    }
};

TEST(AddWiFiAndroidSheetTest, PairingSucceedsConnectFailsAndTheOutputStaysInTheSheet)
{
    FakeAndroidSdk sdk(false);
    sdk.respond(S({"pair", "192.168.0.10:37251", "123456"}),
                QStringLiteral("Successfully paired to 192.168.0.10:37251 [guid=adb-XYZ]\n"));
    sdk.respond(S({"connect", "192.168.0.10:5555"}),
                QStringLiteral("failed to connect to '192.168.0.10:5555': Connection refused\n"));
    SheetHarness harness;
    harness.fillPairing(QStringLiteral("  192.168.0.10 "));

    runTask(harness.sheet->submit());

    EXPECT_EQ(sdk.adbCalls(), (QList<QStringList>{S({"pair", "192.168.0.10:37251", "123456"}),
                                                   S({"connect", "192.168.0.10:5555"})}));
    ASSERT_TRUE(harness.sheet->errorMessage());
    EXPECT_EQ(*harness.sheet->errorMessage(),
              AndroidPlatformError::wifiConnectFailed(
                  QStringLiteral("failed to connect to '192.168.0.10:5555': Connection refused"))
                  .errorDescription());
    EXPECT_TRUE(harness.sheet->errorMessage()->contains(QStringLiteral("Connection refused")));
    EXPECT_FALSE(harness.sheet->isWorking());
    EXPECT_EQ(harness.closes, 0);
    EXPECT_TRUE(harness.events.isEmpty());
    EXPECT_EQ(harness.sheet->host(), QStringLiteral("  192.168.0.10 ")) << "the input stays as typed";
    EXPECT_TRUE(harness.sheet->isPrimaryButtonEnabled());

    // The next attempt pairs again, and a connect that works closes the sheet after the owner's handler.
    sdk.clearCalls();
    sdk.respond(S({"connect", "192.168.0.10:5555"}), QStringLiteral("connected to 192.168.0.10:5555\n"));
    runTask(harness.sheet->submit());
    EXPECT_EQ(sdk.adbCalls().size(), 2);
    EXPECT_EQ(sdk.adbCalls().value(0).value(0), QStringLiteral("pair"));
    EXPECT_FALSE(harness.sheet->errorMessage()) << "cleared when a submission starts";
    EXPECT_EQ(harness.events,
              (QStringList{QStringLiteral("success started"), QStringLiteral("success finished"), QStringLiteral("close")}));
    EXPECT_FALSE(harness.sheet->isWorking());
}

TEST(AddWiFiAndroidSheetTest, FailedPairingStopsBeforeConnecting)
{
    FakeAndroidSdk sdk(false);
    sdk.respond(S({"pair"}), QStringLiteral("Failed: Wrong password or connection was dropped.\n"));
    SheetHarness harness;
    harness.fillPairing();
    runTask(harness.sheet->submit());
    EXPECT_EQ(sdk.adbCalls(), (QList<QStringList>{S({"pair", "192.168.0.10:37251", "123456"})}));
    ASSERT_TRUE(harness.sheet->errorMessage());
    EXPECT_EQ(*harness.sheet->errorMessage(),
              AndroidPlatformError::wifiPairFailed(QStringLiteral("Failed: Wrong password or connection was dropped."))
                  .errorDescription());
    EXPECT_EQ(harness.closes, 0);
}

TEST(AddWiFiAndroidSheetTest, ReconnectConnectsOnlyAndBadPortsNeverReachAdb)
{
    FakeAndroidSdk sdk(false);
    sdk.respond(S({"connect"}), QStringLiteral("already connected to pixel.local:40000\n"));
    SheetHarness harness;
    harness.sheet->setPairPort(QStringLiteral("oops"));
    harness.sheet->setPairCode(QStringLiteral("x"));
    harness.sheet->setMode(Mode::reconnect);
    harness.sheet->setHost(QStringLiteral("pixel.local"));
    harness.sheet->setConnectPort(QStringLiteral("+40000"));
    runTask(harness.sheet->submit());
    EXPECT_EQ(sdk.adbCalls(), (QList<QStringList>{S({"connect", "pixel.local:40000"})}));
    EXPECT_EQ(harness.closes, 1);

    // The button stays disabled for these; a submission that comes anyway stops at the number check.
    struct Case {
        Mode mode;
        const char* connectPort;
        const char* pairPort;
        const char* message;
    } cases[] = {
        {Mode::reconnect, "55 55", "", "連線 port 格式不正確"},
        {Mode::firstTimePair, "5555", "abc", "配對 port 格式不正確"},
    };
    for (const Case& c : cases) {
        sdk.clearCalls();
        SheetHarness bad;
        bad.fillPairing();
        bad.sheet->setMode(c.mode);
        bad.sheet->setConnectPort(QString::fromUtf8(c.connectPort));
        bad.sheet->setPairPort(QString::fromUtf8(c.pairPort));
        runTask(bad.sheet->submit());
        EXPECT_EQ(bad.sheet->errorMessage(), QString::fromUtf8(c.message));
        EXPECT_FALSE(bad.sheet->isWorking());
        EXPECT_TRUE(sdk.adbCalls().isEmpty());
    }

    // Out of range and option-like input is refused before adb runs, with the reason in the sheet.
    sdk.clearCalls();
    SheetHarness outOfRange;
    outOfRange.sheet->setMode(Mode::reconnect);
    outOfRange.sheet->setHost(QStringLiteral("-s"));
    runTask(outOfRange.sheet->submit());
    ASSERT_TRUE(outOfRange.sheet->errorMessage());
    EXPECT_TRUE(sdk.adbCalls().isEmpty());
}

TEST(AddWiFiAndroidSheetTest, MissingAdbIsReportedInTheSheet)
{
    FakeAndroidSdk sdk(false);
    ASSERT_TRUE(QFile::remove(sdk.adbPath()));
    SheetHarness harness;
    harness.fillPairing();
    runTask(harness.sheet->submit());
    EXPECT_EQ(harness.sheet->errorMessage(), AndroidPlatformError::adbNotFound().errorDescription());
    EXPECT_FALSE(harness.sheet->isWorking());
}

TEST(AddWiFiAndroidSheetTest, WhileWorkingTheInputIsFrozenAndAClosedSheetIsNotTouched)
{
    FakeAndroidSdk sdk(false);
    sdk.respond(S({"connect"}), QStringLiteral("connected\n"));
    sdk.delay(S({"connect"}), 0.3);
    SheetHarness harness;
    harness.sheet->setMode(Mode::reconnect);
    harness.sheet->setHost(QStringLiteral("10.0.0.5"));
    int changes = 0;
    QObject::connect(harness.sheet, &AddWiFiAndroidSheet::changed, [&] { ++changes; });

    QCoro::Task<void> running = harness.sheet->submit();
    ASSERT_TRUE(test::waitUntil([&] { return harness.sheet->isWorking(); }));
    EXPECT_FALSE(harness.sheet->areControlsEnabled());
    EXPECT_FALSE(harness.sheet->isPrimaryButtonEnabled());
    harness.sheet->setHost(QStringLiteral("10.0.0.6"));
    harness.sheet->setMode(Mode::firstTimePair);
    harness.sheet->cancel();
    EXPECT_EQ(harness.sheet->host(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(harness.closes, 0) << "cancel is disabled while adb runs";

    // The owner goes away mid-run: the flow must end without touching it.
    QPointer<AddWiFiAndroidSheet> watched(harness.sheet);
    delete harness.sheet;
    harness.sheet = nullptr;
    runTask(std::move(running));
    EXPECT_FALSE(watched);
    EXPECT_EQ(harness.closes, 0);
    EXPECT_GE(changes, 1);
}

} // namespace
} // namespace orvex
