// Remembers across launches which device (UDID, name, system version) stands behind a Wi-Fi Bonjour host name,
// in "wifi-host-map.json" of the Application Support folder. Shared by the hub, the iOS platform and the settings.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>
#include <utility>

namespace orvex {

class WiFiHostMap {
public:
    struct Entry {
        QString udid;
        QString cachedName;
        QString cachedOsVersion;
        QDateTime lastSeen;

        bool operator==(const Entry&) const = default;
    };

    // Loads the map from the standard file (the folder is created when missing).
    WiFiHostMap();
    // Loads from an explicit file; used by tests and by the settings' tools.
    explicit WiFiHostMap(QString storagePath);

    WiFiHostMap(const WiFiHostMap&) = delete;
    WiFiHostMap& operator=(const WiFiHostMap&) = delete;

    // Lower case, one trailing ".local." or ".local" removed, then every trailing "-".
    static QString normalizeHostName(const QString& hostName);

    std::optional<Entry> entry(const QString& hostName) const;
    // The entry of the UDID seen last, or none.
    std::optional<Entry> mostRecentEntry(const QString& udid) const;
    // The stored (normalised) host name seen last for the UDID, with its entry.
    std::optional<std::pair<QString, Entry>> mostRecentHostname(const QString& udid) const;

    // Stores a fresh entry under the host name (replacing whatever it held) and saves.
    void learn(const QString& hostName, const QString& udid, const QString& deviceName, const QString& osVersion);
    // Gives every entry of the UDID the version; returns how many changed. An empty version changes nothing.
    int updateOSVersion(const QString& udid, const QString& osVersion);
    void clearAll();

    QString storagePath() const { return m_storagePath; }
    QHash<QString, Entry> snapshot() const;

private:
    void load();
    void save();

    QString m_storagePath;
    // Serialises every access to the entries; file work and logging happen outside it.
    mutable std::mutex m_queue;
    QHash<QString, Entry> m_entries;
};

} // namespace orvex
