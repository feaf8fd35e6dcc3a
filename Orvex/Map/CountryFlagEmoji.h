// The flag of a two-letter country code, as the pair of regional-indicator symbols that emoji fonts draw as one
// flag ("TW" gives U+1F1F9 U+1F1FC).
#pragma once

#include <QString>

#include <optional>

namespace orvex {

// None when the upper-cased code is not exactly two characters or a shifted character is no Unicode scalar.
// Characters other than A to Z are shifted too and give symbols that no font draws as a flag.
std::optional<QString> countryFlagEmoji(const QString& code);

} // namespace orvex
