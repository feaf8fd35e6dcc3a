#include "Orvex/Inspector/DeviceRow.h"

#include "Orvex/Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvex {
namespace {

using Action = DeviceContextAction;
using State = DeviceConnectionState;

Device device(DevicePlatform platform, State state = State::disconnected())
{
    Device d;
    d.id = QStringLiteral("ID-1");
    d.name = QStringLiteral("測試機");
    d.platform = platform;
    d.osVersion = QStringLiteral("17.4");
    d.connectionState = std::move(state);
    d.isLaunched = true;
    d.transport = platform == DevicePlatform::iOSDevice ? DeviceTransport::usb
        : platform == DevicePlatform::android           ? DeviceTransport::usb
                                                        : DeviceTransport::simulator;
    return d;
}

Device wifiDevice(State state, WiFiPairStatus status)
{
    Device d = device(DevicePlatform::iOSDevice, std::move(state));
    d.transport = DeviceTransport::wifi;
    d.availableTransports = {DeviceTransport::wifi};
    d.wifiPairStatus = status;
    return d;
}

// The status group as the user reads it, e.g. "·|未啟動|·|配對中…".
Device placeLeft(DeviceConnectionState state)
{
    Device d = device(DevicePlatform::iOSDevice, state);
    d.mayKeepSimulatedPlace = true;
    return d;
}

QString statusText(const DeviceRow& row)
{
    QStringList parts;
    for (const DeviceStatusSegment& segment : row.statusSegments())
        parts << segment.text;
    return parts.join(u'|');
}

TEST(DeviceRowTest, StatusGroupFailureOutranksUsbNeedOutranksStageOutranksState)
{
    struct Case {
        const char* what;
        Device device;
        std::optional<ConnectionStage> stage;
        bool launched;
        QString expected;
    } cases[] = {
        {"disconnected", device(DevicePlatform::iOSSimulator), std::nullopt, true, QStringLiteral("·|未連接")},
        {"not launched first", device(DevicePlatform::iOSSimulator), std::nullopt, false,
         QStringLiteral("·|未啟動|·|未連接")},
        {"stage wins over a disconnected state", device(DevicePlatform::iOSDevice), ConnectionStage::pairing, true,
         QStringLiteral("·|配對中…")},
        {"connected stage", device(DevicePlatform::iOSDevice, State::connected()), ConnectionStage::connected, true,
         QStringLiteral("·|已連接")},
        {"simulating", device(DevicePlatform::android, State::simulating()), std::nullopt, true,
         QStringLiteral("·|模擬中")},
        {"disconnecting", device(DevicePlatform::android, State::disconnecting()), std::nullopt, true,
         QStringLiteral("·|中斷中")},
        {"helper upgrade", device(DevicePlatform::android, State::connecting()), ConnectionStage::upgradingHelper, true,
         QStringLiteral("·|安裝 / 升級 Orvex Tovrin…")},
        {"error hides the stage", device(DevicePlatform::iOSDevice, State::error(QStringLiteral("TLS 失敗"))),
         ConnectionStage::tunneling, false, QStringLiteral("·|連線失敗，詳見日誌")},
        {"error before needsUSB", wifiDevice(State::error(QStringLiteral("x")), WiFiPairStatus::needsUSB),
         std::nullopt, true, QStringLiteral("·|連線失敗，詳見日誌")},
        {"needsUSB", wifiDevice(State::disconnected(), WiFiPairStatus::needsUSB), ConnectionStage::pairing, false,
         QStringLiteral("·|需 USB 連線")},
        {"needsRepair reads as usual", wifiDevice(State::disconnected(), WiFiPairStatus::needsRepair), std::nullopt,
         true, QStringLiteral("·|未連接")},
        {"below iOS 18.2: the reason a connect gives", wifiDevice(State::disconnected(), WiFiPairStatus::requiresIOS182),
         std::nullopt, true, QStringLiteral("·|此 iPhone 的 iOS 版本低於 18.2，在 Linux 上無法透過 Wi-Fi 連線")},
        {"below iOS 18.2, connecting: the stage", wifiDevice(State::connecting(), WiFiPairStatus::requiresIOS182),
         ConnectionStage::pairing, true, QStringLiteral("·|配對中…")},
        {"a disconnect that could not clear", placeLeft(State::disconnected()), std::nullopt, true,
         QStringLiteral("·|可能仍停在模擬位置，詳見日誌")},
        {"connected again: the phone is the app's again", placeLeft(State::connected()), std::nullopt, true,
         QStringLiteral("·|已連接")},
    };
    for (Case& c : cases) {
        c.device.connectionStage = c.stage;
        c.device.isLaunched = c.launched;
        EXPECT_EQ(statusText(DeviceRow{c.device}), c.expected) << c.what;
    }

    const QList<DeviceStatusSegment> failure =
        DeviceRow{device(DevicePlatform::iOSDevice, State::error(QStringLiteral("x")))}.statusSegments();
    EXPECT_EQ(failure.last(), (DeviceStatusSegment{QStringLiteral("連線失敗，詳見日誌"), RowColor::red, true, true}));
    EXPECT_EQ(DeviceRow{wifiDevice(State::disconnected(), WiFiPairStatus::needsUSB)}.statusSegments().last().color,
              RowColor::orange);
    // Clickable like a failure: the log panel holds what to do.
    DeviceRow left{placeLeft(State::disconnected())};
    EXPECT_EQ(left.statusSegments().last(),
              (DeviceStatusSegment{QStringLiteral("可能仍停在模擬位置，詳見日誌"), RowColor::orange, true, true}));
    int logsShown = 0;
    left.onShowErrorLog = [&] { ++logsShown; };
    left.clickErrorText();
    EXPECT_EQ(logsShown, 1);
    // The phone may have been updated since: its own answer decides, so the button stays.
    const DeviceRow belowIOS182{wifiDevice(State::disconnected(), WiFiPairStatus::requiresIOS182)};
    EXPECT_EQ(belowIOS182.statusSegments().last().color, RowColor::orange);
    EXPECT_TRUE(belowIOS182.connectionButton().isEnabled);
}

TEST(DeviceRowTest, ConnectionButtonLabelsColoursAndLocks)
{
    struct Case {
        const char* what;
        Device device;
        bool lockedByOther;
        DeviceConnectionButton expected;
        bool spinner;
    } cases[] = {
        {"disconnected", device(DevicePlatform::android), false, {QStringLiteral("連接"), RowColor::green, true, {}}, false},
        {"connecting shows a spinner", device(DevicePlatform::android, State::connecting()), true,
         {QStringLiteral("連接中"), RowColor::gray, true, {}}, true},
        {"connected stays enabled while another connects", device(DevicePlatform::android, State::connected()), true,
         {QStringLiteral("中斷"), RowColor::red, true, {}}, false},
        {"simulating", device(DevicePlatform::iOSSimulator, State::simulating()), false,
         {QStringLiteral("中斷"), RowColor::red, true, {}}, false},
        {"disconnecting is disabled", device(DevicePlatform::android, State::disconnecting()), false,
         {QStringLiteral("中斷中"), RowColor::gray, false, {}}, false},
        {"error retries", device(DevicePlatform::iOSDevice, State::error(QStringLiteral("x"))), false,
         {QStringLiteral("重試"), RowColor::orange, true, {}}, false},
        {"locked while another connects", device(DevicePlatform::android), true,
         {QStringLiteral("連接"), RowColor::green, false, QStringLiteral("其他設備正在連線中，請稍候…")}, false},
        {"error locked too", device(DevicePlatform::iOSDevice, State::error(QStringLiteral("x"))), true,
         {QStringLiteral("重試"), RowColor::orange, false, QStringLiteral("其他設備正在連線中，請稍候…")}, false},
        {"needsUSB in error: retry but disabled", wifiDevice(State::error(QStringLiteral("x")), WiFiPairStatus::needsUSB),
         false, {QStringLiteral("重試"), RowColor::orange, false, {}}, false},
        {"needsRepair stays enabled", wifiDevice(State::disconnected(), WiFiPairStatus::needsRepair), false,
         {QStringLiteral("連接"), RowColor::green, true, {}}, false},
    };
    for (const Case& c : cases) {
        DeviceRow row{c.device};
        row.isLockedByOtherConnecting = c.lockedByOther;
        EXPECT_EQ(row.connectionButton(), c.expected) << c.what;
        EXPECT_EQ(row.showsSpinner(), c.spinner) << c.what;
    }
}

TEST(DeviceRowTest, TransportBadgesOnlyForIOSDevicesAndClickableOnlyWhenIdleWithAChoice)
{
    Device both = device(DevicePlatform::iOSDevice);
    both.availableTransports = {DeviceTransport::wifi, DeviceTransport::usb};
    both.transport = DeviceTransport::wifi;
    const QList<DeviceTransportBadge> badges = DeviceRow{both}.transportBadges();
    ASSERT_EQ(badges.size(), 2);
    EXPECT_EQ(badges[0], (DeviceTransportBadge{DeviceTransport::usb, QStringLiteral("cable.connector.horizontal"), false,
                                               true, QStringLiteral("改用 USB 連線")}));
    EXPECT_EQ(badges[1],
              (DeviceTransportBadge{DeviceTransport::wifi, QStringLiteral("wifi"), true, true, QStringLiteral("改用 Wi-Fi 連線")}));

    both.connectionState = State::connected();
    for (const DeviceTransportBadge& badge : DeviceRow{both}.transportBadges()) {
        EXPECT_FALSE(badge.isClickable);
        EXPECT_TRUE(badge.tooltip.isEmpty());
    }

    Device single = device(DevicePlatform::iOSDevice);
    single.availableTransports = {DeviceTransport::usb};
    ASSERT_EQ(DeviceRow{single}.transportBadges().size(), 1);
    EXPECT_FALSE(DeviceRow{single}.transportBadges()[0].isClickable);

    Device none = device(DevicePlatform::iOSDevice);
    none.transport = DeviceTransport::wifi;
    const QList<DeviceTransportBadge> fallback = DeviceRow{none}.transportBadges();
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_EQ(fallback[0].transport, DeviceTransport::wifi);
    EXPECT_TRUE(fallback[0].isCurrent);

    Device android = device(DevicePlatform::android);
    android.availableTransports = {DeviceTransport::usb, DeviceTransport::wifi};
    EXPECT_TRUE(DeviceRow{android}.transportBadges().isEmpty());
}

QList<std::optional<Action>> menuActions(const DeviceRow& row)
{
    QList<std::optional<Action>> actions;
    for (const DeviceMenuItem& item : row.contextMenu())
        actions.append(item.action);
    return actions;
}

TEST(DeviceRowTest, ContextMenuPerKindStateAndDeveloperMode)
{
    const std::optional<Action> divider;
    struct Case {
        const char* what;
        Device device;
        bool developerMode;
        QList<std::optional<Action>> expected;
    } cases[] = {
        {"disconnected simulator", device(DevicePlatform::iOSSimulator), true,
         {Action::connect, divider, Action::copyUDID, Action::showDetails}},
        {"android without developer mode", device(DevicePlatform::android), false,
         {Action::connect, divider, Action::copyUDID, Action::showDetails}},
        {"android with developer mode", device(DevicePlatform::android), true,
         {Action::connect, Action::openLogcat, divider, Action::copyUDID, Action::showDetails}},
        {"connected android", device(DevicePlatform::android, State::connected()), true,
         {Action::disconnect, Action::openLogcat, divider, Action::copyUDID, Action::showDetails}},
        {"connecting has neither", device(DevicePlatform::iOSSimulator, State::connecting()), false,
         {divider, Action::copyUDID, Action::showDetails}},
        {"disconnecting has neither", device(DevicePlatform::iOSSimulator, State::disconnecting()), false,
         {divider, Action::copyUDID, Action::showDetails}},
        {"wifi iOS in error offers re-pairing",
         wifiDevice(State::error(QStringLiteral("x")), WiFiPairStatus::needsRepair), false,
         {Action::connect, Action::repairWiFiPairing, divider, Action::copyUDID, Action::showDetails}},
        {"connected wifi iOS does not", wifiDevice(State::simulating(), WiFiPairStatus::ready), false,
         {Action::disconnect, divider, Action::copyUDID, Action::showDetails}},
        {"usb iOS does not", device(DevicePlatform::iOSDevice), false,
         {Action::connect, divider, Action::copyUDID, Action::showDetails}},
        {"a mark of a simulated place left can be put down", placeLeft(State::disconnected()), false,
         {Action::connect, Action::forgetPlaceMark, divider, Action::copyUDID, Action::showDetails}},
        {"and one of a device that failed while it held a place", placeLeft(State::error(QStringLiteral("x"))), false,
         {Action::connect, Action::forgetPlaceMark, divider, Action::copyUDID, Action::showDetails}},
        {"not while the device connects again", placeLeft(State::connecting()), false,
         {divider, Action::copyUDID, Action::showDetails}},
    };
    for (const Case& c : cases) {
        DeviceRow row{c.device};
        row.developerMode = c.developerMode;
        EXPECT_EQ(menuActions(row), c.expected) << c.what;
    }

    const struct {
        DevicePlatform platform;
        const char* copyTitle;
    } copyTitles[] = {{DevicePlatform::android, "複製 ADB ID"},
                      {DevicePlatform::iOSDevice, "複製 UDID"},
                      {DevicePlatform::iOSSimulator, "複製 UUID"}};
    for (const auto& c : copyTitles) {
        const QList<DeviceMenuItem> menu = DeviceRow{device(c.platform)}.contextMenu();
        EXPECT_EQ(menu.at(menu.size() - 2).title, QString::fromUtf8(c.copyTitle));
        EXPECT_EQ(menu.last().title, QStringLiteral("設備詳情"));
    }
}

TEST(DeviceRowTest, ClicksSelectFirstThenActAndDoNothingWhereTheRowOffersNothing)
{
    QStringList log;
    DeviceRow row{device(DevicePlatform::iOSDevice, State::error(QStringLiteral("x")))};
    row.device.availableTransports = {DeviceTransport::usb, DeviceTransport::wifi};
    row.onSelect = [&](const Device& d) { log << QStringLiteral("select:") + d.id; };
    row.onToggleConnection = [&](const Device& d) { log << QStringLiteral("toggle:") + d.id; };
    row.onSelectTransport = [&](const Device&, DeviceTransport t) { log << QStringLiteral("transport:") + toRaw(t); };
    row.onShowErrorLog = [&] { log << QStringLiteral("log"); };
    row.onContextAction = [&](const Device&, Action a) { log << QStringLiteral("menu:") + QString::number(int(a)); };

    row.clickConnectionButton();
    row.clickBadge(DeviceTransport::usb);
    row.clickBadge(DeviceTransport::simulator);  // not shown
    row.clickErrorText();
    row.chooseMenuItem(Action::connect);
    row.chooseMenuItem(Action::disconnect);  // not offered in error
    row.tap();
    EXPECT_EQ(log, (QStringList{QStringLiteral("select:ID-1"), QStringLiteral("toggle:ID-1"),
                                QStringLiteral("select:ID-1"), QStringLiteral("transport:USB"),
                                QStringLiteral("log"), QStringLiteral("menu:0"), QStringLiteral("select:ID-1")}));

    log.clear();
    row.device.connectionState = State::connected();
    row.clickBadge(DeviceTransport::usb);  // not clickable while connected
    row.clickErrorText();                  // no failure text
    row.isLockedByOtherConnecting = true;
    row.clickConnectionButton();           // disconnecting stays possible
    EXPECT_EQ(log, (QStringList{QStringLiteral("select:ID-1"), QStringLiteral("toggle:ID-1")}));

    log.clear();
    row.device.connectionState = State::disconnected();
    row.clickConnectionButton();  // locked
    row.device.connectionState = State::connecting();
    row.isLockedByOtherConnecting = false;
    row.clickConnectionButton();  // spinner
    EXPECT_TRUE(log.isEmpty());

    DeviceRow bare{device(DevicePlatform::android, State::error(QStringLiteral("x")))};
    bare.tap();
    bare.clickConnectionButton();
    bare.clickErrorText();
    bare.chooseMenuItem(Action::copyUDID);
}

TEST(DeviceRowTest, CoordinateLineOnlyWhileSimulatingAndLookFollowsSelection)
{
    Device simulating = device(DevicePlatform::android, State::simulating());
    EXPECT_FALSE(DeviceRow{simulating}.coordinateLine());
    simulating.lastSimulatedCoordinate = CodableCoordinate{25.0339639, -121.5};
    EXPECT_EQ(DeviceRow{simulating}.coordinateLine(), QStringLiteral("25.033964, -121.500000"));
    Device connected = simulating;
    connected.connectionState = State::connected();
    EXPECT_FALSE(DeviceRow{connected}.coordinateLine());

    DeviceRow row{device(DevicePlatform::android)};
    EXPECT_EQ(row.symbolName(), QStringLiteral("candybarphone"));
    EXPECT_EQ(DeviceRow{device(DevicePlatform::iOSSimulator)}.symbolName(), QStringLiteral("iphone"));
    EXPECT_EQ(row.symbolColor(), RowColor::primary);
    EXPECT_FALSE(row.isNameBold());
    row.isSelected = true;
    EXPECT_EQ(row.symbolColor(), RowColor::accent);
    EXPECT_TRUE(row.isNameBold());
    EXPECT_EQ(row.background(), RowBackground::selected);
}

TEST(DeviceRowTest, DeveloperModeIsReadFromTheSetting)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    EXPECT_FALSE(DeviceRow::readDeveloperMode(defaults));
    defaults.setBool(QStringLiteral("developerMode"), true);
    EXPECT_TRUE(DeviceRow::readDeveloperMode(defaults));
    defaults.setString(QStringLiteral("developerMode"), QStringLiteral("yes"));
    EXPECT_FALSE(DeviceRow::readDeveloperMode(defaults));
}

} // namespace
} // namespace orvex
