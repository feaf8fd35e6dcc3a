// Reads the device-information cache that the system's device service keeps in an SQLite database (one JSON
// document per device), to name devices and give their system versions. Linux has no such service, so the
// database usually does not exist and every answer is empty; the path is a setting for hosts that do keep one.
// Each call opens the file read-only, runs one query and closes it again, so a scan always sees current content.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace orvex {

struct CoreDeviceEntry {
    QString udid;
    QString name;
    std::optional<QString> osVersion;
    QString normalizedHostname; // normalizeNameForMatching(name)
    bool operator==(const CoreDeviceEntry&) const = default;
};

// Lower case, only ASCII letters and digits kept; a space after kept text gives one "-" (a run of spaces one),
// everything else is dropped, trailing "-" removed: "Lab iPad (2)" gives "lab-ipad-2".
QString normalizeNameForMatching(const QString& name);

// The registry entry a Wi-Fi host name stands for: an exact match of the host label first, else the longest
// normalised name that contains it or is contained in it (of equal lengths the first); none when nothing qualifies.
// A containment match can tie a stranger's phone to a device of the user, so it is logged.
std::optional<CoreDeviceEntry> matchCoreDeviceEntry(const QString& hostName, const QList<CoreDeviceEntry>& registry);

class CoreDeviceCache {
public:
    struct Lookup {
        std::optional<QString> name;
        std::optional<QString> osVersion;
        std::optional<QString> productType;
        bool operator==(const Lookup&) const = default;
    };

    // The user default that overrides where the database is read from.
    static constexpr char pathDefaultsKey[] = "coreDeviceCachePath";
    // The relative path under the home folder where the system keeps the database.
    static QString relativePath();
    // The setting when it holds a path, else the home folder + relativePath().
    static QString defaultDatabasePath();

    // How long a read waits for a writer's lock before it gives up with an empty answer.
    static constexpr int kBusyTimeoutMs = 250;

    CoreDeviceCache();
    explicit CoreDeviceCache(QString databasePath);

    const QString& databasePath() const { return m_path; }

    // The first row whose "udid" equals the argument once both lose their "-", regardless of case; a row whose
    // "udid" is empty that way never matches. An empty answer when the file is missing, cannot be opened, is
    // locked or corrupt, or nothing matches.
    Lookup lookupCoreDeviceEntry(const QString& udid) const;
    // Every iPhone and iPad row with a "udid" (more than "-") and a non-empty "name", in row order; empty when
    // the cache cannot be read.
    QList<CoreDeviceEntry> loadCoreDeviceRegistry() const;

private:
    QString m_path;
};

} // namespace orvex
