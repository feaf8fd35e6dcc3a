// Where each Wi-Fi device of the last scan can be reached: the advertisement through which it was seen, by UDID.
// The scan fills it while the connect path may read it, so every access takes the table's own lock.
#pragma once

#include "Orvex/Discovery/WiFiDeviceBrowser.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace orvex {

class WiFiEndpointTable {
public:
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_endpoints.clear();
    }
    // A later result for the same UDID replaces the earlier one.
    void store(const QString& udid, const WiFiDeviceBrowser::Result& result)
    {
        std::lock_guard lock(m_lock);
        m_endpoints.insert(udid, result);
    }
    std::optional<WiFiDeviceBrowser::Result> endpoint(const QString& udid) const
    {
        std::lock_guard lock(m_lock);
        auto it = m_endpoints.constFind(udid);
        if (it == m_endpoints.constEnd())
            return std::nullopt;
        return *it;
    }
    QHash<QString, WiFiDeviceBrowser::Result> snapshot() const
    {
        std::lock_guard lock(m_lock);
        return m_endpoints;
    }

private:
    mutable std::mutex m_lock;
    QHash<QString, WiFiDeviceBrowser::Result> m_endpoints;
};

} // namespace orvex
