// Fixed-format numbers are part of file formats and device protocols, so they are always written and read
// with the C locale: "25.033964" even under LC_ALL=de_DE.UTF-8.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace orvex {

// printf-style formatting in the C locale: cFormat("%.6f, %.6f", lat, lon).
QString cFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shorthand for cFormat("%.<decimals>f", value).
QString formatFixed(double value, int decimals);

// Parses a number written in the C locale (leading/trailing spaces allowed); nullopt when the whole text
// is not a number. Non-finite results (nan, inf) are returned as parsed; callers decide if they accept them.
std::optional<double> parseCDouble(QStringView text);

} // namespace orvex
