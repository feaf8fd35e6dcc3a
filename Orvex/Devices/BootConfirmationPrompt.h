// The texts of the question asked before a simulator or emulator that is not running is started; the window
// that shows them (window-modal, awaited) belongs to the app's composition root.
#pragma once

#include "Orvex/Devices/Device.h"

#include <QString>

namespace orvex {

struct BootConfirmationPrompt {
    QString messageText;
    QString informativeText;
    QString confirmButton;   // first button; choosing it answers true
    QString cancelButton;

    bool operator==(const BootConfirmationPrompt&) const = default;

    static BootConfirmationPrompt forDevice(const Device& device);
};

} // namespace orvex
