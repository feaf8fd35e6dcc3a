// One target device in the side panel's device lists, as plain data: kind, name, transport badges, status line,
// last coordinate, the connection button with its rules, and the context menu; every action leaves through an
// optional callback of the panel. A widget or an item delegate draws it and forwards the user's input to it.
#pragma once

#include "Orvex/Devices/Device.h"
#include "Orvex/Inspector/RowLook.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvex {

class UserDefaults;

// A piece of the status line after the system version. The separating dots are pieces of their own.
struct DeviceStatusSegment {
    QString text;
    RowColor color = RowColor::secondary;
    bool isUnderlined = false;
    // The red failure text, whose click asks for the log.
    bool opensErrorLog = false;

    bool operator==(const DeviceStatusSegment&) const = default;
};

struct DeviceTransportBadge {
    DeviceTransport transport = DeviceTransport::usb;
    QString symbolName;
    bool isCurrent = false;
    bool isClickable = false;
    QString tooltip;  // empty unless clickable

    bool operator==(const DeviceTransportBadge&) const = default;
};

struct DeviceConnectionButton {
    QString label;
    RowColor color = RowColor::green;
    bool isEnabled = true;
    QString tooltip;

    bool operator==(const DeviceConnectionButton&) const = default;
};

// A context-menu entry; no action marks the divider.
struct DeviceMenuItem {
    std::optional<DeviceContextAction> action;
    QString title;

    bool isDivider() const { return !action; }
    bool operator==(const DeviceMenuItem&) const = default;
};

// Shared with the details sheet.
QString deviceSymbolName(DevicePlatform platform);
// "UDID" for iOS devices, "UUID" for simulators, "ADB ID" for Android devices.
QString deviceIdentifierLabel(DevicePlatform platform);
// The state as a user reads it; an error shows the same text whatever it carries.
QString deviceStateText(const DeviceConnectionState& state);

struct DeviceRow {
    DeviceRow() = default;
    explicit DeviceRow(Device shown) : device(std::move(shown)) {}

    Device device;
    bool isSelected = false;
    bool isLockedByOtherConnecting = false;
    std::function<void(const Device&)> onToggleConnection;
    std::function<void(const Device&)> onSelect;
    std::function<void(const Device&, DeviceContextAction)> onContextAction;
    std::function<void()> onShowErrorLog;
    std::function<void(const Device&, DeviceTransport)> onSelectTransport;

    bool isHovered = false;
    // The "developerMode" setting; `readDeveloperMode` reads it as the panel binds it.
    bool developerMode = false;

    static bool readDeveloperMode(const UserDefaults& defaults);

    QString symbolName() const { return deviceSymbolName(device.platform); }
    RowColor symbolColor() const { return isSelected ? RowColor::accent : RowColor::primary; }
    bool isNameBold() const { return isSelected; }
    RowBackground background() const { return rowBackground(isSelected, isHovered); }

    // Only iOS devices show badges.
    QList<DeviceTransportBadge> transportBadges() const;
    // Dots and texts after the system version.
    QList<DeviceStatusSegment> statusSegments() const;
    // The last coordinate sent, while a location is being simulated.
    std::optional<QString> coordinateLine() const;
    // While connecting a spinner stands where the button is.
    bool showsSpinner() const;
    DeviceConnectionButton connectionButton() const;
    QList<DeviceMenuItem> contextMenu() const;

    // Input from the widget.
    void setHovered(bool hovered) { isHovered = hovered; }
    void tap();
    void clickConnectionButton();
    void clickBadge(DeviceTransport transport);
    void clickErrorText();
    void chooseMenuItem(DeviceContextAction action);
};

} // namespace orvex
