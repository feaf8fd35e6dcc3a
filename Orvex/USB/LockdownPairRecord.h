// The lockdown pair record of one device (the host identity a device trusts, and the certificates of the pairing),
// kept as "lockdown-pair-records/<UDID without "-">.plist" under the Application Support folder, and the host's
// SystemBUID kept in "lockdown-state.plist".
#pragma once

#include "Orvex/Platform/PropertyList.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvex {

struct LockdownPairRecord {
    QString hostID;
    QString systemBUID;
    QByteArray rootCertificate; // PEM
    QByteArray rootPrivateKey;  // PEM
    QByteArray hostCertificate; // PEM
    QByteArray hostPrivateKey;  // PEM
    QByteArray deviceCertificate; // PEM
    QByteArray escrowBag;
    QString wifiMACAddress;

    bool operator==(const LockdownPairRecord&) const = default;

    // Has what a session needs: the ids and the TLS identity with its root.
    bool isUsable() const;

    // The property list form, with the keys other lockdown tools use ("HostID", "RootCertificate", ...).
    PlistDictionary toPlist() const;
    static std::optional<LockdownPairRecord> fromPlist(const PlistDictionary& plist);

    // A UDID from usbmuxd, a file or a cache becomes part of a path only when it matches [A-Za-z0-9-]{1,64}.
    static bool isValidUDID(const QString& udid);
    // "<folder>/lockdown-pair-records/<UDID without "-">.plist"; LockdownError::invalidUDID for a bad UDID.
    static QString filePath(const QString& udid);
    static QString directoryPath();

    // The stored record, or nothing when there is none or it cannot be read (a broken file is logged and left).
    static std::optional<LockdownPairRecord> load(const QString& udid);
    // Writes the record atomically (0600, folder 0700); LockdownError::pairRecordStoreFailed on failure.
    void save(const QString& udid) const;
    // Removes the stored record; never fails. (`delete` in the original naming.)
    static void deleteRecord(const QString& udid);
    static bool exists(const QString& udid);

    // The host's SystemBUID from "lockdown-state.plist", when stored.
    static std::optional<QString> storedSystemBUID();
    static void storeSystemBUID(const QString& buid);
};

} // namespace orvex
