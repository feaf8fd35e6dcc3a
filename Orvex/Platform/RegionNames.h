// Country and region names in the app's language (Traditional Chinese), from ICU's locale display data.
#pragma once

#include <QString>

#include <optional>

namespace orvex {

// The display name of the region `code` ("TW" gives 台灣); the code is upper-cased first. ICU answers an
// unknown code with the code itself, which means no name here, as does an empty answer.
std::optional<QString> regionDisplayName(const QString& code);

} // namespace orvex
