// The pairing host identifier: a stable name for this computer that a device remembers with its trust.
#pragma once

#include <QString>

namespace orvex {

// The version-3 (MD5) name-based UUID of this machine's host name in the DNS namespace, upper-case with hyphens
// (36 characters); the same on every call on the same machine. Never fails.
QString makeHostIdentifier();

// The same identifier for a given host name.
QString hostIdentifierForHostName(const QString& hostName);

} // namespace orvex
