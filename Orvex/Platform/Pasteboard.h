// The general pasteboard: the desktop clipboard (and, on X11, the primary selection too, so a middle click pastes
// what the app copied).
#pragma once

#include <QString>

namespace orvex {

class Pasteboard {
public:
    Pasteboard() = delete;

    // Replaces whatever the clipboard held with `text` as plain text.
    static void setPlainText(const QString& text);
    static QString plainText();
};

} // namespace orvex
