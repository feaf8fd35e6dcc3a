#include "Orvex/Inspector/DeviceRow.h"

#include "Orvex/Pairing/iOSDeviceError.h"
#include "Orvex/Platform/CLocale.h"
#include "Orvex/Platform/UserDefaults.h"

using namespace Qt::StringLiterals;

namespace orvex {

namespace {
using State = DeviceConnectionState::Case;

State stateOf(const Device& device)
{
    return device.connectionState.stateCase();
}

bool isIdle(const Device& device)
{
    return stateOf(device) == State::disconnected || stateOf(device) == State::error;
}

bool needsUSB(const Device& device)
{
    return device.transport == DeviceTransport::wifi && device.wifiPairStatus == WiFiPairStatus::needsUSB;
}

QString badgeSymbol(DeviceTransport transport)
{
    switch (transport) {
    case DeviceTransport::usb:
        return u"cable.connector.horizontal"_s;
    case DeviceTransport::wifi:
        return u"wifi"_s;
    case DeviceTransport::simulator:
        return u"desktopcomputer"_s;
    }
    return {};
}
} // namespace

QString deviceSymbolName(DevicePlatform platform)
{
    return platform == DevicePlatform::android ? u"candybarphone"_s : u"iphone"_s;
}

QString deviceIdentifierLabel(DevicePlatform platform)
{
    switch (platform) {
    case DevicePlatform::iOSDevice:
        return u"UDID"_s;
    case DevicePlatform::iOSSimulator:
        return u"UUID"_s;
    case DevicePlatform::android:
        return u"ADB ID"_s;
    }
    return {};
}

QString deviceStateText(const DeviceConnectionState& state)
{
    switch (state.stateCase()) {
    case State::disconnected:
        return u"未連接"_s;
    case State::connecting:
        return u"連接中"_s;
    case State::connected:
        return u"已連接"_s;
    case State::simulating:
        return u"模擬中"_s;
    case State::disconnecting:
        return u"中斷中"_s;
    case State::error:
        return u"連線失敗，詳見日誌"_s;
    }
    return {};
}

bool DeviceRow::readDeveloperMode(const UserDefaults& defaults)
{
    return defaults.boolValue(u"developerMode"_s).value_or(false);
}

QList<DeviceTransportBadge> DeviceRow::transportBadges() const
{
    QList<DeviceTransportBadge> badges;
    if (device.platform != DevicePlatform::iOSDevice)
        return badges;
    QList<DeviceTransport> shown;
    for (DeviceTransport transport : {DeviceTransport::usb, DeviceTransport::wifi, DeviceTransport::simulator}) {
        if (device.availableTransports.contains(transport))
            shown.append(transport);
    }
    if (shown.isEmpty())
        shown.append(device.transport);
    const bool clickable = device.availableTransports.size() >= 2 && isIdle(device);
    for (DeviceTransport transport : shown) {
        DeviceTransportBadge badge;
        badge.transport = transport;
        badge.symbolName = badgeSymbol(transport);
        badge.isCurrent = transport == device.transport;
        badge.isClickable = clickable;
        if (clickable)
            badge.tooltip = transport == DeviceTransport::usb ? u"改用 USB 連線"_s : u"改用 Wi-Fi 連線"_s;
        badges.append(badge);
    }
    return badges;
}

QList<DeviceStatusSegment> DeviceRow::statusSegments() const
{
    const DeviceStatusSegment dot{u"·"_s};
    // A failure outranks everything, a stage still set included.
    if (stateOf(device) == State::error)
        return {dot, {u"連線失敗，詳見日誌"_s, RowColor::red, true, true}};
    // Said where the user looks, not only in the log panel: the phone may go on reporting the simulated place.
    if (device.mayKeepSimulatedPlace && stateOf(device) == State::disconnected)
        return {dot, {u"可能仍停在模擬位置，詳見日誌"_s, RowColor::orange, true, true}};
    if (needsUSB(device))
        return {dot, {u"需 USB 連線"_s, RowColor::orange}};
    // What a connect would answer, told before the user tries; the button stays: the phone may have been updated
    // since it was last seen, and its own answer decides.
    if (device.transport == DeviceTransport::wifi && device.wifiPairStatus == WiFiPairStatus::requiresIOS182
        && stateOf(device) == State::disconnected)
        return {dot, {iOSDeviceError::wifiRequiresIOS182().headline(), RowColor::orange}};
    QList<DeviceStatusSegment> segments;
    if (!device.isLaunched)
        segments << dot << DeviceStatusSegment{u"未啟動"_s};
    const QString stage = device.connectionStage ? label(*device.connectionStage)
                                                 : deviceStateText(device.connectionState);
    segments << dot << DeviceStatusSegment{stage};
    return segments;
}

std::optional<QString> DeviceRow::coordinateLine() const
{
    if (stateOf(device) != State::simulating || !device.lastSimulatedCoordinate)
        return std::nullopt;
    return cFormat("%.6f, %.6f", device.lastSimulatedCoordinate->latitude,
                   device.lastSimulatedCoordinate->longitude);
}

bool DeviceRow::showsSpinner() const
{
    return stateOf(device) == State::connecting;
}

DeviceConnectionButton DeviceRow::connectionButton() const
{
    DeviceConnectionButton button;
    switch (stateOf(device)) {
    case State::disconnected:
        button.label = u"連接"_s;
        button.color = RowColor::green;
        break;
    case State::connecting:
        button.label = u"連接中"_s;
        button.color = RowColor::gray;
        break;
    case State::connected:
    case State::simulating:
        button.label = u"中斷"_s;
        button.color = RowColor::red;
        break;
    case State::disconnecting:
        button.label = u"中斷中"_s;
        button.color = RowColor::gray;
        break;
    case State::error:
        button.label = u"重試"_s;
        button.color = RowColor::orange;
        break;
    }
    // A connected device can still be disconnected while another one connects.
    const bool locked = isLockedByOtherConnecting && isIdle(device);
    button.isEnabled = stateOf(device) != State::disconnecting && !needsUSB(device) && !locked;
    if (locked)
        button.tooltip = u"其他設備正在連線中，請稍候…"_s;
    return button;
}

QList<DeviceMenuItem> DeviceRow::contextMenu() const
{
    using Action = DeviceContextAction;
    QList<DeviceMenuItem> items;
    const State state = stateOf(device);
    if (state == State::connected || state == State::simulating)
        items.append({Action::disconnect, u"中斷連接"_s});
    if (isIdle(device)) {
        items.append({Action::connect, u"連接"_s});
        if (device.platform == DevicePlatform::iOSDevice && device.transport == DeviceTransport::wifi)
            items.append({Action::repairWiFiPairing, u"重新配對 Wi-Fi…"_s});
    }
    if (device.platform == DevicePlatform::android && developerMode)
        items.append({Action::openLogcat, u"開啟 Logcat"_s});
    // Once the user has restored the place by hand (or the device is out of reach for good), the reminder can go; so
    // can that of a device that failed while it held a place.
    if (device.mayKeepSimulatedPlace && isIdle(device))
        items.append({Action::forgetPlaceMark, label(Action::forgetPlaceMark, device.platform)});
    items.append({std::nullopt, {}});
    items.append({Action::copyUDID, u"複製 "_s + deviceIdentifierLabel(device.platform)});
    items.append({Action::showDetails, u"設備詳情"_s});
    return items;
}

void DeviceRow::tap()
{
    if (onSelect)
        onSelect(device);
}

void DeviceRow::clickConnectionButton()
{
    if (showsSpinner() || !connectionButton().isEnabled)
        return;
    if (onSelect)
        onSelect(device);
    if (onToggleConnection)
        onToggleConnection(device);
}

void DeviceRow::clickBadge(DeviceTransport transport)
{
    for (const DeviceTransportBadge& badge : transportBadges()) {
        if (badge.transport != transport || !badge.isClickable)
            continue;
        if (onSelect)
            onSelect(device);
        if (onSelectTransport)
            onSelectTransport(device, transport);
        return;
    }
}

void DeviceRow::clickErrorText()
{
    const bool placeLeft = device.mayKeepSimulatedPlace && stateOf(device) == State::disconnected;
    if ((stateOf(device) == State::error || placeLeft) && onShowErrorLog)
        onShowErrorLog();
}

void DeviceRow::chooseMenuItem(DeviceContextAction action)
{
    // Only what the menu offers in this state: a stale menu must not connect a device that is connecting.
    for (const DeviceMenuItem& item : contextMenu()) {
        if (item.action == action) {
            if (onContextAction)
                onContextAction(device, action);
            return;
        }
    }
}

} // namespace orvex
