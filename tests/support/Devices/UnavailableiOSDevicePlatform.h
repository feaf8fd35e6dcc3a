// A real-iPhone platform for the hub's tests that need none: it finds no devices and refuses to connect with a
// clear message, behind the same interface and services the real platform fills.
#pragma once

#include "Orvex/Devices/Platform.h"
#include "Orvex/Devices/WiFiHostMap.h"

#include <QList>
#include <QPointer>

#include <memory>

namespace orvex {

class LogStore;

class UnavailableiOSDevicePlatform : public Platform {
public:
    UnavailableiOSDevicePlatform() = default;

    DevicePlatform platformType() const override { return DevicePlatform::iOSDevice; }

    QCoro::Task<> connect(Device device) override;
    QCoro::Task<> disconnect(Device device) override;
    QCoro::Task<bool> isConnected(Device device) override;
    QCoro::Task<> setLocation(Device device, double latitude, double longitude) override;

    // What the hub asks of the real-iPhone platform beyond Platform.
    QCoro::Task<QList<Device>> discoverDevices();
    QCoro::Task<> learnWiFiHostname(QString udid, QString name, QString osVersion);
    QCoro::Task<> repairWiFiPairing(Device device);

    void setWifiHostMap(std::shared_ptr<WiFiHostMap> map) { m_wifiHostMap = std::move(map); }
    const std::shared_ptr<WiFiHostMap>& wifiHostMap() const { return m_wifiHostMap; }
    void setLogStore(LogStore* logStore) { m_logStore = logStore; }

    // The text every refused operation carries.
    static QString unavailableText();

private:
    std::shared_ptr<WiFiHostMap> m_wifiHostMap;
    LogStore* m_logStore = nullptr;
};

} // namespace orvex
