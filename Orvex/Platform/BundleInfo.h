// The application's information dictionary: the build-time facts (short version, service addresses) that the
// original read from its bundle. Values come from the build, then from an "Info.json" beside the executable,
// and tests may set or remove keys; every read sees the current dictionary.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace orvex::BundleInfo {

inline const QString shortVersionKey = QStringLiteral("CFBundleShortVersionString");

// The value of `key`, or nothing when the dictionary lacks it. Callers check the type themselves: a value of
// another type is as good as absent to them.
std::optional<QVariant> value(const QString& key);

// The whole dictionary as it stands.
QVariantMap dictionary();

// Changes the dictionary for the rest of the process (tests, and the entry point's version).
void setValue(const QString& key, const QVariant& value);
void removeValue(const QString& key);
// Drops every key, including the built-in ones (a "missing dictionary").
void clear();
// Back to the built-in values and the Info.json beside the executable.
void reset();

} // namespace orvex::BundleInfo
