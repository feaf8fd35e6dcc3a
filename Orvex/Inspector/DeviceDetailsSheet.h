// Everything known about one device, read only, as the sections and rows the details sheet shows; its one action
// besides closing copies the device's identifier. The record is the copy taken when the sheet opened.
#pragma once

#include "Orvex/Devices/Device.h"

#include <QList>
#include <QString>

#include <functional>

namespace orvex {

struct DeviceDetailRow {
    QString label;
    QString value;
    // The identifier is set in a monospaced face; coordinates use monospaced digits only.
    bool isMonospaced = false;
    bool hasMonospacedDigits = false;
    // The identifier row carries the copy button.
    bool hasCopyButton = false;

    bool operator==(const DeviceDetailRow&) const = default;
};

struct DeviceDetailSection {
    QString title;
    QList<DeviceDetailRow> rows;

    bool operator==(const DeviceDetailSection&) const = default;
};

struct DeviceDetailsSheet {
    DeviceDetailsSheet() = default;
    explicit DeviceDetailsSheet(Device shown, std::function<void()> close = {})
        : device(std::move(shown)), onClose(std::move(close))
    {
    }

    Device device;
    std::function<void()> onClose;

    static constexpr const char* title = "設備詳情";
    static constexpr const char* closeTitle = "關閉";
    static constexpr const char* copyTooltip = "複製";

    QString symbolName() const;
    QString subtitle() const { return device.name; }
    QList<DeviceDetailSection> sections() const;

    // Puts the identifier on the pasteboard as plain text, nothing else.
    void copyIdentifier() const;
    void close() const;
};

} // namespace orvex
